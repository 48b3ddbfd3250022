// The bedgraph stage (the finder's coverage.wig as bedGraph) and the depth
// stage (reads' aligned blocks as bedGraph); see CoverageTrack.h.
#include "CoverageTrack.h"

#include <algorithm>
#include <map>
#include "HalfHits.h"
#include "PublishedFile.h"
#include "TableLines.h"

namespace halfhits {
namespace {

// Turns per-position coverage or the aligned blocks of reads into bedGraph runs of constant depth.
// The first stage feeds each parsed line to a run builder that extends the open run or writes it
// out, so it holds one run at a time. The second parses each line's blocks into a sorted, merged
// list, adds them to a counter per chromosome, and sweeps each counter only once the input has
// ended, since reads may come in any order. Positions are 1-based and inclusive throughout and
// become bedGraph coordinates only when a run is written.
constexpr const char* usageLine = "bedgraph FINDER_WIG OUTPUT_BEDGRAPH";
constexpr const char* depthUsageLine = "depth BLOCKS OUTPUT_BEDGRAPH [OUTPUT_INTRONS]";

// bedGraph starts are 0-based and its ends exclusive, so only the start shifts: a run from 5 to 9
// is written as 4 and 9.
void writeRun(FILE* out, const CoveredRun& run) {
  std::fprintf(out, "%s\t%ld\t%ld\t%ld\n", run.chromosome.c_str(), run.first - 1, run.last, run.reads);
}

bool parseBlock(std::string_view text, Block& block) {
  const size_t dash = text.find('-');
  if (dash == std::string_view::npos) return false;
  uint64_t values[2] = {0, 0};
  const std::string_view parts[2] = {text.substr(0, dash), text.substr(dash + 1)};
  for (int k = 0; k < 2; ++k) {
    // Ten digits hold every value that the range check below accepts, and cannot overflow 64 bits.
    if (parts[k].empty() || parts[k].size() > 10) return false;
    for (const char c : parts[k]) {
      if (c < '0' || c > '9') return false;
      values[k] = values[k] * 10 + static_cast<uint64_t>(c - '0');
    }
  }
  // Keeping last below 2^31 lets later code compute last + 1 in 32 bits without wrapping.
  if (values[0] < 1 || values[1] < values[0] || values[1] >= (uint64_t{1} << 31)) return false;
  block = {static_cast<uint32_t>(values[0]), static_cast<uint32_t>(values[1])};
  return true;
}

}  // namespace

// Accepts blocks in any order, overlapping or repeated, and leaves them ascending with at least
// one base between neighbours. Empty text or an empty item, as after a trailing comma, fails;
// blocks may then hold the items parsed so far.
bool parseBlocks(std::string_view text, std::vector<Block>& blocks) {
  blocks.clear();
  for (size_t start = 0;;) {
    const size_t comma = text.find(',', start);
    Block block;
    if (!parseBlock(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start),
                    block)) {
      return false;
    }
    blocks.push_back(block);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  std::sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) { return a.first < b.first; });
  size_t merged = 0;
  for (size_t k = 1; k < blocks.size(); ++k) {
    // The + 1 also joins blocks that merely touch: 1-5 and 6-9 become 1-9, so no intron of zero
    // length arises between them. The max keeps the longer end when one block lies within another.
    if (blocks[k].first <= blocks[merged].last + 1) {
      blocks[merged].last = std::max(blocks[merged].last, blocks[k].last);
    } else {
      blocks[++merged] = blocks[k];
    }
  }
  blocks.resize(merged + 1);
  return true;
}

// Relies on the order and gaps that parseBlocks establishes: overlapping blocks would count a read
// twice at one position, and touching ones would give an intron that ends before it starts.
void DepthCounter::addRead(const std::vector<Block>& blocks) {
  for (const Block& block : blocks) {
    starts_.push_back(block.first);
    ends_.push_back(block.last + 1);
  }
  if (!countIntrons_) return;
  for (size_t k = 1; k < blocks.size(); ++k) {
    // Blocks 10-20 and 31-40 give the intron 21-30 with 11 bases before it and 10 after. Reads
    // spanning the same intron share one entry, which keeps the longest block seen on each side.
    SpannedIntron& intron = introns_[{blocks[k - 1].last + 1, blocks[k].first - 1}];
    intron.first = blocks[k - 1].last + 1;
    intron.last = blocks[k].first - 1;
    ++intron.reads;
    intron.before = std::max(intron.before, blocks[k - 1].last - blocks[k - 1].first + 1);
    intron.after = std::max(intron.after, blocks[k].last - blocks[k].first + 1);
  }
}

std::vector<SpannedIntron> DepthCounter::introns() const {
  std::vector<SpannedIntron> introns;
  for (const auto& entry : introns_) introns.push_back(entry.second);
  return introns;
}

