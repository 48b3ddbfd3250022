// The bedgraph stage's reading of the finder's coverage track on arbitrary
// text: every line either is refused or becomes part of a run, and the runs
// give back exactly the accepted lines when expanded position by position.
// Runs are maximal: two runs of one chromosome that touch differ in count.
#include <cstdint>
#include <string>
#include <vector>

#include "CoverageTrack.h"
#include "FuzzSupport.h"

namespace {

struct Covered {
  std::string chromosome;
  long position, reads;
  bool operator==(const Covered& o) const {
    return chromosome == o.chromosome && position == o.position && reads == o.reads;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using fuzzsupport::require;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<halfhits::CoveredRun> runs;
  halfhits::CoverageRuns joiner([&runs](const halfhits::CoveredRun& run) { runs.push_back(run); });
  std::vector<Covered> accepted;
  while (!text.empty()) {
    const size_t feed = text.find('\n');
    const std::string_view line = text.substr(0, feed);
    text.remove_prefix(feed == std::string_view::npos ? text.size() : feed + 1);
    halfhits::CoverageLine parsed;
    if (!halfhits::parseCoverageLine(line, parsed)) continue;
    require(!parsed.chromosome.empty() && parsed.chromosome.find('\t') == std::string_view::npos);
    require(parsed.chromosome.data() == line.data() && parsed.position >= 1 && parsed.reads >= 1);
    if (!joiner.add(parsed)) {
      require(!accepted.empty() && accepted.back().chromosome == parsed.chromosome &&
              parsed.position <= accepted.back().position);
      break;  // the stage stops here
    }
    accepted.push_back({std::string(parsed.chromosome), parsed.position, parsed.reads});
  }
  joiner.finish();

  std::vector<Covered> expanded;
  for (size_t k = 0; k < runs.size(); ++k) {
    const halfhits::CoveredRun& run = runs[k];
    require(run.first >= 1 && run.first <= run.last && run.reads >= 1 && run.last - run.first < 1L << 20);
    if (k > 0 && runs[k - 1].chromosome == run.chromosome && runs[k - 1].last + 1 == run.first) {
      require(runs[k - 1].reads != run.reads);
    }
    for (long position = run.first; position <= run.last; ++position) {
      expanded.push_back({run.chromosome, position, run.reads});
    }
  }
  require(expanded == accepted);
  return 0;
}
