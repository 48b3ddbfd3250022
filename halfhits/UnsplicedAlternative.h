// Junctions that a window's read does not need.
//
// The finder takes a junction where the rest of a window, 10 bases or more,
// matches exactly within reach beyond a splice signal. A window whose
// unspliced alignment fails only by a sequencing error or two near its end
// finds such a match by chance now and then, far from any gene's intron. A
// junction is kept for a window only when the spliced alignment is better
// than the unspliced one by more than unsplicedMargin mismatches; for a true
// junction the unspliced alignment runs into the intron, where about three
// bases in four differ.
#pragma once

#include <string>

#include "Stitchr_records.h"
#include "WindowReads.h"

namespace halfhits {

constexpr int unsplicedMargin = 2;

// The mismatches of the forward-strand window read across junction (a
// junction record), and unspliced: in line with the bases before the
// junction or with those after it, the fewer.
struct Alignments {
  int spliced;
  int unspliced;
};
Alignments alignmentsOf(const good_t& junction, const std::string& read, const std::string& genome);

// Whether the unspliced window explains the read about as well: at most
// unsplicedMargin more mismatches.
bool explainedUnspliced(const good_t& junction, const std::string& read, const std::string& genome);

// Drops, from the records of one window's reads, the junctions that an
// unspliced alignment of the window explains about as well: the window in
// line with the bases before the junction or with those after it, with at
// most unsplicedMargin more mismatches than across the junction. lines
// reads the window's finder read file; genome is the chromosome.
good_map dropJunctionsExplainedUnspliced(good_map window, WindowLines& lines, const std::string& genome);

}  // namespace halfhits
