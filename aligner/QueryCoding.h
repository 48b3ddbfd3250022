// How korva codes reads: the placement of a read's bases in an Oligo, the
// classes of read characters, the reverse complement, and the queries
// (QueryCoder) that the engine searches for.
#pragma once

#include <array>
#include <cstring>
#include <type_traits>
#include <cstdint>
#include <utility>
#include <vector>

#include "GlobalUtilities.h"
#include "KORVA_outer.h"
#include "Log.h"

// ---------------------------------------------------------------------------
// Placement of a read's bases in an Oligo
// ---------------------------------------------------------------------------
//
// The engine aligns reads of minReadLength to OLIGO_LENGTH bases whole (a
// longer read by its first OLIGO_LENGTH bases). A read of L bases is cut into
// four fragments: A, B and D of f = (L + 1) / 4 bases each (rounded down),
// C of the c = L - 3f bases left (f - 1 to f + 2 of them), in the order A B
// C D. The smallest pair of fragments is the shortest key of a table, and
// the number of windows that find a key grows fourfold with every base it
// lacks; this f makes that pair, min(2f, c + f), as long as it can be:
//   part 1 (Oligo::first):  C D, c + f bases, the last base in bits 1-0
//   part 2 (Oligo::second): A B, 2f bases, b0 at the top, b(2f-1) in bits 1-0
// For 25 bases: A = b0-b5 (part 2, bits 12-23), B = b6-b11 (part 2, bits
// 0-11), C = b12-b18 (part 1, bits 12-25), D = b19-b24 (part 1, bits 0-11).
// Any two positions of the read leave two fragments untouched, and every
// pair of fragments keys the tables of one pass (PassHashers.h): that is
// why every alignment with at most two mismatches or N's is found. Queries,
// their N masks (3 at every N position) and the genome window all use this
// placement.
constexpr int minReadLength = 16;
static_assert(OLIGO_LENGTH == 25, "withReadLength lists the lengths 16 to 25");

template <int L>
struct ReadLayout {
  static_assert(L >= minReadLength && L <= OLIGO_LENGTH, "the engine's read lengths");
  static constexpr int length = L;
  static constexpr int fragmentLength = fragmentLengthOf(L);  // A, B and D
  static constexpr int lengthC = L - 3 * fragmentLength;    // C
  static constexpr int lengthPart1 = lengthC + fragmentLength;
  static constexpr int lengthPart2 = 2 * fragmentLength;
  static constexpr uint32_t part1Bits = (uint32_t(1) << (2 * lengthPart1)) - 1;
  static constexpr uint32_t part2Bits = (uint32_t(1) << (2 * lengthPart2)) - 1;
  // The lower fragment of either part (D, B): fragmentLength bases.
  static constexpr uint32_t lowerFragmentBits = (uint32_t(1) << (2 * fragmentLength)) - 1;
  // L bases as one value, b0 in the two most significant of its 2L bits:
  // part 2 is its upper bits, part 1 its lower 2 (c + f).
  static constexpr uint64_t queryBits = (uint64_t(1) << (2 * L)) - 1;

  static Oligo toOligo(uint64_t bases) {
    Oligo o;
    o.first = static_cast<uint32_t>(bases & part1Bits);
    o.second = static_cast<uint32_t>(bases >> (2 * lengthPart1));
    return o;
  }
  static uint64_t toBases(const Oligo& o) {
    return uint64_t(o.second) << (2 * lengthPart1) | o.first;
  }
  // Shifts one base code into the window: the first base of part 1 moves to
  // the end of part 2, and the first base of part 2 leaves.
  static void enterBase(Oligo& window, uint32_t code) {
    window.second =
        ((window.second << 2) & part2Bits) | (window.first >> (2 * (lengthPart1 - 1)));
    window.first = ((window.first << 2) & part1Bits) | code;
  }
};

// The placement of OLIGO_LENGTH bases, the one most callers use.
using FullLayout = ReadLayout<OLIGO_LENGTH>;
constexpr int lengthPart1 = FullLayout::lengthPart1;
constexpr int lengthPart2 = FullLayout::lengthPart2;
constexpr uint32_t part1Bits = FullLayout::part1Bits;
constexpr uint32_t part2Bits = FullLayout::part2Bits;
constexpr uint64_t queryBits = FullLayout::queryBits;
static_assert(lengthPart1 == 13 && lengthPart2 == 12, "25 bases are 13 in part 1 and 12 in part 2");

inline void enterBase(Oligo& window, uint32_t code) { FullLayout::enterBase(window, code); }
inline Oligo toOligo(uint64_t bases) { return FullLayout::toOligo(bases); }

// The length by which a read is aligned: its own up to OLIGO_LENGTH, never
// reading past the terminator; below minReadLength the read gives no query.
inline int alignedLengthOf(const char* read) {
  return static_cast<int>(strnlen(read, OLIGO_LENGTH));
}

// ---------------------------------------------------------------------------
// Reverse complement
// ---------------------------------------------------------------------------

