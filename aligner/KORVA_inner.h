// korva's search engine: reads become queries, queries go into the two
// partition hash tables of a pass, and the genome slides past the tables.
// Every alignment with at most two mismatches is handed to the match table
// (KORVA_outer.h), which keeps the results.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "GlobalUtilities.h"
#include "KORVA_outer.h"

// ---------------------------------------------------------------------------
// Limits of a batch
// ---------------------------------------------------------------------------

constexpr int maxIndexBits = 25;           // widest bucket index of a hash table
constexpr uint32_t maxNumOligos = 0xFFFFFF; // a batch holds fewer reads than this
constexpr int maxNumErrors = 2;            // mismatches per alignment

// ---------------------------------------------------------------------------
// Placement of 25 bases in an Oligo
// ---------------------------------------------------------------------------
//
// part 1 (Oligo::first):  b12..b24, 13 bases, b12 in bits 25-24, b24 in bits 1-0
// part 2 (Oligo::second): b0..b11,  12 bases, b0 in bits 23-22, b11 in bits 1-0
// Fragments: A = b0-b5 (part 2, bits 12-23), B = b6-b11 (part 2, bits 0-11),
//            C = b12-b18 (part 1, bits 12-25), D = b19-b24 (part 1, bits 0-11).
// Queries, their N masks (3 at every N position) and the genome window all
// use this placement.

constexpr int lengthPart1 = 13;
constexpr int lengthPart2 = OLIGO_LENGTH - lengthPart1;
constexpr uint32_t part1Bits = 0x3FFFFFF;
constexpr uint32_t part2Bits = 0xFFFFFF;
static_assert(OLIGO_LENGTH == 25, "the placement and the fragments are laid out for 25 bases");

// Shifts one base code into the window: the base in bits 25-24 of part 1
// moves to bits 1-0 of part 2, and the first base of part 2 leaves.
inline void enterBase(Oligo& window, uint32_t code) {
  window.second = ((window.second << 2) & part2Bits) | (window.first >> 24);
  window.first = ((window.first << 2) & part1Bits) | code;
}

// ---------------------------------------------------------------------------
// Reverse complement
// ---------------------------------------------------------------------------

// Realigns an Oligo after its 8 bytes went through reverseChar in reverse
// order: each word then holds the reverse complement of 16 positions,
// including the empty high ones, which come out as 3 at the low end. The
// variant k = -1 is the one for 13 bases in part 1 and 12 in part 2, the
// only split the engine uses: it drops those positions and moves b12 of in,
// complemented, to the top of part 1, above the twelve bases from part 2.
template <int k>
class ReverseShifter {
 public:
  static_assert(k == -1, "the engine splits 25 bases as 13 + 12");
  explicit ReverseShifter(uint32_t c2) : c2_(c2) {}

  void operator()(const Oligo& in, Oligo& out) const {
    out.first = ((out.first >> 8) | (in.first & c2_)) ^ c2_;
    out.second = out.second >> 8;
  }

 private:
  uint32_t c2_;  // bits 24 and 25, where b12 sits in part 1
};

// Byte j of the result is reverseChar of byte 7 - j of in, byte 0 being the
// least significant byte of part 1 and byte 7 the most significant of part 2.
inline Oligo reverseBytes(const Oligo& in) {
  const uint64_t whole = (static_cast<uint64_t>(in.second) << 32) | in.first;
  uint64_t reversed = 0;
  for (int j = 0; j < 8; ++j) {
    const auto byte = static_cast<unsigned char>(whole >> (8 * (7 - j)));
    reversed |= static_cast<uint64_t>(reverseChar[byte]) << (8 * j);
  }
  Oligo out;
  out.first = static_cast<uint32_t>(reversed);
  out.second = static_cast<uint32_t>(reversed >> 32);
  return out;
}

// Orders (Oligo, number) pairs by the first word of the Oligo alone.
inline bool lessThanF(const std::pair<Oligo, uint>& a, const std::pair<Oligo, uint>& b) {
  return a.first.first < b.first.first;
}

// ---------------------------------------------------------------------------
// Query generation
// ---------------------------------------------------------------------------

// What the generator makes of a read character: a base code 0 to 3, an N
// character, or anything else (the terminator included).
constexpr uint8_t nClass = 4;
constexpr uint8_t otherClass = 5;

inline std::array<uint8_t, 256> makeReadCharClasses() {
  std::array<uint8_t, 256> classes;
  for (int c = 0; c < 256; ++c) {
    const char character = static_cast<char>(c);
    classes[c] = whichBaseOf(character) != notABase ? static_cast<uint8_t>(whichBaseOf(character))
                 : isNCharacter(character)           ? nClass
                                                     : otherClass;
  }
  return classes;
}
inline const std::array<uint8_t, 256> readCharClass = makeReadCharClasses();

