// korva: aligns every read of a batch to a packed genome with at most two
// mismatches on both strands, in three passes per read length: a read of 16
// to 25 bases whole, a longer one by its first 25 bases. Writes one result
// line per read.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "BatchSearch.h"
#include "BlockReadSource.h"
#include "CommandLine.h"
#include "GlobalUtilities.h"
#include "KORVA_inner.h"
#include "KORVA_outer.h"
#include "Log.h"
#include "PackedGenome.h"
#include "PublishedFile.h"
#include "ReadAhead.h"
#include "ReadNumbers.h"
#include "RepeatTable.h"
#include "WholeReadAlignment.h"
#include "WholeReadWindows.h"

namespace {

const char* const recompileHint = "To change this value, edit OLIGO_LENGTH and recompile.";

// ---------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------

// timeNow's text ends its line; the logger adds the line end itself.
std::string withoutLineEnd(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

void printBanner() {
  LogStream(LogLevel::progress) << "KORVA - fast exact alignment of short reads, "
                                   "https://example.org/short-read-toolkit/README.md\n"
                                << "WARNING: this software is compiled to process oligos of length "
                                << OLIGO_LENGTH << ".\n"
                                << recompileHint << "\n\n"
                                << "Will use at most " << maxIndexBits << " bits in hash table\n"
                                << "Can process at most " << maxNumOligos << " oligos per batch\n"
                                << "Will find all matches having " << maxNumErrors << " errors or less";
}

void printUsage(std::ostream& out, const char* programName) {
  out << "\nsyntax: " << programName
      << " [options] oligoFile genomeDirectory outputFile[.vmf|.sam|.bam]\n"
         "[--multi[=N0[,N1,N2]] [repeatFile]\n\n"
         "oligoFile - file or directory of files\n"
         "  file type deduced from first character of each file:\n"
         "  '>' - fasta format\n"
         "  '#' - Tabular format\n"
         "  '@' - FASTQ format\n"
         "  [AGCTNagctn] - raw sequence format\n"
         "  gzip-compressed files are read as well; '-' reads standard input\n\n"
         "genomeDirectory - directory of genome files\n"
         "  preprocessed to 2-bits-per-base format using packRef.\n\n"
         "outputFile - name of output file\n"
         "  if name ends in '.vmf', use verbose match format\n"
         "  if name ends in '.sam', use SAM; '-' writes SAM to standard output\n"
         "  if name ends in '.bam', use BAM\n"
         "  else use format required by assembly module\n\n"
         "--multi - output multiple hits per read\n"
         "  at most N0,N1,N2 exact, 1-mismatch, 2-mismatch hits per read\n"
         "  (with SAM or BAM: the most best hits of a read written)\n"
         "repeatFile - list of repeats to exclude (optional)\n"
         "  must be ASCII and in alphabetical order\n\n"
         "options, anywhere among the arguments:\n"
         "-q, --quiet - no progress messages: only warnings, errors and the summary\n"
         "--batch-size N - align at most N reads at a time (1 to 16777214, the default)\n"
         "-p, --threads N - search on N threads (default 1); the output does not depend on N\n"
         "--rg-id ID - SAM and BAM: write the read group ID (@RG line, RG tag)\n"
         "--rg TAG:VALUE - SAM and BAM: one more field of the @RG line (repeatable)\n"
         "-v, --mismatches K - align every read over its whole length with at most K\n"
         "  mismatches (0 to 31; K up to 2 needs 25 bases, up to 5 50, up to 8 75, ...)\n"
         "-h, --help - print this text; --version - print the version"
      << std::endl;
}

// "# reads ...: N (P%)" lines, as the established aligners close their runs.
// They are logged as warnings so that --quiet keeps them.
void printSummary(const RunSummary& summary) {
  const auto line = [&](const char* what, uint64_t count) {
    const double percent = summary.reads == 0 ? 0.0 : 100.0 * static_cast<double>(count) / static_cast<double>(summary.reads);
    char text[128];
    std::snprintf(text, sizeof text, "# reads %s: %llu (%.2f%%)", what, static_cast<unsigned long long>(count), percent);
    logWarning(text);
  };
  logWarning("# reads processed: " + std::to_string(summary.reads));
  line("aligned uniquely (U0, U1, U2)", summary.unique);
  line("aligned to several places (R0, R1, R2)", summary.repeated);
  line("without alignment (NM)", summary.noMatch);
  line("failing the quality check (QC)", summary.qualityFailed);
  line("masked by the list (RM)", summary.repeatMasked);
  line("with the query of an earlier read (RB)", summary.sameAsEarlier);
}

// ---------------------------------------------------------------------------
// Checks
// ---------------------------------------------------------------------------

// Only the first read is measured, and only when the first bases of every
// read are aligned as they come (measure; -v measures its reads itself): one
// shorter than minReadLength is refused. Later reads shorter than
// minReadLength get no query and are marked as failing the quality check;
// reads of minReadLength to OLIGO_LENGTH bases are aligned whole, longer
// ones by their first OLIGO_LENGTH bases.
void checkFirstRead(OligoSource& source, const std::string& oligoFile, bool measure) {
  const char* read = source.getNextOligo();
  if (read == nullptr) {
    logWarning("WARNING: there do not appear to be any sequences in file " + oligoFile);
    return;
  }
  if (!measure) return;
  const size_t length = std::strlen(read);
  const std::string measured = "first sequence of " + oligoFile + " contains " +
                               std::to_string(length) + " bases, but ";
  if (length < static_cast<size_t>(minReadLength))
    fatal("ERROR: " + measured + std::to_string(minReadLength) +
              " bases are needed for the alignment.\n",
          255);
  if (length > static_cast<size_t>(OLIGO_LENGTH))
    logWarning("WARNING: " + measured + "only the first " + std::to_string(OLIGO_LENGTH) +
         " bases will be used in the alignment.\n" + recompileHint + "\n");
}

// Every file under path: path itself, or the files below a directory (all
// of them, at any depth: an output over any of them is refused). A
// directory reached again through a link is not listed twice.
void collectFiles(const std::string& path, std::vector<std::string>& files,
                  std::set<std::pair<dev_t, ino_t>>& directoriesSeen) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    files.push_back(path);
    return;
  }
  if (!directoriesSeen.emplace(status.st_dev, status.st_ino).second) return;
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(path.c_str()), closedir);
  if (!listing) return;  // the read source reports a directory it cannot list
  while (const dirent* entry = readdir(listing.get())) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") collectFiles(path + "/" + name, files, directoriesSeen);
  }
}

