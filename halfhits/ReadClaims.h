// Which chromosomes a read (with its mate) may be counted on.
//
// The finder runs one chromosome at a time and sees only the hits on it: a
// read from one copy of a repeated gene also spans the junctions of the
// other copies, wherever its pieces match them. Every 25-base piece of the
// read and of its mate knows its best alignments in the whole genome, so
// the pieces decide: the read's best places are the chromosomes that every
// piece aligns to best. A read is placed elsewhere, for a chromosome, when
// one of its pieces does not align there as well as elsewhere (the read fits
// another copy better): its junctions there are not counted. A read whose
// pieces fit several copies equally well (no piece tells them apart) counts
// on each: leaving it out everywhere would lose the junctions of the copies
// that only such reads cross.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace halfhits {

class ReadClaims {
 public:
  explicit ReadClaims(size_t chromosomes) : elsewhere_(chromosomes) {}

  // The chromosomes (sorted, each once) of the best alignments of one piece
  // of read; pieces without alignment need not be given. Reads come in
  // ascending order, the pieces of a read together.
  void addPiece(long read, const std::vector<uint32_t>& chromosomes);

  // Ends the last read; per chromosome, the reads with a piece aligned there
  // that are placed elsewhere, ascending.
  const std::vector<std::vector<long>>& finish();

 private:
  void decideRead();

  std::vector<std::vector<long>> elsewhere_;
  long read_ = 0;
  std::vector<std::vector<uint32_t>> pieces_;  // of the current read
};

}  // namespace halfhits
