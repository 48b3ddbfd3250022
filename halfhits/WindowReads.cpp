#include "WindowReads.h"

#include "HalfHits.h"
#include "Stitchr_utils.h"

namespace halfhits {

std::string forwardWindow(std::string_view window, bool reverse) {
  std::string read(window.substr(0, readLength));
  if (reverse) reverseComplement(read);
  return read;
}

void forEachWindow(good_map& map, const std::string& readsPath,
                   const std::function<void(std::vector<good_t>& records, std::string_view window)>& visit) {
  LineFile reads(readsPath);
  std::string_view line;
  for (auto& [number, records] : map) {
    while (reads.lineNumber() < number) {
      if (!reads.next(line)) fail(readsPath + " has no line for read " + std::to_string(number));
    }
    if (line.size() < static_cast<size_t>(readLength)) {
      fail(readsPath + " line " + std::to_string(number) + " is not a window of 50 bases");
    }
    visit(records, line);
  }
}

int mismatches(const std::string& read, int from, int count, long at, const std::string& genome) {
  int found = 0;
  for (int k = 0; k < count; ++k) {
    const long position = at + k;  // 1-based
    found += position < 1 || position > static_cast<long>(genome.size()) ||
             genome[static_cast<size_t>(position - 1)] != read[static_cast<size_t>(from + k)];
  }
  return found;
}

}  // namespace halfhits
