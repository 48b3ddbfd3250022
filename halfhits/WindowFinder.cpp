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
#include "ParkedRecords.h"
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

// Drops the junction records of the undecided reads (see ReadClaims.h).
void dropUndecided(good_map& window, const std::vector<int>& undecided) {
  if (window.empty()) return;
  // Only the undecided reads within the window's (a part's) reads are looked up.
  const int last = window.rbegin()->first;
  for (auto read = std::lower_bound(undecided.begin(), undecided.end(), window.begin()->first);
       read != undecided.end() && *read <= last; ++read) {
    const auto found = window.find(*read);
    if (found == window.end()) continue;
    std::vector<good_t>& records = found->second;
    records.erase(std::remove_if(records.begin(), records.end(),
                                 [](const good_t& record) { return std::abs(record.kind) <= 2; }),
                  records.end());
  }
}

// One window's read file of a mate, searched part by part: its seeds, the
// lines the checks read, and its records parked between the passes.
class WindowSearch {
 public:
  WindowSearch(const std::string& readsPath, int maxMismatches, const genome_t& genome)
      : path_(readsPath),
        reads_(readsPath),
        seeds_(openedReads(), designsuffix(requiredReadLength).front(), segmentNameOf(readsPath),
               {genome.name, 'S', maxMismatches}, genome.size()),
        checked_(readsPath),
        parked_(temp_path) {}

  // The records of the reads up to lastRead, after those of the previous part:
  // the finder's seed and junction searches, without the junctions that the
  // window unspliced explains as well.
  good_map search(int lastRead, const genome_t& genome) {
    seeds_t seeds = seeds_.next(lastRead);
    // The phases of the finder's junction search, whose messages the run says once at the end (finish).
    good_map found = checkgoodlists(search_pass(0, std::move(seeds.mix[0]), std::move(seeds.working), genome),
                                    search_pass(1, std::move(seeds.mix[1]), good_map(), genome));
    return dropJunctionsExplainedUnspliced(std::move(found), checked_, genome.sequence);
  }
  // The finder's messages of this window's search, in the order it says them.
  void finish() {
    seeds_.finish();
    say("Processing MIX 0");
    say("Processing MIX 1");
  }
  bool exhausted() const { return seeds_.exhausted(); }
  ParkedRecords& parked() { return parked_; }

 private:
  LineReader& openedReads() {
    if (!reads_.isOpen()) fail("cannot open input file " + path_ + ": " + reads_.failure());
    return reads_;
  }

  std::string path_;
  LineReader reads_;
  seed_reader_t seeds_;
  WindowLines checked_;
  ParkedRecords parked_;
};

// The windows of every mate: [mate][window].
template <typename T>
using PerWindow = std::vector<std::vector<T>>;

// The windows of one mate, joined read by read.
good_map joinWindows(std::vector<good_map> windows) {
  good_map joined = std::move(windows[0]);
  for (size_t w = 1; w < windows.size(); ++w) joined = joinWindow(std::move(joined), std::move(windows[w]));
  return joined;
}

// Counts one part's reads: the windows of each mate joined, the mates filtered.
tally_t countPart(tally_t tally, PerWindow<good_map> part) {
  good_map mate1 = joinWindows(std::move(part[0]));
  std::optional<good_map> mate2;
  if (part.size() == 2) mate2 = joinWindows(std::move(part[1]));
  return pair_read_filter(std::move(tally), std::move(mate1), std::move(mate2));
}

// The last read number of part (from 0).
int lastReadOfPart(int part, int readsPerPart) {
  return static_cast<int>(std::min<long>(INT_MAX, static_cast<long>(part + 1) * readsPerPart));
}

bool searching(const PerWindow<std::unique_ptr<WindowSearch>>& windows) {
  return std::any_of(windows.begin(), windows.end(), [](const auto& mate) {
    return std::any_of(mate.begin(), mate.end(), [](const auto& window) { return !window->exhausted(); });
  });
}

// The second pass over the parts of reads cut into several windows: the
// parked records of each part, with the windows whose end crosses a
// junction that some read found by too few bases or with an error (see
// OverhangRescue.h), counted.
tally_t countRescuedParts(tally_t tally, const PerWindow<std::unique_ptr<WindowSearch>>& windows,
                          const std::vector<std::vector<std::string>>& lists, int parts, int readsPerPart,
                          const KnownJunctions& known, const std::vector<int>& undecided, const genome_t& genome) {
  PerWindow<std::unique_ptr<WindowLines>> lines(lists.size());
  for (size_t m = 0; m < lists.size(); ++m) {
    for (const std::string& path : lists[m]) lines[m].push_back(std::make_unique<WindowLines>(path));
  }
  for (int p = 0; p < parts; ++p) {
    PerWindow<good_map> part(lists.size());
    for (size_t m = 0; m < windows.size(); ++m) {
      for (size_t w = 0; w < windows[m].size(); ++w) {
        good_map parked = windows[m][w]->parked().take(lastReadOfPart(p, readsPerPart));
        good_map rescued = rescueShortOverhangs(std::move(parked), *lines[m][w], known, genome.sequence);
        dropUndecided(rescued, undecided);  // and after it
        part[m].push_back(std::move(rescued));
      }
    }
    tally = countPart(std::move(tally), std::move(part));
  }
  return tally;
}

// The finder over every window, a part of consecutive reads at a time, so
// that the seeds and records of only a part are held at once. A run of
// 50-base reads counts each part as it is found, keeping the finder's
// counts. Reads cut into several windows take two passes: the first finds
// the junctions and parks every window's records, the second (above) counts
// the rescued windows and the reads.
tally_t findInParts(const std::vector<std::vector<std::string>>& lists, int maxMismatches, const genome_t& genome,
                    const std::vector<int>& undecided, int readsPerPart) {
  PerWindow<std::unique_ptr<WindowSearch>> windows(lists.size());
  for (size_t m = 0; m < lists.size(); ++m) {
    for (const std::string& path : lists[m]) {
      windows[m].push_back(std::make_unique<WindowSearch>(path, maxMismatches, genome));
    }
  }
  const bool rescue = lists[0].size() >= 2;
  tally_t tally;
  KnownJunctions known;
  int parts = 0;
  for (; searching(windows); ++parts) {
    PerWindow<good_map> part(lists.size());
    for (size_t m = 0; m < windows.size(); ++m) {
      for (const std::unique_ptr<WindowSearch>& window : windows[m]) {
        good_map found = window->search(lastReadOfPart(parts, readsPerPart), genome);
        dropUndecided(found, undecided);  // before the rescue: no read gains a junction only undecided reads found
        if (rescue) {
          known.add(found);
          window->parked().park(found);
        } else {
          part[m].push_back(std::move(found));
        }
      }
    }
    if (!rescue) tally = countPart(std::move(tally), std::move(part));
  }
  for (const auto& mate : windows) {
    for (const std::unique_ptr<WindowSearch>& window : mate) window->finish();
  }
  if (!rescue) return tally;
  return countRescuedParts(std::move(tally), windows, lists, parts, readsPerPart, known, undecided, genome);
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

int findStage(const std::vector<std::string>& arguments) { return findStage(arguments, findReadsPerPart); }

int findStage(const std::vector<std::string>& arguments, int readsPerPart) {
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

  const tally_t tally = findInParts(lists, maxMismatches, genome, undecided, readsPerPart);
  if (!write_outputs(genome.name, tally)) fail("cannot write the finder's outputs in temp/ for " + genome.name);
  return 0;
}

}  // namespace halfhits
