// The finder's coverage.wig (one line per covered position: chromosome,
// position, position, reads; positions 1-based and ascending) as bedGraph:
// one line per run of neighbouring positions with the same count,
// chromosome, 0-based start, exclusive end, count.
#pragma once

#include <functional>
#include <string>

#include "TableLines.h"

namespace halfhits {

struct CoveredRun {
  std::string chromosome;
  long first = 0;  // 1-based
  long last = 0;
  long reads = 0;
};

// Joins the coverage lines, given in file order, into runs: write is called
// with each run once it is closed, by a line that does not continue it or
// by finish().
class CoverageRuns {
 public:
  explicit CoverageRuns(std::function<void(const CoveredRun&)> write);
  // False when the line's position does not come after the previous one of
  // the same chromosome.
  bool add(const CoverageLine& line);
  // Closes the open run.
  void finish();

 private:
  std::function<void(const CoveredRun&)> write_;
  CoveredRun run_;  // the open run; none while reads is 0
};

}  // namespace halfhits