// An output that is one of the inputs would destroy it when it is published.
void refuseOutputOverInputs(const std::string& outputFile, const std::vector<std::string>& inputs) {
  if (outputFile == "-") return;
  for (const std::string& input : inputs)
    if (isSameExistingFile(outputFile, input))
      fatal("Error: output file " + outputFile + " is the input file " + input +
            ": writing it would destroy the input; choose another output name");
}

// ---------------------------------------------------------------------------
// The search
// ---------------------------------------------------------------------------

// The two tables' memory, which the passes reuse.
struct TableStores {
  HashTableDataStore first;
  HashTableDataStore second;
  void clear() {
    first.clear();
    second.clear();
  }
};

// One pass: builds the pass's tables and scans every genome file, each from
// the files that the genome holds (a file changed since it was checked is
// refused). Pass 0 records where each file starts in the position space.
// The passes over the source's reads, for each read length present, into
// matchTable, with the tables in stores, which they leave mapped for the
// next searches. Returns where each genome file starts. parsedInBlocks: the
// source's text is parsed on threads already, so no thread of its own reads
// it ahead.
std::vector<uint32_t> runPasses(OligoSource& source, const PackedGenome& genome, MatchTable& matchTable,
                                TableStores& stores, int threads, Timer& timer, bool parsedInBlocks = false) {
  CodedReads codedReads;
  std::vector<uint32_t> blockStarts{0};
  // The reads are coded once; on several threads they are parsed ahead on
  // a thread of their own meanwhile.
  ReadAheadSource readAhead(source);
  OligoSource& codedSource = threads > 1 && !parsedInBlocks ? static_cast<OligoSource&>(readAhead) : source;
  BatchSearch search{source,     codedSource, genome,  blockStarts, stores.first, stores.second,
                     codedReads, matchTable,  threads, timer};
  searchBatch(search);
  return blockStarts;
}

// The passes with tables of their own, freed before it returns.
std::vector<uint32_t> runPasses(OligoSource& source, const PackedGenome& genome, MatchTable& matchTable, int threads,
                                Timer& timer, bool parsedInBlocks) {
  TableStores stores;
  return runPasses(source, genome, matchTable, stores, threads, timer, parsedInBlocks);
}

