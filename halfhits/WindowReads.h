// The bases of the windows that the finder's records describe, for the
// checks of the find stage that compare a window with the genome.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "Stitchr_records.h"

namespace halfhits {

// The window (50 bases) as it lies on the forward strand of the genome.
std::string forwardWindow(std::string_view window, bool reverse);

// Calls visit(records, window) for every read of the map, in read order,
// with its line of the window's finder read file readsPath (line n: read
// n). Fails naming the file when a read has no line or a short one.
void forEachWindow(good_map& map, const std::string& readsPath,
                   const std::function<void(std::vector<good_t>& records, std::string_view window)>& visit);

// The mismatches of read[from, from + count) against the genome from 1-based
// position at on; a base outside the genome counts as a mismatch.
int mismatches(const std::string& read, int from, int count, long at, const std::string& genome);

}  // namespace halfhits
