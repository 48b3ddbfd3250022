// How korva codes reads: the placement of 25 bases in an Oligo, the classes
// of read characters, the reverse complement, and the queries (QueryGenerator)
// that the engine searches for.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "GlobalUtilities.h"
#include "KORVA_outer.h"
#include "Log.h"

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
// including the empty high ones, which come out as 3 at the low end. For
// the engine's split of 13 bases in part 1 and 12 in part 2 (the variant
// -1 of the shifter family), it drops those positions and moves b12 of in,
// complemented, to the top of part 1, above the twelve bases from part 2.
class ReverseShifter {
 public:
  static_assert(lengthPart1 == 13 && lengthPart2 == 12, "the shifter realigns 13 + 12 bases");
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
      logProgress("Error: did not expect to find Ns in oligo!");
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

  ReverseShifter shifter_;
};
