// The three output files, byte by byte.
#include <gtest/gtest.h>

#include <filesystem>

#include "JunctionFixtures.h"

namespace {

const std::string trackLine = "track name=junctions description=\"Stitchr junctions\"\n";

jun_store store(int count, int kind, std::map<int, int> lengths) { return {count, kind, std::move(lengths)}; }

TEST(Outputs, LabelAndStrandText) {
  // The brackets hold the span of the lengths, longest - shortest + 1, and the number of distinct
  // lengths: 18 - 10 + 1 = 9 and 5 here.
  EXPECT_EQ(junction_label(7, store(12, 1, {{10, 1}, {12, 3}, {14, 2}, {15, 1}, {18, 5}})), "Jun7(12)[9_5]");
  EXPECT_EQ(junction_label(1, store(4, 2, {{20, 4}})), "Jun1(4)[1_1]");
  // The sign of the kind does not change the strand, its magnitude does: CT/AC, kind 2, is GT/AG
  // read on the other strand.
  const struct {
    int kind;
    const char* text;
  } rows[] = {{1, "+"}, {-1, "+"}, {2, "-"}, {-2, "-"}, {3, "error"}, {0, "error"}};
  for (const auto& row : rows) EXPECT_EQ(strand_text(row.kind), row.text) << "kind " << row.kind;
}

TEST(Outputs, WritesTheJunctionOfTheWorkedExample) {
  fixtures::WorkDir work;
  tally_t tally;
  tally.coverage = {{999, 2}, {1000, 3}};
  tally.jundict[1000][5000] = store(3, 1, {{20, 1}, {25, 2}});
  ASSERT_TRUE(write_outputs("chr1", tally));
  EXPECT_EQ(testsupport::readFile("temp/chr1coverage.wig"), "chr1\t999\t999\t2\nchr1\t1000\t1000\t3\n");
  // BED starts count from 0 and ends are exclusive: left 1000 gives the block 999 to 1000, right
  // 5000 the block 5000 to 5001, at offset 5000 - 999 = 4001. The count 3 shows in the name, while
  // the score is 1.
  EXPECT_EQ(testsupport::readFile("temp/chr1junction.bed"),
            trackLine + "chr1\t999\t5001\tJun1(3)[6_2]\t1\t+\t999\t5001\t255,0,0\t2\t1,1\t0,4001\n");
  // Block starts and ends are absolute here, unlike the sizes and offsets in the BED line, and
  // each list ends in a comma.
  EXPECT_EQ(testsupport::readFile("temp/chr1junction_ref.txt"),
            "Jun1(3)[6_2]\tJun1\tchr1\t+\t999\t5001\t999\t5001\t2\t999,5000,\t1000,5001,\n");
}

TEST(Outputs, NumbersJunctionsByLeftThenRight) {
  fixtures::WorkDir work;
  tally_t tally;
  // The entries go in with the largest left first and right 1300 before 1200, so numbering by
  // insertion would fail below.
  tally.jundict[2000][2100] = store(1, -2, {{5, 1}});
  tally.jundict[1000][1300] = store(1, -1, {{5, 1}});
  tally.jundict[1000][1200] = store(2, 1, {{5, 2}});
  ASSERT_TRUE(write_outputs("c", tally));
  EXPECT_EQ(testsupport::readFile("temp/cjunction_ref.txt"),
            "Jun1(2)[1_1]\tJun1\tc\t+\t999\t1201\t999\t1201\t2\t999,1200,\t1000,1201,\n"
            "Jun2(1)[1_1]\tJun2\tc\t+\t999\t1301\t999\t1301\t2\t999,1300,\t1000,1301,\n"
            "Jun3(1)[1_1]\tJun3\tc\t-\t1999\t2101\t1999\t2101\t2\t1999,2100,\t2000,2101,\n");
  const std::string bed = testsupport::readFile("temp/cjunction.bed");
  EXPECT_NE(bed.find("\nc\t1999\t2101\tJun3(1)[1_1]\t1\t-\t1999\t2101\t255,0,0\t2\t1,1\t0,101\n"), std::string::npos);
}

TEST(Outputs, EmptyTallyGivesTheTrackLineAlone) {
  fixtures::WorkDir work;
  ASSERT_TRUE(write_outputs("chr1", {}));
  EXPECT_EQ(testsupport::readFile("temp/chr1coverage.wig"), "");
  // Only the BED file has a header line, so the other two are empty.
  EXPECT_EQ(testsupport::readFile("temp/chr1junction.bed"), trackLine);
  EXPECT_EQ(testsupport::readFile("temp/chr1junction_ref.txt"), "");
}

// The marker temp/outputs.complete exists exactly while the three files in
// temp/ come from one run: gone from before the first rename to after the
// last, so that a run killed between them leaves a mix without a marker.
TEST(Outputs, TheCompletionMarkerStandsOnlyBesideAWholeSet) {
  fixtures::WorkDir work;
  const std::string marker = "temp/outputs.complete";
  tally_t earlier;
  earlier.coverage = {{5, 1}};
  std::vector<bool> markerBetweenRenames;
  // The callback runs after each rename, the third included, so the marker may return only after
  // the last call.
  ASSERT_TRUE(write_outputs("chr1", earlier, [&](int) { markerBetweenRenames.push_back(testsupport::fileExists(marker)); }));
  EXPECT_EQ(markerBetweenRenames, std::vector<bool>(3, false));
  ASSERT_TRUE(testsupport::fileExists(marker));
  EXPECT_EQ(testsupport::readFile(marker), "");

  // A set that cannot be completed replaces nothing and keeps the marker of the earlier one.
  std::filesystem::create_directory("temp/chr2junction_ref.txt");
  // A directory stands where the reference file must go. The coverage file must not appear either,
  // although its own path is free.
  EXPECT_FALSE(write_outputs("chr2", earlier));
  EXPECT_TRUE(testsupport::fileExists(marker));
  EXPECT_FALSE(testsupport::fileExists("temp/chr2coverage.wig"));

  // Interrupted after the first rename: the new coverage beside the earlier BED file, and no marker.
  tally_t later;
  later.coverage = {{7, 2}};
  later.jundict[1000][5000] = store(1, 1, {{20, 1}});
  const std::string earlierBed = testsupport::readFile("temp/chr1junction.bed");
  struct Interrupted {};
  // The argument is the number of files replaced so far. Throwing at 1 leaves write_outputs before
  // the second rename, as a kill at that point would.
  EXPECT_THROW(write_outputs("chr1", later, [](int replaced) {
                 if (replaced == 1) throw Interrupted();
               }),
               Interrupted);
  EXPECT_EQ(testsupport::readFile("temp/chr1coverage.wig"), "chr1\t7\t7\t2\n");
  EXPECT_EQ(testsupport::readFile("temp/chr1junction.bed"), earlierBed);
  EXPECT_FALSE(testsupport::fileExists(marker));

  // A complete run must succeed over the mixed files and bring the marker back.
  ASSERT_TRUE(write_outputs("chr1", later));
  EXPECT_TRUE(testsupport::fileExists(marker));
}

}  // namespace