// A sweep over the sorted block starts and ends: between two neighbouring
// positions where blocks start or end, the depth is constant.
void DepthCounter::write(const std::string& chromosome, const std::function<void(const CoveredRun&)>& write) {
  // Sorting starts and ends separately loses their pairing, which the depth does not need. Reads
  // 1-5 and 3-8 give starts 1, 3 and ends 6, 9, hence runs 1-2 at depth 1, 3-5 at depth 2 and 6-8
  // at depth 1.
  std::sort(starts_.begin(), starts_.end());
  std::sort(ends_.begin(), ends_.end());
  CoveredRun open{chromosome, 0, 0, 0};
  long depth = 0;
  size_t s = 0, e = 0;
  // Each end lies past its own start, so the starts run out first and the last end brings the
  // depth back to 0.
  while (e < ends_.size()) {
    const uint32_t at = s < starts_.size() ? std::min(starts_[s], ends_[e]) : ends_[e];
    const long before = depth;
    while (s < starts_.size() && starts_[s] == at) ++s, ++depth;
    while (e < ends_.size() && ends_[e] == at) ++e, --depth;
    // Where as many blocks end as start, the run stays open: 1-5 and 6-9 from two reads come out
    // as one run 1-9.
    if (depth == before) continue;
    if (before > 0) {
      open.last = at - 1;
      write(open);
    }
    open = {chromosome, static_cast<long>(at), 0, depth};
  }
  starts_.clear();
  ends_.clear();
}

CoverageRuns::CoverageRuns(std::function<void(const CoveredRun&)> write) : write_(std::move(write)) {}

bool CoverageRuns::add(const CoverageLine& line) {
  // A run with reads 0 stands for no open run, as after finish.
  const bool sameChromosome = run_.reads > 0 && line.chromosome == run_.chromosome;
  // Positions must ascend strictly within the open run's chromosome; a repeated or earlier one is
  // refused and leaves the run unchanged.
  if (sameChromosome && line.position <= run_.last) return false;
  if (sameChromosome && line.position == run_.last + 1 && line.reads == run_.reads) {
    run_.last = line.position;
    return true;
  }
  finish();
  run_ = {std::string(line.chromosome), line.position, line.position, line.reads};
  return true;
}

void CoverageRuns::finish() {
  if (run_.reads > 0) write_(run_);
  run_.reads = 0;
}

int bedgraphStage(const std::vector<std::string>& arguments) {
  requireArguments(arguments, 2, 2, usageLine);
  LineFile wig(arguments[0]);
  refuseOutputsOverInputs({arguments[1]}, {arguments[0]});
  PublishedFile out;
  openOutput(out, arguments[1]);
  CoverageRuns runs([&out](const CoveredRun& run) { writeRun(out.stream(), run); });
  std::string_view line;
  while (wig.next(line)) {
    CoverageLine parsed;
    if (!parseCoverageLine(line, parsed) || !runs.add(parsed)) {
      fail(wig.path() + " line " + std::to_string(wig.lineNumber()) +
           " is not a coverage line (chromosome, position, position, reads, positions ascending)");
    }
    // The name is written as text: a NUL would cut it short.
    refuseNulByte(parsed.chromosome, wig);
  }
  // A run is written only when a line that cannot extend it arrives, so the last one is still
  // pending here.
  runs.finish();
  commitOutput(out);
  return 0;
}

int depthStage(const std::vector<std::string>& arguments) {
  requireArguments(arguments, 2, 3, depthUsageLine);
  const bool countIntrons = arguments.size() == 3;
  LineFile input(arguments[0]);
  refuseOutputsOverInputs(std::vector<std::string>(arguments.begin() + 1, arguments.end()), {arguments[0]});
  PublishedFile out, intronsOut;
  openOutput(out, arguments[1]);
  if (countIntrons) openOutput(intronsOut, arguments[2]);
  // Chromosomes in the order they first appear.
  std::vector<std::string> order;
  // The transparent comparison lets find take a string_view without building a string for every
  // line.
  std::map<std::string, DepthCounter, std::less<>> counters;
  std::vector<Block> blocks;
  std::string_view line;
  while (input.next(line)) {
    const size_t tab = line.find('\t');
    // Columns after the second are ignored; without a second tab the blocks run to the end of the
    // line.
    const size_t end = tab == std::string_view::npos ? std::string_view::npos : line.find('\t', tab + 1);
    if (tab == 0 || tab == std::string_view::npos ||
        !parseBlocks(line.substr(tab + 1, end == std::string_view::npos ? end : end - tab - 1), blocks)) {
      fail(input.path() + " line " + std::to_string(input.lineNumber()) +
           " is not a line of aligned blocks (chromosome, then first-last blocks separated by commas)");
    }
    const std::string_view chromosome = line.substr(0, tab);
    // The name is written as text: a NUL would cut it short.
    refuseNulByte(chromosome, input);
    auto counter = counters.find(chromosome);
    if (counter == counters.end()) {
      order.emplace_back(chromosome);
      counter = counters.emplace(order.back(), DepthCounter(countIntrons)).first;
    }
    counter->second.addRead(blocks);
  }
  for (const std::string& chromosome : order) {
    DepthCounter& counter = counters.find(chromosome)->second;
    counter.write(chromosome, [&out](const CoveredRun& run) { writeRun(out.stream(), run); });
    if (!countIntrons) continue;
    for (const SpannedIntron& intron : counter.introns()) {
      std::fprintf(intronsOut.stream(), "%s\t%u\t%u\t%ld\t%u\t%u\n", chromosome.c_str(), intron.first, intron.last,
                   intron.reads, intron.before, intron.after);
    }
  }
  if (countIntrons) {
    // Both outputs go into one commit call, made only after the last line of each has been
    // written.
    commitOutputs({&out, &intronsOut});
  } else {
    commitOutput(out);
  }
  return 0;
}

}  // namespace halfhits
