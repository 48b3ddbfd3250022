// The match table core: how alignments are counted and kept, the read
// states, the position correction of the writers, and the translator.
#include <gtest/gtest.h>

#include <memory>

#include "outer_fixtures.h"

namespace {

using namespace outertest;
using testsupport::TempDir;

// Far enough inside chr1.fa that the cases can step two positions below it and some hundreds above
// it without coming near 0, the position that a read without an alignment shows.
constexpr MatchPosition P = chr1Start + 5000;
const FragmentErrorType m1 = mismatchByte(3, 1);              // one mismatch, position 3
const FragmentErrorType m2 = mismatchByte(20, 2);             // one mismatch, position 20
// The shift binds tighter than the |, so the mismatch at position 8 is in the high byte and the
// one at position 10 in the low byte. The cases below expect the low byte in r[0] and the high
// byte in r[1].
const FragmentErrorType twoInOne = mismatchByte(8, 3) << 8 | mismatchByte(10, 1);

class MatchTableTest : public testing::Test {
 protected:
  MatchTableTest() : table(dir.file("out").c_str()) { table.resize(10); }
  // The directory has to be declared before the table: the table's constructor is given a path
  // inside it, and members are destroyed in reverse order, so the table goes first.
  TempDir dir;
  MatchTableAssembly table;
};

// The arguments of one addMatch call. The mismatches of e1 and e2 are added up, so m1 with m2
// counts as two mismatches, as twoInOne alone does.
struct Alignment {
  MatchPosition pos;
  FragmentErrorType e1;
  FragmentErrorType e2;
  bool reverse;
};

// What r0 to r2 hold depends on numErrors. With 0 they are the counts of alignments with 0, 1 and
// 2 mismatches. With 1, r0 is the mismatch itself and r1 and r2 are the counts for 1 and 2
// mismatches. With 2, r0 and r1 are the two mismatches and only r2 is a count.
struct Expected {
  MatchPosition pos;
  int numErrors;
  int r0, r1, r2;
  bool reverse;
};

TEST_F(MatchTableTest, AddMatchSequences) {
  struct Case {
    const char* what;
    std::vector<Alignment> alignments;
    Expected expected;
  };
  // The alignment with the fewest mismatches is kept, the first one among equals, and alignments
  // at most one position from it add nothing to the counts. With P kept, P+1 and P-1 leave the
  // exact count at 1, and P+2 raises it to 2. A better alignment takes over position, errors and
  // strand but leaves the counts of the worse levels: two 2-mismatch alignments followed by an
  // exact one end as 1, 0, 2.
  const Case cases[] = {
      {"one exact", {{P, 0, 0, false}}, {P, 0, 1, 0, 0, false}},
      {"P, P+1, P-1 are one place", {{P, 0, 0, false}, {P + 1, 0, 0, true}, {P - 1, 0, 0, false}},
       {P, 0, 1, 0, 0, false}},
      {"P+2 is another", {{P, 0, 0, false}, {P + 1, 0, 0, false}, {P - 1, 0, 0, false}, {P + 2, 0, 0, false}},
       {P, 0, 2, 0, 0, false}},
      {"the first of equals is kept", {{P, m1, 0, true}, {P + 100, 0, m1, false}}, {P, 1, m1, 2, 0, true}},
      {"2 mismatches at P and Q, then exact at S",
       {{P, m1, m2, false}, {P + 50, twoInOne, 0, false}, {P + 90, 0, 0, true}},
       {P + 90, 0, 1, 0, 2, true}},
      {"three 1-mismatch, then exact",
       {{P, m1, 0, false}, {P + 10, m1, 0, false}, {P + 20, 0, m2, false}, {P + 30, 0, 0, false}},
       {P + 30, 0, 1, 3, 0, false}},
      {"1-mismatch next to the exact best is not counted",
       {{P, 0, 0, false}, {P, m1, 0, false}, {P + 1, m1, 0, false}, {P - 1, 0, twoInOne, false}},
       {P, 0, 1, 0, 0, false}},
      {"two positions away it is", {{P, 0, 0, false}, {P + 2, m1, 0, false}, {P - 2, twoInOne, 0, false}},
       {P, 0, 1, 1, 1, false}},
      {"(0, m) and (m, 0) alike", {{P, 0, m2, false}}, {P, 1, m2, 1, 0, false}},
      {"2 mismatches in e2", {{P, 0, twoInOne, false}}, {P, 2, twoInOne & 0xFF, twoInOne >> 8, 1, false}},
      {"2 mismatches in e1", {{P, twoInOne, 0, false}}, {P, 2, twoInOne & 0xFF, twoInOne >> 8, 1, false}},
      {"one in each", {{P, m1, m2, false}}, {P, 2, m1, m2, 1, false}},
      {"1 mismatch replaces 2, keeping their count", {{P, m1, m2, false}, {P + 9, m1, m2, false}, {P + 30, m1, 0, false}},
       {P + 30, 1, m1, 1, 2, false}},
  };
  for (const Case& c : cases) {
    // Going through size 0 blanks read 4; without it a case would start with the best alignment
    // and the counts of the case before.
    table.resize(0);
    table.resize(10);
    for (const Alignment& a : c.alignments) table.addMatch(entryFor(4, a.reverse), 0, a.pos, a.e1, a.e2);
    const MatchDescriptor d = table.matchType(4);
    EXPECT_EQ(table.matchPosition(4), c.expected.pos) << c.what;
    EXPECT_EQ(d.numErrors, c.expected.numErrors) << c.what;
    EXPECT_EQ(d.r[0], c.expected.r0) << c.what;
    EXPECT_EQ(d.r[1], c.expected.r1) << c.what;
    EXPECT_EQ(d.r[2], c.expected.r2) << c.what;
    EXPECT_EQ(d.isReverse, c.expected.reverse) << c.what;
    EXPECT_EQ(table.matchPosition(3), 0u) << c.what << ": other reads untouched";
  }
}

TEST_F(MatchTableTest, CountsStopAt255) {
  for (int k = 0; k < 300; ++k) table.addMatch(entryFor(2), 0, P + 2 * k, 0, 0);
  // The step of 2 keeps the places apart. The first of these lies on the exact best at P and is
  // not counted, which leaves 299, still more than the 255 where the count must stop instead of
  // wrapping.
  for (int k = 0; k < 300; ++k) table.addMatch(entryFor(2), 0, P + 2 * k, 0, m1);
  EXPECT_EQ(table.matchType(2).r[0], 255);
  EXPECT_EQ(table.matchType(2).r[1], 255);
  EXPECT_EQ(table.matchPosition(2), P);
}

TEST_F(MatchTableTest, NCodeFromTheMaskedStoredBases) {
  struct Case {
    Word nMask;
    uint32_t suffix;
    bool reverse;
    int nCode;
  };
  // nCode is the two-bit base found under the mask, moved down to the lowest bits: suffix 0x20
  // under mask 0x30 gives 2. On the reverse query it is 3 minus that base, so a stored 1 gives 2,
  // a stored 0 gives 3, and a stored 3 gives 0. With an empty mask the suffix has no influence.
  const Case cases[] = {
      {0, 0xFFFF, false, 0}, {0, 0xFFFF, true, 0},      // no N: 0 on both strands
      {0x3, 0x0, false, 0},  {0x3, 0x3, true, 0},        // N read as A, T on the reverse query
      {0x3, 0x1, false, 1},  {0x30, 0x20, false, 2},     {0x33, 0x31, false, 3},
      {0x3, 0x1, true, 2},   {0x3, 0x0, true, 3},
  };
  for (const Case& c : cases) {
    table.resize(0);
    table.resize(10);
    table.addMatch(entryFor(1, c.reverse, c.suffix), c.nMask, P, 0, 0);
    EXPECT_EQ(table.matchType(1).nCode, c.nCode) << "mask " << c.nMask << " suffix " << c.suffix;
  }
}

// The states share one field with the alignment position, as reserved values, so setting a state
// loses the position. The steps build on each other: reads 1, 2, 3 and 5 keep what earlier lines
// gave them.
TEST_F(MatchTableTest, ReadStates) {
  table.addMatch(entryFor(1), 0, P, 0, 0);
  table.setQualityFailed__(1);  // overwrites the alignment
  table.setRepeatMasked__(2);
  EXPECT_TRUE(table.hasQualityFailed__(1));
  EXPECT_FALSE(table.isRepeatMasked__(1));
  EXPECT_TRUE(table.isRepeatMasked__(2));
  EXPECT_EQ(table.matchPosition(1), qualityFailedCode);

  table.addMatch(entryFor(3), 0, P, 0, 0);
  // A duplicate is stored as sameAsBase plus the number of the other read, here sameAsBase + 3 for
  // read 5.
  table.setSameAs__(5, 3);
  table.setSameAs__(3, 5);  // would point back: ignored
  EXPECT_EQ(table.matchPosition(5), sameAsBase + 3);
  EXPECT_EQ(table.matchPosition(3), P);
  table.setSameAs__(5, 6);  // already a duplicate
  table.setSameAs__(1, 6);  // QC
  table.setSameAs__(2, 6);  // RM
  EXPECT_EQ(table.matchPosition(5), sameAsBase + 3);
  EXPECT_EQ(table.matchPosition(1), qualityFailedCode);
  EXPECT_EQ(table.matchPosition(2), repeatMaskedCode);
  table.setSameAs__(3, 7);  // a read with an alignment loses it
  EXPECT_EQ(table.matchPosition(3), sameAsBase + 7);

  // Shrinking drops reads 4 and up. When the table grows again read 5 comes back blank, without
  // its duplicate mark.
  table.resize(4);
  EXPECT_EQ(table.size(), 4u);
  table.resize(8);
  EXPECT_EQ(table.matchPosition(5), 0u);
  EXPECT_EQ(table.matchType(5).r[0], 0);
}

TEST(MatchTable, AnEmptyTableIgnoresQualityFailuresAndWantsEveryRead) {
  TempDir dir;
  MatchTableAssembly table(dir.file("out").c_str());
  // With no resize the table has no reads, and the call must change nothing. On a table that has
  // reads, a number past the end ends the program instead, as InternalChecks shows.
  table.setQualityFailed__(3);
  EXPECT_EQ(table.size(), 0u);
  EXPECT_TRUE(table.isInterested__(3, 0, false));
}

TEST_F(MatchTableTest, IsInterestedPerPass) {
  table.setQualityFailed__(1);
  table.setRepeatMasked__(2);
  table.addMatch(entryFor(3), 0, P, 0, 0);                   // one exact
  table.addMatch(entryFor(4), 0, P, 0, 0);                   // two exact
  table.addMatch(entryFor(4), 0, P + 9, 0, 0);
  table.addMatch(entryFor(5), 0, P, m1, 0);                  // two 1-mismatch
  table.addMatch(entryFor(5), 0, P + 9, m1, 0);
  table.setSameAs__(6, 3);                                   // RB: left to the duplicate removal
  struct Case {
    int read;
    bool hasNs;
    bool pass0;
    bool laterPasses;
  };
  // Failed and masked reads are wanted in no pass. Pass 0 takes the others whatever they have so
  // far. Later passes leave out a read with two exact alignments, read 4, unless it has N's; two
  // 1-mismatch alignments, read 5, are not enough to leave a read out.
  const Case cases[] = {
      {1, false, false, false}, {2, true, false, false}, {3, false, true, true}, {4, false, true, false},
      {4, true, true, true},    {5, false, true, true},  {6, false, true, true}, {7, false, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(table.isInterested__(c.read, 0, c.hasNs), c.pass0) << "read " << c.read;
    EXPECT_EQ(table.isInterested__(c.read, 1, c.hasNs), c.laterPasses) << "read " << c.read;
    EXPECT_EQ(table.isInterested__(c.read, 2, c.hasNs), c.laterPasses) << "read " << c.read;
  }
}

using MatchTableDeathTest = MatchTableTest;

TEST_F(MatchTableDeathTest, InternalChecks) {
  // Two mismatches in e1 and one in e2 make 3, outside the range 0 to 2. The pattern is a regular
  // expression, hence the escaped parentheses.
  EXPECT_DEATH(table.addMatch(entryFor(1), 0, P, twoInOne, m1), "\\(numErrors>=0\\)&&\\(numErrors<=2\\)");
  // The fixture's ten reads are 0 to 9, so 10 is the first number past the end.
  EXPECT_DEATH(table.setQualityFailed__(10), "\\(int\\)matchPosition_.size\\(\\)>i");
}

TEST(AdjustMatchPos, NLettersAndOffset) {
  struct Case {
    const char* read;
    char dirChar;
    const char* nIn;
    const char* nOut;
    uint32_t offset;
  };
  // Forward offsets stay as they are. In the reverse cases the offset grows by 1 for each N at
  // either end and by 1 for each internal N whose letter is I; one marked D adds nothing. The read
  // with a leading N and two internal ones marked II goes from 100 to 103. N, n and a dot count
  // alike, and a letter with no internal N to describe is turned into a dot.
  const Case cases[] = {
      {"ACGTACGTACGTACGTACGTACGTA", 'F', "DD", "..", 100},
      {"ACGTACGTACGTACGTACGTACGTA", 'R', "DD", "..", 100},
      {"NACGTACGTACGTACGTACGTACGN", 'F', "DD", "..", 100},
      {"NACGTACGTACGTACGTACGTACGN", 'R', "DD", "..", 102},   // one leading, one trailing
      {"nn.CGTACGTACGTACGTACGTACG", 'R', "DD", "..", 103},
      {"ACGTANGTACGTACGTACGTACGTA", 'F', "ID", "I.", 100},  // one internal N
      {"ACGTANGTACGTACGTACGTACGTA", 'R', "II", "I.", 101},
      {"ACGTANGTACGTAC.TACGTACGTA", 'R', "DI", "DI", 101},  // two internal N's
      {"NACGTANGTACGTAC.TACGTACGT", 'R', "II", "II", 103},
      {"ACGTACGTACGTACGTACGTACGTANNNN", 'R', "DD", "..", 100},  // past 25 nothing counts
  };
  for (const Case& c : cases) {
    // The two letters and the offset are changed in place, so each case works on its own copies
    // and starts from 100.
    char firstN = c.nIn[0];
    char secondN = c.nIn[1];
    uint32_t offset = 100;
    MatchTable::adjustMatchPos(c.read, c.dirChar, firstN, secondN, offset);
    EXPECT_EQ(std::string({firstN, secondN}), c.nOut) << c.read << " " << c.dirChar;
    EXPECT_EQ(offset, c.offset) << c.read << " " << c.dirChar;
  }
}

TEST(AdjustMatchPos, StopsAtTheEndOfAShortRead) {
  // The buffer is exactly as long as the read with its terminator, so a memory checker can notice
  // a scan that runs on towards 25 bases. The N's at both ends take the offset from 10 to 12.
  const std::unique_ptr<char[]> read(new char[4]{'N', 'A', 'N', '\0'});
  char firstN = 'D';
  char secondN = 'D';
  uint32_t offset = 10;
  MatchTable::adjustMatchPos(read.get(), 'R', firstN, secondN, offset);
  EXPECT_EQ(offset, 12u);
}

TEST(AdjustMatchPosDeathTest, InternalChecks) {
  char firstN = 'I';
  char secondN = 'D';
  uint32_t offset = 1;
  EXPECT_DEATH(MatchTable::adjustMatchPos("ACGTACGTACGTACGTACGTACGTA", 'F', firstN, secondN, offset),
               "firstN=='D'");
  // Back to D, the letter a read without internal N's needs, so that the direction X is the only
  // thing wrong in the second call.
  firstN = 'D';
  EXPECT_DEATH(MatchTable::adjustMatchPos("ACGTACGTACGTACGTACGTACGTA", 'X', firstN, secondN, offset),
               "dirChar=='F'");
}

TEST(MatchPositionTranslator, BlocksFilesAndContigs) {
  TestGenome genome;
  struct Case {
    MatchPosition pos;
    const char* chrom;
    const char* contig;
    uint32_t offset;
  };
  // The top 8 bits of a position select a block of 1 << 24 positions, and a file may own several.
  // Offsets are counted within the contig: ctgB follows the 1000 positions of ctgA, so chr1Start +
  // 1001 becomes 1, and in the second block the file's first 1 << 24 positions are added before
  // the 1000 are taken off. A position without a file comes back unchanged, with empty names.
  const Case cases[] = {
      {chr1Start + 1, "chr1.fa", "/ctgA", 1},
      {chr1Start + 1000, "chr1.fa", "/ctgA", 1000},
      {chr1Start + 1001, "chr1.fa", "/ctgB", 1},
      {(2u << 24) + 5, "chr1.fa", "/ctgB", (1u << 24) + 5 - 1000},  // the file's second block
      {chr2Start + 10, "chr2.fa", "", 10},
      {5, "", "", 5},                                            // block 0: the placeholder
      {200u << 24, "", "", 200u << 24},                          // a block no file owns
      {0xFFFFFFFF, "", "", 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    // Left unset on purpose: the call has to fill in all three, also for a position that belongs
    // to no file.
    const char* chrom;
    const char* contig;
    uint32_t offset;
    genome.translator(c.pos, chrom, contig, offset);
    EXPECT_STREQ(chrom, c.chrom) << c.pos;
    EXPECT_STREQ(contig, c.contig) << c.pos;
    EXPECT_EQ(offset, c.offset) << c.pos;
  }
}

TEST(MatchPositionTranslator, BrokenBlockListsStayInsideTheTables) {
  const std::vector<std::string> names{"", "a", "b"};
  ContigNameFinderNull nullFinder;
  struct Case {
    const char* what;
    std::vector<uint32_t> blockStarts;
    MatchPosition pos;
    const char* chrom;
  };
  // A sound list holds one start per name and then the end of the last file. In the descending
  // list, a would run from block 3 to 2 and so owns nothing, while b runs from 2 to 5 and gets
  // block 3. In the last case the end after block 0xFF does not fit in 32 bits and has become 0.
  const Case cases[] = {
      {"descending", {0, 3u << 24, 2u << 24, 5u << 24}, (3u << 24) + 1, "b"},
      {"descending, past the last file", {0, 3u << 24, 2u << 24, 5u << 24}, (5u << 24) + 1, ""},
      {"too short", {0, 1u << 24}, (1u << 24) + 1, ""},
      {"empty", {}, 7, ""},
      {"end wrapped to 0", {0, 1u << 24, 0xFFu << 24, 0}, 0xFF000001, ""},
  };
  for (const Case& c : cases) {
    MatchPositionTranslator translator(names, c.blockStarts);
    // One entry per name, the placeholder included. The entries are plain pointers, so nullFinder
    // is declared outside the loop and outlives every translator.
    translator.getContigName_ = {&nullFinder, &nullFinder, &nullFinder};
    const char* chrom;
    const char* contig;
    uint32_t offset;
    translator(c.pos, chrom, contig, offset);
    EXPECT_STREQ(chrom, c.chrom) << c.what;
  }
}

}  // namespace
