// Query generation, reverse complement and the hashers, checked against bit
// patterns worked out by hand and against text-level reverse complements.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "AlignerFixtures.h"
#include "KORVA_inner.h"

namespace {

struct Queries {
  std::vector<Oligo> oligo, mask;
  std::vector<uint32_t> info;
  int numNs = 0;
};

// Runs the generator on read held in a buffer of its exact size, so that the
// sanitizer build catches a read past its terminator.
Queries generate(const std::string& read, uint number = 7) {
  std::unique_ptr<char[]> exact(new char[read.size() + 1]);
  std::memcpy(exact.get(), read.c_str(), read.size() + 1);
  Queries q;
  QueryGenerator generator;
  q.numNs = generator(exact.get(), number, q.oligo, q.mask, q.info);
  return q;
}

Oligo oligo(uint32_t part1, uint32_t part2) {
  Oligo o;
  o.first = part1;
  o.second = part2;
  return o;
}

TEST(QueryGenerator, PlacesTwelveBasesInPartTwoAndThirteenInPartOne) {
  // part 2: AAAAAAAAAAAC; part 1: GGGGGGGGGGGGT.
  const Queries q = generate("AAAAAAAAAAACGGGGGGGGGGGGT");
  ASSERT_EQ(2u, q.oligo.size());
  EXPECT_EQ(oligo(0x2AAAAAB, 0x000001), q.oligo[0]);
  // Reverse complement A CCCCCCCCCCCC G TTTTTTTTTTT: part 2 ACCCCCCCCCCC,
  // part 1 CGTTTTTTTTTTT.
  EXPECT_EQ(oligo(0x1BFFFFF, 0x155555), q.oligo[1]);
  EXPECT_EQ(oligo(0, 0), q.mask[0]);
  EXPECT_EQ(oligo(0, 0), q.mask[1]);
  EXPECT_EQ(7u, q.info[0]);
  EXPECT_EQ(7u + 16777216u, q.info[1]);
  EXPECT_EQ(0, q.numNs);
}

TEST(QueryGenerator, ReverseOfTwentyFiveAsIsTwentyFiveTs) {
  const Queries q = generate(std::string(25, 'A'));
  ASSERT_EQ(2u, q.oligo.size());
  EXPECT_EQ(oligo(0, 0), q.oligo[0]);
  EXPECT_EQ(oligo(0x3FFFFFF, 0xFFFFFF), q.oligo[1]);
}

TEST(QueryGenerator, LeadingNMovesToTheEndOfTheQuery) {
  const Queries q = generate("NACGTACGTACGTACGTACGTACGT");
  ASSERT_EQ(2u, q.oligo.size());
  EXPECT_EQ(1, q.numNs);
  // ACGTACGTACGT | ACGTACGTACGT and the N, coded as A.
  EXPECT_EQ(oligo(0x6C6C6C, 0x1B1B1B), q.oligo[0]);
  EXPECT_EQ(oligo(0x3, 0), q.mask[0]);
  EXPECT_EQ(oligo(0, 0xC00000), q.mask[1]);
}

TEST(QueryGenerator, ReadsWithoutQueries) {
  const struct {
    const char* read;
    size_t numQueries;
  } cases[] = {
      {"NNACGTACGTACGTACGTACGTANN", 2},  // two leading and two trailing N's
      {"ACGTNACGTNACGTACGTACGTACG", 2},  // two internal N's
      {"NNNNNACGTACGTACGTACGTACGT", 0},  // five N's
      {"ACGTANGTACNTACGNACGTACGTA", 0},  // three internal N's at 5, 10 and 15
      {"ACGTACGTACGTACGTACGTACGT", 0},   // 24 characters: a read of 24 bases, not of 25
      {"ACGTACGTACGTXCGTACGTACGTA", 0},  // a character that is no base and no N
      {"", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.numQueries, generate(c.read).oligo.size()) << c.read;
}

TEST(QueryGenerator, ReverseQueryIsTheForwardQueryOfTheReverseComplement) {
  std::mt19937 random(3);
  for (int i = 0; i < 200; ++i) {
    const std::string read = alignerfixtures::randomBases(random, 25);
    const Queries q = generate(read);
    const Queries r = generate(alignerfixtures::reverseComplement(read));
    EXPECT_EQ(r.oligo[0], q.oligo[1]) << read;
    EXPECT_EQ(q.oligo[0], r.oligo[1]) << read;
  }
}

// For a read of L bases: the reverse query and mask are the forward ones
// of the reverse-complemented text, the genome window entered base by base
// is the query, and the hashers of passes 1 and 2 give the query of the
// text with its fragments rearranged (A B C D to A D C B and B D C A).
template <int L>
void checkLayout(std::mt19937& random) {
  using Coder = QueryCoder<L>;
  using Layout = ReadLayout<L>;
  const int f = Layout::fragmentLength, c = Layout::lengthC;
  const auto query = [](const std::string& text) {
    Oligo bases, mask;
    Coder::encodeOligo(text.c_str(), bases, mask);
    return std::make_pair(bases, mask);
  };
  for (int i = 0; i < 50; ++i) {
    std::string read = alignerfixtures::randomBases(random, L);
    if (i % 2) read[1 + random() % (L - 2)] = 'N';  // inside: no rotation
    const auto forward = query(read), reverse = query(alignerfixtures::reverseComplement(read));
    // An N is coded as A, and the reverse query complements it: the bases
    // agree where the mask has no N.
    const Oligo reverseQuery = Coder::reverseQuery(forward.first), reverseMask = Coder::reverseMask(forward.second);
    EXPECT_EQ(reverse.second, reverseMask) << read;
    EXPECT_EQ(reverse.first.first & ~reverseMask.first, reverseQuery.first & ~reverseMask.first) << read;
    EXPECT_EQ(reverse.first.second & ~reverseMask.second, reverseQuery.second & ~reverseMask.second) << read;

    const std::string bases = alignerfixtures::randomBases(random, L);
    Oligo window{};
    for (const char b : bases) Layout::enterBase(window, static_cast<uint32_t>(std::string("ACGT").find(b)));
    EXPECT_EQ(query(bases).first, window) << bases;

    const std::string a = bases.substr(0, f), b = bases.substr(f, f), cc = bases.substr(2 * f, c),
                      d = bases.substr(2 * f + c);
    Oligo hashed;
    Hasher<1, L>()(window, hashed);
    EXPECT_EQ(query(a + d + cc + b).first, hashed) << bases;
    Hasher<2, L>()(window, hashed);
    EXPECT_EQ(query(b + d + cc + a).first, hashed) << bases;
  }
}

TEST(ReadLayout, EveryLengthCodesReversesScansAndHashesItsFragments) {
  std::mt19937 random(16);
  for (int length = minReadLength; length <= OLIGO_LENGTH; ++length) {
    SCOPED_TRACE(length);
    withReadLength(length, [&](auto l) { checkLayout<decltype(l)::value>(random); });
  }
}

TEST(QueryGenerator, LowerCaseAndOnlyTheFirstTwentyFiveCharactersCount) {
  const Queries upper = generate("ACGTTGCAACGTTGCAACGTTGCAA");
  const Queries lower = generate("acgttgcaacgttgcaacgttgcaaNNNNN");
  EXPECT_EQ(upper.oligo, lower.oligo);
  EXPECT_EQ(upper.mask, lower.mask);
}

TEST(QueryGenerator, TextWithNsIsReportedAndCodedAsA) {
  QueryGenerator generator;
  Oligo withN, withA;
  testing::internal::CaptureStderr();
  generator("ACGTACGTACGTNCGTACGTACGTA", withN);
  EXPECT_EQ("Error: did not expect to find Ns in oligo!\n", testing::internal::GetCapturedStderr());
  testing::internal::CaptureStderr();
  generator("ACGTACGTACGTACGTACGTACGTA", withA);
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  EXPECT_EQ(withA, withN);
}

TEST(TableEntryOrder, StrandThenReadNumberBreakTiesOfEqualQueries) {
  std::vector<TableEntry<true>> entries = {
      {5, 1, 12 | reverseStrandBit}, {5, 1, 30}, {5, 1, 4 | reverseStrandBit}, {5, 1, 9}};
  std::sort(entries.begin(), entries.end());
  const uint32_t expected[] = {9, 30, 4 | reverseStrandBit, 12 | reverseStrandBit};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(expected[i], entries[i].oligoInfo) << i;
}

TEST(LessThanF, ComparesTheFirstWordOnly) {
  EXPECT_TRUE(lessThanF({oligo(1, 9), 5}, {oligo(2, 0), 0}));
  EXPECT_FALSE(lessThanF({oligo(2, 0), 0}, {oligo(2, 9), 5}));
}

// Fragments A..D hold distinct values, so every hashed layout shows where
// each one went: A = 0xA01, B = 0xB02, C = 0x3C03, D = 0xD04.
TEST(Hasher, EachPassPairsTheFragmentsAsItsKeys) {
  const Oligo in = oligo(0x3C03u << 12 | 0xD04, 0xA01u << 12 | 0xB02);
  Oligo out;
  Hasher<0>()(in, out);
  EXPECT_EQ(oligo(0x3C03u << 12 | 0xD04, 0xA01u << 12 | 0xB02), out);  // CD, AB
  Hasher<1>()(in, out);
  EXPECT_EQ(oligo(0x3C03u << 12 | 0xB02, 0xA01u << 12 | 0xD04), out);  // CB, AD
  Hasher<2>()(in, out);
  EXPECT_EQ(oligo(0x3C03u << 12 | 0xA01, 0xB02u << 12 | 0xD04), out);  // CA, BD
}

TEST(Hasher, PassOneIsItsOwnInverseAndFullMasksStayFull) {
  const Oligo in = oligo(0x1234567, 0xABCDEF);
  Oligo once, twice;
  Hasher<1>()(in, once);
  Hasher<1>()(once, twice);
  EXPECT_EQ(in, twice);
  const Oligo full = oligo(0x3FFFFFF, 0xFFFFFF);
  Oligo hashed;
  Hasher<0>()(full, hashed);
  EXPECT_EQ(full, hashed);
  Hasher<1>()(full, hashed);
  EXPECT_EQ(full, hashed);
  Hasher<2>()(full, hashed);
  EXPECT_EQ(full, hashed);
}

// One changed base at every position: the score tables that the getters
// hand out for the hashed words must name that position and the type.
template <int PASS>
void expectScoresNameTheChangedPosition(const SuffixScoreTable& scores) {
  const Hasher<PASS> hasher;
  std::mt19937 random(PASS);
  const std::string read = alignerfixtures::randomBases(random, 25);
  const Queries original = generate(read);
  for (int position = 0; position < 25; ++position) {
    for (int type = 1; type <= 3; ++type) {
      std::string changed = read;
      changed[position] = "ACGT"[(std::string("ACGT").find(read[position]) ^ type)];
      const Queries other = generate(changed);
      Oligo a, b;
      hasher(original.oligo[0], a);
      hasher(other.oligo[0], b);
      const uint32_t diff1 = a.first ^ b.first, diff2 = a.second ^ b.second;
      const FragmentErrorType found[4] = {
          hasher.getLowerFragScorePart1(scores)[diff1 & 0xFFF],
          hasher.getUpperFragScorePart1(scores)[diff1 >> 12],
          hasher.getLowerFragScorePart2(scores)[diff2 & 0xFFF],
          hasher.getUpperFragScorePart2(scores)[diff2 >> 12]};
      int nonZero = 0;
      for (FragmentErrorType f : found) {
        if (f == 0) continue;
        ++nonZero;
        EXPECT_EQ(type << 6 | (position + 1), f) << "pass " << PASS << " position " << position;
      }
      EXPECT_EQ(1, nonZero) << "pass " << PASS << " position " << position;
    }
  }
}

TEST(Hasher, ScoreTablesFollowTheFragmentsOfEachPass) {
  const SuffixScoreTable scores;
  expectScoresNameTheChangedPosition<0>(scores);
  expectScoresNameTheChangedPosition<1>(scores);
  expectScoresNameTheChangedPosition<2>(scores);
}

}  // namespace
