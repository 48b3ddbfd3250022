// Packing FASTA files: packed bytes against the file format worked out by
// hand, the messages and summary, and what every failure leaves behind.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "PackerTestSupport.h"

namespace {

using packertest::littleEndian;
using packertest::Region;
using packertest::runPackRef;
using packertest::validFile;
using testsupport::fileExists;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// Splits a sequence into lines of width characters.
std::string inLines(const std::string& sequence, size_t width) {
  std::string text;
  for (size_t i = 0; i < sequence.size(); i += width) text += sequence.substr(i, width) + "\n";
  return text;
}

struct PackingCase {
  const char* name;
  std::string fasta;
  std::string comment;          // line 1 of the .vld file
  std::vector<uint32_t> words;  // the .2bpb file
  std::vector<Region> regions;  // the rest of the .vld file
  std::string index;            // the .idx file; empty when there must be none
  std::string summary;          // the summary lines after "finished file <path>"
};

// Word values by hand: base k of a word in bits 31-2k and 30-2k, A=0 C=1 G=2 T=3.
const std::vector<PackingCase> packingCases = {
    {"lowerCaseAndNs", ">s desc\nACGTN\nNNacg\n", ">s desc", {0x1B006000}, {{0, 3}, {7, 9}}, "",
     "10 bases\n7 valid bases (70%)\n2 valid regions\n"},
    {"sixteenBasesFillOneWord", ">s\nACGTACGTACGTACGT\n", ">s", {0x1B1B1B1B}, {{0, 15}}, "",
     "16 bases\n16 valid bases (100%)\n1 valid regions\n"},
    {"seventeenthBaseStartsASecondWord", ">s\nACGTACGTACGTACGTG\n", ">s", {0x1B1B1B1B, 0x80000000}, {{0, 16}}, "",
     "17 bases\n17 valid bases (100%)\n1 valid regions\n"},
    {"thirtyThreeBasesOverLines", ">s\nTTTTTTTTTT\nTTTTTTCCCC\nCCCCCCCCCC\nCCG\n", ">s",
     {0xFFFFFFFF, 0x55555555, 0x80000000}, {{0, 32}}, "", "33 bases\n33 valid bases (100%)\n1 valid regions\n"},
    {"recordsTouchAtTheirBoundary", ">a\nAC\n>b x\nGT\n", ">a", {0x1B000000}, {{0, 1}, {2, 3}}, "0\t>a\n2\t>b\n",
     "4 bases\n4 valid bases (100%)\n2 valid regions\n2 entries\n"},
    {"firstRecordOfAThousand", ">chr1 some\ttext\n" + inLines(std::string(1000, 'A'), 60) + ">chr2 desc\nACGT\n",
     ">chr1 some\ttext", [] {
       std::vector<uint32_t> words(62, 0);
       words.push_back(0x00001B00);  // positions 992..1007: A x8, then ACGT at 1000..1003
       return words;
     }(),
     {{0, 999}, {1000, 1003}}, "0\t>chr1\n1000\t>chr2\n",
     "1004 bases\n1004 valid bases (100%)\n2 valid regions\n2 entries\n"},
    {"emptyRecordBetweenHeaders", ">a\nAC\n>b\n>c\nGT\n", ">a", {0x1B000000}, {{0, 1}, {2, 3}},
     "0\t>a\n2\t>b\n2\t>c\n", "4 bases\n4 valid bases (100%)\n2 valid regions\n3 entries\n"},
    {"recordOfNsOnly", ">a\nNNNN\n>b\nAC\n", ">a", {0x00100000}, {{4, 5}}, "0\t>a\n4\t>b\n",
     "6 bases\n2 valid bases (33.3333%)\n1 valid regions\n2 entries\n"},
    {"onlyRecordWithoutBases", ">s\nNNNN\n", ">s", {0}, {}, "", "4 bases\n0 valid bases (0%)\n0 valid regions\n"},
    {"blankLinesAddNoPositions", ">s\n\nAC\n\n\nGT\n\n", ">s", {0x1B000000}, {{0, 3}}, "",
     "4 bases\n4 valid bases (100%)\n1 valid regions\n"},
    {"headerInMidLine", ">s\nACG>x y\nTT\n", ">s", {0x1BC00000}, {{0, 2}, {3, 4}}, "0\t>s\n3\t>x\n",
     "5 bases\n5 valid bases (100%)\n2 valid regions\n2 entries\n"},
    {"laterCarriageReturnsAreNs", ">s\nAC\r\nGT\r\n", ">s", {0x12C00000}, {{0, 1}, {3, 4}}, "",
     "6 bases\n4 valid bases (66.6667%)\n2 valid regions\n"},
    {"otherLettersAreNotBases", ">s\nRYKM-*n.\n", ">s", {0}, {}, "", "8 bases\n0 valid bases (0%)\n0 valid regions\n"},
    {"lastRecordWithoutLineFeed", ">a\nA\n>b\nC", ">a", {0x10000000}, {{0, 0}, {1, 1}}, "0\t>a\n1\t>b\n",
     "2 bases\n2 valid bases (100%)\n2 valid regions\n2 entries\n"},
};

TEST(Packing, PackedFilesMatchTheFormat) {
  for (const PackingCase& c : packingCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string fasta = dir.file("genome.fa");
    writeFile(fasta, c.fasta);
    const auto result = runPackRef({dir.path(), fasta});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(readFile(dir.file("genome.fa.2bpb")), littleEndian(c.words));
    EXPECT_EQ(readFile(dir.file("genome.fa.vld")), validFile(c.comment, c.regions));
    if (c.index.empty()) {
      EXPECT_FALSE(fileExists(dir.file("genome.fa.idx")));
    } else {
      EXPECT_EQ(readFile(dir.file("genome.fa.idx")), c.index);
    }
    EXPECT_NE(result.err.find("finished file " + fasta + "\n" + c.summary), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find(" entries\n") != std::string::npos, !c.index.empty());
  }
}

TEST(Packing, MessagesOfAMultiRecordFileComeInOrder) {
  TempDir dir;
  writeFile(dir.file("two.fa"), ">a first\nACGTN\n>b\nGG\n");
  const auto result = runPackRef({dir.path() + "/", "two.fa"}, dir.path());
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string target = dir.path() + "//two.fa";
  EXPECT_EQ(packertest::withoutTimerLines(result.err),
            "Full file path: two.fa\n"
            "Extracted file name:two.fa\n" +
                target + ".2bpb " + target + ".vld\n" +
                "squash: opened file two.fa of size 21 bytes.\n"
                "Opened file " +
                target + ".idx\n" +
                "Adding entry\n"
                "Adding entry\n"
                "finished file two.fa\n"
                "7 bases\n"
                "6 valid bases (85.7143%)\n"
                "2 valid regions\n"
                "2 entries\n");
  EXPECT_EQ(result.err.rfind("User: ", 0), 0u);
  EXPECT_NE(result.err.find("\nUser: "), std::string::npos);
  EXPECT_EQ(result.out, "");
}

TEST(Packing, SingleRecordFileRemovesTheIndexOfAnEarlierPacking) {
  TempDir dir;
  writeFile(dir.file("genome.fa"), ">a\nAC\n>b\nGT\n");
  ASSERT_EQ(runPackRef({dir.path(), dir.file("genome.fa")}).status, 0);
  ASSERT_TRUE(fileExists(dir.file("genome.fa.idx")));
  writeFile(dir.file("genome.fa"), ">a\nTTTT\n");
  ASSERT_EQ(runPackRef({dir.path(), dir.file("genome.fa")}).status, 0);
  EXPECT_FALSE(fileExists(dir.file("genome.fa.idx")));
  EXPECT_EQ(readFile(dir.file("genome.fa.2bpb")), littleEndian({0xFF000000}));
  EXPECT_EQ(readFile(dir.file("genome.fa.vld")), validFile(">a", {{0, 3}}));
}

TEST(Packing, UsageWithoutArguments) {
  const auto result = runPackRef({});
  EXPECT_EQ(result.status, 1);
  const std::string& program = packertest::packRef;
  EXPECT_EQ(result.err, "syntax:\n" + program + " fileToUnsquash\n" +
                            "  - unsquash file to standard output\n" + program + " squashDirectory\n" +
                            "  - output sizes of squashed files to standard output in XML\n" + program +
                            " targetDirectory fileToSquash1 fileToSquash2 ...\n" +
                            "  - squash files and place in targetDirectory\n");
  EXPECT_EQ(result.out, "");
}

// A directory holding an earlier packing of a two-record genome.fa.
class EarlierPacking : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(sources.file("genome.fa"), ">a\nACGT\n>b\nTTNN\n");
    ASSERT_EQ(runPackRef({target.path(), sources.file("genome.fa")}).status, 0);
    before = snapshot();
  }

  // Every file of the target directory with its contents.
  std::vector<std::pair<std::string, std::string>> snapshot() const {
    std::vector<std::pair<std::string, std::string>> files;
    for (const std::string& name : packertest::directoryEntries(target.path())) {
      files.emplace_back(name, readFile(target.file(name)));
    }
    return files;
  }

  // The failed run ended with message alone: later files were not packed,
  // no final timer line was printed and the earlier packing is intact.
  void expectFailureLeftEarlierPacking(const testsupport::RunResult& result, int status,
                                       const std::string& message) const {
    EXPECT_EQ(result.status, status);
    ASSERT_GE(result.err.size(), message.size() + 1) << result.err;
    EXPECT_EQ(result.err.substr(result.err.size() - message.size() - 1), message + "\n") << result.err;
    EXPECT_EQ(result.err.find("\nUser: "), std::string::npos) << result.err;
    EXPECT_EQ(snapshot(), before);
  }

  TempDir sources;
  TempDir target;
  TempDir inputs;
  std::vector<std::pair<std::string, std::string>> before;
};

