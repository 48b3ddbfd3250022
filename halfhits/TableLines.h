// The line formats that the table stages read, parsed without copying: the
// finder's coverage track (bedgraph), the finder's junction BED lines
// (junctions) and the cut stage's table (convert). Each parser reads only
// the bytes of its text, reports a text it cannot take by returning false,
// and never fails on its own, so that the stage words the message with the
// file and line.
#pragma once

#include <string_view>

namespace halfhits {

// A line of the finder's coverage.wig: chromosome TAB position TAB position
// TAB reads, the position 1-based and written twice, the reads at least 1
// (a tab after the reads is taken).
struct CoverageLine {
  std::string_view chromosome;
  long position = 0;
  long reads = 0;
};
bool parseCoverageLine(std::string_view line, CoverageLine& parsed);

// A junction line of the finder's BED file: twelve tab-separated fields,
// chromosome, L - 1, R + 1, Jun<n>(<reads>)[...], 1, strand (+ or -), ...;
// L is the last base before the intron and R its last base (1-based, L < R).
// The finder counts reads in an int: a larger count is no line of its.
struct FinderJunction {
  std::string_view chromosome;
  long lastExonBase = 0;    // L
  long lastIntronBase = 0;  // R
  char strand = '+';
  long reads = 0;
};
bool parseFinderJunctionLine(std::string_view line, FinderJunction& parsed);

// What the cut stage recorded in cut.tsv: "key TAB value" lines (values
// whole numbers), of which these five keys must be present and agree with
// one another and with korva's batch limit (windows, 1 when absent, from 1
// to the windows of a read of longestRead bases). False with badLine set to the
// number of a line that is no "key TAB value" line (from 1), or to 0 when
// the values do not make a table of the cut stage.
struct CutTable {
  int mates = 0;
  long reads = 0;
  int windows = 1;  // finder windows per read
  long halves = 0;
  long batchSize = 0;
  long batches = 0;
};
bool parseCutTable(std::string_view text, CutTable& table, long& badLine);

}  // namespace halfhits
