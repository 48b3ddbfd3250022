// The assembly and verbose writers: every line shape, byte for byte as
// worked out from the formats, the mismatch columns, the choice of writer by
// file name, and the failures of the output file and the read source.
#include <gtest/gtest.h>

#include <memory>

#include "ExpectFailure.h"
#include "outer_fixtures.h"

namespace {

using namespace outertest;
using testsupport::TempDir;

const std::string S = "ACGTACGTACGTACGTACGTACGTA";
const std::string T = "ACGTACGTACGTACGTACGTACGTG";

// One read of every line shape: QC, RM, RB, NM, R0, U0, U1, U2 and a
// reverse U1 whose mismatch is at the alignment's first position.
void fillEveryShape(MatchTable& table) {
  table.resize(10);
  table.setQualityFailed__(1);
  table.setRepeatMasked__(2);
  table.setSameAs__(3, 7);
  table.addMatch(entryFor(5), 0, chr1Start + 10, 0, 0);
  table.addMatch(entryFor(5), 0, chr1Start + 500, 0, 0);
  table.addMatch(entryFor(6), 0, chr1Start + 1007, 0, 0);
  for (MatchPosition pos : {chr1Start + 3000, chr2Start + 5, chr2Start + 9}) {
    table.addMatch(entryFor(6), 0, pos, mismatchByte(2, 1), 0);
  }
  table.addMatch(entryFor(7), 0, chr2Start + 300, mismatchByte(1, 1), 0);
  table.addMatch(entryFor(7), 0, chr2Start + 400, mismatchByte(1, 1), mismatchByte(22, 2));
  table.addMatch(entryFor(7), 0, chr2Start + 500, mismatchByte(1, 1), mismatchByte(22, 2));
  table.addMatch(entryFor(8, true), 0, chr1Start + 20, mismatchByte(17, 1), mismatchByte(4, 3));
  table.addMatch(entryFor(9, true), 0, chr1Start + 2000, 0, mismatchByte(1, 1));
}

std::vector<std::pair<std::string, std::string>> everyShapeReads() {
  auto reads = namedReads(9, S);
  reads[7].second = T;
  reads[8].second = T;
  return reads;
}

TEST(MatchTableAssembly, EveryLineShape) {
  TempDir dir;
  TestGenome genome;
  MatchTableAssembly table(dir.file("out").c_str());
  fillEveryShape(table);
  ListSource source(everyShapeReads());
  // Reverse mismatches read the query's own base, the complement of the
  // read's base counted from its end: position 4 is read[21] = C, position
  // 17 read[8] = A, position 1 read[24] = G.
  EXPECT_EQ(printTable(table, source, genome, dir.file("out")),
            "r1\t" + S + "\tQC\n"
            "r2\t" + S + "\tRM\n"
            "r3\t" + S + "\tRB\t7\n"
            "r4\t" + S + "\tNM\t0\t0\t0\n"
            "r5\t" + S + "\tR0\t2\t0\t0\n"
            "r6\t" + S + "\tU0\t1\t3\t0\tchr1.fa/ctgB\t7\tF\t..\n"
            "r7\t" + S + "\tU1\t0\t1\t2\tchr2.fa\t300\tF\t..\t1C\n"
            "r8\t" + T + "\tU2\t0\t0\t1\tchr1.fa/ctgA\t20\tR\t..\t4C\t17G\n"
            "r9\t" + T + "\tU1\t0\t1\t0\tchr1.fa/ctgB\t1000\tR\t..\t1A\n");
}

TEST(MatchTableVerbose, EveryLineShape) {
  TempDir dir;
  TestGenome genome;
  MatchTableVerbose table(dir.file("out.vmf").c_str());
  fillEveryShape(table);
  ListSource source(everyShapeReads());
  EXPECT_EQ(printTable(table, source, genome, dir.file("out.vmf")),
            "1\tr1\t" + S + "\tQC\n"
            "2\tr2\t" + S + "\tRM\n"
            "3\tr3\t" + S + "\tRB\t7\n"
            "4\tr4\t" + S + "\tNM\t0\t0\t0\n"
            "5\tr5\t" + S + "\tR0\t2\t0\t0\n"
            "6\tr6\t" + S + "\tU0\t1\t3\t0\tchr1.fa/ctgB\t7\tF\t..\n"
            "7\tr7\t" + S + "\tU1\t0\t1\t2\tchr2.fa\t300\tF\t..\t1\n"
            "8\tr8\t" + T + "\tU2\t0\t0\t1\tchr1.fa/ctgA\t20\tR\t..\t4\t17\n"
            "9\tr9\t" + T + "\tU1\t0\t1\t0\tchr1.fa/ctgB\t1000\tR\t..\t1\n");
}

// Leading N's move to the end of the query, so a mismatch position counts
// from the read's first called base; offsets are as adjustMatchPos gives them.
TEST(MatchTableAssembly, MismatchBasesOfReadsWithLeadingNsAndShortReads) {
  TempDir dir;
  TestGenome genome;
  MatchTableAssembly table(dir.file("out").c_str());
  table.resize(5);
  table.addMatch(entryFor(1), 0x3, chr2Start + 50, mismatchByte(1, 1), 0);
  // The N of a reverse query reads as T (A on the forward one): no N letters.
  table.addMatch(entryFor(2, true, 0x3), 0x3, chr2Start + 60, mismatchByte(2, 1), 0);
  table.addMatch(entryFor(3), 0, chr2Start + 70, mismatchByte(20, 1), 0);
  table.addMatch(entryFor(4), 0, chr2Start + 80, mismatchByte(3, 1), mismatchByte(5, 2));
  const std::string leadingN = "NACGTACGTACGTACGTACGTACGT";
  ListSource source({{"a", leadingN}, {"b", leadingN}, {"c", "ACG"}, {"d", ""}});
  EXPECT_EQ(printTable(table, source, genome, dir.file("out")),
            "a\t" + leadingN + "\tU1\t0\t1\t0\tchr2.fa\t50\tF\t..\t1C\n"
            "b\t" + leadingN + "\tU1\t0\t1\t0\tchr2.fa\t61\tR\t..\t2C\n"
            "c\tACG\tU1\t0\t1\t0\tchr2.fa\t70\tF\t..\t20A\n"
            "d\t\tU2\t0\t0\t1\tchr2.fa\t80\tF\t..\t3A\t5A\n");
}

TEST(MatchTableAssembly, ParseErrorInfo) {
  struct Case {
    const char* read;
    int position;
    int type;
    char dirChar;
    char genomeBase;
  };
  const Case cases[] = {
      {"ACGTACGTACGTACGTACGTACGTA", 1, 1, 'F', 'C'},   // A XOR 1
      {"ACGTACGTACGTACGTACGTACGTA", 25, 3, 'F', 'T'},  // A XOR 3
      {"ACGTACGTACGTACGTACGTACGTA", 6, 2, 'F', 'T'},   // C XOR 2
      {"ACGTACGTACGTACGTACGTACGTG", 1, 1, 'R', 'A'},   // complement of (G XOR 1)
      {"ACGTACGTACGTACGTACGTACGTG", 25, 2, 'R', 'C'},  // read[0] = A: complement of G
      {"NNACGTACGTACGTACGTACGTACG", 1, 3, 'F', 'T'},   // read[2] = A
      {"NNACGTACGTACGTACGTACGTACG", 3, 3, 'R', 'G'},   // read[24] = G: complement of (G XOR 3)
      {"ACGTAXGTACGTACGTACGTACGTA", 6, 1, 'F', 'A'},   // no base there
      {"ACGT", 9, 1, 'F', 'A'},                        // past the end of the read
  };
  for (const Case& c : cases) {
    uint32_t position = 0;
    char genomeBase = '?';
    MatchTableAssembly::parseErrorInfo(c.read, static_cast<unsigned char>(mismatchByte(c.position, c.type)),
                                       c.dirChar, position, genomeBase);
    EXPECT_EQ(position, static_cast<uint32_t>(c.position)) << c.read << " " << c.position << c.dirChar;
    EXPECT_EQ(genomeBase, c.genomeBase) << c.read << " " << c.position << c.dirChar;
  }
}

TEST(MatchTable, GetMatchTableChoosesTheWriterByTheNameEnd) {
  TempDir dir;
  struct Case {
    const char* name;
    bool verbose;
  };
  const Case cases[] = {{"out.vmf", true},      {"run.VMF", false}, {"run.vmf.txt", false},
                        {"a.vmf.b.vmf", false}, {"out.vmf.gz", false}, {".vmf", true}};
  for (const Case& c : cases) {
    const std::string path = dir.file(c.name);
    testing::internal::CaptureStderr();
    const std::unique_ptr<MatchTable> table(MatchTable::getMatchTable(path.c_str()));
    const std::string kind = c.verbose ? "verbose" : "assembly";
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Will output " + kind + " format match details to file " + path + "\n");
    EXPECT_EQ(dynamic_cast<MatchTableVerbose*>(table.get()) != nullptr, c.verbose) << c.name;
    EXPECT_EQ(dynamic_cast<MatchTableAssembly*>(table.get()) != nullptr, !c.verbose) << c.name;
    // The output is published only when it has been written.
    EXPECT_FALSE(testsupport::fileExists(path));
  }
}

TEST(MatchTableWriterDeathTest, OutputFileThatCannotBeOpened) {
  EXPECT_PROGRAM_EXIT(MatchTableAssembly("/nonexistent-dir/out"), testing::ExitedWithCode(1),
              literally("Error in MatchTable: could not open file /nonexistent-dir/out: No such file or directory\n"));
}

TEST(MatchTableWriterDeathTest, WriteErrorsAreReported) {
  const auto printToFullDevice = [](MatchTable& table) {
    TestGenome genome;
    ListSource source(namedReads(2, S));
    table.resize(3);
    printTable(table, source, genome, "/dev/null");
  };
  const std::string message =
      literally("Error in MatchTable: could not write file /dev/full: No space left on device\n");
  EXPECT_PROGRAM_EXIT(
      {
        MatchTableAssembly table("/dev/full");
        printToFullDevice(table);
      },
      testing::ExitedWithCode(1), message);
  EXPECT_PROGRAM_EXIT(
      {
        MatchTableVerbose table("/dev/full");
        printToFullDevice(table);
      },
      testing::ExitedWithCode(1), message);
}

TEST(MatchTableWriterDeathTest, FewerReadsThanSlots) {
  TempDir dir;
  const std::string path = dir.file("out");
  EXPECT_PROGRAM_EXIT(
      {
        TestGenome genome;
        MatchTableAssembly table(path.c_str());
        ListSource source(namedReads(2, S));
        table.resize(4);
        printTable(table, source, genome, path);
      },
      testing::ExitedWithCode(1), literally("OligoInfo: unexpectedly ran out of names!\n"));
  // The lines written before are not published: no output is left half-written.
  EXPECT_FALSE(testsupport::fileExists(path));
}

TEST(MatchTableAssembly, MoreReadsThanSlotsAndARewoundSource) {
  TempDir dir;
  TestGenome genome;
  MatchTableAssembly table(dir.file("out").c_str());
  table.resize(2);
  ListSource source(namedReads(3, S));
  source.getNextOligo();  // print starts from the first read again
  EXPECT_EQ(printTable(table, source, genome, dir.file("out")), "r1\t" + S + "\tNM\t0\t0\t0\n");
}

}  // namespace
