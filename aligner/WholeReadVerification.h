// Whole-read alignment (korva -v K): a window hit of the engine turned into
// the alignment of its whole read and checked base by base against the
// packed genome.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PackedGenome.h"
#include "WholeReadWindows.h"

// One alignment of a whole read: its leftmost base's global position (as
// the engine numbers window starts: the file's block start + the 1-based
// offset within the packed file), its strand and its mismatches.
struct WholeReadAlignment {
  MatchPosition position;
  bool reverse;
  int mismatches;
};

class WholeReadVerifier {
 public:
  // genome and batch must outlive the verifier.
  WholeReadVerifier(const PackedGenome& genome, const WholeReadBatch& batch);

  // The alignment that the engine's hit of window on the strand at global
  // windowPosition (the genome base under the window's first base on the
  // forward strand) stands for, if it is one: the whole read inside one
  // record, at most K mismatches over the read as given (an N of the read
  // and an invalid genome position each count as one), and window the
  // first of the read's windows through which the engine finds it (inside
  // valid positions with at most two mismatches, or one for a layout that
  // the first pass alone searches): a window of the layout in read order,
  // else a variant by index. So each alignment is taken
  // once however many of its windows hit.
  std::optional<WholeReadAlignment> verify(WindowRef window, bool reverse, MatchPosition windowPosition);
  // Brings the genome words that verify compares for a hit of the read's
  // window at windowPosition towards the cache: those within the read's
  // length on either side, wherever the window lies in the read.
  void prefetchCandidate(uint32_t read, MatchPosition windowPosition) const;

 private:
  // The index of the first window that finds the candidate last compared
  // (from start, 0-based within sequence k), or -1.
  int firstFindingWindow(size_t k, int64_t start, uint32_t read, bool reverse);
  // Whether the engine finds the candidate through the window of shape
  // (the bases it compares all valid) given its mismatches there, of which
  // the window's passes find at most mostMismatches.
  bool finds(size_t k, int64_t start, uint32_t read, bool reverse, const WindowShape& shape, int mismatches,
             int mostMismatches) const;
  // Whether the variant's base differs from the candidate's genome base at
  // its position (an invalid one included).
  bool variantMismatches(size_t k, int64_t start, uint32_t read, bool reverse, const WindowShape& shape) const;
  // Marks mismatchBits_ and invalidBits_ for the candidate of length bases
  // from start (0-based within sequence k) and returns its mismatches.
  int compare(size_t k, int64_t start, uint32_t read, int length, bool reverse);
  // The N's at the start of the window of shape.
  int leadingNs(uint32_t read, const WindowShape& shape) const;
  // Whether one valid region of sequence k holds positions first to end - 1.
  bool oneRegionHolds(size_t k, int64_t first, int64_t end) const;
  // Marks the positions of the candidate outside every valid region, region
  // the first that ends at or after start.
  void markInvalid(const FileReader& reader, const ValidRegion* region, int64_t start, int length);

  const PackedGenome& genome_;
  const WholeReadBatch& batch_;
  const std::vector<uint32_t>& blockStarts_;
  std::vector<std::unique_ptr<FileReader>> readers_;  // by sequence k - 1, mapped for the verifier's life
  // Along the candidate (the forward strand), the positions of its
  // mismatches and those where the genome holds no base (the placement of
  // the bits: WholeReadVerification.cpp).
  std::vector<uint64_t> mismatchBits_;
  std::vector<uint64_t> invalidBits_;
  bool candidateInOneRegion_ = false;  // the last candidate compared lies inside one valid region
};

// The read positions (1-based, along the read as given) at which read,
// aligned with its leftmost base at global position on the strand, differs
// from the genome (an N on either side included), ascending, into
// positions. blockStarts as the genome plans them; genomeBases is the
// caller's room for the genome's bases, kept so that a caller of many
// reads allocates nothing per read.
void mismatchPositions(const PackedGenome& genome, MatchPosition position, bool reverse, const char* read,
                       std::string& genomeBases, std::vector<int>& positions);