struct BadInput {
  const char* name;
  void (*make)(const std::string& path);
  int status;
  std::string message;  // "@" stands for the input's path
};

const std::vector<BadInput> badInputs = {
    {"missing", [](const std::string&) {}, 1, "Error in squash: could not open file @: No such file or directory"},
    {"directory", [](const std::string& path) { std::filesystem::create_directory(path); }, 1,
     "Error in squash: could not open file @: Is a directory"},
    {"empty", [](const std::string& path) { writeFile(path, ""); }, 1,
     "Error in squash: could not perform memory mapping of file @: the file is empty"},
    {"dosFormat", [](const std::string& path) { writeFile(path, ">s\r\nACGT\r\n"); }, 255,
     "ERROR: can't squash file @ as it's a DOS format text file!!"},
    {"twoGigabytes",
     [](const std::string& path) {
       writeFile(path, ">s\n");
       ASSERT_EQ(truncate(path.c_str(), off_t{1} << 31), 0);  // sparse: costs no disk space
     },
     1, "Error in squash: file too large (2147483648 bytes or more) @"},
};

TEST_F(EarlierPacking, BadInputIsRefusedBeforeAnyOutputIsTouched) {
  writeFile(inputs.file("later.fa"), ">later\nACGT\n");
  for (const BadInput& bad : badInputs) {
    SCOPED_TRACE(bad.name);
    const std::string path = inputs.file("genome.fa");
    std::filesystem::remove_all(path);
    bad.make(path);
    std::string message = bad.message;
    if (const size_t at = message.find('@'); at != std::string::npos) message.replace(at, 1, path);
    const auto result = runPackRef({target.path(), path, inputs.file("later.fa")});
    expectFailureLeftEarlierPacking(result, bad.status, message);
  }
}

