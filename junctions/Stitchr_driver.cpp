// The run of StitchrCC: the command line, the read lists, the phases in
// order with their messages and timings, and the exit status.
#include <sys/time.h>

#include <optional>
#include <sstream>

#include "Stitchr.h"

namespace {

constexpr const char* webAddress = "https://example.org/short-read-toolkit/README.md";
const std::string shortRule(12, '_');
const std::string longRule(22, '_');

struct options_t {
  std::string genomePath;
  std::vector<std::string> listPaths;  // one, or two in pair mode
  int maxMismatches = 1;               // M
  char mode = 'S';
};

[[noreturn]] void usage() {
  say("usage: ./StitchrCC genome_file L-reads_list1 [L-reads_list2] M1 -S|-s|-E|-e");
  say("genome_file -- chromosone file");
  stop("M# -- # is number of mismatch allowed in seed", 2);
}

// An argument L-path: the path after its first two characters.
std::string listPathOf(const std::string& argument) {
  if (argument.size() < 2) usage();
  return argument.substr(2);
}

options_t parse_command_line(int argc, char** argv) {
  if (argc < 4) usage();
  options_t options;
  options.genomePath = argv[1];
  options.listPaths.push_back(listPathOf(argv[2]));
  int next = 3;
  if (argv[next][0] == 'L') options.listPaths.push_back(listPathOf(argv[next++]));
  if (next >= argc) usage();
  if (argv[next][0] == 'M') options.maxMismatches = leadingInt(argv[next++] + 1);
  if (next >= argc || argv[next][0] != '-' || argv[next][1] == '\0') usage();
  options.mode = argv[next][1];
  return options;
}

std::vector<std::string> read_list(const std::string& path) {
  LineReader file(path);
  if (!file.isOpen()) stop("ERROR: Cannot open reads filename list file!");
  std::vector<std::string> paths;
  std::string line;
  while (file.next(line)) {
    trim2(line);
    if (!line.empty()) paths.push_back(line);
  }
  return paths;
}

// Length of the first line of the reads file after trim2.
int checklength(const std::string& path) {
  LineReader file(path);
  if (!file.isOpen()) stop("ERROR: Cannot open reads file to count sequencer read length!");
  std::string line;
  if (!file.next(line)) return 0;
  trim2(line);
  return static_cast<int>(line.size());
}

timeval clockNow() {
  timeval now;
  gettimeofday(&now, nullptr);
  return now;
}

void sayTime(const std::string& what, const timeval& since) {
  std::ostringstream text;
  text << what << diffclock(since, clockNow()) << " s.";
  say(text.str());
}

// The seed search and the junction search of one reads file.
good_map find_junctions(const std::string& readsPath, const options_t& options, const genome_t& genome) {
  // A read of 50 bases is a single segment, 1 to 50.
  const segment_t segment = designsuffix(requiredReadLength).front();
  const std::string segmentName = make_onesegment_namelist(readsPath, requiredReadLength).front();

  say(shortRule);
  say("Reading and finding search seeds!...");
  timeval sectionStart = clockNow();
  LineReader reads(readsPath);
  if (!reads.isOpen()) stop("ERROR: Cannot open full reads file!");
  say("in ... " + get_filename(segmentName));
  seeds_t seeds = seed_search(reads, segment, segmentName, {genome.name, options.mode, options.maxMismatches},
                              genome.size());
  sayTime("Total section execution time: ", sectionStart);

  say(shortRule);
  say("Junction search!...");
  sectionStart = clockNow();
  good_map found = junction_search(std::move(seeds.mix[0]), std::move(seeds.mix[1]), std::move(seeds.working), genome);
  sayTime("Total section execution time: ", sectionStart);
  return found;
}

}  // namespace

int StitchrCC(int argc, char** argv) {
  say("--== StitchrCC 2.1.1 ==--");
  say(webAddress);
  say(shortRule);
  const timeval programStart = clockNow();
  const options_t options = parse_command_line(argc, argv);
  const bool pairMode = options.listPaths.size() == 2;

  say("Reading read-file-list files!... ");
  std::vector<std::vector<std::string>> lists;
  for (const std::string& path : options.listPaths) lists.push_back(read_list(path));
  if (lists[0].empty()) stop("ERROR: Reads filename list file names no reads file! -- " + options.listPaths[0]);
  if (pairMode && lists[1].size() < lists[0].size()) {
    stop("ERROR: Second reads filename list names fewer reads files than the first! -- " + options.listPaths[1]);
  }

  const int readLength = checklength(lists[0].front());
  say("Sequencer read length: " + IntToStr(readLength));
  for (size_t j = 0; j < 2; ++j) {
    say("List " + IntToStr(static_cast<int>(j + 1)) + ":");
    if (j < lists.size()) {
      for (const std::string& path : lists[j]) say(path);
    }
  }
  if (readLength != requiredReadLength) {
    say("ERROR: Stitchr 2.1.1 only supports read lengths of 50");
    say("Stitchr 3.0 supports long reads (>50)");
    stop(std::string("See: ") + webAddress);
  }

  say(shortRule);
  say("Reading and indexing reference genome!...");
  const genome_t genome = read_and_index(options.genomePath);
  sayTime("Hashtable creation time: ", programStart);

  tally_t tally;
  for (size_t i = 0; i < lists[0].size(); ++i) {
    good_map found1 = find_junctions(lists[0][i], options, genome);
    std::optional<good_map> found2;
    if (pairMode) found2 = find_junctions(lists[1][i], options, genome);
    say(shortRule);
    say("Pair read filtering!...");
    const timeval sectionStart = clockNow();
    tally = pair_read_filter(std::move(tally), std::move(found1), std::move(found2));
    sayTime("Total section execution time: ", sectionStart);
  }

  say(shortRule);
  say("Writing output file!...");
  const bool written = write_outputs(genome.name, tally);
  say(longRule);
  sayTime("Total execution time: ", programStart);
  say("Freeing Memory...");
  return written ? 0 : 1;
}
