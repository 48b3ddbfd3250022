// Whole-read alignment (korva -v K): the windows that the search engine
// looks up for each read. By the pigeonhole principle, an alignment with at
// most 3w - 1 mismatches over w disjoint windows has a window with at most
// two, which the engine's three passes find, and one with at most 2w - 1
// has a window with at most one, which its first pass alone finds; every
// window hit is then verified over the whole read
// (WholeReadVerification.h).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "CodedReads.h"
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
// bases, window i starting at read base i * stride (from 0), searched by
// the first pass alone or by all three.
struct WindowLayout {
  int count = 0;
  int length = 0;
  int stride = 0;
  bool firstPassOnly = false;
  int offset(int window) const { return window * stride; }
  // The most mismatches of a window through which the engine finds an
  // alignment.
  int windowMismatches() const { return firstPassOnly ? 1 : 2; }
};

// The windows that K mismatches need when all three passes search each:
// ceil((K + 1) / 3).
int windowsFor(int maxMismatches);
// The windows that K mismatches need when the first pass alone searches
// each: ceil((K + 1) / 2). A read takes them when they are as long as the
// three passes' windows, or at least shortestFirstPassWindow bases: a
// scan's cost grows with the reads per key of its tables, and the keys of
// shorter windows cost more than the passes saved (bench/RESULTS.md,
// Whole reads).
int firstPassWindowsFor(int maxMismatches);
constexpr int shortestFirstPassWindow = 25;
// The most windows that a read of any length takes for K.
int mostWindowsFor(int maxMismatches);
// The shortest read that K allows: windowsFor(K) windows of
// shortestWindowLength, except that -v 3 takes reads of 25 to 31 bases
// with two overlapping windows (overlappingLayoutFits).
int shortestReadFor(int maxMismatches);
// The layout of a read of readLength bases (>= shortestReadFor(K)).
WindowLayout windowLayout(int readLength, int maxMismatches);

// -v 3 on reads of 25 to 31 bases: the two windows are the read's first
// and last 16 bases, sharing o = 32 - L of them. An alignment that neither
// finds has at least three mismatches in each, so at least 6 - o in all:
// from 30 bases on (o <= 2) none with at most three is missed. Below 30,
// all three may lie in the bases that both windows hold; the substitution
// variants below find those.
constexpr int overlappingWindowsMismatches = 3;
constexpr int shortestOverlappingRead = 25;
bool overlappingLayoutFits(int readLength, int maxMismatches);

// The substitution variants of a read of 25 to 29 bases at -v 3. Its
// windows share O = [L - 16, 16); an alignment with at most three
// mismatches that both windows miss has exactly three, all inside O, and
// is exact elsewhere. Any three positions of O include one of its first
// |O| - 2 = 30 - L (the variant positions), and the read's first
// variantWindowLength bases with the genome's base put there have two
// mismatches: each variant is those bases with one variant position
// replaced by another base (by any of the four where the read has an N).
int variantPositionsFor(int readLength, int maxMismatches);
int variantPosition(int readLength, int j);  // 0-based, j < variantPositionsFor
int variantWindowLength(int readLength);

// A window of a read: index below its layout's count the layout's window;
// from the batch's windowsPerRead() on the variant with variant position
// j = (index - windowsPerRead()) / 4 replaced by base code
// (index - windowsPerRead()) % 4.
struct WindowRef {
  uint32_t read;
  int index;
};

// Where a window lies in its read, and the position that a variant
// replaces (-1 for none) with its base code.
struct WindowShape {
  int offset;
  int length;
  int replaced;
  int base;
};

