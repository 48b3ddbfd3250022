// Reads counted for a junction that the finder found in other reads.
//
// The finder looks the part of a window beyond a junction up by its first
// ten bases and takes it only when all of it matches, so a read whose last
// (or first) 5 to 9 bases lie across a junction, or whose part across it
// holds a sequencing error, is not counted for it: its alignment stops
// where the exon ends. Once other reads have found the junction, such a
// window is counted for it when its bases across the junction fit it better
// than any other known junction, with at most allowedOverhangMismatches,
// and better than the window unspliced (see UnsplicedAlternative.h). No
// junction is made here: only junctions found by the finder gain reads.
#pragma once

#include <string>
#include <vector>

#include "Stitchr_records.h"
#include "WindowReads.h"

namespace halfhits {

constexpr int shortestRescuedOverhang = 5;  // fewer bases match another place by chance too often
constexpr int longestRescuedOverhang = 45;  // the rest of a window beyond a seed's shortest extension
// Mismatches allowed in the bases across the junction, or in those before
// it: none below 10 bases, then one per 10 bases, at most two.
constexpr int allowedOverhangMismatches(int bases) { return bases < 10 ? 0 : bases < 20 ? 1 : 2; }

struct KnownJunction {
  int left;   // the last exon base, 1-based
  int right;  // the last intron base
  int type;   // 1 for GT..AG, 2 for CT..AC
};

// The junctions the finder found on the chromosome, by left and by right end.
class KnownJunctions {
 public:
  // Adds the junctions of the records of a window's reads (each junction is held once).
  void add(const good_map& map);
  // Those whose last exon base lies in [first, last].
  std::vector<KnownJunction> byLeft(int first, int last) const;
  // Those whose first base after the intron (right + 1) lies in [first, last].
  std::vector<KnownJunction> byRight(int first, int last) const;

 private:
  std::vector<KnownJunction> byLeft_, byRight_;
};

// Adds, to the records of each read of one window, the known junctions that
// an end of the window crosses (see above). lines reads the window's finder
// read file (line n: read n's 50 bases); genome is the chromosome.
good_map rescueShortOverhangs(good_map window, WindowLines& lines, const KnownJunctions& known,
                              const std::string& genome);

}  // namespace halfhits
