// The word in which the multi-hit table and the SAM and BAM writer spool
// each hit they may print; the hit's global window start is spooled beside
// it, as word k of a second spool.
#pragma once

#include <cstdint>

#include "ReadNumbers.h"

// From the least significant bit:
//   bits 0-28   the read number
//   bit 29      the strand: 1 for the reverse complement query
//   bits 30-31  the mismatches of the alignment, 0 to 2
struct HitWord {
  static constexpr uint32_t readMask = 0x1FFFFFFF;
  static constexpr int strandShift = 29;
  static constexpr int mismatchShift = 30;

  static uint32_t pack(uint32_t mismatches, uint32_t strand, uint32_t read) {
    return mismatches << mismatchShift | strand << strandShift | read;
  }
  static uint32_t readOf(uint32_t word) { return word & readMask; }
  static uint32_t mismatchesOf(uint32_t word) { return word >> mismatchShift; }
  static bool isReverse(uint32_t word) { return ((word >> strandShift) & 1) != 0; }
};

static_assert(oligoNumMask <= HitWord::readMask, "every read number fits in a hit word");
static_assert(uint64_t(HitWord::readMask) + 1 == uint64_t(1) << HitWord::strandShift &&
                  HitWord::strandShift + 1 == HitWord::mismatchShift &&
                  HitWord::mismatchShift + 2 == 32,
              "read number, strand and mismatches fill the word without overlap");
