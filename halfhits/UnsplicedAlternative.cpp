/*
 * Compares each junction found for a window with laying the same window on the genome without a
 * gap, and removes the junctions that gain too little. Each record's read is brought to the
 * forward strand first, since the mismatches are counted there.
 */
#include "UnsplicedAlternative.h"

#include <algorithm>
#include <cstdlib>

#include "HalfHits.h"
#include "WindowReads.h"

namespace halfhits {


// junction: left the last exon base, right the last intron base, len the bases after the intron.
Alignments alignmentsOf(const good_t& junction, const std::string& read, const std::string& genome) {
  // With a readLength of 50, left 1000, right 2000 and len 20, before is 30, start 971 and end
  // 2020. The unspliced placements then begin at 971 and 1971.
  const int after = junction.len, before = readLength - after;
  const long start = junction.left - before + 1;  // the read's first base, before the junction
  const long end = junction.right + after;        // its last base, after it
  return {mismatches(read, 0, before, start, genome) + mismatches(read, before, after, junction.right + 1, genome),
          std::min(mismatches(read, 0, readLength, start, genome),
                   mismatches(read, 0, readLength, end - readLength + 1, genome))};
}

bool explainedUnspliced(const good_t& junction, const std::string& read, const std::string& genome) {
  const Alignments alignments = alignmentsOf(junction, read, genome);
  // The margin itself still counts as explained: against 1 spliced mismatch, 3 unspliced drop the
  // junction and 4 keep it.
  return alignments.unspliced <= alignments.spliced + unsplicedMargin;
}

good_map dropJunctionsExplainedUnspliced(good_map window, WindowLines& lines, const std::string& genome) {
  lines.forEach(window, [&genome](std::vector<good_t>& records, std::string_view line) {
    records.erase(std::remove_if(records.begin(), records.end(),
                                 [&](const good_t& record) {
                                   // The len tests leave at least one base on each side. A read
                                   // that loses all its records stays in the map with an empty
                                   // list.
                                   return std::abs(record.kind) <= 2 && record.len > 0 && record.len < readLength &&
                                          explainedUnspliced(record, forwardWindow(line, record.kind < 0), genome);
                                 }),
                  records.end());
  });
  return window;
}

}  // namespace halfhits
