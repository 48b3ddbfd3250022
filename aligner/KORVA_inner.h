// korva's search engine: reads become queries, queries go into the two
// partition hash tables of a pass, and the genome slides past the tables.
// Every alignment with at most two mismatches is handed to the match table
// (KORVA_outer.h), which keeps the results.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <unordered_map>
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
// Settings of the tables and the scan, chosen by measurement (bench/RESULTS.md)
// ---------------------------------------------------------------------------

constexpr int entriesPerBucketBits = 1;  // 2 entries per bucket: see bucketIndexBits
constexpr int maxBucketIndexBits = 22;   // at most 16 MB of bucket bounds per table
constexpr uint32_t entryLookAhead = 8;   // entries of a bucket counted without a branch
constexpr long scanStageDistance = 2;    // words between two stages of the scan's pipeline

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
// least significant byte of part 1 and byte 7 the most significant of part
// 2. reverseChar reverses the four 2-bit codes of a byte and complements
// them, so this is the 32 codes of in in reverse order, complemented: a byte
// swap, two swaps within each byte and a negation instead of eight look-ups.
inline Oligo reverseBytes(const Oligo& in) {
  uint64_t x = __builtin_bswap64((static_cast<uint64_t>(in.second) << 32) | in.first);
  x = ((x >> 4) & 0x0F0F0F0F0F0F0F0Fu) | ((x & 0x0F0F0F0F0F0F0F0Fu) << 4);
  x = ((x >> 2) & 0x3333333333333333u) | ((x & 0x3333333333333333u) << 2);
  x = ~x;
  Oligo out;
  out.first = static_cast<uint32_t>(x);
  out.second = static_cast<uint32_t>(x >> 32);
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

  // The forward query of a read as 25 positions, b0 in bits 49-48 (so that
  // toOligo gives its placement): bases with N's as A, and nBits with 3 at
  // every N.
  struct ForwardQuery {
    uint64_t bases = 0;
    uint64_t nBits = 0;
    int numNs = -1;       // N characters among the first 25; -1 for a short or stray-character read
    bool exists = false;  // whether the read gives a query at all
  };

  // read: NUL-terminated text; only its first 25 characters are looked at,
  // and never past its terminator. The read gives no query when it is
  // shorter than 25 characters, holds a character that is neither a base
  // nor an N character, more than four N's, or more than two N's between
  // its first and last called base. Leading N's move to the end, so every
  // query begins with a called base.
  static ForwardQuery forwardQuery(const char* read) {
    ForwardQuery q;
    q.numNs = code<true>(read, q.bases, q.nBits);
    if (q.numNs < 0 || q.numNs > 4) return q;
    if (q.numNs > 0) {
      // Runs of set bit pairs at either end of the 25 positions.
      const int leading = __builtin_clzll(~(q.nBits << (64 - 2 * OLIGO_LENGTH))) / 2;
      const int trailing = __builtin_ctzll(~q.nBits) / 2;
      if (q.numNs - leading - trailing > 2) return q;
      q.bases = rotateLeft(q.bases, leading);
      q.nBits = rotateLeft(q.nBits, leading);
    }
    q.exists = true;
    return q;
  }

  // Fills the lists with the read's two queries, or leaves them empty when
  // it gives none (see forwardQuery). Returns the number of N characters
  // seen (-1 for a short or stray-character read).
  int operator()(const char* read, uint readNumber, std::vector<Oligo>& queryOligo,
                 std::vector<Oligo>& queryMask, std::vector<uint32_t>& queryInfo) const {
    queryOligo.clear();
    queryMask.clear();
    queryInfo.clear();
    const ForwardQuery q = forwardQuery(read);
    if (!q.exists) return q.numNs;
    const Oligo forward = toOligo(q.bases), forwardMask = toOligo(q.nBits);
    queryOligo.push_back(forward);
    queryMask.push_back(forwardMask);
    queryInfo.push_back(readNumber);
    // With an odd number of bases a query never equals its own reverse
    // complement (the middle base would have to be its own complement), so
    // both queries are always kept.
    queryOligo.push_back(reverseQuery(forward));
    queryMask.push_back(reverseMask(forwardMask));
    queryInfo.push_back(readNumber | reverseStrandBit);
    return q.numNs;
  }

  // The reverse complement of a query, and the mask of it made from the
  // query's N mask.
  Oligo reverseQuery(const Oligo& forward) const { return reverseComplement(forward); }
  Oligo reverseMask(const Oligo& forwardMask) const {
    Oligo mask = reverseComplement(forwardMask);
    mask.first ^= part1Bits;  // reverseChar complemented the mask too
    mask.second ^= part2Bits;
    return mask;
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

// The bytes of the mapping that holds address which the kernel backs with
// huge pages (AnonHugePages in /proc/self/smaps); 0 when it cannot tell.
inline size_t hugePageBytesAt(const void* address) {
  std::ifstream smaps("/proc/self/smaps");
  const auto where = reinterpret_cast<uintptr_t>(address);
  bool inMapping = false;
  for (std::string line; std::getline(smaps, line);) {
    unsigned long low, high;
    // A mapping's header line begins with its address range in lower-case
    // hexadecimal; its fields begin with a capitalised name.
    const bool isHeader = !line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
                          !std::isupper(static_cast<unsigned char>(line[0])) &&
                          std::sscanf(line.c_str(), "%lx-%lx", &low, &high) == 2;
    if (isHeader) {
      inMapping = low <= where && where < high;
      continue;
    }
    unsigned long kilobytes;
    if (inMapping && std::sscanf(line.c_str(), "AnonHugePages: %lu kB", &kilobytes) == 1)
      return kilobytes * 1024;
  }
  return 0;
}

// An array in an anonymous mapping of its own, on 2 MB boundaries, for which
// the kernel is asked for huge pages: the pointer arrays, presence bits and
// entries are read and written at random by the build and the scan, and
// with 4 kB pages nearly every such access would also miss the address
// translation cache. The mapping is kept while it is large enough, so that
// each pass reuses the pages the previous one touched.
template <typename T>
class MappedArray {
 public:
  static constexpr size_t hugePageSize = size_t(1) << 21;

  MappedArray() = default;
  ~MappedArray() { unmap(); }
  MappedArray(const MappedArray&) = delete;
  MappedArray& operator=(const MappedArray&) = delete;

  // n elements of undefined value: the caller writes each before reading it.
  void resizeUninitialised(size_t n) {
    if (n * sizeof(T) > mappedBytes_) map(n * sizeof(T));
    size_ = n;
  }
  // n elements, all zero.
  void assignZero(size_t n) {
    const bool isNewMapping = n * sizeof(T) > mappedBytes_;
    resizeUninitialised(n);
    if (!isNewMapping) std::memset(data_, 0, n * sizeof(T));  // a new mapping reads as zero
  }
  // Keeps the first n elements (n <= size()) and gives the whole pages
  // after them back to the system.
  void shrink(size_t n) {
    constexpr size_t pageSize = 4096;
    const size_t kept = (n * sizeof(T) + pageSize - 1) / pageSize * pageSize;
    if (kept < mappedBytes_)
      madvise(reinterpret_cast<char*>(data_) + kept, mappedBytes_ - kept, MADV_DONTNEED);
    size_ = n;
  }
  void clear() { unmap(); }

  size_t size() const { return size_; }
  size_t mappedBytes() const { return mappedBytes_; }
  size_t hugePageBytes() const { return data_ == nullptr ? 0 : hugePageBytesAt(data_); }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }

 private:
  void map(size_t bytes) {
    unmap();
    const size_t mapped = (bytes + hugePageSize - 1) / hugePageSize * hugePageSize;
    // One huge page more than needed, so that a 2 MB boundary lies inside.
    const size_t reserved = mapped + hugePageSize;
    void* const memory =
        mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
      fatal("Error: could not allocate " + std::to_string(mapped) + " bytes for the hash tables",
            1);
    char* const start = static_cast<char*>(memory);
    char* const aligned = reinterpret_cast<char*>(
        (reinterpret_cast<uintptr_t>(start) + hugePageSize - 1) / hugePageSize * hugePageSize);
    if (aligned != start) munmap(start, static_cast<size_t>(aligned - start));
    const size_t after = static_cast<size_t>(start + reserved - (aligned + mapped));
    if (after != 0) munmap(aligned + mapped, after);
#ifdef MADV_HUGEPAGE
    madvise(aligned, mapped, MADV_HUGEPAGE);
#endif
    data_ = reinterpret_cast<T*>(aligned);
    mappedBytes_ = mapped;
  }
  void unmap() {
    if (data_ != nullptr) munmap(data_, mappedBytes_);
    data_ = nullptr;
    mappedBytes_ = 0;
    size_ = 0;
  }

  T* data_ = nullptr;
  size_t size_ = 0;
  size_t mappedBytes_ = 0;
};

// The memory of one partition hash table, owned by the driver and reused by
// every pass.
struct HashTableDataStore {
  MappedArray<uint32_t> pointers_;  // bucket bounds
  MappedArray<uint64_t> entries_;  // packed entries, laid out as EntryLayout says
  MappedArray<uint64_t> presence_;  // one bit per key: whether an entry has it

  size_t mappedBytes() const {
    return pointers_.mappedBytes() + entries_.mappedBytes() + presence_.mappedBytes();
  }
  size_t hugePageBytes() const {
    return pointers_.hugePageBytes() + entries_.hugePageBytes() + presence_.hugePageBytes();
  }
  // Gives the memory back (after the last pass).
  void clear() {
    pointers_.clear();
    entries_.clear();
    presence_.clear();
  }
};

// ---------------------------------------------------------------------------
// The reads of a batch, coded once
// ---------------------------------------------------------------------------

// Pass 0 reads the source once and keeps the forward query of every read;
// the later passes and the sweeps of each build take the queries from here,
// and only the output reads the text again.
//
// A read's record, 64 bits: bits 0-49 the 25 positions of its forward query
// (b0 in bits 49-48: bits 26-49 hold part 2, bits 0-25 part 1), bits 50-63
// its state: the index of its N mask in the list of masks (0 for no N), or
// noQuery, or duplicate.
class CodedReads {
 public:
  static constexpr uint32_t noQuery = 0x3FFF;    // the read gives no query: QC
  static constexpr uint32_t duplicate = 0x3FFE;  // repeats an earlier read: RB, never hashed again

  // Rewinds source and codes all its reads, numbered from 1. Ends the
  // process with status 1 when the source holds maxNumOligos reads or more:
  // read numbers travel in 24 bits next to the strand bit.
  void code(OligoSource& source) {
    records_.clear();
    masks_.assign(1, 0);
    maskIndex_.clear();
    source.rewind();
    while (const char* read = source.getNextOligo()) {
      if (records_.size() + 1 >= maxNumOligos)
        fatal("Error: the read source holds more than " + std::to_string(maxNumOligos - 1) +
                  " oligos, the most that one batch can hold; split it into smaller batches",
              1);
      records_.push_back(codeRead(read));
    }
    isCoded_ = true;
  }

  bool isCoded() const { return isCoded_; }
  uint32_t size() const { return static_cast<uint32_t>(records_.size()); }
  uint32_t stateOf(uint32_t readNumber) const {
    return static_cast<uint32_t>(records_[readNumber - 1] >> stateShift);
  }
  // The forward query of a read with a query, and its N mask.
  Oligo queryOf(uint32_t readNumber) const { return toOligo(records_[readNumber - 1] & queryBits); }
  Oligo maskOf(uint32_t readNumber) const { return toOligo(masks_[stateOf(readNumber)]); }

  // Always inlined, as the prefetching functions of the tables are.
  [[gnu::always_inline]] void prefetchRecord(uint32_t readNumber) const {
    __builtin_prefetch(&records_[readNumber - 1]);
  }
  void markDuplicate(uint32_t readNumber) {
    uint64_t& record = records_[readNumber - 1];
    record = (record & queryBits) | uint64_t(duplicate) << stateShift;
  }
  void clear() {
    std::vector<uint64_t>().swap(records_);
    masks_.assign(1, 0);
    maskIndex_.clear();
    isCoded_ = false;
  }

 private:
  static constexpr int stateShift = 2 * OLIGO_LENGTH;

  uint64_t codeRead(const char* read) {
    const QueryGenerator::ForwardQuery q = QueryGenerator::forwardQuery(read);
    if (!q.exists) return uint64_t(noQuery) << stateShift;
    return q.bases | uint64_t(maskIndexOf(q.nBits)) << stateShift;
  }

  // Reads with N's are rare, and a query holds at most four of them among
  // 25 positions: at most 15276 distinct masks, below the two codes.
  uint32_t maskIndexOf(uint64_t nBits) {
    if (nBits == 0) return 0;
    const auto [found, isNew] = maskIndex_.try_emplace(nBits, static_cast<uint32_t>(masks_.size()));
    if (isNew) masks_.push_back(nBits);
    checkInternal(masks_.size()<=duplicate);
    return found->second;
  }

  std::vector<uint64_t> records_;  // read i at index i - 1
  std::vector<uint64_t> masks_{0};  // the distinct N masks, in order of first appearance
  std::unordered_map<uint64_t, uint32_t> maskIndex_;  // mask to its index in masks_
  bool isCoded_ = false;
};

// ---------------------------------------------------------------------------
// Partition hash table
// ---------------------------------------------------------------------------

// A packed table entry, one 64-bit word, from the least significant bit:
//   bits 0-23            read number
//   bit 24               strand (1: the reverse complement query)
//   next storedBits      the stored part of the hashed query
//   next 8 bits          the index of the stored part's N mask in the table's list
//   the bits above       the key bits below the bucket index (splitBits_)
// Compared as numbers, entries sort by key bits, mask index, stored part,
// strand and read number: the order of TableEntry<true>, into which unpack
// turns them for the match table. The table keyed on part 1 stores 24 bits
// and the other one 26, which leaves up to 7 and 5 bits for the key bits
// below the bucket index, and at least 2^19 buckets.
//
// 8 bits are enough for the mask index: a query holds at most four N's, at
// most two of them between called bases, and the leading ones moved to its
// end, so its N's are at most two single positions and one run at an end.
// The stored parts of such masks, in the tables that take them, number 179
// to 240 in each pass and table (a test enumerates them).
template <bool isFwd>
struct EntryLayout {
  static constexpr int keyBits = 2 * (isFwd ? lengthPart1 : lengthPart2);
  static constexpr int storedBits = 2 * (isFwd ? lengthPart2 : lengthPart1);
  static constexpr int maskIndexBits = 8;
  static constexpr int storedShift = 25;
  static constexpr int maskIndexShift = storedShift + storedBits;
  static constexpr int splitShift = maskIndexShift + maskIndexBits;
  static constexpr int minIndexBits = keyBits - (64 - splitShift);
  static_assert(minIndexBits <= maxBucketIndexBits && maxBucketIndexBits <= maxIndexBits,
                "the fewest buckets the entry allows stay within the limits");

  static uint64_t pack(uint32_t split, uint32_t maskIndex, uint32_t stored, uint32_t readWord) {
    return uint64_t(split) << splitShift | uint64_t(maskIndex) << maskIndexShift |
           uint64_t(stored) << storedShift | readWord;
  }
  static uint32_t splitOf(uint64_t e) { return static_cast<uint32_t>(e >> splitShift); }
  static uint32_t maskIndexOf(uint64_t e) {
    return static_cast<uint32_t>(e >> maskIndexShift) & ((1u << maskIndexBits) - 1);
  }
  static uint32_t storedOf(uint64_t e) {
    return static_cast<uint32_t>(e >> storedShift) & ((1u << storedBits) - 1);
  }
  static uint32_t readWordOf(uint64_t e) {
    return static_cast<uint32_t>(e) & (reverseStrandBit | oligoNumMask);
  }
  // Everything but the read number: equal for the entries of repeating reads.
  static uint64_t queryPartOf(uint64_t e) { return e >> 24; }
  // The entry as the match table takes it: oligoInfo holds the key bits
  // below the bucket index in bits 25-31.
  static TableEntry<true> unpack(uint64_t e) {
    return TableEntry<true>{storedOf(e), static_cast<uint16_t>(maskIndexOf(e)),
                            splitOf(e) << 25 | readWordOf(e)};
  }
};

// The N positions of a stored part's mask, one bit per position. The order
// of the masks is kept, so these index a flat table of them in ascending
// order.
inline uint32_t nPositionsOf(uint32_t mask) {
  uint32_t positions = 0;
  for (int i = 0; mask != 0; ++i, mask >>= 2) positions |= (mask & 1) << i;
  return positions;
}

// A wanted alignment of a table entry with a genome window: what the match
// table's addMatch takes.
struct FoundMatch {
  TableEntry<true> entry;
  Word mask;
  MatchPosition position;
  FragmentErrorType lower;
  FragmentErrorType upper;
};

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
  // By the N positions of a stored part's mask (nPositionsOf): non-zero
  // once counted, then the mask's index in maskList_.
  std::vector<uint16_t> maskIndexOf_;
  // Index to N mask, ascending; as long as the mask index field allows, so
  // that any entry's index may be looked up.
  std::vector<uint32_t> maskList_;
  uint32_t splitMask_ = 0;  // the key bits below the bucket index
  int splitBits_ = 0;
};

