// Shifted equivalent junctions, merged.
//
// Two junctions are equivalent when they splice the same sequence: the
// second is the first shifted by d bases (1 to 50, a read's length) along
// the chromosome, and the d bases after the first's donor end equal the d
// bases after its intron (the exon end repeats the intron end), so that no
// read can tell them apart. Such junctions, chained, become one: the one
// with the most reads, of equals the leftmost, with the reads of all. Any
// two junctions whose spliced sequences differ stay apart.
#pragma once

#include <string>
#include <vector>

namespace halfhits {

struct Junction {
  long lastExonBase;    // L: 1-based, the last base before the intron
  long lastIntronBase;  // R: 1-based
  char strand;
  long reads;
  std::string bedLine;  // the finder's line
  long intronLength() const { return lastIntronBase - lastExonBase; }
};

// The junctions with equivalent ones merged, in position order (L, then R).
// sequence is the chromosome, upper case, its first base at index 0; bases
// outside it or other than A, C, G, T make two junctions differ.
std::vector<Junction> mergeShiftedEquivalents(const std::vector<Junction>& junctions, const std::string& sequence);

}  // namespace halfhits
