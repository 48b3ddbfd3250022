// The run of StitchrCC: the command line, the read lists, the phases in
// order with their messages and timings, and the exit status.
#include <sys/stat.h>
#include <sys/time.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>

#include "CommandLine.h"
#include "PublishedFile.h"
#include "Stitchr.h"

namespace {

constexpr const char* webAddress = "https://example.org/short-read-toolkit/README.md";
// The finder's own version, in its banner and its messages; the toolkit's
// release is said beside it by --version.
constexpr const char* finderVersion = "2.1.1";
const std::string shortRule(12, '_');
const std::string longRule(22, '_');

struct options_t {
  std::string genomePath;
  std::vector<std::string> listArguments;  // L-path, one, or two in pair mode
  std::vector<std::string> listPaths;      // the paths they name
  int maxMismatches = 1;                   // M
  char mode = 'S';
};

const std::string usageText =
    "usage: ./StitchrCC genome_file L-reads_list1 [L-reads_list2] [M1] -S|-s|-E|-e\n"
    "genome_file -- chromosome file\n"
    "M# -- # is number of mismatch allowed in seed";

[[noreturn]] void usage() { fatal(usageText, 2); }

// An argument L-path: the path after its first two characters.
std::string listPathOf(const std::string& argument) {
  if (argument.size() < 2) usage();
  return argument.substr(2);
}

// Examines the positional arguments left to right: genome, L-list1,
// [L-list2], [M#], -mode.
options_t parse_command_line(const std::vector<std::string>& arguments) {
  const size_t count = arguments.size();
  if (count < 3) usage();
  options_t options;
  options.genomePath = arguments[0];
  options.listArguments.push_back(arguments[1]);
  size_t next = 2;
  if (arguments[next][0] == 'L') options.listArguments.push_back(arguments[next++]);
  for (const std::string& argument : options.listArguments) options.listPaths.push_back(listPathOf(argument));
  if (next >= count) usage();
  if (arguments[next][0] == 'M') options.maxMismatches = leadingInt(std::string_view(arguments[next++]).substr(1));
  if (next >= count || arguments[next].size() < 2 || arguments[next][0] != '-') usage();
  options.mode = arguments[next][1];
  return options;
}

// The list file of the argument L-path. An argument without its L- still
// loses two characters; the message then names the argument as given too.
std::vector<std::string> read_list(const std::string& argument, const std::string& path) {
  LineReader file(path);
  if (!file.isOpen()) {
    const std::string given = argument.compare(0, 2, "L-") == 0
                                  ? ""
                                  : " (the argument " + argument +
                                        " does not begin with L-; its first two characters were dropped)";
    fatal("ERROR: Cannot open reads filename list file! -- " + path + ": " + file.failure() + given);
  }
  std::vector<std::string> paths;
  std::string line;
  while (file.next(line)) {
    trim2(line);
    if (!line.empty()) paths.push_back(line);
  }
  return paths;
}

// Whether path names a pipe, FIFO, socket or device: such a stream cannot be
// read a second time from its start.
bool isStream(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
}

// Length of the first line of the reads file after trim2. The file is read
// again from its start by the seed search, so a stream, whose first lines
// would be lost to that search, is refused before it is opened.
int checklength(const std::string& path) {
  const std::string failure = "ERROR: Cannot open reads file to count sequencer read length! -- " + path + ": ";
  if (isStream(path)) fatal(failure + "not a regular file (the first reads file is read twice)");
  LineReader file(path);
  if (!file.isOpen()) fatal(failure + file.failure());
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
  if (!reads.isOpen()) fatal("ERROR: Cannot open full reads file! -- " + readsPath + ": " + reads.failure());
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

// Every file the run reads: the genome file, the list files, and the reads
// files of each file index with their two half-hit files.
std::vector<std::string> input_files(const options_t& options, const std::vector<std::vector<std::string>>& lists) {
  std::vector<std::string> inputs{options.genomePath};
  inputs.insert(inputs.end(), options.listPaths.begin(), options.listPaths.end());
  for (const std::vector<std::string>& list : lists) {
    for (size_t i = 0; i < lists[0].size(); ++i) {
      const std::string segmentName = make_onesegment_namelist(list[i], requiredReadLength).front();
      inputs.insert(inputs.end(), {list[i], half_hit_file_name(segmentName, 0), half_hit_file_name(segmentName, 1)});
    }
  }
  return inputs;
}

// Ends the run when an output would take the place of one of its inputs
// (the same file, by device and inode, under any name).
void refuse_outputs_over_inputs(const std::string& chromName, const std::vector<std::string>& inputs) {
  const std::array<std::string, 3> files = output_file_names(chromName);
  std::vector<std::string> outputs(files.begin(), files.end());
  outputs.push_back(completion_marker_name());
  for (const std::string& output : outputs) {
    for (const std::string& input : inputs) {
      if (isSameExistingFile(output, input)) {
        fatal("ERROR: Output file is an input file! -- " + output + " is also " + input);
      }
    }
  }
}

}  // namespace

int StitchrCC(int argc, char** argv) {
  // Past a file-size limit a write then fails and is reported, instead of
  // the limit's signal ending the run without a word.
  std::signal(SIGXFSZ, SIG_IGN);
  // The toolkit's conventions before the positional arguments: -h or --help
  // and --version answer and end the run, an unknown option is refused, "--"
  // ends the options. What is left are the positional arguments, which mean
  // what they always meant.
  const CommandLine line = parseCommandLine(argc, argv);
  if (!line.unknown.empty()) {
    failOnStandardError("StitchrCC: unknown option " + line.unknown + " (StitchrCC --help gives the usage)", 1);
  }
  if (line.help) {
    say(usageText);
    return 0;
  }
  if (line.version) {
    say(std::string("StitchrCC ") + finderVersion + " (toolkit " + toolkitVersion() + ")");
    return 0;
  }
  say(std::string("--== StitchrCC ") + finderVersion + " ==--");
  say(webAddress);
  say(shortRule);
  const timeval programStart = clockNow();
  const options_t options = parse_command_line(line.positional);
  const bool pairMode = options.listPaths.size() == 2;

  say("Reading read-file-list files!... ");
  std::vector<std::vector<std::string>> lists;
  for (size_t j = 0; j < options.listPaths.size(); ++j) {
    lists.push_back(read_list(options.listArguments[j], options.listPaths[j]));
  }
  if (lists[0].empty()) fatal("ERROR: Reads filename list file names no reads file! -- " + options.listPaths[0]);
  if (pairMode && lists[1].size() < lists[0].size()) {
    fatal("ERROR: Second reads filename list names fewer reads files than the first! -- " + options.listPaths[1]);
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
    say(std::string("ERROR: Stitchr ") + finderVersion + " only supports read lengths of 50");
    say("Stitchr 3.0 supports long reads (>50)");
    fatal(std::string("See: ") + webAddress);
  }

  say(shortRule);
  say("Reading and indexing reference genome!...");
  const genome_t genome = read_and_index(options.genomePath);
  sayTime("Hashtable creation time: ", programStart);
  refuse_outputs_over_inputs(genome.name, input_files(options, lists));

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
