// The 64-bit entry of a partition hash table: its bit layout, packing and
// unpacking.
#pragma once

#include <cstdint>

#include "EngineSettings.h"
#include "KORVA_outer.h"
#include "QueryCoding.h"

// A packed table entry, one 64-bit word, from the least significant bit:
//   bits 0-23            read number
//   bit 24               strand (1: the reverse complement query)
//   next storedBits      the stored part of the hashed query
//   next 8 bits          the index of the stored part's N mask in the table's list
//   the bits above       the key bits below the bucket index (splitBits_)
// Compared as numbers, entries sort by key bits, mask index, stored part,
// strand and read number: the order of TableEntry<true>, into which unpack
// turns them for the match table. For 25 bases the table keyed on part 1
// stores 24 bits and the other one 26, which leaves up to 7 and 5 bits for
// the key bits below the bucket index, and at least 2^19 buckets; shorter
// reads leave more bits, but no more than the 7 of TableEntry's oligoInfo
// are used, and never more buckets than keys.
//
// 8 bits are enough for the mask index: a query holds at most four N's, at
// most two of them between called bases, and the leading ones moved to its
// end, so its N's are at most two single positions and one run at an end.
// The stored parts of such masks, in the tables that take them, number 179
// to 240 in each pass and table for 25 bases (a test enumerates them), and
// fewer for shorter stored parts.
template <bool isFwd, int L = OLIGO_LENGTH>
struct EntryLayout {
  static constexpr int keyBits = 2 * (isFwd ? ReadLayout<L>::lengthPart1 : ReadLayout<L>::lengthPart2);
  static constexpr int storedBits = 2 * (isFwd ? ReadLayout<L>::lengthPart2 : ReadLayout<L>::lengthPart1);
  static constexpr int maskIndexBits = 8;
  static constexpr int storedShift = 25;
  static constexpr int maskIndexShift = storedShift + storedBits;
  static constexpr int splitShift = maskIndexShift + maskIndexBits;
  static constexpr int maxSplitBits = 64 - splitShift < 7 ? 64 - splitShift : 7;
  static constexpr int minIndexBits = keyBits - maxSplitBits;
  static constexpr int maxBucketBits = keyBits < maxBucketIndexBits ? keyBits : maxBucketIndexBits;
  static_assert((oligoNumMask | reverseStrandBit) < (uint64_t(1) << storedShift),
                "the read-number word lies below the stored part");
  static_assert(splitShift < 64 && storedBits <= 32, "every field starts inside the word");
  static_assert(minIndexBits <= maxBucketBits && maxBucketIndexBits <= maxIndexBits,
                "the fewest buckets the entry allows stay within the limits");

  static uint64_t pack(uint32_t split, uint32_t maskIndex, uint32_t stored, uint32_t readWord) {
    return uint64_t(split) << splitShift | uint64_t(maskIndex) << maskIndexShift |
           uint64_t(stored) << storedShift | readWord;
  }
  static uint32_t splitOf(uint64_t e) { return static_cast<uint32_t>(e >> splitShift); }
  static uint32_t maskIndexOf(uint64_t e) {
    return static_cast<uint32_t>(e >> maskIndexShift) & ((1u << maskIndexBits) - 1);
  }
  static uint32_t storedOf(uint64_t e) {
    return static_cast<uint32_t>(e >> storedShift) & ((1u << storedBits) - 1);
  }
  static uint32_t readWordOf(uint64_t e) {
    return static_cast<uint32_t>(e) & (reverseStrandBit | oligoNumMask);
  }
  // Everything but the read number: equal for the entries of repeating reads.
  static uint64_t queryPartOf(uint64_t e) { return e >> 24; }
  // The entry as the match table takes it: oligoInfo holds the key bits
  // below the bucket index in bits 25-31.
  static TableEntry<true> unpack(uint64_t e) {
    return TableEntry<true>{storedOf(e), static_cast<uint16_t>(maskIndexOf(e)),
                            splitOf(e) << 25 | readWordOf(e)};
  }
};

// The N positions of a stored part's mask, one bit per position. The order
// of the masks is kept, so these index a flat table of them in ascending
// order.
inline uint32_t nPositionsOf(uint32_t mask) {
  uint32_t positions = 0;
  for (int i = 0; mask != 0; ++i, mask >>= 2) positions |= (mask & 1) << i;
  return positions;
}
