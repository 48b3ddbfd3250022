// korva's multi-hit line parser on arbitrary text: it either refuses the
// line or gives views that lie inside the line, hits with a name, a 1-based
// offset, a strand and 0 to 2 mismatches, and a read number for a duplicate.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "MultiHitLine.h"

namespace {

bool inside(std::string_view part, const std::string& text) {
  return part.empty() || (part.data() >= text.data() && part.data() + part.size() <= text.data() + text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  halfhits::MultiHitLine line;
  std::string problem;
  if (!halfhits::parseMultiHitLine(text, line, problem)) {
    fuzzsupport::require(!problem.empty());
    return 0;
  }
  fuzzsupport::require(inside(line.sequence, text));
  for (const halfhits::MultiHit& hit : line.hits) {
    fuzzsupport::require(!hit.genomeName.empty() && inside(hit.genomeName, text));
    fuzzsupport::require(hit.offset > 0 && hit.mismatches >= 0 && hit.mismatches <= 2);
  }
  fuzzsupport::require(line.kind != halfhits::MultiHitLine::Kind::duplicate || line.sameAs > 0);
  return 0;
}
