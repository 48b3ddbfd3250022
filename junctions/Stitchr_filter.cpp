// Pair filtering into the coverage map and the junction dictionary.
#include "Stitchr_filter.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Where the coverage changes: at the first position of a range its
// increment starts (open + 1), after its last position it stops (open - 1).
struct coverage_step_t {
  int position;
  int increment;
  int open;
};

// The ranges that record covers, as steps: for |kind| 3 the positions left
// to right; for |kind| 1 or 2 the len positions up to left and the len
// positions from right; for any other kind none.
void appendCoverageSteps(std::vector<coverage_step_t>& steps, const good_t& record, int increment) {
  const auto range = [&](int first, int last) {
    if (first > last) return;
    steps.push_back({first, increment, 1});
    steps.push_back({last + 1, -increment, -1});
  };
  const int kind = std::abs(record.kind);
  if (kind == 3) {
    range(record.left, record.right);
  } else if (kind == 1 || kind == 2) {
    range(record.left - record.len + 1, record.left);
    range(record.right, record.right + record.len - 1);
  }
}

// Adds the steps' ranges to the coverage in one pass in position order: one
// lookup per stretch of covered positions instead of one per position.
coverage_map addCoverageSteps(coverage_map coverage, std::vector<coverage_step_t> steps) {
  std::sort(steps.begin(), steps.end(),
            [](const coverage_step_t& a, const coverage_step_t& b) { return a.position < b.position; });
  int depth = 0;
  int open = 0;
  for (size_t k = 0; k < steps.size();) {
    const int first = steps[k].position;
    for (; k < steps.size() && steps[k].position == first; ++k) {
      depth += steps[k].increment;
      open += steps[k].open;
    }
    if (open == 0) continue;
    const int end = steps[k].position;  // a range is open, so a step follows
    auto at = coverage.lower_bound(first);
    for (int x = first; x < end; ++x, ++at) {
      if (at == coverage.end() || at->first != x) at = coverage.emplace_hint(at, x, 0);
      at->second += depth;
    }
  }
  return coverage;
}

jundict_map addToJundictEntry(jundict_map jundict, const good_t& record) {
  const auto left = jundict.find(record.left);
  if (left == jundict.end()) return addToJundict(std::move(jundict), record.left, record.right, record.kind, record.len);
  const auto right = left->second.find(record.right);
  if (right == left->second.end()) {
    left->second.emplace(record.right, jun_store{1, record.kind, {{record.len, 1}}});
  } else {
    ++right->second.count;
    ++right->second.lengths[record.len];
  }
  return jundict;
}

bool compatible(const good_t& a, const good_t& b) {
  if (a.kind > 0 && b.kind < 0) return static_cast<long>(b.left) - a.right <= mateDistance;
  if (a.kind < 0 && b.kind > 0) return static_cast<long>(a.left) - b.right <= mateDistance;
  return false;
}

// Records wait in batches of this many before they are counted: large
// enough to sweep many records at once, small beside the read records.
constexpr size_t countBatch = size_t{1} << 18;

}  // namespace

coverage_map junction2coverage(coverage_map coverage, const good_t& record, int increment) {
  std::vector<coverage_step_t> steps;
  appendCoverageSteps(steps, record, increment);
  return addCoverageSteps(std::move(coverage), std::move(steps));
}

jundict_map addToJundict(jundict_map jundict, int left, int right, int kind, int len) {
  jundict[left] = {{right, jun_store{1, kind, {{len, 1}}}}};
  return jundict;
}

tally_t count_records(tally_t tally, const std::vector<good_t>& records) {
  std::vector<coverage_step_t> steps;
  steps.reserve(4 * records.size());
  for (const good_t& record : records) {
    const int kind = std::abs(record.kind);
    if (kind <= 3) appendCoverageSteps(steps, record, 1);
    if (kind <= 2) tally.jundict = addToJundictEntry(std::move(tally.jundict), record);
  }
  tally.coverage = addCoverageSteps(std::move(tally.coverage), std::move(steps));
  return tally;
}

tally_t pair_read_filter(tally_t tally, good_map list1, std::optional<good_map> list2) {
  std::vector<good_t> counted;  // the records that count, in counting order
  counted.reserve(countBatch);
  const auto count = [&](const good_t& record) {
    counted.push_back(record);
    if (counted.size() == countBatch) {
      tally = count_records(std::move(tally), counted);
      counted.clear();
    }
  };
  if (!list2) {
    for (const auto& [id, records] : list1) {
      for (const good_t& record : records) count(record);
    }
  } else {
    std::vector<bool> used1, used2;  // U1 and U2, by record index
    auto mate = list2->begin();
    for (const auto& [id, records1] : list1) {
      while (mate != list2->end() && mate->first < id) ++mate;
      if (mate == list2->end()) break;
      if (mate->first != id) continue;
      const std::vector<good_t>& records2 = mate->second;
      used1.assign(records1.size(), false);
      used2.assign(records2.size(), false);
      for (size_t x = 0; x < records1.size(); ++x) {
        for (size_t y = 0; y < records2.size(); ++y) {
          if (compatible(records1[x], records2[y])) used1[x] = used2[y] = true;
        }
      }
      for (size_t x = 0; x < records1.size(); ++x) {
        if (used1[x]) count(records1[x]);
      }
      for (size_t y = 0; y < records2.size(); ++y) {
        if (used2[y]) count(records2[y]);
      }
    }
  }
  return count_records(std::move(tally), counted);
}
