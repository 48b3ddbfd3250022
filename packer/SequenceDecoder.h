// Decoding packed positions back to letters, for the unpacker and the
// FASTA extraction.
#pragma once

#include <cstddef>
#include <cstdint>

#include "GlobalUtilities.h"

// The code of base i of a run of packed words (see Word in GlobalUtilities.h).
inline uint32_t getNextBase(const uint32_t* words, uint32_t i) { return (words[i / 16] >> (2 * (15 - i % 16))) & 3; }

// The packed words of a sequence and its valid regions, ascending and
// disjoint, all inside the words.
struct PackedView {
  const uint32_t* words;
  const ValidRegion* regions;
  size_t regionCount;
};

// Writes the letters of positions from to to - 1 into out (to - from
// bytes): the upper-case letter of the base inside a valid region, 'N'
// outside every region. The positions lie inside the words.
void decodeLetters(const PackedView& packed, uint64_t from, uint64_t to, char* out);
