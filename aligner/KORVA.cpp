// korva: aligns the first 25 bases of every read of a batch to a packed
// genome with at most two mismatches on both strands, in three passes, and
// writes one result line per read.
#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "GlobalUtilities.h"
#include "KORVA_inner.h"
#include "KORVA_outer.h"
#include "RepeatTable.h"

namespace {

constexpr MatchPosition firstBlockStart = 0x1000000;  // block 1: block 0 holds no file
constexpr uint64_t blockSize = 0x1000000;
constexpr uint64_t positionSpaceEnd = uint64_t(lastPositionValue) + 1;  // codes lie above
const char* const genomeSuffix = ".2bpb";
const char* const recompileHint = "To change this value, edit OLIGO_LENGTH and recompile.";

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

void printUsage(const char* programName) {
  std::cerr << "\nsyntax: " << programName
            << " oligoFile genomeDirectory outputFile[.vmf]\n"
               "[--multi[=N0[,N1,N2]] [repeatFile]\n\n"
               "oligoFile - file or directory of files\n"
               "  file type deduced from first character of each file:\n"
               "  '>' - fasta format\n"
               "  '#' - Tabular format\n"
               "  [AGCTNagctn] - raw sequence format\n\n"
               "genomeDirectory - directory of genome files\n"
               "  preprocessed to 2-bits-per-base format using packRef.\n\n"
               "outputFile - name of output file\n"
               "  if name ends in '.vmf', use verbose match format\n"
               "  else use format required by assembly module\n\n"
               "--multi - output multiple hits per read\n"
               "  at most N0,N1,N2 exact, 1-mismatch, 2-mismatch hits per read\n"
               "repeatFile - list of repeats to exclude (optional)\n"
               "  must be ASCII and in alphabetical order"
            << std::endl;
}

// Only the first read is measured; later reads shorter than OLIGO_LENGTH get
// no query and are marked as failing the quality check.
void checkFirstRead(OligoSource& source, const std::string& oligoFile) {
  const char* read = source.getNextOligo();
  if (read == nullptr) {
    std::cerr << "WARNING: there do not appear to be any sequences in file " << oligoFile
              << std::endl;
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
    std::cerr << "WARNING: " << measured << "only the first " << OLIGO_LENGTH
              << " bases will be used in the alignment.\n"
              << recompileHint << "\n"
              << std::endl;
}

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The genome files of the directory in listing order, without their
// ".2bpb" suffix, after the empty placeholder of block 0. A name that holds
// ".2bpb" elsewhere (x.2bpb.old) is no genome file.
std::vector<std::string> listGenomeFiles(const std::string& genomeDirectory) {
  std::cerr << "Trying to open directory " << genomeDirectory << " ..." << std::endl;
  const std::unique_ptr<DIR, int (*)(DIR*)> directory(opendir(genomeDirectory.c_str()), closedir);
  if (!directory) fatal(" ... failed!", 255);
  std::vector<std::string> chromNames(1);
  while (const dirent* entry = readdir(directory.get())) {
    const std::string name = entry->d_name;
    if (endsWith(name, genomeSuffix))
      chromNames.push_back(name.substr(0, name.size() - std::strlen(genomeSuffix)));
  }
  return chromNames;
}

// The most blocks a packed file can take: the scan ends at most after its
// last packed position and rounds up to the next block boundary.
uint64_t maxBlocksOf(const std::string& wordFile) {
  struct stat status;
  if (stat(wordFile.c_str(), &status) != 0) return 1;  // the reader reports it when it gets there
  const uint64_t positions = static_cast<uint64_t>(status.st_size) / 4 * 16;
  return positions / blockSize + 1;
}

// Block starts from the file sizes, before anything is scanned: entry k
// (k >= 1) is at or after the start the scan will give file k. Refuses a
// genome whose files do not fit below the codes of the match table.
std::vector<uint32_t> plannedBlockStarts(const std::string& prefix,
                                         const std::vector<std::string>& chromNames) {
  std::vector<uint32_t> starts{0};
  uint64_t next = firstBlockStart;
  for (size_t k = 1; k < chromNames.size(); ++k) {
    starts.push_back(static_cast<uint32_t>(next));
    const std::string wordFile = prefix + chromNames[k] + genomeSuffix;
    next += maxBlocksOf(wordFile) * blockSize;
    if (next > positionSpaceEnd)
      fatal("Error: genome file " + wordFile +
                " does not fit into the position space: the genome files of one directory must "
                "fit into blocks 1 to 239 of 16777216 positions each",
            1);
  }
  starts.push_back(static_cast<uint32_t>(next));
  return starts;
}

// The scan reads the packed words of every region straight from the
// mapping; a damaged .vld file must not send it past their end.
void checkRegionsInsideWords(const FileReader& reader, const std::string& path) {
  const uint64_t numPositions = static_cast<uint64_t>(reader.pLastWord_ - reader.pWord_) * 16;
  for (const ValidRegion* region = reader.pValid_; region != reader.pLastValid_; ++region) {
    const uint32_t first = region->first;
    const uint32_t last = region->last;
    if (first > last || last >= numPositions)
      fatal("Error: valid region " + std::to_string(first) + "-" + std::to_string(last) + " of " +
                path + ".vld lies outside the " + std::to_string(numPositions) +
                " packed positions of " + path + genomeSuffix,
            1);
  }
}

// One pass: builds the pass's tables and scans every genome file. Pass 0
// records where each file starts in the position space.
template <int PASS>
void scanAll(OligoSource& source, const std::string& prefix,
             const std::vector<std::string>& chromNames, std::vector<uint32_t>& blockStarts,
             OligoHashTable<PASS>& table, Timer& timer) {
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
    const std::string path = prefix + chromNames[k];
    std::cerr << "Scanning file " << path << ": " << timer << std::endl;
    std::cerr << "Starting block: " << (block >> 24) << std::endl;
    const FileReader reader(path);
    checkRegionsInsideWords(reader, path);
    block = table.scan(reader, block);
    std::cerr << "Finishing block: " << (block >> 24) << std::endl;
    std::cerr << "... done " << timer << std::endl;
  }
  if (PASS == 0) blockStarts.push_back(block);
  checkInternal(blockStarts.size()==chromNames.size()+1);
}

template <int PASS>
void runPass(OligoSource& source, const std::string& prefix,
             const std::vector<std::string>& chromNames, std::vector<uint32_t>& blockStarts,
             HashTableDataStore& firstStore, HashTableDataStore& secondStore, CodedReads& reads,
             const SuffixScoreTable& scores, MatchTable& matchTable, Timer& timer) {
  OligoHashTable<PASS> table(OLIGO_LENGTH, firstStore, secondStore, scores, matchTable, reads);
  scanAll<PASS>(source, prefix, chromNames, blockStarts, table, timer);
}

void writeOutput(OligoSource& source, MatchTable& matchTable, const std::string& prefix,
                 const std::vector<std::string>& chromNames,
                 const std::vector<uint32_t>& blockStarts, const SuffixScoreTable& scores,
                 Timer& timer) {
  MatchPositionTranslator translator(chromNames, blockStarts);
  std::vector<std::unique_ptr<ContigNameFinder>> finders;
  finders.emplace_back(new ContigNameFinderNull);
  for (size_t k = 1; k < chromNames.size(); ++k)
    finders.emplace_back(ContigNameFinder::getContigNameFinder(prefix, chromNames[k]));
  for (const auto& finder : finders) translator.getContigName_.push_back(finder.get());
  std::cerr << "Outputting results: " << timer << std::endl;
  matchTable.print(source, translator, chromNames, blockStarts, scores, OLIGO_LENGTH);
  std::cerr << "... done " << timer << std::endl;
}

// The limits of "--multi", "--multi=N0,N1,N2" or "--multi=N" (N three
// times), read as sscanf reads them: text after the last number read is
// not looked at, so "--multi=5,6" gives 5, 5, 5. Any other text gives the
// defaults after a message.
std::unique_ptr<MatchTable> makeMultiTable(const char* outputFile, const char* option) {
  int limits[3] = {10, 10, 10};
  if (std::strcmp(option, "--multi") != 0 &&
      std::sscanf(option, "--multi=%d,%d,%d", &limits[0], &limits[1], &limits[2]) != 3) {
    if (std::sscanf(option, "--multi=%d", &limits[0]) == 1) {
      limits[1] = limits[2] = limits[0];
    } else {
      std::cerr << "Could not parse max number of matches from string " << option
                << ", proceeding using defaults" << std::endl;
    }
  }
  return std::make_unique<MatchTableMulti>(outputFile, limits[0], limits[1], limits[2]);
}

bool isMultiOption(const char* argument) { return std::strncmp(argument, "--multi", 7) == 0; }

// The match table and, when one is named, the repeat list that arguments 3
// to 5 choose: argument 4 is a --multi form (then argument 5 may name the
// list) or else the list itself (then an argument 5 is ignored). The output
// file is created first, except when argument 4 is the list: the list is
// then read and checked before the output file is created.
struct Tables {
  std::unique_ptr<MatchTable> matchTable;
  std::unique_ptr<RepeatTable> repeatTable;
  std::string repeatFile;
};

Tables makeTables(int argc, char** argv) {
  const char* const outputFile = argv[3];
  Tables tables;
  if (argc > 4 && !isMultiOption(argv[4])) {
    tables.repeatFile = argv[4];
    tables.repeatTable = std::make_unique<RepeatTable>(tables.repeatFile);
    tables.matchTable.reset(MatchTable::getMatchTable(outputFile));
    return tables;
  }
  if (argc > 4) {
    tables.matchTable = makeMultiTable(outputFile, argv[4]);
  } else {
    tables.matchTable.reset(MatchTable::getMatchTable(outputFile));
  }
  if (argc > 5) {
    tables.repeatFile = argv[5];
    tables.repeatTable = std::make_unique<RepeatTable>(tables.repeatFile);
  }
  return tables;
}

// Marks the listed reads as repeats and frees the list; it is not used again.
void markRepeats(Tables& tables, OligoSource& source, Timer& timer) {
  std::cerr << "Scanning for repeats in list " << tables.repeatFile << ": " << timer << std::endl;
  tables.repeatTable->checkOligos(source, *tables.matchTable);
  std::cerr << "Scanned repeats: " << timer << std::endl;
  std::cerr << "deleting repeat table" << std::endl;
  tables.repeatTable.reset();
}

}  // namespace

