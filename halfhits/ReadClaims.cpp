#include "ReadClaims.h"

#include <algorithm>
#include <iterator>

namespace halfhits {

void ReadClaims::addPiece(long read, const std::vector<uint32_t>& chromosomes) {
  if (chromosomes.empty()) return;
  if (read != read_) {
    decideRead();
    read_ = read;
  }
  pieces_.push_back(chromosomes);
}

const std::vector<std::vector<long>>& ReadClaims::finish() {
  decideRead();
  return elsewhere_;
}

// The copies that every piece aligns to best are the read's best places: a
// read is placed elsewhere when some piece does not align there as well.
void ReadClaims::decideRead() {
  if (pieces_.empty()) return;
  std::vector<uint32_t> hit, everyPiece = pieces_.front();  // union and intersection
  for (const std::vector<uint32_t>& piece : pieces_) {
    hit.insert(hit.end(), piece.begin(), piece.end());
    std::vector<uint32_t> common;
    std::set_intersection(everyPiece.begin(), everyPiece.end(), piece.begin(), piece.end(), std::back_inserter(common));
    everyPiece.swap(common);
  }
  std::sort(hit.begin(), hit.end());
  hit.erase(std::unique(hit.begin(), hit.end()), hit.end());
  for (const uint32_t chromosome : hit) {
    if (!std::binary_search(everyPiece.begin(), everyPiece.end(), chromosome)) elsewhere_[chromosome].push_back(read_);
  }
  pieces_.clear();
}

}  // namespace halfhits