// 25 bases as one 50-bit value, b0 in bits 49-48 and b24 in bits 1-0: part 2
// is its upper 24 bits, part 1 its lower 26.
constexpr uint64_t queryBits = (uint64_t(1) << (2 * OLIGO_LENGTH)) - 1;

inline Oligo toOligo(uint64_t bases) {
  Oligo o;
  o.first = static_cast<uint32_t>(bases & part1Bits);
  o.second = static_cast<uint32_t>(bases >> (2 * lengthPart1));
  return o;
}

// Turns a read into its forward query and the reverse complement of it,
// with N masks and read-number words (bits 0-23 read number, bit 24 set for
// the reverse query). The lists are emptied, not freed, at every call.
class QueryGenerator {
 public:
  QueryGenerator() : shifter_(0x3000000) {}

  // read: NUL-terminated text; only its first 25 characters are looked at,
  // and never past its terminator. Leaves the lists empty (the read gets no
  // query) when the read is shorter than 25 characters, holds a character
  // that is neither a base nor an N character, more than four N's, or more
  // than two N's between its first and last called base. Returns the
  // number of N characters seen (-1 for a short or stray-character read).
  int operator()(const char* read, uint readNumber, std::vector<Oligo>& queryOligo,
                 std::vector<Oligo>& queryMask, std::vector<uint32_t>& queryInfo) const {
    queryOligo.clear();
    queryMask.clear();
    queryInfo.clear();
    uint64_t bases, nBits;
    const int numNs = code<true>(read, bases, nBits);
    if (numNs < 0 || numNs > 4) return numNs;
    if (numNs > 0) {
      // Runs of set bit pairs at either end of the 25 positions.
      const int leading = __builtin_clzll(~(nBits << (64 - 2 * OLIGO_LENGTH))) / 2;
      const int trailing = __builtin_ctzll(~nBits) / 2;
      if (numNs - leading - trailing > 2) return numNs;
      // The leading N's move to the end, so every query begins with a called base.
      bases = rotateLeft(bases, leading);
      nBits = rotateLeft(nBits, leading);
    }
    const Oligo forward = toOligo(bases), forwardMask = toOligo(nBits);
    queryOligo.push_back(forward);
    queryMask.push_back(forwardMask);
    queryInfo.push_back(readNumber);
    // With an odd number of bases a query never equals its own reverse
    // complement (the middle base would have to be its own complement), so
    // both queries are always kept.
    queryOligo.push_back(reverseComplement(forward));
    Oligo reverseMask = reverseComplement(forwardMask);
    reverseMask.first ^= part1Bits;  // reverseChar complemented the mask too
    reverseMask.second ^= part2Bits;
    queryMask.push_back(reverseMask);
    queryInfo.push_back(readNumber | reverseStrandBit);
    return numNs;
  }

  // Codes the first 25 characters of text into oligo and mask: 12 into part
  // 2, then 13 into part 1. Every character that is not a base letter counts
  // as an N: code 0, mask 3. Returns the number of N's.
  int encodeOligo(const char* text, Oligo& oligo, Oligo& mask) const {
    return encode<false>(text, oligo, mask);
  }

  // Codes a read as encodeOligo does, but only a read whose first 25
  // characters are all bases or N characters: returns -1, never reading
  // past the terminator, for a read shorter than 25 characters or with any
  // other character among them.
  static int encodeRead(const char* read, Oligo& oligo, Oligo& mask) {
    return encode<true>(read, oligo, mask);
  }

  // Codes 25 characters of text (which must hold no N) into oligo; N's are
  // reported and coded as A.
  void operator()(const char* text, Oligo& oligo) const {
    Oligo mask;
    if (encodeOligo(text, oligo, mask) != 0)
      std::cerr << "Error: did not expect to find Ns in oligo!" << std::endl;
  }

 private:
  // Codes 25 characters into bases (N's as 0) and nBits (3 at every N) and
  // returns the number of N's. With stopAtOther, a character that is no base
  // and no N (the terminator included) ends the coding and gives -1;
  // otherwise it counts as an N.
  template <bool stopAtOther>
  static int code(const char* text, uint64_t& bases, uint64_t& nBits) {
    bases = 0;
    nBits = 0;
    int numNs = 0;
    for (int i = 0; i < OLIGO_LENGTH; ++i) {
      const uint8_t c = readCharClass[static_cast<unsigned char>(text[i])];
      if (stopAtOther && c == otherClass) return -1;
      const uint64_t isN = c >> 2;
      bases = (bases << 2) | (c & 3u & ~(isN * 3));
      nBits = (nBits << 2) | (isN * 3);
      numNs += static_cast<int>(isN);
    }
    return numNs;
  }