// The batch's lines, after those of the batches before it.
void writeBatch(OligoSource& source, MatchTable& matchTable, const PackedGenome& genome,
                const std::vector<uint32_t>& blockStarts, const SuffixScoreTable& scores, Timer& timer) {
  MatchPositionTranslator translator(genome.chromNames(), blockStarts);
  translator.getContigName_ = genome.contigNameFinders();
  logProgress("Outputting results: " + timerText(timer));
  matchTable.printBatch(source, translator, genome.chromNames(), blockStarts, scores, OLIGO_LENGTH);
  logProgress("... done " + timerText(timer));
}

// Marks the batch's listed reads as repeats; the list is freed after the
// last batch's check.
void markRepeats(std::unique_ptr<RepeatTable>& repeatTable, const std::string& repeatFile, OligoSourceBatch& batch,
                 MatchTable& matchTable, Timer& timer) {
  logProgress("Scanning for repeats in list " + repeatFile + ": " + timerText(timer));
  repeatTable->checkOligos(batch, matchTable);
  logProgress("Scanned repeats: " + timerText(timer));
  if (!batch.isLast()) return;
  logProgress("deleting repeat table");
  repeatTable.reset();
}

// One batch as a run of its own: the repeat check, the three passes and the
// batch's lines of the output. Its tables are freed before the output is
// written, so that the next batch builds its own in the same memory.
void alignBatch(OligoSourceBatch& batch, const PackedGenome& genome, std::unique_ptr<RepeatTable>& repeatTable,
                const std::string& repeatFile, const SuffixScoreTable& scores, MatchTable& matchTable,
                int threads, bool parsedInBlocks, Timer& timer) {
  if (batch.readsBefore() > 0) {
    logProgress("Starting the batch from read " + std::to_string(batch.readsBefore() + 1) + ": " + timerText(timer));
    matchTable.startBatch(batch.readsBefore());
  }
  if (repeatTable) markRepeats(repeatTable, repeatFile, batch, matchTable, timer);
  const std::vector<uint32_t> blockStarts = runPasses(batch, genome, matchTable, threads, timer, parsedInBlocks);
  writeBatch(batch, matchTable, genome, blockStarts, scores, timer);
}

// korva -v: every batch aligned whole, its windows searched by the passes.
RunSummary alignWholeReads(OligoSourceBatch& batch, const PackedGenome& genome, WholeReadRun& run, int threads,
                           Timer& timer) {
  RunSummary summary;
  do {
    if (batch.readsBefore() > 0)
      logProgress("Starting the batch from read " + std::to_string(batch.readsBefore() + 1) + ": " + timerText(timer));
    // The searches of the batch's windows share their tables' memory: a
    // new mapping for each would fault in every page again.
    TableStores stores;
    const WholeReadRun::PassRunner runner{[&](OligoSource& windows, MatchTable& table) {
                                            runPasses(windows, genome, table, stores, threads, timer);
                                            logProgress("Outputting results: " + timerText(timer));
                                          },
                                          [&] { stores.clear(); }};
    summary += run.alignBatch(batch, runner);
    logProgress("... done " + timerText(timer));
  } while (batch.next());
  run.finish();
  return summary;
}

// ---------------------------------------------------------------------------
// The command line
// ---------------------------------------------------------------------------

bool isMultiOption(const std::string& argument) { return argument.compare(0, 7, "--multi") == 0; }

// What the command line holds. The options may stand anywhere among the
// positional arguments, as in the field's other aligners; "--" ends them.
// A --multi form is positional: arguments 4 and 5 as they always were.
struct Arguments {
  bool help = false;
  bool version = false;
  bool quiet = false;
  std::optional<std::string> batchSize;  // --batch-size, as given
  std::string threads = "1";  // -p, --threads: checked by threadCount
  std::string unknown;       // the first argument that is no option of korva's
  std::string missingValue;  // the first option that lacks its value
  std::optional<std::string> mismatches;  // -v, --mismatches, as given
  std::optional<std::string> readGroupId;  // --rg-id
  std::vector<std::string> readGroupFields;  // --rg TAG:VALUE, in the order given
  std::vector<std::string> positional;
};

// Takes the value of the option name, given as "name VALUE" or
// "name=VALUE", into value; false when argument is not that option.
bool takeValue(const std::string& name, int argc, char** argv, int& k, std::string& value,
               std::string& missingValue) {
  const std::string argument = argv[k];
  if (argument.compare(0, name.size() + 1, name + "=") == 0) {
    value = argument.substr(name.size() + 1);
    return true;
  }
  if (argument != name) return false;
  if (k + 1 < argc) {
    value = argv[++k];
  } else if (missingValue.empty()) {
    missingValue = name;
  }
  return true;
}

