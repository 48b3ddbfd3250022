// The depth stage's reading of a read's blocks on arbitrary text, and its
// counting: every line either is refused or gives blocks in position order,
// merged where they overlap or touch, covering exactly the positions that
// its first-last pairs name; and the runs of the depth counter give, at
// every position, the number of accepted lines that cover it.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "CoverageTrack.h"
#include "FuzzSupport.h"

namespace {

// Positions beyond this are checked only for order, not counted one by one.
constexpr uint32_t countedPositions = 1u << 12;

// The first-last pairs of an accepted line as written, clipped to the
// counted positions.
std::vector<std::pair<uint32_t, uint32_t>> namedPairs(std::string_view text) {
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string_view block = text.substr(0, comma);
    const size_t dash = block.find('-');
    pairs.emplace_back(std::stoul(std::string(block.substr(0, dash))), std::stoul(std::string(block.substr(dash + 1))));
    text.remove_prefix(comma == std::string_view::npos ? text.size() : comma + 1);
  }
  return pairs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using fuzzsupport::require;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  halfhits::DepthCounter counter;
  std::map<uint32_t, long> expected;  // per counted position, the lines covering it
  std::vector<halfhits::Block> blocks;
  while (!text.empty()) {
    const size_t feed = text.find('\n');
    const std::string_view line = text.substr(0, feed);
    text.remove_prefix(feed == std::string_view::npos ? text.size() : feed + 1);
    if (!halfhits::parseBlocks(line, blocks)) continue;
    require(!blocks.empty());
    for (size_t k = 0; k < blocks.size(); ++k) {
      require(blocks[k].first >= 1 && blocks[k].first <= blocks[k].last && blocks[k].last < (1u << 31));
      if (k > 0) require(blocks[k - 1].last + 1 < blocks[k].first);  // merged: neither overlapping nor touching
    }
    std::vector<bool> covered(countedPositions + 1, false);
    for (const auto& [first, last] : namedPairs(line))
      for (uint32_t p = first; p <= last && p <= countedPositions; ++p) covered[p] = true;
    for (uint32_t p = 1; p <= countedPositions; ++p) {
      bool inBlocks = false;
      for (const halfhits::Block& b : blocks) inBlocks = inBlocks || (b.first <= p && p <= b.last);
      require(inBlocks == covered[p]);
      if (covered[p]) ++expected[p];
    }
    counter.addRead(blocks);
  }
  std::map<uint32_t, long> counted;
  long lastEnd = 0;
  counter.write("chr", [&](const halfhits::CoveredRun& run) {
    require(run.chromosome == "chr" && run.first > lastEnd && run.first <= run.last && run.reads >= 1);
    lastEnd = run.last;
    for (long p = run.first; p <= run.last && p <= static_cast<long>(countedPositions); ++p)
      counted[static_cast<uint32_t>(p)] = run.reads;
  });
  require(counted == expected);
  return 0;
}