  template <bool stopAtOther>
  static int encode(const char* text, Oligo& oligo, Oligo& mask) {
    uint64_t bases, nBits;
    const int numNs = code<stopAtOther>(text, bases, nBits);
    oligo = toOligo(bases);
    mask = toOligo(nBits);
    return numNs;
  }

  // Rotates 25 positions left by n positions.
  static uint64_t rotateLeft(uint64_t positions, int n) {
    if (n == 0) return positions;
    return ((positions << (2 * n)) | (positions >> (2 * (OLIGO_LENGTH - n)))) & queryBits;
  }

  Oligo reverseComplement(const Oligo& in) const {
    Oligo out = reverseBytes(in);
    shifter_(in, out);
    return out;
  }

  ReverseShifter<-1> shifter_;
};

// ---------------------------------------------------------------------------
// Hashers
// ---------------------------------------------------------------------------

enum class Fragment { A, B, C, D };

// Per pass, the fragments in the lower and upper half of part 1, then of part
// 2, after hashing: the score tables that compare them.
constexpr Fragment hashedFragments[3][4] = {
    {Fragment::D, Fragment::C, Fragment::B, Fragment::A},
    {Fragment::B, Fragment::C, Fragment::D, Fragment::A},
    {Fragment::A, Fragment::C, Fragment::D, Fragment::B}};

// Hashed layout per pass: the two key pairs of the pass become the two words.
//   PASS 0: part 1 = C D, part 2 = A B
//   PASS 1: part 1 = C B, part 2 = A D
//   PASS 2: part 1 = C A, part 2 = B D
// (upper fragment first). Fragment C always leads part 1, and every lower
// fragment is 6 bases, so the word lengths and fragment masks are the same in
// every pass.
template <int PASS>
class Hasher {
 public:
  static_assert(PASS >= 0 && PASS <= 2, "there are three passes");

  void operator()(const Oligo& in, Oligo& out) const {
    if constexpr (PASS == 0) {
      out = in;
    } else if constexpr (PASS == 1) {
      out.first = (in.first & m1_) | (in.second & m2_);
      out.second = (in.second & m3_) | (in.first & m0_);
    } else {
      out.first = ((in.first & m1_) << shift_) | (in.second >> 12);
      out.second = ((in.second & m2_) << 12) | (in.first & m0_);
    }
  }

  static constexpr int getLengthPart1() { return lengthPart1; }
  static constexpr int getLengthPart2() { return lengthPart2; }
  static constexpr int getLowerFragSizePart1() { return 6; }
  static constexpr int getLowerFragSizePart2() { return 6; }
  static constexpr uint32_t getLowerFragMaskPart1() { return 0xFFF; }
  static constexpr uint32_t getLowerFragMaskPart2() { return 0xFFF; }

  // The score tables of the fragments that each half of a hashed word holds.
  static const FragmentErrorType* getLowerFragScorePart1(const SuffixScoreTable& s) {
    return table(s, hashedFragments[PASS][0]);
  }
  static const FragmentErrorType* getUpperFragScorePart1(const SuffixScoreTable& s) {
    return table(s, hashedFragments[PASS][1]);
  }
  static const FragmentErrorType* getLowerFragScorePart2(const SuffixScoreTable& s) {
    return table(s, hashedFragments[PASS][2]);
  }
  static const FragmentErrorType* getUpperFragScorePart2(const SuffixScoreTable& s) {
    return table(s, hashedFragments[PASS][3]);
  }

 private:
  static const FragmentErrorType* table(const SuffixScoreTable& s, Fragment f) {
    switch (f) {
      case Fragment::A: return s.fragmentA();
      case Fragment::B: return s.fragmentB();
      case Fragment::C: return s.fragmentC();
      case Fragment::D: return s.fragmentD();
    }
    return nullptr;
  }

  uint32_t m0_ = 0xFFF;
  uint32_t m1_ = 0x3FFF000;
  uint32_t m2_ = 0xFFF;
  uint32_t m3_ = 0xFFF000;
  uint32_t shift_ = 0;
};

// ---------------------------------------------------------------------------
// Storage of the partition hash tables
// ---------------------------------------------------------------------------

// Allocates on 2 MB boundaries and asks the kernel for huge pages: the
// pointer arrays (192 MB) and the entries are read at random by the scan and
// the build, and with 4 kB pages nearly every such read would also miss the
// address translation cache.
template <typename T>
struct HugePageAllocator {
  using value_type = T;
  static constexpr size_t hugePageSize = size_t(1) << 21;

  HugePageAllocator() = default;
  template <typename U>
  HugePageAllocator(const HugePageAllocator<U>&) {}