template <int PASS, bool isFwd>
struct PHTHelper : PHTHelperData {
  using PHTHelperData::PHTHelperData;
  using Layout = EntryLayout<isFwd>;

  // The reporting rule: each alignment with at most two mismatches is
  // reported by exactly one table of the three passes (for each query that
  // finds it). lower and upper describe the stored part's two fragments.
  bool wantMatch(FragmentErrorType lower, FragmentErrorType upper, uint32_t mask) const {
    // Bitwise operators: the scan evaluates this for every candidate, and
    // branches on its parts would be mispredicted often.
    const bool atMostTwo = ((lower <= 0xFF) | (upper == 0)) & ((upper <= 0xFF) | (lower == 0));
    if constexpr (PASS == 0) {
      // An exact alignment without N's in the stored part is found by the
      // table keyed on part 1 as well; only that one reports it.
      return atMostTwo & (isFwd | (lower != 0) | (upper != 0) | (mask != 0));
    } else {
      // Alignments with fewer than two mismatched fragments were all found
      // in pass 0, those with mismatches in other fragment pairs are found by
      // the other tables.
      return atMostTwo & ((lower != 0) | ((mask & lowerFragMask_) != 0)) &
             ((upper != 0) | ((mask & ~lowerFragMask_) != 0));
    }
  }

