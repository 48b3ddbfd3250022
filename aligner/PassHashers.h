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
