// The bases of the windows that the finder's records describe, for the
// checks of the find stage that compare a window with the genome.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "HalfHits.h"
#include "Stitchr_records.h"

namespace halfhits {

// The window (50 bases) as it lies on the forward strand of the genome.
std::string forwardWindow(std::string_view window, bool reverse);

// The lines of a window's finder read file (line n: read n), read forward
// as the reads of successive maps ask for them, so that a run in parts of
// consecutive reads reads the file once.
class WindowLines {
 public:
  explicit WindowLines(const std::string& readsPath) : file_(readsPath) {}
  // Calls visit(records, window) for every read of the map, in read order,
  // with its line of the file. The map's reads lie beyond those of earlier
  // calls. Fails naming the file when a read has no line or a short one.
  void forEach(good_map& map, const std::function<void(std::vector<good_t>& records, std::string_view window)>& visit);

 private:
  LineFile file_;
  std::string_view line_;
};

// The mismatches of read[from, from + count) against the genome from 1-based
// position at on; a base outside the genome counts as a mismatch.
int mismatches(const std::string& read, int from, int count, long at, const std::string& genome);

}  // namespace halfhits
