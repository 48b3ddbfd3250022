// The find stage: the junction finder's phases over the 50-base windows of
// every read (see ReadCutter.cpp), with the results of a read's windows
// joined before the mates are filtered, so that a read counts once for each
// junction it spans however many of its windows find it.
//
// A list file names one finder read file per window of its mate, in window
// order; line n of each is (a window of) read n, and the half-hit files of
// each lie in temp/ under the names the finder gives them. The outputs are
// the finder's own, in temp/, with its completion marker. With one window
// per read the run is the finder's on those files, output for output.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "HalfHits.h"
#include "OverhangRescue.h"
#include "UnsplicedAlternative.h"
#include "WindowJoin.h"
#include "Stitchr.h"

namespace halfhits {
namespace {

constexpr const char* usageLine = "find CHROMOSOME_FASTA SEED_MISMATCHES UNDECIDED_READS LIST_1 [LIST_2]";

// The read files a list file names, one a line (blank lines skipped).
std::vector<std::string> readList(const std::string& path) {
  LineFile file(path);
  std::vector<std::string> paths;
  for (std::string_view line; file.next(line);) {
    if (!line.empty()) paths.emplace_back(line);
  }
  if (paths.empty()) fail(path + " names no read file");
  return paths;
}

std::string segmentNameOf(const std::string& readsPath) {
  return make_onesegment_namelist(readsPath, requiredReadLength).front();
}

// The seed search and the junction search of one window's read file.
good_map findInWindow(const std::string& readsPath, int maxMismatches, const genome_t& genome) {
  const segment_t segment = designsuffix(requiredReadLength).front();
  LineReader reads(readsPath);
  if (!reads.isOpen()) fail("cannot open input file " + readsPath + ": " + reads.failure());
  seeds_t seeds =
      seed_search(reads, segment, segmentNameOf(readsPath), {genome.name, 'S', maxMismatches}, genome.size());
  return junction_search(std::move(seeds.mix[0]), std::move(seeds.mix[1]), std::move(seeds.working), genome);
}

// The read numbers of a file of them, one a line, ascending.
std::vector<int> readUndecided(const std::string& path) {
  LineFile file(path);
  std::vector<int> reads;
  for (std::string_view line; file.next(line);) {
    const std::string number(line);
    const long read = std::strtol(number.c_str(), nullptr, 10);
    if (read <= (reads.empty() ? 0 : reads.back()) || read > INT32_MAX || std::to_string(read) != number) {
      fail(path + " line " + std::to_string(file.lineNumber()) + " is not a read number above the one before");
    }
    reads.push_back(static_cast<int>(read));
  }
  return reads;
}

// The finder's results of every window of every mate: [mate][window].
using WindowResults = std::vector<std::vector<good_map>>;

WindowResults findInWindows(const std::vector<std::vector<std::string>>& lists, int maxMismatches,
                            const genome_t& genome) {
  WindowResults results(lists.size());
  for (size_t m = 0; m < lists.size(); ++m) {
    for (const std::string& path : lists[m]) {
      results[m].push_back(
          dropJunctionsExplainedUnspliced(findInWindow(path, maxMismatches, genome), path, genome.sequence));
    }
  }
  return results;
}

// The windows whose end crosses a junction that the finder found on the
// chromosome, by too few bases or with an error, counted for it (see
// OverhangRescue.h). Only for reads cut into several windows: a run of
// 50-base reads keeps the finder's counts.
void rescueShortOverhangs(WindowResults& results, const std::vector<std::vector<std::string>>& lists,
                          const genome_t& genome) {
  if (lists[0].size() < 2) return;
  std::vector<const good_map*> maps;
  for (const std::vector<good_map>& windows : results) {
    for (const good_map& window : windows) maps.push_back(&window);
  }
  const KnownJunctions known(maps);
  for (size_t m = 0; m < results.size(); ++m) {
    for (size_t w = 0; w < results[m].size(); ++w) {
      results[m][w] = rescueShortOverhangs(std::move(results[m][w]), lists[m][w], known, genome.sequence);
    }
  }
}

// Drops the junction records of the undecided reads (see ReadClaims.h).
void dropUndecided(WindowResults& results, const std::vector<int>& undecided) {
  for (std::vector<good_map>& windows : results) {
    for (good_map& window : windows) {
      for (const int read : undecided) {
        const auto found = window.find(read);
        if (found == window.end()) continue;
        std::vector<good_t>& records = found->second;
        records.erase(std::remove_if(records.begin(), records.end(),
                                     [](const good_t& record) { return std::abs(record.kind) <= 2; }),
                      records.end());
      }
    }
  }
}

// The windows of one mate, joined read by read.
good_map joinWindows(std::vector<good_map> windows) {
  good_map joined = std::move(windows[0]);
  for (size_t w = 1; w < windows.size(); ++w) joined = joinWindow(std::move(joined), std::move(windows[w]));
  return joined;
}

// Every file the run reads.
std::vector<std::string> inputFiles(const std::vector<std::string>& arguments,
                                    const std::vector<std::vector<std::string>>& lists) {
  std::vector<std::string> inputs{arguments[0]};
  inputs.insert(inputs.end(), arguments.begin() + 2, arguments.end());  // the undecided reads and the lists
  for (const std::vector<std::string>& list : lists) {
    for (const std::string& path : list) {
      inputs.insert(inputs.end(), {path, half_hit_file_name(segmentNameOf(path), 0),
                                   half_hit_file_name(segmentNameOf(path), 1)});
    }
  }
  return inputs;
}

}  // namespace

int findStage(const std::vector<std::string>& arguments) {
  requireArguments(arguments, 4, 5, usageLine);
  const std::string& mismatchText = arguments[1];
  if (mismatchText.size() != 1 || mismatchText[0] < '0' || mismatchText[0] > '2') {
    fail("seed mismatches must be 0, 1 or 2, not " + mismatchText);
  }
  const int maxMismatches = mismatchText[0] - '0';
  std::vector<std::vector<std::string>> lists;
  for (size_t k = 3; k < arguments.size(); ++k) lists.push_back(readList(arguments[k]));
  if (lists.size() == 2 && lists[1].size() != lists[0].size()) {
    fail(arguments[4] + " names " + std::to_string(lists[1].size()) + " windows' read files, but " + arguments[3] +
         " names " + std::to_string(lists[0].size()));
  }
  const std::vector<int> undecided = readUndecided(arguments[2]);

  const genome_t genome = read_and_index(arguments[0]);
  const std::array<std::string, 3> outputNames = output_file_names(genome.name);
  std::vector<std::string> outputs(outputNames.begin(), outputNames.end());
  outputs.push_back(completion_marker_name());
  refuseOutputsOverInputs(outputs, inputFiles(arguments, lists));

  WindowResults results = findInWindows(lists, maxMismatches, genome);
  // Before the rescue, so that no read gains a junction that only undecided reads found; and after it.
  dropUndecided(results, undecided);
  rescueShortOverhangs(results, lists, genome);
  dropUndecided(results, undecided);
  good_map mate1 = joinWindows(std::move(results[0]));
  std::optional<good_map> mate2;
  if (lists.size() == 2) mate2 = joinWindows(std::move(results[1]));
  const tally_t tally = pair_read_filter(tally_t(), std::move(mate1), std::move(mate2));
  if (!write_outputs(genome.name, tally)) fail("cannot write the finder's outputs in temp/ for " + genome.name);
  return 0;
}

}  // namespace halfhits