// The 32 2-bit codes of x in reverse order: a byte swap and two swaps
// within each byte instead of eight look-ups.
inline uint64_t reverseCodes(uint64_t x) {
  x = __builtin_bswap64(x);
  x = ((x >> 4) & 0x0F0F0F0F0F0F0F0Fu) | ((x & 0x0F0F0F0F0F0F0F0Fu) << 4);
  return ((x >> 2) & 0x3333333333333333u) | ((x & 0x3333333333333333u) << 2);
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

// Turns a read of L bases (or the first L of a longer one) into its forward
// query and the reverse complement of it, with N masks and read-number
// words (bits 0-23 read number, bit 24 set for the reverse query). The lists
// are emptied, not freed, at every call.
template <int L>
class QueryCoder {
 public:
  using Layout = ReadLayout<L>;

  // The forward query of a read as L positions, b0 in bits 2L-1 and 2L-2
  // (so that Layout::toOligo gives its placement): bases with N's as A, and
  // nBits with 3 at every N.
  struct ForwardQuery {
    uint64_t bases = 0;
    uint64_t nBits = 0;
    int numNs = -1;       // N characters among the first L; -1 for a short or stray-character read
    bool exists = false;  // whether the read gives a query at all
  };

  // read: NUL-terminated text; only its first L characters are looked at,
  // and never past its terminator. The read gives no query when it is
  // shorter than L characters, holds a character that is neither a base
  // nor an N character, more than four N's, or more than two N's between
  // its first and last called base. Leading N's move to the end, so every
  // query begins with a called base.
  static ForwardQuery forwardQuery(const char* read) {
    uint64_t bases, nBits;
    const int numNs = code<true>(read, bases, nBits);
    return forwardQueryOf(bases, nBits, numNs);
  }

  // The same query made from the read's L positions already coded as
  // forwardQuery codes them (bases with N's as A, nBits with 3 at every N,
  // numNs the N's among them), for a caller that holds its reads coded.
  static ForwardQuery forwardQueryOf(uint64_t bases, uint64_t nBits, int numNs) {
    ForwardQuery q;
    q.bases = bases;
    q.nBits = nBits;
    q.numNs = numNs;
    if (q.numNs < 0 || q.numNs > 4) return q;
    if (q.numNs > 0) {
      // Runs of set bit pairs at either end of the L positions.
      const int leading = __builtin_clzll(~(q.nBits << (64 - 2 * L))) / 2;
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
    const Oligo forward = Layout::toOligo(q.bases), forwardMask = Layout::toOligo(q.nBits);
    queryOligo.push_back(forward);
    queryMask.push_back(forwardMask);
    queryInfo.push_back(readNumber);
    // Both queries are always kept, even where a query of an even length
    // equals its own reverse complement: each strand's alignment is
    // reported, as for any read that occurs on both strands.
    queryOligo.push_back(reverseQuery(forward));
    queryMask.push_back(reverseMask(forwardMask));
    queryInfo.push_back(readNumber | reverseStrandBit);
    return q.numNs;
  }

  // The reverse complement of a query, and the mask of it made from the
  // query's N mask (the positions reversed, not complemented).
  static Oligo reverseQuery(const Oligo& forward) {
    return Layout::toOligo(~reverseCodes(Layout::toBases(forward)) >> (64 - 2 * L));
  }
  static Oligo reverseMask(const Oligo& forwardMask) {
    return Layout::toOligo(reverseCodes(Layout::toBases(forwardMask)) >> (64 - 2 * L));
  }

  // Codes the first L characters of text into oligo and mask. Every
  // character that is not a base letter counts as an N: code 0, mask 3.
  // Returns the number of N's.
  static int encodeOligo(const char* text, Oligo& oligo, Oligo& mask) {
    return encode<false>(text, oligo, mask);
  }

  // Codes a read as encodeOligo does, but only a read whose first L
  // characters are all bases or N characters: returns -1, never reading
  // past the terminator, for a read shorter than L characters or with any
  // other character among them.
  static int encodeRead(const char* read, Oligo& oligo, Oligo& mask) {
    return encode<true>(read, oligo, mask);
  }

  // Codes L characters of text (which must hold no N) into oligo; N's are
  // reported and coded as A.
  void operator()(const char* text, Oligo& oligo) const {
    Oligo mask;
    if (encodeOligo(text, oligo, mask) != 0)
      logProgress("Error: did not expect to find Ns in oligo!");
  }

 private:
  // Codes L characters into bases (N's as 0) and nBits (3 at every N) and
  // returns the number of N's. With stopAtOther, a character that is no base
  // and no N (the terminator included) ends the coding and gives -1;
  // otherwise it counts as an N.
  template <bool stopAtOther>
  static int code(const char* text, uint64_t& bases, uint64_t& nBits) {
    bases = 0;
    nBits = 0;
    int numNs = 0;
    for (int i = 0; i < L; ++i) {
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
    oligo = Layout::toOligo(bases);
    mask = Layout::toOligo(nBits);
    return numNs;
  }

  // Rotates L positions left by n positions.
  static uint64_t rotateLeft(uint64_t positions, int n) {
    if (n == 0) return positions;
    return ((positions << (2 * n)) | (positions >> (2 * (L - n)))) & Layout::queryBits;
  }
};

using QueryGenerator = QueryCoder<OLIGO_LENGTH>;

// Calls run(std::integral_constant<int, L>()) for the length L given at run
// time, minReadLength to OLIGO_LENGTH: the one place where a length becomes
// the engine's compile-time layout.
template <typename Run>
void withReadLength(int length, Run run) {
  checkInternal(length>=minReadLength&&length<=OLIGO_LENGTH);
  switch (length) {
    case 16: return run(std::integral_constant<int, 16>());
    case 17: return run(std::integral_constant<int, 17>());
    case 18: return run(std::integral_constant<int, 18>());
    case 19: return run(std::integral_constant<int, 19>());
    case 20: return run(std::integral_constant<int, 20>());
    case 21: return run(std::integral_constant<int, 21>());
    case 22: return run(std::integral_constant<int, 22>());
    case 23: return run(std::integral_constant<int, 23>());
    case 24: return run(std::integral_constant<int, 24>());
    default: return run(std::integral_constant<int, 25>());
  }
}
