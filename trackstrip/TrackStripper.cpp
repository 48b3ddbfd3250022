#include "TrackStripper.h"

#include <sys/types.h>

#include <cstdlib>
#include <cstring>

namespace {

// The line buffer that getline grows, freed when the copy ends.
struct LineBuffer {
  char* text = nullptr;
  size_t capacity = 0;
  ~LineBuffer() { std::free(text); }
};

bool put(FILE* output, const char* bytes, size_t length) {
  return std::fwrite(bytes, 1, length, output) == length;
}

}  // namespace

bool isTrackLine(std::string_view line) { return line.substr(0, 5) == "track"; }

StripResult stripTrackLines(FILE* input, FILE* output) {
  if (!put(output, fixedTrackLine.data(), fixedTrackLine.size()) || !put(output, "\n", 1)) {
    return StripResult::writeFailed;
  }
  LineBuffer line;
  ssize_t length;
  while ((length = getline(&line.text, &line.capacity, input)) >= 0) {
    size_t kept = static_cast<size_t>(length);
    if (kept > 0 && line.text[kept - 1] == '\n') --kept;
    if (isTrackLine(std::string_view(line.text, kept))) continue;
    line.text[kept] = '\n';  // a last line without a line feed gets one
    if (!put(output, line.text, kept + 1)) return StripResult::writeFailed;
  }
  return std::ferror(input) ? StripResult::readFailed : StripResult::done;
}
