#include "MappingQuality.h"

#include <algorithm>
#include <cmath>

// The model. A read differs from its origin at each base with the chance
// e (sequencing errors and the sample's variants), each difference one of
// three bases. A place whose bases differ from the read at m positions is
// then its origin with a likelihood proportional to (e/3)^m (1-e)^(L-m),
// and every further mismatch multiplies it by r = e / (3 (1 - e)). With
// all places equally likely beforehand, the chance that the single best
// alignment (b mismatches) is not the origin is A / (1 + A), where A sums
// the other places' likelihoods relative to the best one:
//   - the counted ones: nextCount r, and the other worse ones at least two
//     mismatches further, (worseCount - nextCount) r^2 (their exact levels
//     are not kept; r^2 is the most any of them can weigh);
//   - the uncounted ones beyond the limit K, which the search cannot see:
//     a prior of one such place at K + 1 (a read of a repeat family has a
//     copy there often enough), and the places of a random genome of G
//     bases at K + 1 and more mismatches, 2 G C(L, m) 3^m / 4^L of them at
//     m. Both weigh r^(K+1-b): a unique hit at the limit K is far less
//     sure than an exact one, whose origin would need K + 1 errors to lie
//     elsewhere unseen.
// Counts that stop at their ceiling are lower bounds, so the chance is a
// lower bound and the MAPQ an upper bound for them.
namespace {
// About 1%, the error rate of today's short reads, with a margin for the
// sample's variants; chosen on simulated reads of a genome of diverged
// repeats, where it ranks the placements as the observed wrong fractions
// do (three alignments one mismatch worse than the best take a read below
// MAPQ 20).
constexpr double differenceRate = 0.0115;
constexpr double unseenPlacesBeyondLimit = 1.0;
// Further levels of random places add less than a part in a thousand.
constexpr int randomLevelsSummed = 8;

double mismatchRatio() { return differenceRate / (3 * (1 - differenceRate)); }

// lgamma sets the global signgam: the SAM writers' threads compute the
// mapping qualities at once, so each keeps its sign to itself.
double logGamma(double x) {
  int sign;
  return lgamma_r(x, &sign);
}

// Expected places of a random genome with exactly m mismatches from a read
// of the given length, both strands, as a natural logarithm.
double logRandomPlaces(uint64_t genomeLength, int readLength, int m) {
  return std::log(2.0 * static_cast<double>(genomeLength)) + logGamma(readLength + 1.0) -
         logGamma(m + 1.0) - logGamma(readLength - m + 1.0) + m * std::log(3.0) -
         readLength * std::log(4.0);
}

// The likelihood, relative to the best alignment, of the places beyond the
// limit that the search did not count.
double unseenWeight(const AlignmentEvidence& evidence) {
  const int beyond = evidence.maxMismatches + 1;
  const double logRatio = std::log(mismatchRatio());
  double weight = unseenPlacesBeyondLimit * std::exp((beyond - evidence.bestLevel) * logRatio);
  for (int m = beyond; m < beyond + randomLevelsSummed && m <= evidence.readLength; ++m)
    weight += std::exp(logRandomPlaces(evidence.genomeLength, evidence.readLength, m) +
                       (m - evidence.bestLevel) * logRatio);
  return weight;
}
}  // namespace

double wrongPlacementChance(const AlignmentEvidence& evidence) {
  if (evidence.bestCount > 1) return 1.0 - 1.0 / evidence.bestCount;
  const double r = mismatchRatio();
  const uint32_t further = evidence.worseCount > evidence.nextCount ? evidence.worseCount - evidence.nextCount : 0;
  const double others = evidence.nextCount * r + further * r * r + unseenWeight(evidence);
  return others / (1 + others);
}

uint8_t mappingQuality(const AlignmentEvidence& evidence) {
  // Of several best alignments none is preferred.
  if (evidence.bestCount > 1) return 0;
  const double phred = -10 * std::log10(wrongPlacementChance(evidence));
  return static_cast<uint8_t>(std::clamp(std::lround(phred), 0L, static_cast<long>(maxMappingQuality)));
}
