// One line of korva's multi-hit output (--multi), parsed without copying:
//
//   name TAB sequence TAB counts [TAB hits]     counts "e:o:t" or "NM"
//   name TAB sequence TAB QC | RM
//   name TAB sequence TAB RB TAB j              a duplicate of read j
//
// hits: groups "genomeName:" followed by hits "offsetSm" (offset 1-based, S
// the strand F or R, m the mismatches 0-2), hits and groups separated by
// commas, e.g. genome.fa/chr2:1007F0,22043R1,genome.fa/chr5:300F1.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace halfhits {

struct MultiHit {
  std::string_view genomeName;  // korva's name of the file and contig
  uint32_t offset = 0;          // 1-based start of the aligned window on the forward strand
  bool reverse = false;
  int mismatches = 0;
};

struct MultiHitLine {
  enum class Kind { counted, noQuery, repeatListed, duplicate };
  Kind kind = Kind::counted;
  std::string_view sequence;
  unsigned counts[3] = {0, 0, 0};  // exact, 1- and 2-mismatch alignments ("NM": all 0)
  uint32_t sameAs = 0;             // for a duplicate: the read it repeats
  std::vector<MultiHit> hits;      // as listed
};

// Parses line into parsed (whose views point into line); false, with problem
// set, when the line is not of this format. Never reads outside line.
bool parseMultiHitLine(std::string_view line, MultiHitLine& parsed, std::string& problem);

}  // namespace halfhits