  bool isPresent(uint32_t key) const { return (store_.presence_[key >> 6] >> (key & 63)) & 1; }

  // Reports to the match table every wanted alignment of the entries whose
  // key is the window's. key and other are the two words of the hashed
  // window, p its position.
  void lookup(uint32_t key, uint32_t other, MatchPosition p) const {
    if (!isPresent(key)) return;
    findMatches(key, other, p, [this](const FoundMatch& m) {
      matchTable_.addMatch(m.entry, m.mask, m.position, m.lower, m.upper);
    });
  }

  // Calls found(match) for every wanted alignment of the entries with the
  // window's key, which must be present, in the entries' order. The
  // entries of a bucket are sorted by key bits: the key's run begins after
  // the entries below it, counted without a branch among the few entries of
  // a usual bucket.
  template <typename Found>
  void findMatches(uint32_t key, uint32_t other, MatchPosition p, Found found) const {
    const uint32_t bucket = key >> splitBits_;
    const uint32_t split = key & splitMask_;
    const uint64_t* const entries = store_.entries_.data() + bounds_[bucket];
    const uint32_t size = bounds_[bucket + 1] - bounds_[bucket];
    uint32_t below = 0, upTo = 0;
    if (size <= entryLookAhead) {
      countAround<entryLookAhead>(entries, size, split, below, upTo);
    } else if (size <= 2 * entryLookAhead) {
      countAround<2 * entryLookAhead>(entries, size, split, below, upTo);
    } else {
      while (Layout::splitOf(entries[below]) < split) ++below;
      upTo = below + 1;
      while (upTo < size && Layout::splitOf(entries[upTo]) == split) ++upTo;
    }
    // The key is present, so its run holds one entry at least, and mostly
    // just that one.
    score(entries[below], other, p, found);
    for (uint32_t i = below + 1; i < upTo; ++i) score(entries[i], other, p, found);
  }