Arguments parseArguments(int argc, char** argv) {
  Arguments arguments;
  bool optionsEnded = false;
  for (int k = 1; k < argc; ++k) {
    const std::string argument = argv[k];
    const bool positional = optionsEnded || argument.size() < 2 || argument[0] != '-' ||
                            (isMultiOption(argument) && arguments.positional.size() >= 3);
    std::string value;
    if (positional) {
      arguments.positional.push_back(argument);
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "-h" || argument == "--help") {
      arguments.help = true;
    } else if (argument == "--version") {
      arguments.version = true;
    } else if (argument == "-q" || argument == "--quiet") {
      arguments.quiet = true;
    } else if (takeValue("--batch-size", argc, argv, k, value, arguments.missingValue)) {
      arguments.batchSize = value;
    } else if (takeValue("-p", argc, argv, k, value, arguments.missingValue) ||
               takeValue("--threads", argc, argv, k, value, arguments.missingValue)) {
      arguments.threads = value;
    } else if (takeValue("-v", argc, argv, k, value, arguments.missingValue) ||
               takeValue("--mismatches", argc, argv, k, value, arguments.missingValue)) {
      arguments.mismatches = value;
    } else if (takeValue("--rg-id", argc, argv, k, value, arguments.missingValue)) {
      arguments.readGroupId = value;
    } else if (takeValue("--rg", argc, argv, k, value, arguments.missingValue)) {
      arguments.readGroupFields.push_back(value);
    } else if (arguments.unknown.empty()) {
      arguments.unknown = argument;
    }
  }
  return arguments;
}

// The limits of "--multi", "--multi=N0,N1,N2" or "--multi=N" (N three
// times), read as sscanf reads them: text after the last number read is
// not looked at, so "--multi=5,6" gives 5, 5, 5. Any other text gives the
// defaults after a message.
void parseMultiLimits(const std::string& option, int (&limits)[3]) {
  limits[0] = limits[1] = limits[2] = 10;
  if (option == "--multi" ||
      std::sscanf(option.c_str(), "--multi=%d,%d,%d", &limits[0], &limits[1], &limits[2]) == 3)
    return;
  if (std::sscanf(option.c_str(), "--multi=%d", &limits[0]) == 1) {
    limits[1] = limits[2] = limits[0];
    return;
  }
  limits[0] = limits[1] = limits[2] = 10;
  logWarning("Could not parse max number of matches from string " + option + ", proceeding using defaults");
}

// What arguments 4 and 5 ask for: argument 4 is a --multi form (then
// argument 5 may name the repeat list) or else the list itself (then an
// argument 5 is ignored).
struct Options {
  std::string multiOption;  // empty without one
  int limits[3] = {10, 10, 10};
  std::string repeatFile;   // empty without a list
};

Options parseOptions(const std::vector<std::string>& arguments) {
  Options options;
  if (arguments.size() > 3 && !isMultiOption(arguments[3])) {
    options.repeatFile = arguments[3];
    return options;
  }
  if (arguments.size() > 3) {
    options.multiOption = arguments[3];
    parseMultiLimits(options.multiOption, options.limits);
  }
  if (arguments.size() > 4) options.repeatFile = arguments[4];
  return options;
}

// The table that the output name and the options choose: SAM or BAM by the
// name (the --multi limits, if given, bound the hits it writes), else the
// multi-hit table for a --multi form, else the writer of the name.
std::unique_ptr<MatchTable> makeMatchTable(const std::string& outputFile, const Options& options,
                                           OutputSettings settings) {
  if (!MatchTable::writesSam(outputFile) && !options.multiOption.empty()) {
    return std::make_unique<MatchTableMulti>(outputFile.c_str(), options.limits[0], options.limits[1],
                                             options.limits[2]);
  }
  std::copy(std::begin(options.limits), std::end(options.limits), settings.hitLimits);
  return MatchTable::getMatchTable(outputFile.c_str(), settings);
}

std::string joinedCommandLine(int argc, char** argv) {
  std::string line = argc > 0 ? argv[0] : "korva";
  for (int k = 1; k < argc; ++k) line += std::string(" ") + argv[k];
  return line;
}

