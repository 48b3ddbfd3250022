/*
 * Fetches the window lines that belong to a map's reads and counts their differences from the
 * genome.
 */
#include "WindowReads.h"

#include "HalfHits.h"
#include "Stitchr_utils.h"

namespace halfhits {

std::string forwardWindow(std::string_view window, bool reverse) {
  std::string read(window.substr(0, readLength));
  if (reverse) reverseComplement(read);
  return read;
}

void WindowLines::forEach(good_map& map,
                          const std::function<void(std::vector<good_t>& records, std::string_view window)>& visit) {
  for (auto& [number, records] : map) {
    // The file is only read forward, and line_ holds the line reached, so read numbers must ascend
    // across calls.
    while (file_.lineNumber() < number) {
      if (!file_.next(line_)) fail(file_.path() + " has no line for read " + std::to_string(number));
    }
    // A shorter line would make later comparisons of readLength bases index past its end.
    if (line_.size() < static_cast<size_t>(readLength)) {
      fail(file_.path() + " line " + std::to_string(number) + " is not a window of 50 bases");
    }
    visit(records, line_);
  }
}

int mismatches(const std::string& read, int from, int count, long at, const std::string& genome) {
  int found = 0;
  for (int k = 0; k < count; ++k) {
    const long position = at + k;  // 1-based
    // The range tests come first, so the genome is never indexed outside its bases.
    found += position < 1 || position > static_cast<long>(genome.size()) ||
             genome[static_cast<size_t>(position - 1)] != read[static_cast<size_t>(from + k)];
  }
  return found;
}

}  // namespace halfhits
