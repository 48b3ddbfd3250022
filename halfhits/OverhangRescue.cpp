#include "OverhangRescue.h"

#include <algorithm>
#include <cstdlib>

#include "HalfHits.h"
#include "UnsplicedAlternative.h"
#include "WindowReads.h"

namespace halfhits {
namespace {

constexpr int windowLength = readLength;

// The junction among candidates that the overhang fits best, when one fits
// better than all others and within the mismatches its length allows.
struct Rescue {
  int best = -1;  // the fewest mismatches so far
  int atBest = 0;
  good_t record{};
  void add(const good_t& candidate, int mismatches) {
    if (mismatches > allowedOverhangMismatches(std::min(candidate.len, windowLength - candidate.len))) return;
    if (best < 0 || mismatches < best) {
      best = mismatches, atBest = 1, record = candidate;
    } else if (mismatches == best) {
      ++atBest;
    }
  }
  bool found() const { return atBest == 1; }
};

// Mismatches of the part of the stretch that the finder took unchecked (the
// seed half, up to the seed mismatches).
constexpr int stretchMismatches = 2;

// The junctions that an unspliced stretch (an extended-seed record) of the
// forward-strand window read leaves an end across. The stretch is either the
// window's first bases (the seed was its left half) or its last (the right
// half): each is checked against the genome before it is used.
void rescueFromStretch(const good_t& stretch, const std::string& read, const KnownJunctions& known,
                       const std::string& genome, std::vector<good_t>& records) {
  const int sign = stretch.kind > 0 ? 1 : -1;
  const int matched = stretch.right - stretch.left + 1;
  if (matched <= 0 || matched >= windowLength) return;
  const auto keep = [&](const Rescue& rescue) {
    // Known junctions need no margin over the unspliced window: the read only has to fit them better.
    if (!rescue.found()) return;
    const Alignments alignments = alignmentsOf(rescue.record, read, genome);
    if (alignments.spliced < alignments.unspliced) records.push_back(rescue.record);
  };
  // The read's first base at stretch.left: its last bases may cross a junction.
  if (mismatches(read, 0, matched, stretch.left, genome) <= stretchMismatches) {
    const int last = stretch.left + windowLength - 1;  // the read's last base, unspliced
    Rescue rescue;
    for (const KnownJunction& j :
         known.byLeft(last - longestRescuedOverhang, std::min(stretch.right, last - shortestRescuedOverhang))) {
      const int overhang = last - j.left;
      rescue.add({j.left, j.right, j.type * sign, overhang},
                 mismatches(read, windowLength - overhang, overhang, j.right + 1, genome));
    }
    keep(rescue);
  }
  // The read's last base at stretch.right: its first bases may cross one.
  if (mismatches(read, windowLength - matched, matched, stretch.left, genome) <= stretchMismatches) {
    const int start = stretch.right - windowLength + 1;  // the read's first base, unspliced
    Rescue rescue;
    for (const KnownJunction& j :
         known.byRight(std::max(stretch.left, start + shortestRescuedOverhang), start + longestRescuedOverhang)) {
      const int overhang = j.right + 1 - start;
      rescue.add({j.left, j.right, j.type * sign, windowLength - overhang},
                 mismatches(read, 0, overhang, j.left - overhang + 1, genome));
    }
    keep(rescue);
  }
}

bool holdsJunction(const std::vector<good_t>& records, const good_t& junction) {
  return std::any_of(records.begin(), records.end(), [&junction](const good_t& held) {
    return std::abs(held.kind) <= 2 && held.left == junction.left && held.right == junction.right &&
           held.kind == junction.kind;
  });
}

}  // namespace

void KnownJunctions::add(const good_map& map) {
  for (const auto& [read, records] : map) {
    for (const good_t& record : records) {
      if (std::abs(record.kind) <= 2) byLeft_.push_back({record.left, record.right, std::abs(record.kind)});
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

good_map rescueShortOverhangs(good_map window, WindowLines& lines, const KnownJunctions& known,
                              const std::string& genome) {
  lines.forEach(window, [&known, &genome](std::vector<good_t>& records, std::string_view line) {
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