  T* allocate(size_t n) {
    const size_t bytes = (n * sizeof(T) + hugePageSize - 1) / hugePageSize * hugePageSize;
    void* memory = std::aligned_alloc(hugePageSize, bytes);
    if (memory == nullptr)
      fatal("Error: could not allocate " + std::to_string(bytes) + " bytes for the hash tables", 1);
#ifdef MADV_HUGEPAGE
    madvise(memory, bytes, MADV_HUGEPAGE);
#endif
    return static_cast<T*>(memory);
  }
  void deallocate(T* p, size_t) { std::free(p); }

  template <typename U>
  bool operator==(const HugePageAllocator<U>&) const { return true; }
  template <typename U>
  bool operator!=(const HugePageAllocator<U>&) const { return false; }
};

// The memory of one partition hash table, owned by the driver and reused by
// every pass.
struct HashTableDataStore {
  std::vector<uint32_t, HugePageAllocator<uint32_t>> pointers_;  // bucket bounds
  std::vector<TableEntry<true>, HugePageAllocator<TableEntry<true>>> entries_;

  // Gives the memory back (after the last pass).
  void clear() {
    decltype(pointers_)().swap(pointers_);
    decltype(entries_)().swap(entries_);
  }
};

// ---------------------------------------------------------------------------
// Partition hash table
// ---------------------------------------------------------------------------

constexpr uint32_t keyBitsMask = 0xFE000000;  // oligoInfo bits beyond the bucket index
constexpr int keyBitsShift = 25;

// The lookup state of a partition hash table.
struct PHTHelperData {
  PHTHelperData(HashTableDataStore& store, MatchTable& matchTable)
      : store_(store), matchTable_(matchTable) {}

  HashTableDataStore& store_;
  // Into store_.pointers_: slot 2 while counting, 1 while filling, 0 after;
  // bucket b is addressed as bounds_[b] throughout.
  uint32_t* bounds_ = nullptr;
  int lowerFragSize_ = 0;
  uint32_t lowerFragMask_ = 0;
  const FragmentErrorType* lowerScores_ = nullptr;
  const FragmentErrorType* upperScores_ = nullptr;
  MatchTable& matchTable_;
  std::map<uint32_t, uint32_t> maskMap_;  // N mask of the stored part to its index
  std::vector<uint32_t> maskList_;        // index to N mask
  uint32_t splitMask_ = 0;
  int splitBits_ = 0;
};

template <int PASS, bool isFwd>
struct PHTHelper : PHTHelperData {
  using PHTHelperData::PHTHelperData;

  // The reporting rule: each alignment with at most two mismatches is
  // reported by exactly one table of the three passes (for each query that
  // finds it). lower and upper describe the stored part's two fragments.
  bool wantMatch(FragmentErrorType lower, FragmentErrorType upper, uint32_t mask) const {
    const bool moreThanTwo = (lower > 0xFF && upper != 0) || (upper > 0xFF && lower != 0);
    if (moreThanTwo) return false;
    if constexpr (PASS == 0) {
      // An exact alignment without N's in the stored part is found by the
      // table keyed on part 1 as well; only that one reports it.
      return isFwd || lower != 0 || upper != 0 || mask != 0;
    } else {
      // Alignments with fewer than two mismatched fragments were all found
      // in pass 0, those with mismatches in other fragment pairs are found by
      // the other tables.
      return (lower != 0 || (mask & lowerFragMask_) != 0) &&
             (upper != 0 || (mask & ~lowerFragMask_) != 0);
    }
  }

  // Reports to the match table every wanted alignment of the entries in
  // the window's bucket whose key bits match. key and other are the two
  // words of the hashed window, p its position.
  void lookup(uint32_t key, uint32_t other, MatchPosition p) const {
    const uint32_t bucket = key >> splitBits_;
    const uint32_t split = (key & splitMask_) << keyBitsShift;
    const TableEntry<true>* entry = store_.entries_.data() + bounds_[bucket];
    const TableEntry<true>* const end = store_.entries_.data() + bounds_[bucket + 1];
    while (entry != end && (entry->oligoInfo & keyBitsMask) != split) ++entry;
    for (; entry != end && (entry->oligoInfo & keyBitsMask) == split; ++entry) {
      const uint32_t mask = maskList_[entry->maskIndex];
      const uint32_t diff = (other ^ entry->suffix) & ~mask;
      const FragmentErrorType lower = lowerScores_[diff & lowerFragMask_];
      if (lower == tooManyErrors) continue;
      const FragmentErrorType upper = upperScores_[diff >> (2 * lowerFragSize_)];
      if (upper == tooManyErrors) continue;
      if (wantMatch(lower, upper, mask)) matchTable_.addMatch(*entry, mask, p, lower, upper);
    }
  }
};

