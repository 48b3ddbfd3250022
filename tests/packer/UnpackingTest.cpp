// Unpacking: text of packed files written by hand from the format, the round
// trip from FASTA text, and the orderly stop at inconsistent packed files.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "PackerTestSupport.h"

namespace {

using packertest::littleEndian;
using packertest::Region;
using packertest::runPackRef;
using packertest::validFile;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// Writes the packed files path.2bpb and path.vld.
void writePacked(const std::string& path, const std::vector<uint32_t>& words, const std::string& comment,
                 const std::vector<Region>& regions) {
  // The words and the regions are written independently, so nothing here checks that they agree;
  // the caller has to supply a matching pair.
  writeFile(path + ".2bpb", littleEndian(words));
  writeFile(path + ".vld", validFile(comment, regions));
}

struct UnpackCase {
  const char* name;
  // Each word holds 16 bases, the first in the top two bits, with A, C, G and T as 0 to 3: 0x1B is
  // 00 01 10 11, which reads ACGT.
  std::vector<uint32_t> words;
  // First and last position of each run of known bases, counted from 0 with both ends included.
  // Positions between runs have code 0, the same as A, so only the regions tell an N from an A.
  std::vector<Region> regions;
  std::string text;  // after the comment line ">h"
};

// In leadingNs, 0x01B00000 has zero codes at positions 0 to 2 and then 01 10 11; region 3-5 turns
// that into NNNCGT. In trailingNsAreNotWritten the two words have room for 32 bases, but the text
// ends with the last region, after AC.
const std::vector<UnpackCase> unpackCases = {
    {"oneFullLine", std::vector<uint32_t>(4, 0x1B1B1B1B), {{0, 59}}, "\n" + [] {
       // Fifteen times ACGT is exactly 60 letters, one full output line, which must not be
       // followed by an empty one. The four words hold 64 codes, and those after position 59 are
       // neither printed nor reported as an error.
       std::string line;
       for (int i = 0; i < 15; ++i) line += "ACGT";
       return line;
     }() + "\n"},
    {"sixtyFirstBaseStartsALine", std::vector<uint32_t>(4, 0xFFFFFFFF), {{0, 60}},
     "\n" + std::string(60, 'T') + "\nT\n"},
    {"leadingNs", {0x01B00000}, {{3, 5}}, "\nNNNCGT\n"},
    {"trailingNsAreNotWritten", {0x10000000, 0}, {{0, 1}}, "\nAC\n"},
    {"nsBetweenRegions", {0x10800000}, {{0, 1}, {4, 4}}, "\nACNNG\n"},
};

TEST(Unpacking, TextFollowsThePackedFiles) {
  for (const UnpackCase& c : unpackCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writePacked(dir.file("s"), c.words, ">h", c.regions);
    const auto result = runPackRef({dir.file("s")});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, ">h" + c.text);
  }
}

