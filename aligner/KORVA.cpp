// korva: aligns the first 25 bases of every read of a batch to a packed
// genome with at most two mismatches on both strands, in three passes, and
// writes one result line per read.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "GlobalUtilities.h"
#include "KORVA_inner.h"
#include "KORVA_outer.h"
#include "PackedGenome.h"
#include "PublishedFile.h"
#include "RepeatTable.h"

namespace {

const char* const recompileHint = "To change this value, edit OLIGO_LENGTH and recompile.";

// ---------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------

// Where warnings and the closing summary go: standard error, or with
// --quiet its original descriptor while the progress lines that the library,
// the engine and the writers print on standard error go to /dev/null.
FILE* reportStream = stderr;
int reportDescriptor = -1;  // the kept standard error, with --quiet

void silenceProgress() {
  reportDescriptor = dup(STDERR_FILENO);
  const int null = open("/dev/null", O_WRONLY);
  if (reportDescriptor < 0 || null < 0 || dup2(null, STDERR_FILENO) < 0)
    fatal("Error: --quiet: could not redirect the progress messages: " + errorText());
  close(null);
  reportStream = fdopen(reportDescriptor, "w");
  if (reportStream == nullptr) fatal("Error: --quiet: could not keep standard error: " + errorText());
  std::setvbuf(reportStream, nullptr, _IONBF, 0);
  // Errors and warnings logged through the logger reach the kept descriptor.
  setLogStream(reportStream);
  setLogLevel(LogLevel::warning);
}

void warn(const std::string& message) { std::fputs((message + "\n").c_str(), reportStream); }

void printBanner() {
  std::cerr << "KORVA - fast exact alignment of short reads, "
               "https://example.org/short-read-toolkit/README.md\n"
            << "WARNING: this software is compiled to process oligos of length " << OLIGO_LENGTH
            << ".\n"
            << recompileHint << "\n\n"
            << "Will use at most " << maxIndexBits << " bits in hash table\n"
            << "Can process at most " << maxNumOligos << " oligos per batch\n"
            << "Will find all matches having " << maxNumErrors << " errors or less" << std::endl;
}

void printUsage(std::ostream& out, const char* programName) {
  out << "\nsyntax: " << programName
      << " [-q] oligoFile genomeDirectory outputFile[.vmf|.sam|.bam]\n"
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
         "-q, --quiet - no progress messages: only warnings, errors and the summary\n"
         "-h, --help - print this text; --version - print the version"
      << std::endl;
}

// "# reads ...: N (P%)" lines, as the established aligners close their runs.
void printSummary(const RunSummary& summary) {
  const auto line = [&](const char* what, uint32_t count) {
    const double percent = summary.reads == 0 ? 0.0 : 100.0 * count / summary.reads;
    std::fprintf(reportStream, "# reads %s: %u (%.2f%%)\n", what, count, percent);
  };
  std::fprintf(reportStream, "# reads processed: %u\n", summary.reads);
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

// Only the first read is measured; later reads shorter than OLIGO_LENGTH get
// no query and are marked as failing the quality check.
void checkFirstRead(OligoSource& source, const std::string& oligoFile) {
  const char* read = source.getNextOligo();
  if (read == nullptr) {
    warn("WARNING: there do not appear to be any sequences in file " + oligoFile);
    return;
  }
  const size_t length = std::strlen(read);
  const std::string measured = "first sequence of " + oligoFile + " contains " +
                               std::to_string(length) + " bases, but ";
  if (length < static_cast<size_t>(OLIGO_LENGTH))
    fatal("ERROR: " + measured + std::to_string(OLIGO_LENGTH) +
              " bases are needed for the alignment.\n" + recompileHint + "\n",
          255);
  if (length > static_cast<size_t>(OLIGO_LENGTH))
    warn("WARNING: " + measured + "only the first " + std::to_string(OLIGO_LENGTH) +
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

// One pass: builds the pass's tables and scans every genome file, each from
// the files that the genome holds (a file changed since it was checked is
// refused). Pass 0 records where each file starts in the position space.
template <int PASS>
void scanAll(OligoSource& source, const PackedGenome& genome, std::vector<uint32_t>& blockStarts,
             OligoHashTable<PASS>& table, Timer& timer) {
  const std::vector<std::string>& chromNames = genome.chromNames();
  std::cerr << "About to build hash tables for pass " << PASS << ": " << timer << std::endl;
  if (!table.buildTable(source)) {
    std::cerr << "No oligos to hash, returning" << std::endl;
    return;
  }
  std::cerr << "Built hash tables: " << timer << std::endl;
  std::cerr << table.memoryReport() << std::endl;
  MatchPosition block = firstBlockStart;
  for (size_t k = 1; k < chromNames.size(); ++k) {
    if (PASS == 0) blockStarts.push_back(block);
    const std::string path = genome.prefix() + chromNames[k];
    std::cerr << "Scanning file " << path << ": " << timer << std::endl;
    std::cerr << "Starting block: " << (block >> 24) << std::endl;
    const std::unique_ptr<FileReader> reader = genome.openReader(k);
    block = table.scan(*reader, block);
    std::cerr << "Finishing block: " << (block >> 24) << std::endl;
    std::cerr << "... done " << timer << std::endl;
  }
  if (PASS == 0) blockStarts.push_back(block);
  checkInternal(blockStarts.size()==chromNames.size()+1);
}

template <int PASS>
void runPass(OligoSource& source, const PackedGenome& genome, std::vector<uint32_t>& blockStarts,
             HashTableDataStore& firstStore, HashTableDataStore& secondStore, CodedReads& reads,
             const SuffixScoreTable& scores, MatchTable& matchTable, Timer& timer) {
  OligoHashTable<PASS> table(OLIGO_LENGTH, firstStore, secondStore, scores, matchTable, reads);
  scanAll<PASS>(source, genome, blockStarts, table, timer);
}

void writeOutput(OligoSource& source, MatchTable& matchTable, const PackedGenome& genome,
                 const std::vector<uint32_t>& blockStarts, const SuffixScoreTable& scores, Timer& timer) {
  MatchPositionTranslator translator(genome.chromNames(), blockStarts);
  translator.getContigName_ = genome.contigNameFinders();
  std::cerr << "Outputting results: " << timer << std::endl;
  matchTable.print(source, translator, genome.chromNames(), blockStarts, scores, OLIGO_LENGTH);
  std::cerr << "... done " << timer << std::endl;
}

// ---------------------------------------------------------------------------
// Arguments 4 and 5
// ---------------------------------------------------------------------------

bool isMultiOption(const std::string& argument) { return argument.compare(0, 7, "--multi") == 0; }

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
  warn("Could not parse max number of matches from string " + option + ", proceeding using defaults");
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
                                           const PackedGenome& genome, const std::string& commandLine) {
  if (!MatchTable::writesSam(outputFile) && !options.multiOption.empty()) {
    return std::make_unique<MatchTableMulti>(outputFile.c_str(), options.limits[0], options.limits[1],
                                             options.limits[2]);
  }
  OutputSettings settings;
  settings.genome = &genome;
  settings.commandLine = commandLine;
  std::copy(std::begin(options.limits), std::end(options.limits), settings.hitLimits);
  return std::unique_ptr<MatchTable>(MatchTable::getMatchTable(outputFile.c_str(), settings));
}

// Marks the listed reads as repeats and frees the list; it is not used again.
void markRepeats(std::unique_ptr<RepeatTable>& repeatTable, const std::string& repeatFile,
                 OligoSource& source, MatchTable& matchTable, Timer& timer) {
  std::cerr << "Scanning for repeats in list " << repeatFile << ": " << timer << std::endl;
  repeatTable->checkOligos(source, matchTable);
  std::cerr << "Scanned repeats: " << timer << std::endl;
  std::cerr << "deleting repeat table" << std::endl;
  repeatTable.reset();
}

std::string joinedCommandLine(int argc, char** argv) {
  std::string line = argc > 0 ? argv[0] : "korva";
  for (int k = 1; k < argc; ++k) line += std::string(" ") + argv[k];
  return line;
}


int runKorva(int argc, char** argv) {
  const CommandLine commandLine = parseCommandLine(argc, argv, {"-q", "--quiet"});
  if (commandLine.help) {
    printUsage(std::cout, argv[0]);
    return 0;
  }
  if (commandLine.version) {
    std::cout << "korva " << toolkitVersion() << std::endl;
    return 0;
  }
  if (!commandLine.unknown.empty()) {
    std::cerr << "korva: unknown option " << commandLine.unknown << " (korva --help lists the options)"
              << std::endl;
    return 1;
  }
  if (!commandLine.options.empty()) silenceProgress();
  printBanner();
  const std::vector<std::string>& arguments = commandLine.positional;
  if (arguments.size() < 3 || arguments.size() > 5) {
    printUsage(std::cerr, argv[0]);
    return 1;
  }
  const std::string& oligoFile = arguments[0];
  const std::string& genomeDirectory = arguments[1];
  const std::string& outputFile = arguments[2];

  // Every input is checked before the output is created and any work done.
  std::unique_ptr<OligoSource> source(OligoSource::getOligoSource(oligoFile.c_str()));
  checkFirstRead(*source, oligoFile);
  source->rewind();

  Timer timer;
  std::cerr << "Starting run! Time now: " << timer.timeNow();
  std::cerr << "Will read oligos from file " << oligoFile << std::endl;
  const Options options = parseOptions(arguments);
  std::unique_ptr<RepeatTable> repeatTable;
  if (!options.repeatFile.empty()) repeatTable = std::make_unique<RepeatTable>(options.repeatFile);
  const PackedGenome genome(genomeDirectory);
  std::vector<std::string> inputs = genome.inputFiles();
  std::set<std::pair<dev_t, ino_t>> directoriesSeen;
  if (oligoFile != "-") collectFiles(oligoFile, inputs, directoriesSeen);
  if (!options.repeatFile.empty()) inputs.push_back(options.repeatFile);
  refuseOutputOverInputs(outputFile, inputs);

  std::unique_ptr<MatchTable> matchTable =
      makeMatchTable(outputFile, options, genome, joinedCommandLine(argc, argv));
  if (repeatTable) markRepeats(repeatTable, options.repeatFile, *source, *matchTable, timer);

  const SuffixScoreTable scores;
  HashTableDataStore firstStore;
  HashTableDataStore secondStore;
  CodedReads codedReads;
  std::vector<uint32_t> blockStarts{0};
  runPass<0>(*source, genome, blockStarts, firstStore, secondStore, codedReads, scores, *matchTable, timer);
  // A batch with nothing to hash scans nothing; the translator still needs
  // a start for every file.
  if (blockStarts.size() == 1) blockStarts = genome.plannedBlockStarts();
  runPass<1>(*source, genome, blockStarts, firstStore, secondStore, codedReads, scores, *matchTable, timer);
  runPass<2>(*source, genome, blockStarts, firstStore, secondStore, codedReads, scores, *matchTable, timer);
  firstStore.clear();
  secondStore.clear();
  codedReads.clear();

  // print publishes the output when it has written everything.
  writeOutput(*source, *matchTable, genome, blockStarts, scores, timer);
  source.reset();
  std::cerr << "Run complete! Time now: " << timer.timeNow();
  printSummary(matchTable->summarize());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return runProgram([&] { return runKorva(argc, argv); });
}