// The hashed queries of one pass keyed on part 1 (isFwd, 26 key bits, part 2
// stored) or on part 2 (24 key bits, part 1 stored), in buckets built by
// counting sort. Per pass: setTable, countQuery for every query,
// makePointerArray, insertQuery for the same queries, removeRepeatedEntries,
// then lookups.
template <bool useSplitPrefix, int PASS, bool isFwd>
class PartitionHashTable {
  static_assert(useSplitPrefix, "the engine keeps the bucket index at 25 bits");

 public:
  PartitionHashTable(HashTableDataStore& store, MatchTable& matchTable)
      : store_(store), sps_(store, matchTable) {}

  static uint32_t keyOf(const Oligo& hashed) { return isFwd ? hashed.first : hashed.second; }
  static uint32_t otherOf(const Oligo& hashed) { return isFwd ? hashed.second : hashed.first; }
  // A query goes into this table only when its key holds no N.
  static bool takes(const Oligo& hashedMask) { return keyOf(hashedMask) == 0; }

  void setTable(int keyLength, int lowerFragSize, uint32_t lowerFragMask,
                const FragmentErrorType* lowerScores, const FragmentErrorType* upperScores) {
    const int bits = 2 * keyLength;
    if (bits > maxIndexBits) {
      indexBits_ = maxIndexBits;
      sps_.splitBits_ = bits - maxIndexBits;
      std::cerr << "partition hash table will run in split prefix mode, split is "
                << maxIndexBits << "/" << sps_.splitBits_ << std::endl;
      sps_.splitMask_ = (1u << sps_.splitBits_) - 1;
    } else {
      indexBits_ = bits;
      sps_.splitBits_ = 0;
      sps_.splitMask_ = 0;
    }
    store_.pointers_.assign(numBuckets() + 2, 0);
    sps_.lowerFragSize_ = lowerFragSize;
    sps_.lowerFragMask_ = lowerFragMask;
    sps_.lowerScores_ = lowerScores;
    sps_.upperScores_ = upperScores;
    sps_.bounds_ = store_.pointers_.data() + 2;
    std::cerr << "Setting partition hash table size to " << indexBits_ << " bits" << std::endl;
  }

  uint32_t bucketOf(const Oligo& hashed) const { return keyOf(hashed) >> sps_.splitBits_; }

  // Counts one query (q and m hashed) whose key holds no N.
  void countQuery(const Oligo& q, const Oligo& m) {
    sps_.maskMap_.try_emplace(otherOf(m), 0);
    ++sps_.bounds_[bucketOf(q)];
  }

  void makePointerArray() {
    std::vector<uint32_t, HugePageAllocator<uint32_t>>& pointers = store_.pointers_;
    for (size_t slot = 3; slot < pointers.size(); ++slot) pointers[slot] += pointers[slot - 1];
    const uint32_t total = pointers.back();
    std::cerr << "will place " << total << " entries in table" << std::endl;
    store_.entries_.assign(total, TableEntry<true>{0, 0, 0});
    --sps_.bounds_;
    checkInternal(sps_.maskMap_.size()<65535);
    for (auto& [mask, index] : sps_.maskMap_) {
      index = static_cast<uint32_t>(sps_.maskList_.size());
      sps_.maskList_.push_back(mask);
    }
  }

  // Places one query (q and m hashed, w its read-number word) that was
  // counted before. oligoInfo gets the key's split bits in bits 25-31.
  void insertQuery(const Oligo& q, const Oligo& m, uint32_t w) {
    const uint32_t key = keyOf(q);
    uint32_t& cursor = sps_.bounds_[key >> sps_.splitBits_];
    TableEntry<true>& entry = store_.entries_[cursor];
    entry.suffix = otherOf(q);
    entry.maskIndex = static_cast<uint16_t>(maskIndexOf(otherOf(m)));
    entry.oligoInfo = ((key & sps_.splitMask_) << keyBitsShift) | w;
    ++cursor;
  }

  // Sorts every bucket and drops the entries that repeat an earlier read's
  // (same stored part, N positions, key bits and strand), reporting each
  // dropped read as a duplicate of the kept one.
  void removeRepeatedEntries(MatchTable& matchTable) {
    --sps_.bounds_;
    uint32_t* const bounds = sps_.bounds_;
    TableEntry<true>* const entries = store_.entries_.data();
    const uint32_t numBuckets = this->numBuckets();  // a local: the loop stores through pointers
    const uint32_t oldTotal = bounds[numBuckets];
    uint32_t out = 0;
    uint32_t start = bounds[0];
    for (uint32_t b = 0; b < numBuckets; ++b) {
      const uint32_t end = bounds[b + 1];
      bounds[b] = out;
      if (end - start == 1) {
        entries[out++] = entries[start];
      } else if (end != start) {
        out = keepFirstOfRepeats(entries, start, end, out, matchTable);
      }
      start = end;
    }
    std::cerr << oldTotal << " entries reduced to " << out << " entries" << std::endl;
    bounds[numBuckets] = out;
    store_.entries_.resize(out);
  }