// The most reads of one batch: --batch-size, a whole number from 1 to the
// largest batch, which is also the default.
uint32_t checkedBatchSize(const Arguments& arguments) {
  if (!arguments.batchSize) return maxReadsPerBatch;
  const std::string& text = *arguments.batchSize;
  const bool digitsOnly = !text.empty() && text.size() <= 9 &&
                          std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  const unsigned long value = digitsOnly ? std::stoul(text) : 0;
  if (value < 1 || value > maxReadsPerBatch)
    fatal("korva: --batch-size must be a whole number from 1 to " + std::to_string(maxReadsPerBatch) + ", not '" +
          text + "'");
  return static_cast<uint32_t>(value);
}

// More threads than this is a typing error rather than a machine.
constexpr int maxThreads = 1024;

// The number that -p or --threads gives: a whole number from 1 to
// maxThreads, in decimal digits only (no sign, no space, no suffix).
int threadCount(const std::string& text) {
  const bool digitsOnly = !text.empty() && text.size() <= 4 &&
                          std::all_of(text.begin(), text.end(),
                                      [](char c) { return c >= '0' && c <= '9'; });
  const int count = digitsOnly ? std::stoi(text) : 0;
  if (count < 1 || count > maxThreads)
    fatal("korva: option -p/--threads needs a whole number of threads from 1 to " +
          std::to_string(maxThreads) + ", not '" + text + "'");
  return count;
}

// The K of -v or --mismatches: a whole number from 0 to
// maxWholeReadMismatches, in decimal digits only; -1 without the option.
int mismatchLimit(const Arguments& arguments) {
  if (!arguments.mismatches) return -1;
  const std::string& text = *arguments.mismatches;
  const bool digitsOnly = !text.empty() && text.size() <= 2 &&
                          std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  const int limit = digitsOnly ? std::stoi(text) : -1;
  if (limit < 0 || limit > maxWholeReadMismatches)
    fatal("korva: option -v/--mismatches needs a whole number of mismatches from 0 to " +
          std::to_string(maxWholeReadMismatches) + ", not '" + text + "'");
  return limit;
}

// The command line's one-line refusals, before the banner.
void refuseCommandLine(const Arguments& arguments) {
  const std::string hint = " (korva --help lists the options)";
  if (!arguments.unknown.empty()) fatal("korva: unknown option " + arguments.unknown + hint);
  if (!arguments.missingValue.empty()) fatal("korva: option " + arguments.missingValue + " needs a value" + hint);
  threadCount(arguments.threads);
  mismatchLimit(arguments);
}

// SAM written to standard output needs an open descriptor 1: when it is
// closed, the next file opened would take its number and receive the SAM.
void refuseClosedStandardOutput(const std::vector<std::string>& positional) {
  if (positional.size() < 3 || positional[2] != "-") return;
  if (fcntl(STDOUT_FILENO, F_GETFD) < 0 && errno == EBADF)
    fatal("Error: the output is '-' (SAM on standard output), but standard output is closed; "
          "give an output file name instead, or run korva with standard output open");
}

// One field of the @RG line: a two-character tag, a colon and a value.
bool isReadGroupField(const std::string& field) {
  return field.size() > 3 && std::isalpha(static_cast<unsigned char>(field[0])) &&
         std::isalnum(static_cast<unsigned char>(field[1])) && field[2] == ':';
}

// A header value cannot hold a tab or a line end: they would split the
// @RG line or the record.
bool holdsControlCharacter(const std::string& text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < ' ' || c == '\x7f'; });
}

// The read group that --rg-id and --rg describe, checked; the fields of a
// read group are refused without its ID.
ReadGroup checkedReadGroup(const Arguments& arguments, const std::string& outputFile) {
  ReadGroup group;
  if (!arguments.readGroupId) {
    if (!arguments.readGroupFields.empty())
      fatal("Error: --rg " + arguments.readGroupFields.front() +
            " needs --rg-id: the fields of a read group belong to the ID that --rg-id gives");
    return group;
  }
  group.id = *arguments.readGroupId;
  if (group.id.empty()) fatal("Error: --rg-id: the read group ID is empty");
  if (holdsControlCharacter(group.id))
    fatal("Error: --rg-id: the read group ID holds a tab, a line end or another control character");
  for (const std::string& field : arguments.readGroupFields) {
    if (!isReadGroupField(field))
      fatal("Error: --rg " + field + ": a read group field is TAG:VALUE, a two-character tag (such as SM), "
            "a colon and a value");
    if (field.compare(0, 3, "ID:") == 0)
      fatal("Error: --rg " + field + ": the read group ID is given with --rg-id");
    if (holdsControlCharacter(field))
      fatal("Error: --rg " + field.substr(0, 3) +
            "...: the value holds a tab, a line end or another control character");
  }
  group.fields = arguments.readGroupFields;
  if (!MatchTable::writesSam(outputFile)) {
    logWarning("Warning: --rg-id and --rg are written in SAM and BAM output only: " + outputFile +
               " gets no read group");
    return ReadGroup();
  }
  return group;
}

