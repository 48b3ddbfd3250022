#include "OverhangRescue.h"

#include <algorithm>
#include <cstdlib>

#include "HalfHits.h"
#include "WindowReads.h"

namespace halfhits {
namespace {

constexpr int windowLength = readLength;

// Whether read[from, from + count) equals the genome from 1-based position at on.
bool matches(const std::string& read, int from, int count, long at, const std::string& genome) {
  return mismatches(read, from, count, at, genome) == 0;
}

// The one junction among candidates that the overhang fits, or none.
struct Rescue {
  int fits = 0;
  good_t record{};
  void add(const good_t& candidate) {
    if (fits == 0 || !(candidate == record)) ++fits;
    record = candidate;
  }
};

// The junctions that an unspliced stretch (an extended-seed record) of the
// forward-strand window read leaves a short end across. The stretch is
// either the window's first bases (the seed was its left half) or its last
// (the right half): each is checked against the genome before it is used.
void rescueFromStretch(const good_t& stretch, const std::string& read, const KnownJunctions& known,
                       const std::string& genome, std::vector<good_t>& records) {
  const int sign = stretch.kind > 0 ? 1 : -1;
  const int matched = stretch.right - stretch.left + 1;
  if (matched <= 0 || matched >= windowLength) return;
  // The read's first base at stretch.left: its last bases may cross a junction.
  if (matches(read, 0, matched, stretch.left, genome)) {
    const int first = stretch.left + windowLength - 1 - longestRescuedOverhang;
    Rescue rescue;
    for (const KnownJunction& j : known.byLeft(first, std::min(stretch.right, first + longestRescuedOverhang -
                                                                               shortestRescuedOverhang))) {
      const int overhang = stretch.left + windowLength - 1 - j.left;
      if (matches(read, windowLength - overhang, overhang, j.right + 1, genome)) {
        rescue.add({j.left, j.right, j.type * sign, overhang});
      }
    }
    if (rescue.fits == 1) records.push_back(rescue.record);
  }
  // The read's last base at stretch.right: its first bases may cross one.
  const int start = stretch.right - windowLength + 1;  // where the read's first base would lie unspliced
  if (matches(read, windowLength - matched, matched, stretch.left, genome)) {
    Rescue rescue;
    for (const KnownJunction& j :
         known.byRight(std::max(stretch.left, start + shortestRescuedOverhang), start + longestRescuedOverhang)) {
      const int overhang = j.right + 1 - start;
      if (matches(read, 0, overhang, j.left - overhang + 1, genome)) {
        rescue.add({j.left, j.right, j.type * sign, windowLength - overhang});
      }
    }
    if (rescue.fits == 1) records.push_back(rescue.record);
  }
}

bool holdsJunction(const std::vector<good_t>& records, const good_t& junction) {
  return std::any_of(records.begin(), records.end(), [&junction](const good_t& held) {
    return std::abs(held.kind) <= 2 && held.left == junction.left && held.right == junction.right &&
           held.kind == junction.kind;
  });
}

}  // namespace

KnownJunctions::KnownJunctions(const std::vector<const good_map*>& maps) {
  for (const good_map* map : maps) {
    for (const auto& [read, records] : *map) {
      for (const good_t& record : records) {
        if (std::abs(record.kind) <= 2) byLeft_.push_back({record.left, record.right, std::abs(record.kind)});
      }
    }
  }
  const auto byEnds = [](const KnownJunction& a, const KnownJunction& b) {
    return a.left != b.left ? a.left < b.left : a.right != b.right ? a.right < b.right : a.type < b.type;
  };
  std::sort(byLeft_.begin(), byLeft_.end(), byEnds);
  byLeft_.erase(std::unique(byLeft_.begin(), byLeft_.end(),
                            [](const KnownJunction& a, const KnownJunction& b) {
                              return a.left == b.left && a.right == b.right && a.type == b.type;
                            }),
                byLeft_.end());
  byRight_ = byLeft_;
  std::sort(byRight_.begin(), byRight_.end(),
            [](const KnownJunction& a, const KnownJunction& b) { return a.right < b.right; });
}

std::vector<KnownJunction> KnownJunctions::byLeft(int first, int last) const {
  const auto from = std::lower_bound(byLeft_.begin(), byLeft_.end(), first,
                                     [](const KnownJunction& j, int value) { return j.left < value; });
  std::vector<KnownJunction> found;
  for (auto at = from; at != byLeft_.end() && at->left <= last; ++at) found.push_back(*at);
  return found;
}

std::vector<KnownJunction> KnownJunctions::byRight(int first, int last) const {
  const auto from = std::lower_bound(byRight_.begin(), byRight_.end(), first,
                                     [](const KnownJunction& j, int value) { return j.right + 1 < value; });
  std::vector<KnownJunction> found;
  for (auto at = from; at != byRight_.end() && at->right + 1 <= last; ++at) found.push_back(*at);
  return found;
}

good_map rescueShortOverhangs(good_map window, const std::string& readsPath, const KnownJunctions& known,
                              const std::string& genome) {
  forEachWindow(window, readsPath, [&known, &genome](std::vector<good_t>& records, std::string_view line) {
    std::vector<good_t> rescued;
    for (const good_t& record : records) {
      if (std::abs(record.kind) == 4) rescueFromStretch(record, forwardWindow(line, record.kind < 0), known, genome, rescued);
    }
    for (const good_t& junction : rescued) {
      if (!holdsJunction(records, junction)) records.push_back(junction);
    }
  });
  return window;
}

}  // namespace halfhits
