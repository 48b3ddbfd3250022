// Whole-read alignment (korva -v K): the engine's match table for the
// windows of a batch, and what it finds for the reads: every read's count
// of alignments at each level 0..K, its primary alignment, and the
// alignments that the outputs may list.
#pragma once

#include <cstdint>
#include <vector>

#include "KORVA_outer.h"
#include "WholeReadVerification.h"
#include "WholeReadWindows.h"

// One alignment kept for output: its read, global leftmost position,
// strand and mismatches.
struct KeptAlignment {
  uint32_t read;
  MatchPosition position;
  bool reverse;
  uint8_t mismatches;
  bool operator<(const KeptAlignment& o) const;
};

class WholeReadResults {
 public:
  // limits: by level 0..K, the most alignments of a read at that level that
  // the outputs list (see keeps); keepAlignments false when the output
  // lists none.
  WholeReadResults(const WholeReadBatch& batch, std::vector<int> limits, bool keepAlignments);

  void add(uint32_t read, const WholeReadAlignment& alignment);
  [[gnu::always_inline]] void prefetchRead(uint32_t read) const {
    __builtin_prefetch(&counts_[index(read, 0)], 1);
    __builtin_prefetch(&primaryPosition_[read - 1], 1);
    __builtin_prefetch(&primaryReverse_[read - 1], 1);
  }

  // Counts stop at countCeiling.
  static constexpr uint32_t countCeiling = 65535;
  uint32_t countAt(uint32_t read, int level) const { return counts_[index(read, level)]; }
  // The fewest mismatches of the read's alignments, or -1 without any.
  int bestLevel(uint32_t read) const;
  // The read's first best alignment in genome order (valid with a best
  // level): position, strand.
  MatchPosition primaryPosition(uint32_t read) const { return primaryPosition_[read - 1]; }
  bool primaryIsReverse(uint32_t read) const { return primaryReverse_[read - 1] != 0; }
  // U<b>, R<b>, NM or QC.
  std::string code(uint32_t read) const;
  int maxMismatches() const { return batch_.maxMismatches(); }
  int limitOf(int level) const { return limits_[static_cast<size_t>(level)]; }
  // Whether the outputs list the read's alignments at level: the counts of
  // every level up to it are within their limits.
  bool keeps(uint32_t read, int level) const;
  // The alignments that pass keeps with the final counts, by read, each
  // read's in genome order (position, forward first). Reads the spool once.
  std::vector<KeptAlignment> keptAlignments();
  RunSummary summarize() const;

 private:
  size_t index(uint32_t read, int level) const {
    return static_cast<size_t>(read - 1) * static_cast<size_t>(maxMismatches() + 1) + static_cast<size_t>(level);
  }

  const WholeReadBatch& batch_;
  std::vector<int> limits_;
  bool keepAlignments_;
  std::vector<uint16_t> counts_;  // read r's level l at index(r, l)
  // By read: the position and strand of its first best alignment in genome
  // order (forward first), meaningful once the read has an alignment.
  std::vector<MatchPosition> primaryPosition_;
  std::vector<uint8_t> primaryReverse_;
  // The alignments that may be listed, word k of both spools: the read
  // number in bits 0-23, the strand in bit 24, the mismatches in bits
  // 25-29; and the global position.
  WordSpool keptWords_;
  WordSpool keptPositions_;
};

// The engine's store for the windows of one search (WindowSource: query q
// is the list's window q): every window hit is verified at once, for the
// window and for every window that the engine found to repeat it, and its
// alignment goes to the results.
class WindowHitTable : public MatchTable {
 public:
  WindowHitTable(WholeReadVerifier& verifier, WholeReadResults& results, const WholeReadBatch& batch,
                 const WindowList& windows);
  // Keeps the hit among the pending ones; they are verified a batch at a
  // time, after their reads' records were prefetched (the results do not
  // depend on the order in which alignments come).
  void addMatch(const TableEntry<true>& entry, Word nMask, MatchPosition pos, FragmentErrorType e1,
                FragmentErrorType e2) override;
  // Verifies the pending hits: call it after the last pass.
  void flush();
  // Every window with a query is looked up in every pass (a window's exact
  // hits do not tell the whole read's), except in a layout that the first
  // pass alone searches: each pass keys its two tables on complementary
  // pairs of fragments, so one mismatch or N leaves one of them untouched,
  // and the first pass alone finds every window with at most one.
  bool isInterested__(int i, int pass, bool hasNs) override;
  // Query i repeats query j: the hits of j are i's as well.
  void setSameAs__(uint i, uint j) override;
  // The whole-read writers write the reads; the windows print nothing.
  void printBatch(OligoSource& source, MatchPositionTranslator& translator, const std::vector<std::string>& chromNames,
                  const std::vector<uint32_t>& blockStarts, const SuffixScoreTable& scores, int oligoLength) override;

 private:
  // A hit of the engine: query, strand, global window position.
  struct Hit {
    uint32_t query;
    bool reverse;
    MatchPosition position;
  };
  static constexpr size_t pendingCapacity = 64;
  // Verifies the hit for its query and every query that repeats it.
  void verify(const Hit& hit);

  Hit pending_[pendingCapacity];
  size_t numPending_ = 0;
  WholeReadVerifier& verifier_;
  WholeReadResults& results_;
  const WholeReadBatch& batch_;
  const WindowList& windows_;
  // The equal queries, each group a ring. The slots' positions, which
  // hold no alignment here (the hits go straight to the results), hold the
  // links: query q's next is matchPosition_[q], or q itself where that is
  // 0 (a query that repeats none and that none repeats). A QC query, marked
  // in its slot, is never in a ring.
  uint32_t nextSame(uint32_t query) const { return matchPosition_[query] == 0 ? query : matchPosition_[query]; }
  // Whether a window of query's ring (those of its text, which share its
  // hits) has a layout that all three passes search.
  bool laterPassesWanted(uint32_t query) const;
};