 private:
  // Counts, among the size (at most n) entries of a bucket, those whose key
  // bits are below split (below) and at most split (upTo), without a
  // branch. Slots past the bucket read its last entry again, whose line the
  // scan prefetched, and count for nothing.
  template <uint32_t n>
  static void countAround(const uint64_t* entries, uint32_t size, uint32_t split, uint32_t& below,
                          uint32_t& upTo) {
    for (uint32_t j = 0; j < n; ++j) {
      const uint32_t entrySplit = Layout::splitOf(entries[std::min(j, size - 1)]);
      below += (j < size) & (entrySplit < split);
      upTo += (j < size) & (entrySplit <= split);
    }
  }

  // Compares the stored part of entry with other and hands the alignment
  // to found if it is wanted.
  template <typename Found>
  void score(uint64_t entry, uint32_t other, MatchPosition p, Found found) const {
    const uint32_t mask = maskList_[Layout::maskIndexOf(entry)];
    const uint32_t diff = (other ^ Layout::storedOf(entry)) & ~mask;
    const FragmentErrorType lower = lowerScores_[diff & lowerFragMask_];
    const FragmentErrorType upper = upperScores_[diff >> (2 * lowerFragSize_)];
    // Most candidates differ in three or more bases: no branch until the
    // alignment is known to be wanted.
    const bool wanted =
        (lower != tooManyErrors) & (upper != tooManyErrors) & wantMatch(lower, upper, mask);
    if (wanted) found(FoundMatch{Layout::unpack(entry), mask, p, lower, upper});
  }
};

// The hashed queries of one pass keyed on part 1 (isFwd, 26 key bits, part 2
// stored) or on part 2 (24 key bits, part 1 stored), in buckets built by
// counting sort, with one presence bit per key in front of them. Per pass:
// setTable, countQuery for every query (and leaveOutQuery for those that
// turn out not to be needed), makePointerArray, insertQuery for the queries
// counted, removeRepeatedEntries, then lookups.
template <bool useSplitPrefix, int PASS, bool isFwd>
class PartitionHashTable {
  static_assert(useSplitPrefix, "the engine keeps the bucket index below the key width");

 public:
  using Layout = EntryLayout<isFwd>;

  PartitionHashTable(HashTableDataStore& store, MatchTable& matchTable)
      : store_(store), sps_(store, matchTable) {}

  static uint32_t keyOf(const Oligo& hashed) { return isFwd ? hashed.first : hashed.second; }
  static uint32_t otherOf(const Oligo& hashed) { return isFwd ? hashed.second : hashed.first; }
  // A query goes into this table only when its key holds no N.
  static bool takes(const Oligo& hashedMask) { return keyOf(hashedMask) == 0; }
  static TableEntry<true> unpack(uint64_t entry) { return Layout::unpack(entry); }
  const HashTableDataStore& store() const { return store_; }

  // Sizes the buckets for at most maxEntries entries (two per read of the
  // batch), as described at bucketIndexBits.
  void setTable(int keyLength, int lowerFragSize, uint32_t lowerFragMask,
                const FragmentErrorType* lowerScores, const FragmentErrorType* upperScores,
                uint64_t maxEntries) {
    checkInternal(2*keyLength==Layout::keyBits);
    indexBits_ = bucketIndexBits(maxEntries);
    sps_.splitBits_ = Layout::keyBits - indexBits_;
    sps_.splitMask_ = (1u << sps_.splitBits_) - 1;
    std::cerr << "partition hash table will run in split prefix mode, split is " << indexBits_
              << "/" << sps_.splitBits_ << std::endl;
    store_.pointers_.assignZero(numBuckets() + 2);
    store_.presence_.assignZero(numKeys / 64);
    sps_.lowerFragSize_ = lowerFragSize;
    sps_.lowerFragMask_ = lowerFragMask;
    sps_.lowerScores_ = lowerScores;
    sps_.upperScores_ = upperScores;
    sps_.bounds_ = store_.pointers_.data() + 2;
    sps_.maskIndexOf_.assign(size_t(1) << (Layout::storedBits / 2), 0);
    sps_.maskList_.clear();
    numCounted_ = 0;
    std::cerr << "Setting partition hash table size to " << indexBits_ << " bits" << std::endl;
  }

  // About 2^entriesPerBucketBits entries per bucket when every read is
  // hashed, so that the pointer array of a small batch stays in the caches;
  // no fewer buckets than the entry's key bits allow, and no more than
  // 2^maxBucketIndexBits (16 MB of bounds) for a large batch.
  static int bucketIndexBits(uint64_t maxEntries) {
    int bits = 0;
    while (bits < 63 && (uint64_t(1) << bits) < maxEntries) ++bits;
    return std::clamp(bits - entriesPerBucketBits, Layout::minIndexBits, maxBucketIndexBits);
  }

