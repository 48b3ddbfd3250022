// The hashers of the three passes: which fragments of a query key the two
// partition hash tables of a pass, and which score tables compare the rest.
#pragma once

#include <cstdint>

#include "KORVA_outer.h"
#include "QueryCoding.h"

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
// (upper fragment first). Fragment C always leads part 1, and A, B and D
// have one length, so the word lengths and fragment masks are the same in
// every pass of a read length L.
template <int PASS, int L = OLIGO_LENGTH>
class Hasher {
 public:
  static_assert(PASS >= 0 && PASS <= 2, "there are three passes");
  using Layout = ReadLayout<L>;

  void operator()(const Oligo& in, Oligo& out) const {
    if constexpr (PASS == 0) {
      out = in;
    } else if constexpr (PASS == 1) {
      out.first = (in.first & upperPart1) | (in.second & lowerPart2);
      out.second = (in.second & upperPart2) | (in.first & lowerPart1);
    } else {
      out.first = (in.first & upperPart1) | (in.second >> fragmentShift);
      out.second = ((in.second & lowerPart2) << fragmentShift) | (in.first & lowerPart1);
    }
  }

  static constexpr int getLengthPart1() { return Layout::lengthPart1; }
  static constexpr int getLengthPart2() { return Layout::lengthPart2; }
  static constexpr int getLowerFragSizePart1() { return Layout::fragmentLength; }
  static constexpr int getLowerFragSizePart2() { return Layout::fragmentLength; }
  static constexpr uint32_t getLowerFragMaskPart1() { return Layout::lowerFragmentBits; }
  static constexpr uint32_t getLowerFragMaskPart2() { return Layout::lowerFragmentBits; }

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
    checkInternal(s.readLength()==L);
    switch (f) {
      case Fragment::A: return s.fragmentA();
      case Fragment::B: return s.fragmentB();
      case Fragment::C: return s.fragmentC();
      case Fragment::D: return s.fragmentD();
    }
    return nullptr;
  }

  static constexpr int fragmentShift = 2 * Layout::fragmentLength;
  static constexpr uint32_t lowerPart1 = Layout::lowerFragmentBits;  // D
  static constexpr uint32_t upperPart1 = Layout::part1Bits & ~lowerPart1;  // C
  static constexpr uint32_t lowerPart2 = Layout::lowerFragmentBits;  // B
  static constexpr uint32_t upperPart2 = Layout::part2Bits & ~lowerPart2;  // A
};
