// The BED stripper on arbitrary input: the output holds the fixed track
// line once, at its top, followed by exactly the input's lines that are not
// track lines, in order, each ending with one line feed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "TrackStripper.h"

namespace {

// The lines that must survive, each with its line feed, worked out from
// the input directly.
std::string expectedOutput(std::string_view input) {
  std::string expected = std::string(fixedTrackLine) + "\n";
  size_t begin = 0;
  while (begin < input.size()) {
    size_t end = input.find('\n', begin);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view line = input.substr(begin, end - begin);
    if (line.substr(0, 5) != "track") expected.append(line).append("\n");
    begin = end + 1;
  }
  return expected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using fuzzsupport::require;
  // fmemopen refuses an empty buffer: an empty input is a file with no byte.
  static char none = 0;
  FILE* input = size == 0 ? fmemopen(&none, 1, "r") : fmemopen(const_cast<uint8_t*>(data), size, "r");
  if (size == 0 && input != nullptr) std::fgetc(input);
  char* written = nullptr;
  size_t writtenSize = 0;
  FILE* output = open_memstream(&written, &writtenSize);
  require(input != nullptr && output != nullptr);
  const StripResult result = stripTrackLines(input, output);
  std::fclose(input);
  std::fclose(output);
  require(result == StripResult::done);
  const std::string_view stripped(written, writtenSize);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  require(stripped == expectedOutput(text));
  // Exactly one track line, and it is the first.
  size_t trackLines = 0;
  for (size_t at = 0; at < stripped.size(); at = stripped.find('\n', at) + 1) {
    if (isTrackLine(stripped.substr(at, stripped.find('\n', at) - at))) ++trackLines;
  }
  require(trackLines == 1 && stripped.substr(0, fixedTrackLine.size()) == fixedTrackLine);
  std::free(written);
  return 0;
}
