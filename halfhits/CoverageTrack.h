// Coverage tracks as bedGraph: one line per run of neighbouring positions
// with the same count, chromosome, 0-based start, exclusive end, count.
//
//   bedgraph  the finder's coverage.wig (one line per covered position:
//             chromosome, position, position, reads; positions 1-based and
//             ascending), its runs as they are
//   blocks    the aligned blocks of every read on one chromosome, from the
//             finder's read files, the chromosome's half-hit files and its
//             junctions (ReadBlocks.cpp)
//   depth     a blocks file as the number of reads whose aligned bases
//             cover each position, and optionally its introns: the gaps
//             between a read's neighbouring blocks, each with its reads and
//             the longest read part on either side
//
// A blocks file holds one line per aligned read: chromosome TAB its blocks
// (1-based first-last, comma-separated, as many as the read has) and any
// further tab-separated fields, which depth ignores (blocks writes the read,
// mate:number). A read counts once at a position however many of its
// blocks cover it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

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

// The blocks of one read: false when the text is no comma-separated list of
// first-last blocks (1 <= first <= last < 2^31). Blocks are merged where
// they overlap or touch, and come out in position order.
struct Block {
  uint32_t first;
  uint32_t last;
};
bool parseBlocks(std::string_view text, std::vector<Block>& blocks);

// An intron of the reads: first and last base (1-based), the reads that
// span it, and the longest read part before and after it.
struct SpannedIntron {
  uint32_t first = 0;
  uint32_t last = 0;
  long reads = 0;
  uint32_t before = 0;
  uint32_t after = 0;
};

// Read depth of one chromosome from the reads' merged blocks: add every read,
// then write the runs in position order (and the introns, when counted).
class DepthCounter {
 public:
  explicit DepthCounter(bool countIntrons = false) : countIntrons_(countIntrons) {}
  void addRead(const std::vector<Block>& blocks);
  void write(const std::string& chromosome, const std::function<void(const CoveredRun&)>& write);
  // The introns in position order (first, then last base).
  std::vector<SpannedIntron> introns() const;

 private:
  bool countIntrons_;
  std::vector<uint32_t> starts_;  // first base of each block
  std::vector<uint32_t> ends_;    // the base after each block
  std::map<std::pair<uint32_t, uint32_t>, SpannedIntron> introns_;
};

int blocksStage(const std::vector<std::string>& arguments);
int depthStage(const std::vector<std::string>& arguments);

}  // namespace halfhits
