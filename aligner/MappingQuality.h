// MAPQ: the Phred-scaled chance that a read's reported placement is not
// where it came from, estimated from the alignments korva counted for it.
#pragma once

#include <cstdint>

// What korva knows of a read's alignments when it writes its best one.
struct AlignmentEvidence {
  int readLength = 25;     // bases aligned
  int maxMismatches = 2;   // the search's limit K: nothing beyond it was counted
  int bestLevel = 0;       // mismatches of the best alignments, 0..maxMismatches
  uint32_t bestCount = 1;  // alignments at bestLevel (counts may stop at a ceiling)
  uint32_t nextCount = 0;  // alignments at bestLevel + 1 (0 when bestLevel == maxMismatches)
  uint32_t worseCount = 0; // alignments above bestLevel, nextCount included
};

// The MAPQ of the read's primary record, 0..255 as SAM allows.
uint8_t mappingQuality(const AlignmentEvidence& evidence);
