// The bedgraph stage: the finder's coverage.wig as bedGraph (see
// CoverageTrack.h).
#include "CoverageTrack.h"
#include "HalfHits.h"
#include "PublishedFile.h"
#include "TableLines.h"

namespace halfhits {
namespace {

constexpr const char* usageLine = "bedgraph FINDER_WIG OUTPUT_BEDGRAPH";

void writeRun(FILE* out, const CoveredRun& run) {
  std::fprintf(out, "%s\t%ld\t%ld\t%ld\n", run.chromosome.c_str(), run.first - 1, run.last, run.reads);
}

}  // namespace

CoverageRuns::CoverageRuns(std::function<void(const CoveredRun&)> write) : write_(std::move(write)) {}

bool CoverageRuns::add(const CoverageLine& line) {
  const bool sameChromosome = run_.reads > 0 && line.chromosome == run_.chromosome;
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
  runs.finish();
  commitOutput(out);
  return 0;
}

}  // namespace halfhits