  uint32_t bucketOf(const Oligo& hashed) const { return keyOf(hashed) >> sps_.splitBits_; }

  // Counts one query (q and m hashed) whose key holds no N.
  void countQuery(const Oligo& q, const Oligo& m) {
    sps_.maskIndexOf_[nPositionsOf(otherOf(m))] = 1;
    ++sps_.bounds_[bucketOf(q)];
    ++numCounted_;
  }
  // Takes back the count of a query that will not be inserted (its read
  // repeats an earlier one). It still counts in the messages, as the table's
  // share of the batch.
  void leaveOutQuery(const Oligo& q) { --sps_.bounds_[bucketOf(q)]; }

  void reportPlacement() const {
    std::cerr << "will place " << numCounted_ << " entries in table" << std::endl;
  }
  // Turns the counts into bucket bounds, sizes the entries and numbers the
  // masks counted in ascending order.
  void makeBounds() {
    MappedArray<uint32_t>& pointers = store_.pointers_;
    for (size_t slot = 3; slot < pointers.size(); ++slot) pointers[slot] += pointers[slot - 1];
    store_.entries_.resizeUninitialised(pointers[pointers.size() - 1]);
    --sps_.bounds_;
    uint32_t numMasks = 0;
    sps_.maskList_.assign(size_t(1) << Layout::maskIndexBits, 0);
    for (uint32_t positions = 0; positions < sps_.maskIndexOf_.size(); ++positions) {
      if (sps_.maskIndexOf_[positions] == 0) continue;
      checkInternal(numMasks<(1u<<Layout::maskIndexBits));
      sps_.maskIndexOf_[positions] = static_cast<uint16_t>(numMasks);
      sps_.maskList_[numMasks++] = expandedMask(positions);
    }
  }
  void makePointerArray() {
    reportPlacement();
    makeBounds();
  }

  // Places one query (q and m hashed, w its read-number word) that was
  // counted before.
  void insertQuery(const Oligo& q, const Oligo& m, uint32_t w) {
    placeQuery(reserveSlot(q), q, m, w);
  }
  // insertQuery in two steps, so that the slot's cache line can come while
  // other queries are placed: the next slot of q's bucket, and the entry
  // written into it.
  uint32_t reserveSlot(const Oligo& q) {
    const uint32_t slot = sps_.bounds_[bucketOf(q)]++;
    __builtin_prefetch(store_.entries_.data() + slot, 1);
    return slot;
  }
  void placeQuery(uint32_t slot, const Oligo& q, const Oligo& m, uint32_t w) {
    const uint32_t maskIndex = sps_.maskIndexOf_[nPositionsOf(otherOf(m))];
    store_.entries_[slot] = Layout::pack(keyOf(q) & sps_.splitMask_, maskIndex, otherOf(q), w);
  }

  // Sorts every bucket and drops the entries that repeat an earlier read's
  // (same stored part, N positions, key bits and strand), appending
  // (dropped read << 32 | kept read) to duplicates for each, and sets the
  // presence bit of every key that an entry kept has. The entries' pages
  // beyond the kept ones go back to the system.
  void removeRepeatedEntries(std::vector<uint64_t>& duplicates) {
    --sps_.bounds_;
    uint32_t* const bounds = sps_.bounds_;
    uint64_t* const entries = store_.entries_.data();
    const uint32_t numBuckets = this->numBuckets();  // a local: the loop stores through pointers
    uint32_t out = 0;
    uint32_t start = bounds[0];
    for (uint32_t b = 0; b < numBuckets; ++b) {
      const uint32_t end = bounds[b + 1];
      bounds[b] = out;
      if (end - start > 1) std::sort(entries + start, entries + end);
      for (uint32_t i = start; i < end; ++i) {
        const uint64_t kept = out != bounds[b] ? entries[out - 1] : 0;
        const bool repeats =
            out != bounds[b] && Layout::queryPartOf(entries[i]) == Layout::queryPartOf(kept);
        if (repeats) {
          duplicates.push_back((entries[i] & oligoNumMask) << 32 | (kept & oligoNumMask));
        } else {
          markPresent(b << sps_.splitBits_ | Layout::splitOf(entries[i]));
          entries[out++] = entries[i];
        }
      }
      start = end;
    }
    std::cerr << numCounted_ << " entries reduced to " << out << " entries" << std::endl;
    bounds[numBuckets] = out;
    store_.entries_.shrink(out);
  }

  // The functions that only prefetch are always inlined: the compiler sees
  // no effect in them that it must keep, and may drop a call to one.

  // Build support: bring the bucket's count (while counting) or cursor
  // (while filling) towards the cache.
  [[gnu::always_inline]] void prefetchCounter(const Oligo& q) const {
    __builtin_prefetch(sps_.bounds_ + bucketOf(q));
  }

  // Scan support, in the order the scan calls it for a window: bring its
  // presence bit towards the cache, test it, and for a key that is present
  // bring the bucket bounds, then the bucket's first entries, and look it up.
  [[gnu::always_inline]] void prefetchPresence(const Oligo& hashed) const {
    __builtin_prefetch(store_.presence_.data() + (keyOf(hashed) >> 6));
  }
  bool isPresent(const Oligo& hashed) const { return sps_.isPresent(keyOf(hashed)); }
  [[gnu::always_inline]] void prefetchBounds(const Oligo& hashed) const {
    __builtin_prefetch(sps_.bounds_ + bucketOf(hashed));
  }
  // The bucket's entries up to the first 2 * entryLookAhead, which lie in
  // one to three cache lines.
  [[gnu::always_inline]] void prefetchEntries(const Oligo& hashed) const {
    const uint32_t* const bounds = sps_.bounds_ + bucketOf(hashed);
    const uint64_t* const first = store_.entries_.data() + bounds[0];
    const uint32_t size = bounds[1] - bounds[0];
    __builtin_prefetch(first);
    __builtin_prefetch(first + std::min(size, entryLookAhead) - 1);
    __builtin_prefetch(first + std::min(size, 2 * entryLookAhead) - 1);
  }
  template <typename Found>
  void findMatches(const Oligo& hashed, MatchPosition p, Found found) const {
    sps_.findMatches(keyOf(hashed), otherOf(hashed), p, found);
  }
  void lookup(const Oligo& hashed, MatchPosition p) const {
    sps_.lookup(keyOf(hashed), otherOf(hashed), p);
  }

