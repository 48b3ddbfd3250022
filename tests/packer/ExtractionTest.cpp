// The FASTA extraction (--fasta) and the record size table (--sizes),
// against sequences and lengths read off the FASTA text by hand, for
// packings with a manifest and for older ones without.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "PackerTestSupport.h"

namespace {

using packertest::runPackRef;
using testsupport::TempDir;
using testsupport::writeFile;

// chr1 holds 12 positions, chr2 4 N's, chr3 9 positions ending in 3 N's,
// "c:1-2" (a name holding a colon) 3 bases.
const std::string genome = ">chr1 first record\nACGTNNacgt\nAC\n>chr2\nNNNN\n>chr3 x\nGGNNTT\nNNN\n>c:1-2\nGGA\n";

class Extraction : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(dir.file("genome.fa"), genome);
    ASSERT_EQ(runPackRef({dir.path(), dir.file("genome.fa")}).status, 0);
  }
  testsupport::RunResult extract(const std::vector<std::string>& regions) const {
    std::vector<std::string> arguments{"--fasta", dir.file("genome.fa")};
    arguments.insert(arguments.end(), regions.begin(), regions.end());
    return runPackRef(arguments);
  }
  TempDir dir;
};

TEST_F(Extraction, EveryRecordUnderItsOwnHeaderWithItsTrailingNs) {
  const auto result = extract({});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, ">chr1\nACGTNNACGTAC\n>chr2\nNNNN\n>chr3\nGGNNTTNNN\n>c:1-2\nGGA\n");
  EXPECT_EQ(result.err, "");
}

struct RegionCase {
  std::vector<std::string> regions;
  std::string out;
};

const std::vector<RegionCase> regionCases = {
    {{"chr1"}, ">chr1\nACGTNNACGTAC\n"},
    {{"chr3"}, ">chr3\nGGNNTTNNN\n"},  // the whole record, with its N's at the end
    {{"chr1:3-5"}, ">chr1:3-5\nGTN\n"},
    {{"chr3:5"}, ">chr3:5\nTTNNN\n"},
    {{"chr3:5-"}, ">chr3:5-\nTTNNN\n"},
    {{"chr3:9-9"}, ">chr3:9-9\nN\n"},
    {{"chr3:1-2", "chr1:1-1", "chr3:1-2"}, ">chr3:1-2\nGG\n>chr1:1-1\nA\n>chr3:1-2\nGG\n"},
    {{"c:1-2"}, ">c:1-2\nGGA\n"},           // the whole name first
    {{"c:1-2:2-3"}, ">c:1-2:2-3\nGA\n"},    // then a range after the last colon
    {{"chr1:11-20"}, ">chr1:11-20\nAC\n"},  // cut at the end of the record
};

TEST_F(Extraction, RegionsAreOneBasedAndInclusive) {
  for (const RegionCase& c : regionCases) {
    SCOPED_TRACE(c.regions.front());
    const auto result = extract(c.regions);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, c.out);
  }
  EXPECT_EQ(extract({"chr1:11-20"}).err,
            "Warning in extractFasta: region \"chr1:11-20\" runs past the end of record chr1 (12 bases); written up to "
            "its end\n");
}

struct BadRegion {
  std::string region;
  std::string problem;
};

const std::vector<BadRegion> badRegions = {
    {"chrX", "no record is named \"chrX\""},
    {"chrX:1-5", "no record is named \"chrX\""},
    {"chr1:0-5", "positions count from 1"},
    {"chr1:5-3", "it ends before it starts"},
    {"chr1:13-14", "it starts after the end of record chr1 (12 bases)"},
    // Without an end the record's end is taken, which lies before the start.
    {"chr1:13", "it starts after the end of record chr1 (12 bases)"},
    {"chr1:13-", "it starts after the end of record chr1 (12 bases)"},
    {"chr1:a-b", "\"a-b\" is no range (write name, name:start or name:start-end, from 1)"},
    {"chr1:", "\"\" is no range (write name, name:start or name:start-end, from 1)"},
    {"chr1:1-2-3", "\"1-2-3\" is no range (write name, name:start or name:start-end, from 1)"},
    {"chr1:1-99999999999999999999",
     "\"1-99999999999999999999\" is no range (write name, name:start or name:start-end, from 1)"},
};

// Every region is checked before any text is written.
TEST_F(Extraction, BadRegionsAreRefusedBeforeAnyOutput) {
  for (const BadRegion& bad : badRegions) {
    SCOPED_TRACE(bad.region);
    const auto result = extract({"chr1:1-2", bad.region});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error in extractFasta: region \"" + bad.region + "\" of " + dir.file("genome.fa") + ": " +
                              bad.problem + "\n");
  }
}

TEST_F(Extraction, LinesOfSixty) {
  writeFile(dir.file("long.fa"), ">long\n" + std::string(61, 'C') + "\n" + std::string(59, 'G') + "\n");
  ASSERT_EQ(runPackRef({dir.path(), dir.file("long.fa")}).status, 0);
  const auto result = runPackRef({"--fasta", dir.file("long.fa")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, ">long\n" + std::string(60, 'C') + "\nC" + std::string(59, 'G') + "\n");
}

// Without its manifest, a packing still gives its records, but the N's at
// the end of its last record are not known.
TEST_F(Extraction, OlderPackingWithoutManifest) {
  ASSERT_EQ(unlink(dir.file("genome.fa.manifest").c_str()), 0);
  auto result = extract({});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, ">chr1\nACGTNNACGTAC\n>chr2\nNNNN\n>chr3\nGGNNTTNNN\n>c:1-2\nGGA\n");

  writeFile(dir.file("one.fa"), ">s desc\nNNACGTNN\n");
  ASSERT_EQ(runPackRef({dir.path(), dir.file("one.fa")}).status, 0);
  ASSERT_EQ(unlink(dir.file("one.fa.manifest").c_str()), 0);
  result = runPackRef({"--fasta", dir.file("one.fa")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, ">s\nNNACGT\n");
}

// The packed sequences of a directory in the order it lists them.
TEST_F(Extraction, SizeTableListsEveryRecordOfEveryPackedFile) {
  writeFile(dir.file("one.fa"), ">s desc\nNNACGTNN\n");
  ASSERT_EQ(runPackRef({dir.path(), dir.file("one.fa")}).status, 0);
  // The files sorted by name: genome.fa before one.fa.
  const std::string genomeSizes = "chr1\t12\nchr2\t4\nchr3\t9\nc:1-2\t3\n";
  const auto result = runPackRef({"--sizes", dir.path()});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, genomeSizes + "s\t8\n");
  EXPECT_EQ(result.err, "");

  // Without manifests: the last record ends at its last valid base.
  ASSERT_EQ(unlink(dir.file("genome.fa.manifest").c_str()), 0);
  ASSERT_EQ(unlink(dir.file("one.fa.manifest").c_str()), 0);
  EXPECT_EQ(runPackRef({"--sizes", dir.path()}).out, genomeSizes + "s\t6\n");
}

TEST(SizeTable, EmptyDirectoryAndNoDirectory) {
  TempDir dir;
  auto result = runPackRef({"--sizes", dir.path()});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  writeFile(dir.file("plain"), "");
  result = runPackRef({"--sizes", dir.file("plain")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error in listSizes: could not open directory " + dir.file("plain") + ": Not a directory\n");
}

}  // namespace