int runKorva(int argc, char** argv) {
  const Arguments arguments = parseArguments(argc, argv);
  if (arguments.help) {
    printUsage(std::cout, argv[0]);
    return 0;
  }
  if (arguments.version) {
    std::cout << "korva " << toolkitVersion() << std::endl;
    return 0;
  }
  refuseCommandLine(arguments);
  const int maxMismatches = mismatchLimit(arguments);
  const bool wholeReads = maxMismatches >= 0;
  const uint32_t batchSize = wholeReads ? WholeReadRun::batchSizeFor(checkedBatchSize(arguments), maxMismatches)
                                        : checkedBatchSize(arguments);
  const int threads = threadCount(arguments.threads);
  refuseClosedStandardOutput(arguments.positional);
  // --quiet drops the progress lines and keeps the warnings, the errors and
  // the closing summary.
  if (arguments.quiet) setLogLevel(LogLevel::warning);
  printBanner();
  const std::vector<std::string>& positional = arguments.positional;
  if (positional.size() < 3 || positional.size() > 5) {
    std::ostringstream usage;
    printUsage(usage, argv[0]);
    logError(withoutLineEnd(usage.str()));
    return 1;
  }
  const std::string& oligoFile = positional[0];
  const std::string& genomeDirectory = positional[1];
  const std::string& outputFile = positional[2];
  const ReadGroup readGroup = checkedReadGroup(arguments, outputFile);

  // Every input is checked before the output is created and any work done.
  std::unique_ptr<OligoSource> source(OligoSource::getOligoSource(oligoFile.c_str()));
  checkFirstRead(*source, oligoFile, !wholeReads);
  source->rewind();

  Timer timer;
  logProgress("Starting run! Time now: " + withoutLineEnd(timer.timeNow()));
  logProgress("Will read oligos from file " + oligoFile);
  const Options options = parseOptions(positional);
  if (wholeReads && !options.repeatFile.empty())
    fatal("Error: -v aligns whole reads and takes no repeat list (" + options.repeatFile + ")");
  std::unique_ptr<RepeatTable> repeatTable;
  if (!options.repeatFile.empty()) repeatTable = std::make_unique<RepeatTable>(options.repeatFile);
  const PackedGenome genome(genomeDirectory);
  std::vector<std::string> inputs = genome.inputFiles();
  std::set<std::pair<dev_t, ino_t>> directoriesSeen;
  if (oligoFile != "-") collectFiles(oligoFile, inputs, directoriesSeen);
  if (!options.repeatFile.empty()) inputs.push_back(options.repeatFile);
  refuseOutputOverInputs(outputFile, inputs);

  OutputSettings settings;
  settings.genome = &genome;
  settings.commandLine = joinedCommandLine(argc, argv);
  settings.readsFile = oligoFile;
  settings.readGroup = readGroup;
  const SuffixScoreTable scores;
  // On several threads a FASTA, FASTQ or raw file is parsed in blocks on
  // them, for the coding and for the output; its reads, their order and
  // every message stay the file reader's.
  std::unique_ptr<BlockReadSource> blockReads =
      threads > 1 ? BlockReadSource::over(*source, threads) : nullptr;
  OligoSourceBatch batch(blockReads ? static_cast<OligoSource&>(*blockReads) : *source, batchSize);
  RunSummary summary;
  if (wholeReads) {
    WholeReadRun run(outputFile, maxMismatches, options.limits, !options.multiOption.empty(), settings);
    summary = alignWholeReads(batch, genome, run, threads, timer);
  } else {
    std::unique_ptr<MatchTable> matchTable = makeMatchTable(outputFile, options, settings);
    matchTable->setThreads(threads);
    do {
      alignBatch(batch, genome, repeatTable, options.repeatFile, scores, *matchTable, threads, blockReads != nullptr,
                 timer);
      summary += matchTable->summarize();
    } while (batch.next());
    // Every batch is written: the output is published whole.
    matchTable->finish();
  }
  blockReads.reset();
  source.reset();
  logProgress("Run complete! Time now: " + withoutLineEnd(timer.timeNow()));
  printSummary(summary);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return runProgram([&] { return runKorva(argc, argv); });
}
