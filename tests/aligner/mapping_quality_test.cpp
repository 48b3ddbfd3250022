// The MAPQ model: values worked out by hand at its anchors, and the
// orderings any sound estimate of a wrong placement must keep.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MappingQuality.h"

namespace {

constexpr uint64_t ecoliSize = 4938920;

AlignmentEvidence evidence(int bestLevel, uint32_t nextCount, uint32_t worseCount, int readLength = 25,
                           int maxMismatches = 2, uint64_t genomeLength = ecoliSize) {
  AlignmentEvidence e;
  e.readLength = readLength;
  e.maxMismatches = maxMismatches;
  e.bestLevel = bestLevel;
  e.nextCount = nextCount;
  e.worseCount = worseCount;
  e.genomeLength = genomeLength;
  return e;
}

// With a difference rate of 1.15% a further mismatch weighs
// r = 0.0115 / (3 * 0.9885) = 0.003878 (r^2 = 1.504e-5, r^3 = 5.83e-8), and
// one place is assumed just beyond the limit. For 25 bases of E. coli the
// random places at 3 mismatches add 2 * 4938920 * C(25, 3) * 27 / 4^25 =
// 5.4e-4 places, nothing that shows at these values.
TEST(MappingQuality, ValuesWorkedOutByHand) {
  struct Case {
    std::string what;
    AlignmentEvidence evidence;
    int expected;
  };
  const std::vector<Case> cases = {
      // r^3: -10 log10 5.83e-8 = 72, above the ceiling.
      {"exact, nothing else", evidence(0, 0, 0), 60},
      // r^2: 48.2.
      {"one mismatch, nothing else", evidence(1, 0, 0), 48},
      // r / (1 + r): 24.1. The origin may lie one mismatch beyond the search.
      {"at the limit, nothing else", evidence(2, 0, 0), 24},
      // r + r^3, the same.
      {"exact, one place a mismatch worse", evidence(0, 1, 1), 24},
      // 3 r = 0.01163, 3r / (1 + 3r) = 0.0115: 19.4.
      {"exact, three places a mismatch worse", evidence(0, 3, 3), 19},
      // 9 r^2 = 1.354e-4: 38.7.
      {"exact, nine places two mismatches worse", evidence(0, 0, 9), 39},
      // 255 r = 0.989, 0.989 / 1.989 = 0.497: 3.0.
      {"exact, a saturated count a mismatch worse", evidence(0, 255, 255), 3},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, mappingQuality(c.evidence)) << c.what;
}

TEST(MappingQuality, SeveralBestAlignmentsGetZero) {
  for (uint32_t count : {2u, 3u, 255u}) {
    AlignmentEvidence e = evidence(0, 0, 0);
    e.bestCount = count;
    EXPECT_EQ(0, mappingQuality(e)) << count;
  }
}

// Every ordering below compares the chance of a wrong placement, which is
// finer than the rounded MAPQ; the MAPQ follows it. Where the difference
// lies below a double's precision, strictly is false.
void expectLessSure(const AlignmentEvidence& surer, const AlignmentEvidence& lessSure, const std::string& what,
                    bool strictly = true) {
  if (strictly)
    EXPECT_LT(wrongPlacementChance(surer), wrongPlacementChance(lessSure)) << what;
  else
    EXPECT_LE(wrongPlacementChance(surer), wrongPlacementChance(lessSure)) << what;
  EXPECT_GE(mappingQuality(surer), mappingQuality(lessSure)) << what;
}

TEST(MappingQuality, FewerMismatchesAndFewerOtherPlacesAreSurer) {
  for (int k : {2, 3, 5, 8}) {
    for (int best = 0; best < k; ++best)
      expectLessSure(evidence(best, 0, 0, 100, k), evidence(best + 1, 0, 0, 100, k),
                     "best " + std::to_string(best) + " of K " + std::to_string(k));
  }
  const std::vector<uint32_t> counts = {0, 1, 2, 5, 20, 254, 255};
  for (size_t i = 1; i < counts.size(); ++i) {
    const std::string what = "count " + std::to_string(counts[i]);
    expectLessSure(evidence(0, counts[i - 1], counts[i - 1]), evidence(0, counts[i], counts[i]), "next " + what);
    expectLessSure(evidence(0, 1, 1 + counts[i - 1]), evidence(0, 1, 1 + counts[i]), "further " + what);
  }
  // A place one mismatch worse weighs more than one two mismatches worse.
  expectLessSure(evidence(0, 0, 1), evidence(0, 1, 1), "next against further");
}

TEST(MappingQuality, LongerReadsAndSmallerGenomesAreSurer) {
  // A short read resembles unrelated places of a large genome by chance;
  // from about 50 bases on that chance is too small to change anything.
  const uint64_t human = 3200000000;
  const std::vector<int> lengths = {16, 18, 20, 22, 25, 36, 50, 100, 250};
  for (size_t i = 1; i < lengths.size(); ++i)
    for (int best : {0, 2})
      expectLessSure(evidence(best, 0, 0, lengths[i], 2, human), evidence(best, 0, 0, lengths[i - 1], 2, human),
                     "length " + std::to_string(lengths[i]) + " best " + std::to_string(best), lengths[i] <= 36);
  expectLessSure(evidence(0, 0, 0, 18, 2, ecoliSize), evidence(0, 0, 0, 18, 2, human), "genome size");
  // 16 bases with 2 mismatches: 2 * 3.2e9 * C(16, 3) * 27 / 4^16 = 22,530
  // random places at 3 mismatches weigh 87 times the hit.
  EXPECT_EQ(0, mappingQuality(evidence(2, 0, 0, 16, 2, human)));
}

TEST(MappingQuality, StaysWithinItsRange) {
  for (int length : {16, 25, 100, 250})
    for (int k : {0, 2, 8})
      for (int best = 0; best <= k; ++best)
        for (uint32_t next : {0u, 1u, 255u})
          for (uint64_t genome : {uint64_t{0}, uint64_t{1000}, uint64_t{3200000000}}) {
            const double chance = wrongPlacementChance(evidence(best, next, next + 7, length, k, genome));
            EXPECT_GT(chance, 0.0);
            EXPECT_LT(chance, 1.0);
            EXPECT_LE(mappingQuality(evidence(best, next, next + 7, length, k, genome)), maxMappingQuality);
          }
}

}  // namespace