 private:
  static constexpr uint32_t numKeys = uint32_t(1) << Layout::keyBits;
  uint32_t numBuckets() const { return uint32_t(1) << indexBits_; }

  // The mask of a stored part with N's at the given positions (one bit each).
  static uint32_t expandedMask(uint32_t positions) {
    uint32_t mask = 0;
    for (int i = 0; positions != 0; ++i, positions >>= 1) mask |= (positions & 1) * (3u << (2 * i));
    return mask;
  }

  // Called in ascending key order, so the presence bits are written one
  // word after the other.
  void markPresent(uint32_t key) { store_.presence_[key >> 6] |= uint64_t(1) << (key & 63); }

  int indexBits_ = 0;
  HashTableDataStore& store_;
  PHTHelper<PASS, isFwd> sps_;
  uint64_t numCounted_ = 0;  // queries counted, left-out ones included
};

// ---------------------------------------------------------------------------
// One pass: hash table build and genome scan
// ---------------------------------------------------------------------------

// A query of a read with its N mask, both hashed, and its read-number word.
struct HashedQuery {
  Oligo query;
  Oligo mask;
  uint32_t readWord;
};

// Collects hashed queries and hands them to apply a batch at a time: each
// query's random accesses are prefetched when it joins the batch and made
// when the batch is full, so that their cache lines are on the way
// meanwhile. Counting and filling are order-independent within a bucket
// (filling is followed by a sort), so batching changes nothing.
template <typename Prefetch, typename Apply>
class QueryBatch {
 public:
  static constexpr int capacity = 64;

  // apply(const HashedQuery* batch, int size)
  QueryBatch(Prefetch prefetch, Apply apply) : prefetch_(prefetch), apply_(apply) {}
  ~QueryBatch() { flush(); }
  QueryBatch(const QueryBatch&) = delete;
  QueryBatch& operator=(const QueryBatch&) = delete;

  void add(const HashedQuery& q) {
    prefetch_(q);
    pending_[size_] = q;
    if (++size_ == capacity) flush();
  }
  void flush() {
    apply_(pending_, size_);
    size_ = 0;
  }

 private:
  Prefetch prefetch_;
  Apply apply_;
  HashedQuery pending_[capacity];
  int size_ = 0;
};

template <int PASS>
class OligoHashTable {
 public:
  // oligoLength must be OLIGO_LENGTH; the stores, tables and coded reads
  // are not owned. Pass 0 codes the reads into reads; a later pass takes
  // them from there (and codes them itself only if no pass did).
  OligoHashTable(int oligoLength, HashTableDataStore& firstStore,
                 HashTableDataStore& secondStore, const SuffixScoreTable& scoreTable,
                 MatchTable& matchTable, CodedReads& reads)
      : oligoLength_(oligoLength),
        scores_(scoreTable),
        results_(matchTable),
        reads_(reads),
        keyedOnPart1_(firstStore, matchTable),
        keyedOnPart2_(secondStore, matchTable) {
    checkInternal(oligoLength_==OLIGO_LENGTH);
    std::cerr << "made hash table, pointer table sizes = " << firstStore.pointers_.size() << ", "
              << secondStore.pointers_.size() << std::endl;
  }

  // Fills the two tables with the queries of every read that still needs
  // searching. Returns false when no read is to be hashed in this pass.
  bool buildTable(OligoSource& source);