  // Scan support: bring the window's bucket bounds, then its first entries,
  // towards the cache ahead of the lookup.
  void prefetchBounds(const Oligo& hashed) const {
    __builtin_prefetch(sps_.bounds_ + bucketOf(hashed));
  }
  void prefetchEntries(const Oligo& hashed) const {
    const uint32_t bucket = bucketOf(hashed);
    const uint32_t start = sps_.bounds_[bucket];
    if (start != sps_.bounds_[bucket + 1]) __builtin_prefetch(store_.entries_.data() + start);
  }
  void lookup(const Oligo& hashed, MatchPosition p) const {
    sps_.lookup(keyOf(hashed), otherOf(hashed), p);
  }

 private:
  uint32_t numBuckets() const { return 1u << indexBits_; }

  // Masks were numbered in ascending order, so the common mask 0 is index 0.
  uint32_t maskIndexOf(uint32_t mask) const {
    return mask == 0 ? 0 : sps_.maskMap_.find(mask)->second;
  }

  // Sorts the bucket [start, end) of two or more entries and copies the
  // first entry of every run of repeating entries to out onwards (out <=
  // start), reporting each other one as a duplicate of the kept one.
  // Returns the index after the last entry kept.
  static uint32_t keepFirstOfRepeats(TableEntry<true>* entries, uint32_t start, uint32_t end,
                                     uint32_t out, MatchTable& matchTable) {
    std::sort(entries + start, entries + end);
    entries[out++] = entries[start];
    for (uint32_t i = start + 1; i < end; ++i) {
      if (repeats(entries[i], entries[i - 1])) {
        matchTable.setSameAs__(entries[i].oligoInfo & oligoNumMask,
                               entries[out - 1].oligoInfo & oligoNumMask);
      } else {
        entries[out++] = entries[i];
      }
    }
    return out;
  }

  static bool repeats(const TableEntry<true>& a, const TableEntry<true>& b) {
    return a.suffix == b.suffix && a.maskIndex == b.maskIndex &&
           (a.oligoInfo & ~oligoNumMask) == (b.oligoInfo & ~oligoNumMask);
  }

  int indexBits_ = 0;
  HashTableDataStore& store_;
  PHTHelper<PASS, isFwd> sps_;
};

// ---------------------------------------------------------------------------
// One pass: hash table build and genome scan
// ---------------------------------------------------------------------------

template <int PASS>
class OligoHashTable {
 public:
  // oligoLength must be OLIGO_LENGTH; the stores and tables are not owned.
  OligoHashTable(int oligoLength, HashTableDataStore& firstStore,
                 HashTableDataStore& secondStore, const SuffixScoreTable& scoreTable,
                 MatchTable& matchTable)
      : oligoLength_(oligoLength),
        scores_(scoreTable),
        results_(matchTable),
        keyedOnPart1_(firstStore, matchTable),
        keyedOnPart2_(secondStore, matchTable) {
    checkInternal(oligoLength_==OLIGO_LENGTH);
    std::cerr << "made hash table, pointer table sizes = " << firstStore.pointers_.size() << ", "
              << secondStore.pointers_.size() << std::endl;
  }

  // Reads the source twice, counting and then filling the two tables with
  // the queries of every read that still needs searching. Returns false
  // when no read is to be hashed in this pass.
  bool buildTable(OligoSource& source);

  // Whether the read with these query masks is hashed in this pass; a read
  // without query is marked as failing the quality check.
  bool hashThisOligo(uint readNumber, const std::vector<Oligo>& queryMask) {
    if (queryMask.empty()) {
      results_.setQualityFailed__(static_cast<int>(readNumber));
      return false;
    }
    const bool hasNs = queryMask[0].first != 0 || queryMask[0].second != 0;
    return results_.isInterested__(static_cast<int>(readNumber), PASS, hasNs);
  }

  // Looks up every 25-base window inside the reader's valid regions, the
  // file starting at global position currentBlock (a block boundary).
  // Expects every region to lie inside the packed words. Returns the first
  // block boundary after the positions the file used.
  MatchPosition scan(const FileReader& reader, MatchPosition currentBlock);

  // Enters all 16 bases of every word in [first, last) into the window and
  // checks each window; pos is the global position of the next base to
  // enter. Returns the position after the last base entered.
  MatchPosition checkManyOligos(Oligo& window, const uint32_t* first, const uint32_t* last,
                                MatchPosition pos);

 private:
  class QueryBatch;

  // Reads the source through and feeds the queries of every read to be
  // hashed to the batch; returns the number of reads and of hashed reads.
  std::pair<int, int> countReads(OligoSource& source, QueryBatch& counting);
  void fillTables(OligoSource& source);
  void sizeMatchTable();

