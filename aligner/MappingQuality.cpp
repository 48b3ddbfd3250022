#include "MappingQuality.h"

namespace {
// A unique best alignment with no other alignment within the limit is as
// sure as this search can tell (37); one with alignments of more mismatches
// beside it could have come from one of those through a sequencing error
// (25); of several best alignments none is preferred (0).
constexpr uint8_t mapqAlone = 37;
constexpr uint8_t mapqWithWorseHits = 25;
constexpr uint8_t mapqRepeated = 0;
}  // namespace

uint8_t mappingQuality(const AlignmentEvidence& evidence) {
  if (evidence.bestCount > 1) return mapqRepeated;
  return evidence.worseCount == 0 ? mapqAlone : mapqWithWorseHits;
}