TEST(Unpacking, MessagesNameTheFilesOpened) {
  TempDir dir;
  // One word makes the 4 bytes reported for .2bpb. The 11 bytes of .vld are the comment with its
  // line feed (3) and one region of two 32-bit numbers (8).
  writePacked(dir.file("s"), {0x1B000000}, ">h", {{0, 3}});
  const auto result = runPackRef({dir.file("s")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(packertest::withoutTimerLines(result.err),
            "Trying to open directory " + dir.file("s") + " ...\n" +
                " ... could not open directory, will try to unsquash file\n" + "squash: opened file " +
                dir.file("s") + ".2bpb of size 4 bytes.\n" + "squash: opened file " + dir.file("s") +
                ".vld of size 11 bytes.\n");
}

// A FASTA text of several records with mixed case, runs of N, other
// letters, blank lines and uneven line widths.
std::string randomFasta(unsigned seed) {
  // The standard fixes the sequence of mt19937, and plain remainders are used instead of library
  // distributions, whose results differ between implementations, so a seed gives the same text
  // everywhere.
  std::mt19937 random(seed);
  const std::string alphabet = "ACGTACGTACGTacgtNNRy-";
  std::string fasta;
  const int records = 1 + static_cast<int>(random() % 4);
  for (int r = 0; r < records; ++r) {
    fasta += ">record" + std::to_string(r) + " description " + std::to_string(seed) + "\n";
    // Counts steps, not letters: about one step in 50 adds a run of 0 to 39 N's in place of a
    // letter. It can be 0, which leaves a record without bases.
    const size_t length = random() % 3000;
    const size_t width = 1 + random() % 80;
    for (size_t i = 0; i < length; ++i) {
      fasta += random() % 50 == 0 ? std::string(random() % 40, 'N') : std::string(1, alphabet[random() % alphabet.size()]);
      // The width is counted in steps too, so a line with an N run can be longer or shorter than
      // width.
      if ((i + 1) % width == 0) fasta += random() % 10 == 0 ? "\n\n" : "\n";
    }
    // Ends an unfinished line so that the next '>' starts one; after a line that was just ended it
    // adds a blank line.
    fasta += "\n";
  }
  // The closing record guarantees at least one valid region even if the random records have no
  // bases, since unpacking stops with an error when there is none.
  return fasta + ">last\nACGT\n";
}

TEST(Unpacking, RoundTripGivesEveryRecordUnderTheFirstHeader) {
  for (unsigned seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(seed);
    TempDir dir;
    const std::string fasta = randomFasta(seed);
    writeFile(dir.file("genome.fa"), fasta);
    ASSERT_EQ(runPackRef({dir.path(), dir.file("genome.fa")}).status, 0);
    // Packing into the directory of the source puts the packed files beside it, so the same path
    // named the FASTA text before and now names the packed pair.
    const auto result = runPackRef({dir.file("genome.fa")});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, packertest::expectedUnpacking(fasta));
  }
}

struct InconsistentCase {
  const char* name;
  std::vector<uint32_t> words;
  // Raw file content and not a list of regions, so that a case can leave out the line feed after
  // the comment.
  std::string vld;
  std::string message;  // "@" stands for the packed path
};

// One word covers positions 0 to 15, so region 0-16 is one base too long. 0xC0000000 puts a T at
// position 0, ahead of the only region, 1-1.
const std::vector<InconsistentCase> inconsistentCases = {
    {"noRegion", {0}, ">h\n", "Error in unsquash: no valid region in file @.vld"},
    {"noLineFeed", {0}, ">h", "Error in unsquash: no valid region in file @.vld"},
    {"baseOutsideTheRegions", {0xC0000000}, validFile(">h", {{1, 1}}),
     "Error in unsquash: non-zero code outside the valid regions at position 0 in file @.2bpb"},
    {"regionBeyondTheWords", {0}, validFile(">h", {{0, 16}}),
     "Error in unsquash: valid regions out of order or beyond the packed bases in file @.vld"},
    {"regionsOutOfOrder", {0}, validFile(">h", {{4, 5}, {0, 1}}),
     "Error in unsquash: valid regions out of order or beyond the packed bases in file @.vld"},
    {"regionEndingBeforeItStarts", {0}, validFile(">h", {{5, 4}}),
     "Error in unsquash: valid regions out of order or beyond the packed bases in file @.vld"},
    {"emptyWordFile", {}, validFile(">h", {{0, 1}}), "Error in unsquash: could not memory map file @.2bpb: the file is empty"},
};

TEST(Unpacking, InconsistentFilesStopBeforeAnyText) {
  for (const InconsistentCase& c : inconsistentCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("s");
    writeFile(path + ".2bpb", littleEndian(c.words));
    writeFile(path + ".vld", c.vld);
    std::string message = c.message;
    // Replaces the first "@" only, so a message must hold exactly one; with none, replace would
    // throw std::out_of_range.
    message.replace(message.find('@'), 1, path);
    const auto result = runPackRef({path});
    EXPECT_EQ(result.status, 1);
    // This holds even for regionsOutOfOrder, whose first region 4-5 is fine by itself, so the
    // regions have to be checked before the first byte is written.
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(message + "\n"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("\nUser: "), std::string::npos) << result.err;
  }
}

TEST(Unpacking, MissingFilesAreNamed) {
  TempDir dir;
  const std::string path = dir.file("s");
  auto result = runPackRef({path});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("Error in unsquash: could not open file " + path + ".2bpb: No such file or directory\n"),
            std::string::npos);
  // With the word file in place the run gets as far as opening .vld. It needs a word in it, as an
  // empty .2bpb is an error of its own.
  writeFile(path + ".2bpb", littleEndian({0}));
  result = runPackRef({path});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("Error in unsquash: could not open file " + path + ".vld: No such file or directory\n"),
            std::string::npos);
}

TEST(Unpacking, FullStandardOutputIsAnError) {
  TempDir dir;
  writePacked(dir.file("s"), {0x1B000000}, ">h", {{0, 3}});
  const auto result = packertest::runPackRefInShell("exec \"$0\" \"$@\" >/dev/full", {dir.file("s")});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("Error in unsquash: could not write to standard output: No space left on device\n"), std::string::npos)
      << result.err;
}

}  // namespace