  void checkWindow(const Oligo& hashed, MatchPosition p) const {
    keyedOnPart1_.lookup(hashed, p);
    keyedOnPart2_.lookup(hashed, p);
  }
  void enterAndCheck(Oligo& window, uint32_t code, MatchPosition p) const {
    enterBase(window, code);
    Oligo hashed;
    hasher_(window, hashed);
    checkWindow(hashed, p - (OLIGO_LENGTH - 2));
  }

  int numOligos_ = -1;
  int oligoLength_;
  const SuffixScoreTable& scores_;
  MatchTable& results_;
  PartitionHashTable<true, PASS, true> keyedOnPart1_;
  PartitionHashTable<true, PASS, false> keyedOnPart2_;
  Hasher<PASS> hasher_;
};

// Collects hashed queries and applies them to both tables a batch at a time,
// so that the random writes into the pointer arrays find their cache lines
// already on the way. Counting and filling are order-independent within a
// bucket (filling is followed by a sort), so batching changes nothing.
template <int PASS>
class OligoHashTable<PASS>::QueryBatch {
 public:
  QueryBatch(OligoHashTable& table, bool filling) : table_(table), filling_(filling) {}
  ~QueryBatch() { flush(); }

  void add(const Oligo& query, const Oligo& mask, uint32_t readWord) {
    Pending& p = pending_[size_];
    table_.hasher_(query, p.query);
    table_.hasher_(mask, p.mask);
    p.readWord = readWord;
    table_.keyedOnPart1_.prefetchBounds(p.query);
    table_.keyedOnPart2_.prefetchBounds(p.query);
    if (++size_ == capacity) flush();
  }

  void flush() {
    for (int i = 0; i < size_; ++i) {
      const Pending& p = pending_[i];
      apply(table_.keyedOnPart1_, p);
      apply(table_.keyedOnPart2_, p);
    }
    size_ = 0;
  }

 private:
  struct Pending {
    Oligo query;
    Oligo mask;
    uint32_t readWord;
  };
  static constexpr int capacity = 64;

  template <typename Table>
  void apply(Table& table, const Pending& p) {
    if (!Table::takes(p.mask)) return;
    if (filling_) {
      table.insertQuery(p.query, p.mask, p.readWord);
    } else {
      table.countQuery(p.query, p.mask);
    }
  }

  OligoHashTable& table_;
  bool filling_;
  Pending pending_[capacity];
  int size_ = 0;
};

template <int PASS>
bool OligoHashTable<PASS>::buildTable(OligoSource& source) {
  const Hasher<PASS>& h = hasher_;
  keyedOnPart1_.setTable(h.getLengthPart1(), h.getLowerFragSizePart2(),
                         h.getLowerFragMaskPart2(), h.getLowerFragScorePart2(scores_),
                         h.getUpperFragScorePart2(scores_));
  keyedOnPart2_.setTable(h.getLengthPart2(), h.getLowerFragSizePart1(),
                         h.getLowerFragMaskPart1(), h.getLowerFragScorePart1(scores_),
                         h.getUpperFragScorePart1(scores_));
  source.rewind();
  std::cerr << "counting oligos" << std::endl;
  int numHashed = 0;
  {
    QueryBatch counting(*this, false);
    std::tie(numOligos_, numHashed) = countReads(source, counting);
  }
  std::cerr << "read " << numOligos_ << " oligos from source" << std::endl;
  std::cerr << "Will hash " << numHashed << " oligos" << std::endl;
  if (numHashed == 0) {
    std::cerr << "No oligos to hash, returning" << std::endl;
    if (results_.size() == 0) results_.resize(numOligos_ + 1);
    return false;
  }
  if constexpr (PASS == 0) sizeMatchTable();
  std::cerr << "converting count values to pointer arrays" << std::endl;
  keyedOnPart1_.makePointerArray();
  keyedOnPart2_.makePointerArray();
  fillTables(source);
  keyedOnPart1_.removeRepeatedEntries(results_);
  keyedOnPart2_.removeRepeatedEntries(results_);
  std::cerr << "successful table build" << std::endl;
  return true;
}

template <int PASS>
std::pair<int, int> OligoHashTable<PASS>::countReads(OligoSource& source, QueryBatch& counting) {
  QueryGenerator generate;
  std::vector<Oligo> queryOligo, queryMask;
  std::vector<uint32_t> queryInfo;
  int numRead = 0;
  int numHashed = 0;
  while (const char* read = source.getNextOligo()) {
    // Read numbers travel in 24 bits next to the strand bit.
    if (static_cast<uint32_t>(++numRead) >= maxNumOligos)
      fatal("Error: the read source holds more than " + std::to_string(maxNumOligos - 1) +
                " oligos, the most that one batch can hold; split it into smaller batches",
            1);
    generate(read, 0, queryOligo, queryMask, queryInfo);
    if (!hashThisOligo(static_cast<uint>(numRead), queryMask)) continue;
    ++numHashed;
    for (size_t k = 0; k < queryOligo.size(); ++k) counting.add(queryOligo[k], queryMask[k], 0);
  }
  return {numRead, numHashed};
}