TEST_F(EarlierPacking, TargetThatIsNoDirectoryCannotTakeTheOutputs) {
  writeFile(inputs.file("plain"), "");
  const std::pair<std::string, std::string> targets[] = {{inputs.file("plain"), "Not a directory"},
                                                          {inputs.file("missing"), "No such file or directory"}};
  for (const auto& [notADirectory, reason] : targets) {
    const auto result = runPackRef({notADirectory, sources.file("genome.fa")});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("Error in squash: could not open file " + notADirectory + "/genome.fa.2bpb: " +
                              reason + "\n"),
              std::string::npos)
        << result.err;
  }
  EXPECT_EQ(packertest::directoryEntries(inputs.path()), std::vector<std::string>{"plain"});
}

struct OversizedOutput {
  const char* extension;
  std::string fasta;  // makes that output, and no earlier one, exceed 2048 bytes
};

const std::vector<OversizedOutput> oversizedOutputs = {
    {".2bpb", ">s\n" + inLines(std::string(20000, 'A'), 60)},
    {".vld", [] {
       std::string fasta = ">s\n";
       for (int i = 0; i < 1000; ++i) fasta += "AN\n";
       return fasta;
     }()},
    {".idx", [] {
       std::string fasta;
       for (int i = 0; i < 10; ++i) fasta += ">" + std::string(300, 'n') + std::to_string(i) + "\nA\n";
       return fasta;
     }()},
};

// A file size limit of 2048 bytes makes writing the oversized output fail,
// as on a full disk.
TEST_F(EarlierPacking, WriteErrorIsReportedAndLeavesTheEarlierPacking) {
  for (const OversizedOutput& oversized : oversizedOutputs) {
    SCOPED_TRACE(oversized.extension);
    writeFile(inputs.file("genome.fa"), oversized.fasta);
    const auto result = packertest::runPackRefInShell("ulimit -f 4; trap '' XFSZ; exec \"$0\" \"$@\"",
                                                      {target.path(), inputs.file("genome.fa")});
    expectFailureLeftEarlierPacking(
        result, 1,
        "Error in squash: could not write file " + target.file("genome.fa") + oversized.extension + ": File too large");
  }
}

}  // namespace
