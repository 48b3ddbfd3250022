// halfhits: picks the stage from the first argument (see HalfHits.h and USAGE.md).
#include <cstdio>
#include <cstring>
#include <map>

#include "CommandLine.h"
#include "CoverageTrack.h"
#include "HalfHits.h"
#include "Log.h"

namespace {

// Runs one of several stages chosen by name. The entry point passes the arguments through
// runProgram to a dispatcher, which answers help and version itself, ends the run on an unknown
// option, and otherwise looks the first positional argument up in a table of functions. The chosen
// function receives the remaining positionals, and its result is handed back as the status. The
// usage text and the table list the stage names separately, so a new stage needs an entry in both.
constexpr const char* usageText =
    "usage:\n"
    "  halfhits cut READS_DIR BATCH_SIZE MIN_BATCHES READS_1 [READS_2]\n"
    "      the junction finder's read files (READS_DIR/mate1.txt, mate2.txt: 50-base\n"
    "      windows of every read, one a line, a file per window) and korva's batches of\n"
    "      25-base halves\n"
    "      (READS_DIR/halves.N.txt, at most BATCH_SIZE halves each, at least MIN_BATCHES\n"
    "      batches when there are halves enough), with READS_DIR/cut.tsv\n"
    "  halfhits chromosomes GENOME_DIR OUTPUT\n"
    "      the chromosomes of a packed genome directory, one a line: name, packed file\n"
    "  halfhits convert READS_DIR GENOME_DIR CHROMOSOMES_DIR KORVA_OUTPUT...\n"
    "      korva's --multi output of every batch, in batch order, to the finder's half-hit\n"
    "      files and list files in CHROMOSOMES_DIR/<chromosome>/, with CHROMOSOMES_DIR/halfhits.tsv\n"
    "  halfhits find CHROMOSOME_FASTA SEED_MISMATCHES UNDECIDED_READS LIST_1 [LIST_2]\n"
    "      the junction finder on one chromosome over the 50-base windows of the reads that\n"
    "      the list files name (one read file per window), each read counted once per\n"
    "      junction, the junctions of the undecided reads not; the finder's outputs in temp/\n"
    "  halfhits junctions CHROMOSOME_FASTA FINDER_BED OUTPUT_TSV OUTPUT_BED\n"
    "      one chromosome's junctions, shifted equivalent junctions merged\n"
    "  halfhits bedgraph FINDER_WIG OUTPUT_BEDGRAPH\n"
    "      the finder's coverage track as bedGraph\n"
    "  halfhits blocks CHROMOSOME_FASTA JUNCTIONS_TSV CHROMOSOME_DIR OUTPUT_BLOCKS READS_1 [READS_2]\n"
    "      the aligned blocks of every read placed on one chromosome by its half hits and junctions\n"
    "  halfhits depth BLOCKS OUTPUT_BEDGRAPH [OUTPUT_INTRONS]\n"
    "      the reads covering each position, from their aligned blocks, as bedGraph, and\n"
    "      the introns between the blocks with their reads and longest flanks\n";


// The order of the checks decides which answer wins: with help set, the usage is printed and 0
// returned even if version or unknown is set too.
int runHalfhits(int argc, char** argv) {
  const CommandLine line = parseCommandLine(argc, argv);
  if (line.help) {
    std::fputs(usageText, stdout);
    return 0;
  }
  if (line.version) {
    std::printf("halfhits %s\n", toolkitVersion());
    return 0;
  }
  // The length less one drops the final newline, so usageText must keep ending in one, or its last
  // character would be lost.
  const std::string usage(usageText, std::strlen(usageText) - 1);  // the log ends the line
  if (!line.unknown.empty()) fatal("halfhits: unknown option " + line.unknown + "\n" + usage, 1);
  typedef int (*Stage)(const std::vector<std::string>&);
  const std::map<std::string, Stage> stages = {{"cut", halfhits::cutStage},
                                               {"chromosomes", halfhits::chromosomesStage},
                                               {"convert", halfhits::convertStage},
                                               {"find", halfhits::findStage},
                                               {"junctions", halfhits::junctionsStage},
                                               {"bedgraph", halfhits::bedgraphStage},
                                               {"blocks", halfhits::blocksStage},
                                               {"depth", halfhits::depthStage}};
  // The emptiness test comes first because positional[0] needs an element; a missing stage and an
  // unknown one both give end(). Names match exactly, so "Cut" is not "cut".
  const auto stage = line.positional.empty() ? stages.end() : stages.find(line.positional[0]);
  if (stage == stages.end()) fatal(usage, 1);
  // For "halfhits bedgraph a.wig b.bedgraph" the stage gets {a.wig, b.bedgraph}; for "halfhits
  // cut" alone it gets an empty vector, as the argument count is not checked here.
  return stage->second(std::vector<std::string>(line.positional.begin() + 1, line.positional.end()));
}

}  // namespace

int main(int argc, char** argv) {
  return runProgram([&] { return runHalfhits(argc, argv); });
}
