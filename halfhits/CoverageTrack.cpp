// The bedgraph stage: the finder's coverage.wig (one line per covered
// position: chromosome, position, position, reads; positions 1-based and
// ascending) as bedGraph: one line per run of neighbouring positions with the
// same count, chromosome, 0-based start, exclusive end, count.
#include <charconv>

#include "HalfHits.h"
#include "PublishedFile.h"

namespace halfhits {
namespace {

constexpr const char* usageLine = "bedgraph FINDER_WIG OUTPUT_BEDGRAPH";

struct CoveredRun {
  std::string chromosome;
  long first = 0;  // 1-based
  long last = 0;
  long reads = 0;
};

bool parseField(std::string_view& line, long& value) {
  const size_t tab = line.find('\t');
  const std::string_view field = line.substr(0, tab);
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  line.remove_prefix(tab == std::string_view::npos ? line.size() : tab + 1);
  return !field.empty() && error == std::errc() && end == field.data() + field.size();
}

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
    const size_t tab = line.find('\t');
    long position = 0, again = 0, reads = 0;
    std::string_view rest = tab == std::string_view::npos ? std::string_view() : line.substr(tab + 1);
    const bool parsed = tab != std::string_view::npos && tab > 0 && parseField(rest, position) &&
                        parseField(rest, again) && parseField(rest, reads) && rest.empty() && position == again &&
                        position >= 1 && reads >= 1;
    const std::string_view chromosome = line.substr(0, tab);
    const bool sameChromosome = run.reads > 0 && chromosome == run.chromosome;
    if (!parsed || (sameChromosome && position <= run.last)) {
      fail(wig.path() + " line " + std::to_string(wig.lineNumber()) +
           " is not a coverage line (chromosome, position, position, reads, positions ascending)");
    }
    if (sameChromosome && position == run.last + 1 && reads == run.reads) {
      run.last = position;
      continue;
    }
    if (run.reads > 0) writeRun(out.stream(), run);
    run = {std::string(chromosome), position, position, reads};
  }
  if (run.reads > 0) writeRun(out.stream(), run);
  commitOutput(out);
  return 0;
}

}  // namespace halfhits