// The reads of one batch as -v aligns them: each read's bases coded once,
// its N's, its windows (every read has windowsFor(K) of its layout, a read
// of 25 to 29 bases at -v 3 its variants as well), and the reads with more
// N's than K (QC), whose windows are all N's, so that the engine searches
// none of them, and which have no variants.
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
  // The windows of the layouts and the variants.
  uint64_t numWindows() const { return uint64_t(numReads()) * static_cast<uint32_t>(windowsPerRead_) + numVariants_; }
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
  // The windows searched for each read: the most that a read's layout has
  // in this batch. A read whose layout has fewer has all-N windows in the
  // rest, which the engine searches for no read.
  int windowsPerRead() const { return windowsPerRead_; }
  // The end of the read's window indices: windowsPerRead() when it has no
  // variants.
  int windowIndexEnd(uint32_t read) const;
  // Whether index (at least the layout's count) is one of the read's
  // variants: not its own base at the variant position.
  bool isVariant(uint32_t read, int index) const;
  WindowShape shapeOf(WindowRef window) const;
  // Brings the read's codes towards the cache (always inlined, as the
  // engine's prefetching is).
  [[gnu::always_inline]] void prefetchRead(uint32_t read) const {
    __builtin_prefetch(&codeOffset_[read - 1]);
    __builtin_prefetch(&length_[read - 1]);
  }
  // The read's codes: the first and the last byte that basesAt reads, which
  // may lie in two cache lines.
  [[gnu::always_inline]] void prefetchCodes(uint32_t read) const {
    const uint64_t start = codeStartOf(read);
    __builtin_prefetch(&codes_[start / 4]);
    __builtin_prefetch(&codes_[(start + static_cast<uint64_t>(lengthOf(read)) - 1) / 4 + 8]);
  }
  const WindowLayout& layoutOf(uint32_t read) const { return layoutByLength_[length_[read - 1]]; }
  // The window as the engine codes it: its length, its bases in the two
  // lowest bits per base, the first highest (an N as 0), nBits with 3 at
  // every N, and its N's (a QC read's window all N's).
  struct WindowCodes {
    int length;
    uint64_t bases;
    uint64_t nBits;
    int numNs;
  };
  WindowCodes windowCodes(WindowRef window) const;
  // The text of the window into text, as the engine reads it (its N's as
  // 'N').
  void windowText(WindowRef window, std::string& text) const;

 private:
  void addRead(const char* read, uint64_t number, const char* name, const std::string& readsFile);
  // Whether the read holds an N at position.
  bool isN(uint32_t read, int position) const;
  // Whether the window is one of those past the read's layout, all N's.
  bool isBeyondLayout(WindowRef window) const;
  // The index of the read's first base in the codes.
  uint64_t codeStartOf(uint32_t read) const {
    return blockCodeStart_[(read - 1) >> codeBlockBits] + codeOffset_[read - 1];
  }

  int maxMismatches_;
  std::vector<uint16_t> length_;
  // windowLayout of each read length present (the verification and the
  // engine ask for it at every hit and every query).
  std::vector<WindowLayout> layoutByLength_;
  // The reads' code starts in two parts, for 4 bytes a read instead of 8:
  // by block of 2^codeBlockBits reads the start of its first read, and by
  // read its start within its block (its reads' bases fit in 32 bits, a
  // read holding fewer than 2^16 bases).
  static constexpr int codeBlockBits = 16;
  std::vector<uint64_t> blockCodeStart_;
  std::vector<uint32_t> codeOffset_;
  std::vector<uint8_t> codes_;  // followed by 9 zero bytes, which basesAt may read
  int windowsPerRead_;
  uint64_t numVariants_ = 0;
  std::vector<bool> qualityFailed_;  // by read - 1
  // The reads with N's (ascending) and their N positions, from nStart_.
  std::vector<uint32_t> readsWithN_;
  std::vector<uint32_t> nStart_{0};
  std::vector<uint16_t> nPositions_;
};

// The windows that one search of the engine's passes looks up, query q
// (from 1) standing for one of them: window index of every read (query q
// is read q's), or listed ones (the variants).
class WindowList {
 public:
  WindowList(uint32_t numReads, int index) : size_(numReads), index_(index) {}
  explicit WindowList(std::vector<uint32_t> listed)
      : size_(static_cast<uint32_t>(listed.size())), listed_(std::move(listed)), isListed_(true) {}
  uint32_t size() const { return size_; }
  WindowRef at(uint32_t query) const {
    if (!isListed_) return {query, index_};
    const uint32_t packed = listed_[query - 1];
    return {packed >> indexBits, static_cast<int>(packed & ((1u << indexBits) - 1))};
  }
  // A listed window as the list holds it (read numbers below 2^24).
  static constexpr int indexBits = 8;
  static uint32_t packed(WindowRef window) { return window.read << indexBits | static_cast<uint32_t>(window.index); }

 private:
  uint32_t size_;
  int index_ = 0;
  std::vector<uint32_t> listed_;
  bool isListed_ = false;
};

// The batch's variants from from on (from {1, 0}: the first), at most
// maxQueries of them, in read order and by index; from moves past them. An
// empty list when none is left.
WindowList nextVariants(const WholeReadBatch& batch, WindowRef& from, uint32_t maxQueries);

// The windows of a list as reads of their own, in the list's order: what
// one search of the engine's passes reads and numbers. The engine codes
// them from the batch's codes (nextCoded), without making their text.
class WindowSource : public OligoSource, public CodedReadSource {
 public:
  WindowSource(const WholeReadBatch& batch, const WindowList& windows) : batch_(batch), windows_(windows) {}
  const char* getNextOligo() override;
  bool nextCoded(int& length, uint64_t& bases, uint64_t& nBits, int& numNs) override;
  const char* getLastOligo() const override { return text_.c_str(); }
  void rewind() override { next_ = 1; }
  bool useAssembleFormat() const override { return false; }

 private:
  const WholeReadBatch& batch_;
  const WindowList& windows_;
  uint32_t next_ = 1;  // query
  std::string text_;
};
