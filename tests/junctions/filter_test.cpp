// Counting records into the coverage map and the junction dictionary, in
// single mode and with the mate rule of pair mode.
#include <gtest/gtest.h>

#include <random>

#include "JunctionFixtures.h"

namespace {

// The coverage as (first, last, count) runs of consecutive positions with one count.
std::vector<std::array<int, 3>> runs(const coverage_map& coverage) {
  std::vector<std::array<int, 3>> all;
  for (const auto& [x, count] : coverage) {
    // Relies on positions arriving in ascending order, so only the last run can grow. A changed
    // count opens a new run even without a gap.
    if (!all.empty() && all.back()[1] == x - 1 && all.back()[2] == count) {
      all.back()[1] = x;
    } else {
      all.push_back({x, x, count});
    }
  }
  return all;
}

TEST(Counting, ExonicRecordsCoverTheirFiftyPositions) {
  // std::nullopt in place of the second map selects single mode, where a record needs no mate. For
  // kind 3, left and right are inclusive ends.
  const tally_t tally = pair_read_filter({}, {{1, {{1000, 1049, 3, 0}}}}, std::nullopt);
  EXPECT_EQ(runs(tally.coverage), (std::vector<std::array<int, 3>>{{1000, 1049, 1}}));
  EXPECT_TRUE(tally.jundict.empty());
}

TEST(Counting, JunctionRecordsCoverBothBlocksAndEnterTheDictionary) {
  // A junction covers len positions up to and including left, and len positions from right on:
  // 1000 - 20 + 1 = 981 and 5000 + 20 - 1 = 5019.
  EXPECT_EQ(runs(junction2coverage({}, {1000, 5000, 1, 20}, 1)),
            (std::vector<std::array<int, 3>>{{981, 1000, 1}, {5000, 5019, 1}}));
  tally_t tally = count_records({}, {{1000, 5000, 1, 20}});
  EXPECT_EQ(runs(tally.coverage), (std::vector<std::array<int, 3>>{{981, 1000, 1}, {5000, 5019, 1}}));
  const jun_store& first = tally.jundict.at(1000).at(5000);
  EXPECT_EQ(first.count, 1);
  EXPECT_EQ(first.kind, 1);
  EXPECT_EQ(first.lengths, (std::map<int, int>{{20, 1}}));

  // The move hands over the dictionary that first refers into, so the entry is looked up again
  // below. Kind -1 joins the entry of kind 1, since left and right alone are the keys.
  tally = count_records(std::move(tally), {{1000, 5000, -1, 25}, {1000, 6000, 2, 25}});
  const jun_store& second = tally.jundict.at(1000).at(5000);
  EXPECT_EQ(second.count, 2);
  EXPECT_EQ(second.kind, 1);  // the first record's kind stays
  EXPECT_EQ(second.lengths, (std::map<int, int>{{20, 1}, {25, 1}}));
  EXPECT_EQ(tally.jundict.at(1000).at(6000).kind, 2);
  // Both new records share left 1000 and cover 976 to 1000, where the earlier one already covers
  // 981 to 1000: hence 2, then 3.
  EXPECT_EQ(runs(tally.coverage),
            (std::vector<std::array<int, 3>>{{976, 980, 2}, {981, 1000, 3}, {5000, 5019, 2}, {5020, 5024, 1},
                                             {6000, 6024, 1}}));
}

// The coverage of many overlapping records against a position-by-position count.
TEST(Counting, CoverageOfABatchIsTheSumOverItsRecords) {
  std::mt19937 random(5);
  std::vector<good_t> records;
  // The 6,000 slots hold whatever position a record can touch: the lowest is 30 - 25 + 1 = 6, the
  // highest 2529 + 1999 + 24 = 4552.
  std::vector<int> expected(6000, 0);
  for (int k = 0; k < 3000; ++k) {
    const int kind = static_cast<int>(random() % 4 + 1) * (random() % 2 ? 1 : -1);
    const int left = static_cast<int>(random() % 2500 + 30);
    const int len = static_cast<int>(random() % 25 + 1);
    const good_t record = std::abs(kind) == 3 ? good_t{left, left + 49, kind, 0}
                                              : good_t{left, left + static_cast<int>(random() % 2000), kind, len};
    records.push_back(record);
    if (std::abs(kind) == 3) {
      for (int x = record.left; x <= record.right; ++x) ++expected[static_cast<size_t>(x)];
    } else if (std::abs(kind) <= 2) {
      // Kind 4 reaches neither branch and adds nothing. When right equals left, that position lies
      // in both blocks and counts twice.
      for (int x = record.left - len + 1; x <= record.left; ++x) ++expected[static_cast<size_t>(x)];
      for (int x = record.right; x < record.right + len; ++x) ++expected[static_cast<size_t>(x)];
    }
  }
  coverage_map brute;
  for (size_t x = 0; x < expected.size(); ++x) {
    // Uncovered positions stay out, because the map comparison below would fail on entries with
    // count 0.
    if (expected[x] > 0) brute[static_cast<int>(x)] = expected[x];
  }
  // Counted in two batches, the second onto the first's coverage.
  const std::vector<good_t> firstHalf(records.begin(), records.begin() + 1500);
  const std::vector<good_t> secondHalf(records.begin() + 1500, records.end());
  EXPECT_EQ(count_records(count_records({}, firstHalf), secondHalf).coverage, brute);
}

TEST(Counting, ExtendedSeedsCountNowhere) {
  const tally_t tally = pair_read_filter({}, {{1, {{976, 1000, 4, 25}, {5001, 5025, -4, 25}}}}, std::nullopt);
  EXPECT_TRUE(tally.coverage.empty());
  EXPECT_TRUE(tally.jundict.empty());
}

TEST(PairFilter, MatesMustLieOnOppositeStrandsWithinTheDistance) {
  const good_t junction{1000, 5000, 1, 25};
  // The gap runs from the right of the forward record to the left of the reverse one: 404999 -
  // 5000 = 399,999 still pairs, 400,000 does not.
  const struct {
    const char* what;
    std::vector<good_t> mate1, mate2;
    int counted;  // junction count afterwards
    // Distinct positions, not the sum of counts: in the overlapping row 976 to 1000 and 990 to
    // 1039 join to 64, plus 25 from 5000 on. Extended seeds add none.
    size_t covered;
  } rows[] = {
      {"gap 399,999", {junction}, {{404999, 405023, -4, 25}}, 1, 50},
      {"gap 400,000", {junction}, {{405000, 405024, -4, 25}}, 0, 0},
      {"same strand", {junction}, {{5100, 5124, 4, 25}}, 0, 0},
      {"overlapping", {junction}, {{990, 1039, -3, 0}}, 1, 64 + 25},
      {"mate 1 reverse", {{1000, 5000, -1, 25}}, {{600, 649, 3, 0}}, 1, 50 + 50},
      {"mate 1 reverse, mate 2 too far", {{900000, 900049, -3, 0}}, {{400000, 400049, 3, 0}}, 0, 0},
  };
  for (const auto& row : rows) {
    const tally_t tally = pair_read_filter({}, {{7, row.mate1}}, good_map{{7, row.mate2}});
    const int count = tally.jundict.count(1000) ? tally.jundict.at(1000).at(5000).count : 0;
    EXPECT_EQ(count, row.counted) << row.what;
    EXPECT_EQ(tally.coverage.size(), row.covered) << row.what;
  }
}

TEST(PairFilter, ARecordCountsOnceAndOnlyReadsOfBothMapsCount) {
  // Two reverse records of mate 2 both pair with the junction: it counts once.
  const good_map mates1{{1, {{1000, 5000, 1, 25}}}, {2, {{100, 149, 3, 0}}}};
  // Read 2 is only in the first map and read 3 only in this one, so neither adds coverage. The
  // extended seed of read 1 can pair but covers nothing.
  const good_map mates2{{1, {{5100, 5124, -4, 25}, {5200, 5249, -3, 0}}}, {3, {{200, 249, -3, 0}}}};
  const tally_t tally = pair_read_filter({}, mates1, mates2);
  EXPECT_EQ(tally.jundict.at(1000).at(5000).count, 1);
  EXPECT_EQ(runs(tally.coverage), (std::vector<std::array<int, 3>>{
                                      {976, 1000, 1}, {5000, 5024, 1}, {5200, 5249, 1}}));
}

}  // namespace