template <int PASS>
void OligoHashTable<PASS>::sizeMatchTable() {
  if (results_.size() == 0) {
    results_.resize(numOligos_ + 1);
  } else {
    checkInternal(((int)results_.size())==numOligos_+1);
  }
}

template <int PASS>
void OligoHashTable<PASS>::fillTables(OligoSource& source) {
  source.rewind();
  QueryGenerator generate;
  std::vector<Oligo> queryOligo, queryMask;
  std::vector<uint32_t> queryInfo;
  QueryBatch filling(*this, true);
  for (int j = 1; j <= numOligos_; ++j) {
    const char* read = source.getNextOligo();
    if (read == nullptr)
      fatal("Error: expecting " + std::to_string(numOligos_) + " oligos, only found " +
                std::to_string(j - 1),
            1);
    generate(read, static_cast<uint>(j), queryOligo, queryMask, queryInfo);
    if (!hashThisOligo(static_cast<uint>(j), queryMask)) continue;
    for (size_t k = 0; k < queryOligo.size(); ++k)
      filling.add(queryOligo[k], queryMask[k], queryInfo[k]);
  }
}

template <int PASS>
MatchPosition OligoHashTable<PASS>::scan(const FileReader& reader, MatchPosition currentBlock) {
  checkInternal((currentBlock&0xF)==0);
  const uint32_t* const words = reader.pWord_;
  const auto baseAt = [words](uint32_t x) { return (words[x >> 4] >> (30 - 2 * (x & 15))) & 3; };
  Oligo window;
  MatchPosition p = currentBlock;  // global position of the next base to enter
  for (const ValidRegion* region = reader.pValid_; region != reader.pLastValid_; ++region) {
    const uint32_t first = region->first;
    const uint32_t last = region->last;
    if (last - first + 1 < static_cast<uint32_t>(OLIGO_LENGTH)) continue;
    for (uint32_t x = first; x < first + OLIGO_LENGTH - 1; ++x) enterBase(window, baseAt(x));
    p = currentBlock + first + OLIGO_LENGTH - 1;
    const MatchPosition end = currentBlock + last;  // global position of the last base
    // Single bases up to a word boundary; the block start is one, so global
    // and file positions share their word boundaries.
    for (; (p & 15) != 0 && p <= end; ++p) enterAndCheck(window, baseAt(p - currentBlock), p);
    if (p > end) continue;
    const uint32_t* const tailWord = words + (last + 1) / 16;
    p = checkManyOligos(window, words + (p - currentBlock) / 16, tailWord, p);
    const int tailLength = static_cast<int>((last + 1) % 16);
    for (int i = 0; i < tailLength; ++i, ++p) enterAndCheck(window, (*tailWord >> (30 - 2 * i)) & 3, p);
  }
  return (p & 0xFF000000) + 0x1000000;
}

// Software pipeline over words: the 16 windows of word k are hashed and
// their bucket bounds prefetched, the first entries of word k - 1's buckets
// prefetched, and the windows of word k - 2 checked, in position order.
template <int PASS>
MatchPosition OligoHashTable<PASS>::checkManyOligos(Oligo& window, const uint32_t* first,
                                                    const uint32_t* last, MatchPosition pos) {
  constexpr int basesPerWord = 16;
  Oligo stages[3][basesPerWord];
  const long numWords = last - first;
  for (long k = 0; k < numWords + 2; ++k) {
    if (k < numWords) {
      Oligo* const hashed = stages[k % 3];
      uint32_t word = first[k];
      for (int i = 0; i < basesPerWord; ++i, word <<= 2) {
        enterBase(window, word >> 30);
        hasher_(window, hashed[i]);
        keyedOnPart1_.prefetchBounds(hashed[i]);
        keyedOnPart2_.prefetchBounds(hashed[i]);
      }
    }
    if (k >= 1 && k <= numWords) {
      const Oligo* const hashed = stages[(k - 1) % 3];
      for (int i = 0; i < basesPerWord; ++i) {
        keyedOnPart1_.prefetchEntries(hashed[i]);
        keyedOnPart2_.prefetchEntries(hashed[i]);
      }
    }
    if (k >= 2) {
      const Oligo* const hashed = stages[(k - 2) % 3];
      for (int i = 0; i < basesPerWord; ++i, ++pos) checkWindow(hashed[i], pos - (OLIGO_LENGTH - 2));
    }
  }
  return pos;
}
