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
  // Bases of the genome searched, both strands counted once; it sizes the
  // chance that an unrelated place resembles a short read. The default, a
  // genome of human size, errs on the side of a lower MAPQ.
  uint64_t genomeLength = 3200000000;
};

// Quality of a placement as sure as the model can tell; the highest MAPQ.
constexpr uint8_t maxMappingQuality = 60;

// The MAPQ of the read's primary record, 0..maxMappingQuality; 0 for a
// read with several best alignments. The model is described in
// MappingQuality.cpp and in the SAM section of aligner/USAGE.md.
uint8_t mappingQuality(const AlignmentEvidence& evidence);

// The chance, 0..1, that the read's single best alignment is not its origin.
double wrongPlacementChance(const AlignmentEvidence& evidence);
