// Whole-read alignment (korva -v K): the windows that the search engine
// looks up for each read. By the pigeonhole principle, an alignment with at
// most 3w - 1 mismatches over w disjoint windows has a window with at most
// two, which the engine's three passes find; every window hit is then
// verified over the whole read (WholeReadVerification.h).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "GlobalUtilities.h"
#include "KORVA_outer.h"
#include "QueryCoding.h"

// The shortest window that the engine looks up: it aligns reads of 16 to
// OLIGO_LENGTH bases whole (a length of its own per read length).
constexpr int shortestWindowLength = minReadLength;
constexpr int longestWindowLength = OLIGO_LENGTH;
// The largest K: the level of an alignment travels in 5 bits.
constexpr int maxWholeReadMismatches = 31;

// The windows of a read of one length for one K: count windows of length
// bases, window i starting at read base i * stride (from 0).
struct WindowLayout {
  int count = 0;
  int length = 0;
  int stride = 0;
  int offset(int window) const { return window * stride; }
};

// The windows that K mismatches need: ceil((K + 1) / 3).
int windowsFor(int maxMismatches);
// The shortest read that K allows: windowsFor(K) windows of
// shortestWindowLength.
int shortestReadFor(int maxMismatches);
// The layout of a read of readLength bases (>= shortestReadFor(K)).
WindowLayout windowLayout(int readLength, int maxMismatches);

// The reads of one batch as -v aligns them: each read's bases coded once,
// its N's, its windows numbered from 1 in read order (every read has
// windowsFor(K) of them: window w belongs to read (w - 1) / windowsFor(K) +
// 1), and the reads with more N's than K (QC), whose windows are all N's,
// so that the engine searches none of them.
//
// Base codes: 2 bits per base (A 0, C 1, G 2, T 3; an N is coded 0 and
// listed among the N's), 4 bases per byte, the read's first base in the
// two most significant bits of its first byte.
class WholeReadBatch {
 public:
  // Reads source (the batch, rewound first) to its end. A read shorter
  // than shortestReadFor(maxMismatches) is refused, naming it by its number
  // in the whole source (readsBefore + its number) and readsFile.
  WholeReadBatch(OligoSource& source, int maxMismatches, uint64_t readsBefore, const std::string& readsFile);

  int maxMismatches() const { return maxMismatches_; }
  uint32_t numReads() const { return static_cast<uint32_t>(length_.size()); }
  uint32_t numWindows() const { return numReads() * static_cast<uint32_t>(windowsPerRead_); }
  // Reads are numbered from 1.
  int lengthOf(uint32_t read) const { return length_[read - 1]; }
  bool isQualityFailed(uint32_t read) const { return qualityFailed_[read - 1]; }
  // The base code of read position (0-based); an N is coded 0.
  int baseAt(uint32_t read, int position) const {
    const uint64_t at = codeStartOf(read) + static_cast<uint64_t>(position);
    return (codes_[at / 4] >> (2 * (3 - at % 4))) & 3;
  }
  // count (1..32) bases of the read from position on, the first in the two
  // most significant bits, the bits after the last 0.
  uint64_t basesAt(uint32_t read, int position, int count) const {
    const uint64_t at = codeStartOf(read) + static_cast<uint64_t>(position);
    const uint8_t* bytes = codes_.data() + at / 4;
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    word = __builtin_bswap64(word);
    const int shift = static_cast<int>(2 * (at % 4));
    if (shift != 0) word = word << shift | bytes[8] >> (8 - shift);
    return count == 32 ? word : word & ~(~uint64_t(0) >> (2 * count));
  }
  // The read's N positions, ascending (an empty range for a read without).
  struct NPositions {
    const uint16_t* first;
    const uint16_t* last;
  };
  NPositions nPositionsOf(uint32_t read) const;
  // Window w (1..numWindows()): its read and its number within the read.
  uint32_t readOfWindow(uint32_t window) const { return (window - 1) / static_cast<uint32_t>(windowsPerRead_) + 1; }
  int windowIndex(uint32_t window) const {
    return static_cast<int>((window - 1) % static_cast<uint32_t>(windowsPerRead_));
  }
  int windowsPerRead() const { return windowsPerRead_; }
  // The window of read with number index within it.
  uint32_t windowOf(uint32_t read, int index) const {
    return (read - 1) * static_cast<uint32_t>(windowsPerRead_) + static_cast<uint32_t>(index) + 1;
  }
  // Brings the read's codes towards the cache (always inlined, as the
  // engine's prefetching is).
  [[gnu::always_inline]] void prefetchRead(uint32_t read) const {
    __builtin_prefetch(&codeOffset_[read - 1]);
    __builtin_prefetch(&length_[read - 1]);
  }
  [[gnu::always_inline]] void prefetchCodes(uint32_t read) const { __builtin_prefetch(&codes_[codeStartOf(read) / 4]); }
  WindowLayout layoutOf(uint32_t read) const { return windowLayout(lengthOf(read), maxMismatches_); }
  // The text of window w into text, as the engine reads it (its N's as
  // 'N').
  void windowText(uint32_t window, std::string& text) const;

 private:
  void addRead(const char* read, uint64_t number, const char* name, const std::string& readsFile);
  // The index of the read's first base in the codes.
  uint64_t codeStartOf(uint32_t read) const {
    return blockCodeStart_[(read - 1) >> codeBlockBits] + codeOffset_[read - 1];
  }

  int maxMismatches_;
  std::vector<uint16_t> length_;
  // The reads' code starts in two parts, for 4 bytes a read instead of 8:
  // by block of 2^codeBlockBits reads the start of its first read, and by
  // read its start within its block (its reads' bases fit in 32 bits, a
  // read holding fewer than 2^16 bases).
  static constexpr int codeBlockBits = 16;
  std::vector<uint64_t> blockCodeStart_;
  std::vector<uint32_t> codeOffset_;
  std::vector<uint8_t> codes_;  // followed by 9 zero bytes, which basesAt may read
  int windowsPerRead_;
  std::vector<bool> qualityFailed_;  // by read - 1
  // The reads with N's (ascending) and their N positions, from nStart_.
  std::vector<uint32_t> readsWithN_;
  std::vector<uint32_t> nStart_{0};
  std::vector<uint16_t> nPositions_;
};

// The windows of one number within their reads, as reads of their own (the
// first read's first): what one search of the engine's passes reads and
// numbers, query q standing for read q's window.
class WindowSource : public OligoSource {
 public:
  WindowSource(const WholeReadBatch& batch, int index) : batch_(batch), index_(index) {}
  const char* getNextOligo() override;
  const char* getLastOligo() const override { return text_.c_str(); }
  void rewind() override { next_ = 1; }
  bool useAssembleFormat() const override { return false; }

 private:
  const WholeReadBatch& batch_;
  int index_;
  uint32_t next_ = 1;  // read
  std::string text_;
};
