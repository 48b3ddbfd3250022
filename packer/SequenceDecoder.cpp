/*
 * Turns a range of packed positions into letters by walking the valid regions alongside it. Gaps
 * between regions become runs of 'N', and positions inside a region are looked up base by base.
 */
#include "SequenceDecoder.h"

#include <algorithm>
#include <cstring>

void decodeLetters(const PackedView& packed, uint64_t from, uint64_t to, char* out) {
  // A binary search, which relies on the regions being in ascending order.
  const ValidRegion* const regionsEnd = packed.regions + packed.regionCount;
  // The first region that ends at or after from.
  const ValidRegion* region = std::partition_point(packed.regions, regionsEnd,
                                                   [from](const ValidRegion& r) { return uint64_t{r.last} < from; });
  uint64_t position = from;
  while (position < to) {
    // Past the last region the gap reaches to, so the rest is filled with 'N'.
    const uint64_t regionFirst = region == regionsEnd ? to : region->first;
    if (position < regionFirst) {
      const uint64_t gapEnd = std::min(to, regionFirst);
      std::memset(out, 'N', gapEnd - position);
      out += gapEnd - position;
      position = gapEnd;
      continue;
    }
    const uint64_t regionEnd = std::min(to, uint64_t{region->last} + 1);
    for (; position < regionEnd; ++position) {
      *out++ = baseNames[getNextBase(packed.words, static_cast<uint32_t>(position))];
    }
    ++region;
  }
}