int main(int argc, char** argv) {
  printBanner();
  if (argc < 4 || argc > 6) {
    printUsage(argv[0]);
    return 1;
  }
  const std::string oligoFile = argv[1];
  const std::string genomeDirectory = argv[2];

  std::unique_ptr<OligoSource> source(OligoSource::getOligoSource(oligoFile.c_str()));
  checkFirstRead(*source, oligoFile);
  source->rewind();

  Timer timer;
  std::cerr << "Starting run! Time now: " << timer.timeNow();
  std::cerr << "Will read oligos from file " << oligoFile << std::endl;
  Tables tables = makeTables(argc, argv);
  if (tables.repeatTable) markRepeats(tables, *source, timer);
  MatchTable& matchTable = *tables.matchTable;

  const SuffixScoreTable scores;
  HashTableDataStore firstStore;
  HashTableDataStore secondStore;
  CodedReads codedReads;
  const std::vector<std::string> chromNames = listGenomeFiles(genomeDirectory);
  const std::string prefix = genomeDirectory + "/";
  const std::vector<uint32_t> planned = plannedBlockStarts(prefix, chromNames);

  std::vector<uint32_t> blockStarts{0};
  runPass<0>(*source, prefix, chromNames, blockStarts, firstStore, secondStore, codedReads, scores,
             matchTable, timer);
  // A batch with nothing to hash scans nothing; the translator still needs
  // a start for every file.
  if (blockStarts.size() == 1) blockStarts = planned;
  runPass<1>(*source, prefix, chromNames, blockStarts, firstStore, secondStore, codedReads, scores,
             matchTable, timer);
  runPass<2>(*source, prefix, chromNames, blockStarts, firstStore, secondStore, codedReads, scores,
             matchTable, timer);
  firstStore.clear();
  secondStore.clear();
  codedReads.clear();

  writeOutput(*source, matchTable, prefix, chromNames, blockStarts, scores, timer);
  source.reset();
  std::cerr << "Run complete! Time now: " << timer.timeNow();
  // Closing the output here lets a failing write or close be reported.
  tables.matchTable.reset();
  return 0;
}
