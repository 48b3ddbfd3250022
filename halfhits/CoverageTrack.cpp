// The bedgraph stage: the finder's coverage.wig (one line per covered
// position: chromosome, position, position, reads; positions 1-based and
// ascending) as bedGraph: one line per run of neighbouring positions with the
// same count, chromosome, 0-based start, exclusive end, count.
#include "HalfHits.h"
#include "PublishedFile.h"
#include "TableLines.h"

namespace halfhits {
namespace {

constexpr const char* usageLine = "bedgraph FINDER_WIG OUTPUT_BEDGRAPH";

struct CoveredRun {
  std::string chromosome;
  long first = 0;  // 1-based
  long last = 0;
  long reads = 0;
};

void writeRun(FILE* out, const CoveredRun& run) {
  std::fprintf(out, "%s\t%ld\t%ld\t%ld\n", run.chromosome.c_str(), run.first - 1, run.last, run.reads);
}

}  // namespace

int bedgraphStage(const std::vector<std::string>& arguments) {
  requireArguments(arguments, 2, 2, usageLine);
  LineFile wig(arguments[0]);
  refuseOutputsOverInputs({arguments[1]}, {arguments[0]});
  PublishedFile out;
  openOutput(out, arguments[1]);
  CoveredRun run;
  std::string_view line;
  while (wig.next(line)) {
    CoverageLine parsed;
    const bool lineOk = parseCoverageLine(line, parsed);
    const bool sameChromosome = run.reads > 0 && parsed.chromosome == run.chromosome;
    if (!lineOk || (sameChromosome && parsed.position <= run.last)) {
      fail(wig.path() + " line " + std::to_string(wig.lineNumber()) +
           " is not a coverage line (chromosome, position, position, reads, positions ascending)");
    }
    // The name is written as text: a NUL would cut it short.
    refuseNulByte(parsed.chromosome, wig);
    const long position = parsed.position, reads = parsed.reads;
    if (sameChromosome && position == run.last + 1 && reads == run.reads) {
      run.last = position;
      continue;
    }
    if (run.reads > 0) writeRun(out.stream(), run);
    run = {std::string(parsed.chromosome), position, position, reads};
  }
  if (run.reads > 0) writeRun(out.stream(), run);
  commitOutput(out);
  return 0;
}

}  // namespace halfhits