  // The memory of the two tables and how much of it the kernel holds in
  // huge pages, as one line.
  std::string memoryReport() const {
    constexpr size_t megabyte = size_t(1) << 20;
    const size_t bytes = keyedOnPart1_.store().mappedBytes() + keyedOnPart2_.store().mappedBytes();
    const size_t huge =
        keyedOnPart1_.store().hugePageBytes() + keyedOnPart2_.store().hugePageBytes();
    return "hash tables: " + std::to_string(bytes / megabyte) + " MB, of which " +
           std::to_string(huge / megabyte) + " MB in huge pages";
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
  void sizeMatchTable();
  // Chooses the reads to hash in this pass and counts their queries in both
  // tables; returns how many it chose. A read without query is marked as
  // failing the quality check.
  int countQueries();
  bool hashThisRead(uint32_t readNumber, uint32_t state);
  template <typename Table>
  void fillTable(Table& table);
  // Reports the duplicates found by a table ((duplicate << 32 | kept) each)
  // to the match table, and leaves them out of every later sweep; with
  // leaveOutOfPart2 their queries are also taken back from the counts of the
  // table keyed on part 2.
  void markDuplicates(const std::vector<uint64_t>& duplicates, bool leaveOutOfPart2);
  void markDuplicate(uint32_t duplicate, uint32_t kept, bool leaveOutOfPart2);
  // The two hashed queries of a read with a query: forward, then reverse.
  void hashedQueriesOf(uint32_t readNumber, HashedQuery (&queries)[2]) const;

  // The scan's pipeline (checkManyOligos): one word's windows on their way
  // through it. listed holds the windows whose key is present in a table, in
  // the order of lookup: window << 1, plus 1 for the table keyed on part 2.
  static constexpr int basesPerWord = 16;
  struct ScanWord {
    Oligo hashed[basesPerWord];
    uint8_t listed[2 * basesPerWord];
    int numListed = 0;
  };
  static constexpr long scanRingSize = 3 * scanStageDistance + 1;
  void hashWord(uint32_t bases, Oligo& window, ScanWord& w) const;
  void listPresentKeys(ScanWord& w) const;
  // Always inlined, as the prefetching functions of the tables are.
  [[gnu::always_inline]] void prefetchBounds(const ScanWord& w) const;
  [[gnu::always_inline]] void prefetchEntries(const ScanWord& w) const;
  void lookUpListed(const ScanWord& w, MatchPosition firstWindow);
  // Hands the alignments found in the previous step of the pipeline to
  // the match table, in the order found.
  void reportFound() {
    for (const FoundMatch& m : foundBefore_)
      results_.addMatch(m.entry, m.mask, m.position, m.lower, m.upper);
    foundBefore_.clear();
  }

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
  CodedReads& reads_;
  PartitionHashTable<true, PASS, true> keyedOnPart1_;
  PartitionHashTable<true, PASS, false> keyedOnPart2_;
  Hasher<PASS> hasher_;
  QueryGenerator generator_;
  std::vector<bool> isHashed_;  // by read number: chosen in this pass
  ScanWord scanRing_[scanRingSize];
  // Alignments of the scan not reported yet: those found in this step of
  // the pipeline, and those of the step before.
  std::vector<FoundMatch> found_;
  std::vector<FoundMatch> foundBefore_;
};

template <int PASS>
bool OligoHashTable<PASS>::buildTable(OligoSource& source) {
  // The tables are sized to the batch, so the reads are coded first.
  if (PASS == 0 || !reads_.isCoded()) reads_.code(source);
  numOligos_ = static_cast<int>(reads_.size());
  const uint64_t maxEntries = 2 * uint64_t(reads_.size());
  const Hasher<PASS>& h = hasher_;
  keyedOnPart1_.setTable(h.getLengthPart1(), h.getLowerFragSizePart2(),
                         h.getLowerFragMaskPart2(), h.getLowerFragScorePart2(scores_),
                         h.getUpperFragScorePart2(scores_), maxEntries);
  keyedOnPart2_.setTable(h.getLengthPart2(), h.getLowerFragSizePart1(),
                         h.getLowerFragMaskPart1(), h.getLowerFragScorePart1(scores_),
                         h.getUpperFragScorePart1(scores_), maxEntries);
  std::cerr << "counting oligos" << std::endl;
  sizeMatchTable();
  const int numHashed = countQueries();
  std::cerr << "read " << numOligos_ << " oligos from source" << std::endl;
  std::cerr << "Will hash " << numHashed << " oligos" << std::endl;
  if (numHashed == 0) {
    std::cerr << "No oligos to hash, returning" << std::endl;
    return false;
  }
  std::cerr << "converting count values to pointer arrays" << std::endl;
  keyedOnPart1_.makePointerArray();
  keyedOnPart2_.reportPlacement();
  // The table keyed on part 1 is filled first: the reads that it finds to
  // repeat an earlier one then need no room in the other table.
  fillTable(keyedOnPart1_);
  std::vector<uint64_t> duplicates;
  keyedOnPart1_.removeRepeatedEntries(duplicates);
  markDuplicates(duplicates, true);
  duplicates = std::vector<uint64_t>();  // its memory, before the other table takes its own
  keyedOnPart2_.makeBounds();
  fillTable(keyedOnPart2_);
  keyedOnPart2_.removeRepeatedEntries(duplicates);
  markDuplicates(duplicates, false);
  std::cerr << "successful table build" << std::endl;
  return true;
}

// The repeat check may have sized the match table before pass 0.
template <int PASS>
void OligoHashTable<PASS>::sizeMatchTable() {
  if (results_.size() == 0) {
    results_.resize(numOligos_ + 1);
  } else if (PASS == 0) {
    checkInternal(((int)results_.size())==numOligos_+1);
  }
}

template <int PASS>
bool OligoHashTable<PASS>::hashThisRead(uint32_t readNumber, uint32_t state) {
  if (state == CodedReads::noQuery) {
    results_.setQualityFailed__(static_cast<int>(readNumber));
    return false;
  }
  // A duplicate's line carries only the earlier read's number: nothing that
  // a later pass finds for it is printed.
  if (state == CodedReads::duplicate) return false;
  return results_.isInterested__(static_cast<int>(readNumber), PASS, state != 0);
}

template <int PASS>
void OligoHashTable<PASS>::hashedQueriesOf(uint32_t readNumber, HashedQuery (&queries)[2]) const {
  const Oligo forward = reads_.queryOf(readNumber);
  hasher_(forward, queries[0].query);
  hasher_(generator_.reverseQuery(forward), queries[1].query);
  queries[0].readWord = readNumber;
  queries[1].readWord = readNumber | reverseStrandBit;
  if (reads_.stateOf(readNumber) == 0) {
    queries[0].mask = queries[1].mask = Oligo{};
    return;
  }
  const Oligo forwardMask = reads_.maskOf(readNumber);
  hasher_(forwardMask, queries[0].mask);
  hasher_(generator_.reverseMask(forwardMask), queries[1].mask);
}

template <int PASS>
int OligoHashTable<PASS>::countQueries() {
  isHashed_.assign(static_cast<size_t>(numOligos_) + 1, false);
  int numHashed = 0;
  QueryBatch counting(
      [this](const HashedQuery& q) {
        keyedOnPart1_.prefetchCounter(q.query);
        keyedOnPart2_.prefetchCounter(q.query);
      },
      [this](const HashedQuery* batch, int size) {
        for (const HashedQuery* q = batch; q != batch + size; ++q) {
          if (keyedOnPart1_.takes(q->mask)) keyedOnPart1_.countQuery(q->query, q->mask);
          if (keyedOnPart2_.takes(q->mask)) keyedOnPart2_.countQuery(q->query, q->mask);
        }
      });
  for (uint32_t i = 1; i <= static_cast<uint32_t>(numOligos_); ++i) {
    if (!hashThisRead(i, reads_.stateOf(i))) continue;
    isHashed_[i] = true;
    ++numHashed;
    HashedQuery queries[2];
    hashedQueriesOf(i, queries);
    for (const HashedQuery& q : queries) counting.add(q);
  }
  return numHashed;
}

template <int PASS>
template <typename Table>
void OligoHashTable<PASS>::fillTable(Table& table) {
  // All slots of a batch are reserved, and their lines prefetched, before
  // the first entry is written.
  const auto place = [&table](const HashedQuery* batch, int size) {
    uint32_t slots[QueryBatch<int, int>::capacity];
    for (int i = 0; i < size; ++i)
      if (table.takes(batch[i].mask)) slots[i] = table.reserveSlot(batch[i].query);
    for (int i = 0; i < size; ++i)
      if (table.takes(batch[i].mask))
        table.placeQuery(slots[i], batch[i].query, batch[i].mask, batch[i].readWord);
  };
  QueryBatch filling([&table](const HashedQuery& q) { table.prefetchCounter(q.query); }, place);
  for (uint32_t i = 1; i <= static_cast<uint32_t>(numOligos_); ++i) {
    if (!isHashed_[i] || reads_.stateOf(i) == CodedReads::duplicate) continue;
    HashedQuery queries[2];
    hashedQueriesOf(i, queries);
    for (const HashedQuery& q : queries) filling.add(q);
  }
}

// The pairs come in bucket order, at random by read: they are applied a
// batch at a time, after the records and match slots of the batch's reads
// are prefetched. A duplicate appears once for each of its queries that
// found it; only the first counts.
template <int PASS>
void OligoHashTable<PASS>::markDuplicates(const std::vector<uint64_t>& duplicates,
                                          bool leaveOutOfPart2) {
  constexpr size_t batchSize = 32;
  for (size_t start = 0; start < duplicates.size(); start += batchSize) {
    const size_t end = std::min(start + batchSize, duplicates.size());
    for (size_t i = start; i < end; ++i) {
      reads_.prefetchRecord(static_cast<uint32_t>(duplicates[i] >> 32));
      results_.prefetchSlot(static_cast<uint32_t>(duplicates[i] >> 32));
      results_.prefetchSlot(static_cast<uint32_t>(duplicates[i]));
    }
    for (size_t i = start; i < end; ++i) {
      const auto duplicate = static_cast<uint32_t>(duplicates[i] >> 32);
      markDuplicate(duplicate, static_cast<uint32_t>(duplicates[i]), leaveOutOfPart2);
    }
  }
}

template <int PASS>
void OligoHashTable<PASS>::markDuplicate(uint32_t duplicate, uint32_t kept, bool leaveOutOfPart2) {
  if (reads_.stateOf(duplicate) == CodedReads::duplicate) return;
  if (leaveOutOfPart2) {
    HashedQuery queries[2];
    hashedQueriesOf(duplicate, queries);
    for (const HashedQuery& q : queries)
      if (keyedOnPart2_.takes(q.mask)) keyedOnPart2_.leaveOutQuery(q.query);
  }
  results_.setSameAs__(duplicate, kept);
  reads_.markDuplicate(duplicate);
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

// Software pipeline over words: for word k the 16 windows are hashed and
// the presence bits of their keys prefetched; for word k - d the windows
// whose key is present in a table are listed, in position order and the
// table keyed on part 1 first, and their bucket bounds prefetched; for word
// k - 2d the listed buckets' first entries are prefetched; the listed
// windows of word k - 3d are looked up, and the slots of the reads they
// align prefetched; the alignments found are reported to the match table
// one word later, in the order found. Windows whose key no entry has (most
// of them) cost no branch after the hashing.
template <int PASS>
MatchPosition OligoHashTable<PASS>::checkManyOligos(Oligo& window, const uint32_t* first,
                                                    const uint32_t* last, MatchPosition pos) {
  constexpr long d = scanStageDistance;
  const long numWords = last - first;
  for (long k = 0; k < numWords + 3 * d; ++k) {
    if (k < numWords) hashWord(first[k], window, scanRing_[k % scanRingSize]);
    if (k >= d && k < numWords + d) listPresentKeys(scanRing_[(k - d) % scanRingSize]);
    if (k >= 2 * d && k < numWords + 2 * d)
      prefetchEntries(scanRing_[(k - 2 * d) % scanRingSize]);
    // The alignments found one word ago, whose slots were prefetched then.
    reportFound();
    if (k >= 3 * d) {
      lookUpListed(scanRing_[(k - 3 * d) % scanRingSize], pos - (OLIGO_LENGTH - 2));
      pos += basesPerWord;
    }
    std::swap(found_, foundBefore_);
  }
  reportFound();
  return pos;
}

// The window is one 50-bit value while the word's bases enter it, part 2
// above part 1, so that a base enters with a shift and a mask.
template <int PASS>
void OligoHashTable<PASS>::hashWord(uint32_t bases, Oligo& window, ScanWord& w) const {
  uint64_t current = uint64_t(window.second) << (2 * lengthPart1) | window.first;
  for (int i = 0; i < basesPerWord; ++i, bases <<= 2) {
    current = ((current << 2) | (bases >> 30)) & queryBits;
    Oligo hashed;
    hasher_(toOligo(current), hashed);
    keyedOnPart1_.prefetchPresence(hashed);
    keyedOnPart2_.prefetchPresence(hashed);
    w.hashed[i] = hashed;
  }
  window = toOligo(current);
}

// Without a branch: each window is written to the list, and the list's end
// moves on only if its key is present.
template <int PASS>
void OligoHashTable<PASS>::listPresentKeys(ScanWord& w) const {
  int n = 0;
  for (int i = 0; i < basesPerWord; ++i) {
    w.listed[n] = static_cast<uint8_t>(i << 1);
    n += keyedOnPart1_.isPresent(w.hashed[i]);
    w.listed[n] = static_cast<uint8_t>(i << 1 | 1);
    n += keyedOnPart2_.isPresent(w.hashed[i]);
  }
  w.numListed = n;
  prefetchBounds(w);
}

template <int PASS>
[[gnu::always_inline]] inline void OligoHashTable<PASS>::prefetchBounds(
    const ScanWord& w) const {
  for (int j = 0; j < w.numListed; ++j) {
    const Oligo& hashed = w.hashed[w.listed[j] >> 1];
    if (w.listed[j] & 1) {
      keyedOnPart2_.prefetchBounds(hashed);
    } else {
      keyedOnPart1_.prefetchBounds(hashed);
    }
  }
}

template <int PASS>
[[gnu::always_inline]] inline void OligoHashTable<PASS>::prefetchEntries(
    const ScanWord& w) const {
  for (int j = 0; j < w.numListed; ++j) {
    const Oligo& hashed = w.hashed[w.listed[j] >> 1];
    if (w.listed[j] & 1) {
      keyedOnPart2_.prefetchEntries(hashed);
    } else {
      keyedOnPart1_.prefetchEntries(hashed);
    }
  }
}

template <int PASS>
void OligoHashTable<PASS>::lookUpListed(const ScanWord& w, MatchPosition firstWindow) {
  const auto keep = [this](const FoundMatch& m) {
    results_.prefetchSlot(m.entry.oligoInfo & oligoNumMask);
    found_.push_back(m);
  };
  for (int j = 0; j < w.numListed; ++j) {
    const int i = w.listed[j] >> 1;
    if (w.listed[j] & 1) {
      keyedOnPart2_.findMatches(w.hashed[i], firstWindow + i, keep);
    } else {
      keyedOnPart1_.findMatches(w.hashed[i], firstWindow + i, keep);
    }
  }
}
