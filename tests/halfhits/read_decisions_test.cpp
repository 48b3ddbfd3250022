// The find stage's decisions about a read: on which chromosome its pieces
// place it, and whether an unspliced window explains it as well as a
// junction.
#include <gtest/gtest.h>

#include <random>

#include "ReadClaims.h"
#include "TestSupport.h"
#include "UnsplicedAlternative.h"

namespace {

using halfhits::ReadClaims;

// The pieces of read 1 (their chromosomes), and what chromosomes 0 to 2 say
// of it: '.' counted there, 'E' placed elsewhere, '-' not aligned there.
struct ClaimCase {
  const char* what;
  std::vector<std::vector<uint32_t>> pieces;
  const char* expected;
};

TEST(ReadClaims, ThePiecesTogetherPlaceARead) {
  const ClaimCase cases[] = {
      {"every piece on one chromosome", {{0}, {0}, {0}}, ".--"},
      {"one piece on one copy only, the others on both", {{0, 1}, {0}, {0, 1}}, ".E-"},
      {"no piece tells the copies apart: counted on both", {{0, 1}, {0, 1}}, "..-"},
      {"pieces of three copies that only one fits in full", {{0, 1}, {0, 2}, {0, 1, 2}}, ".EE"},
      {"pieces that agree on no chromosome", {{0}, {1}}, "EE-"},
      {"a piece on another chromosome alone", {{0}, {0}, {2}}, "E-E"},
  };
  for (const ClaimCase& c : cases) {
    ReadClaims claims(3);
    for (const auto& piece : c.pieces) claims.addPiece(1, piece);
    claims.addPiece(2, {0});  // a read after it, placed on chromosome 0
    const auto& undecided = claims.finish();
    std::string said;
    for (uint32_t chromosome = 0; chromosome < 3; ++chromosome) {
      bool aligned = false;
      for (const auto& piece : c.pieces) aligned = aligned || std::count(piece.begin(), piece.end(), chromosome);
      char state = aligned ? '.' : '-';
      for (const long read : undecided[chromosome]) {
        if (read == 1) state = 'E';
        EXPECT_NE(2, read) << c.what;
      }
      said += state;
    }
    EXPECT_EQ(c.expected, said) << c.what;
  }
}

// The finder's record of a junction for a window read across it: left the
// last exon base, right the last intron base, len the bases after.
good_t junction(int left, int right, int len) { return {left, right, 1, len}; }

TEST(UnsplicedAlternative, AJunctionStaysOnlyWhereTheReadNeedsIt) {
  std::mt19937 random(3);
  std::string genome(4000, 'A');
  for (char& c : genome) c = "ACGT"[random() % 4];
  // Window 1: 35 bases of exon (1-based 1001..1035) and 15 after an intron ending at 3000.
  const std::string spliced = genome.substr(1000, 35) + genome.substr(3000, 15);
  // Window 2: unspliced at 2001..2050 with a sequencing error at its 45th base;
  // its last 15 bases planted after a made-up intron ending at 3500.
  std::string unspliced = genome.substr(2000, 50);
  unspliced[44] = unspliced[44] == 'A' ? 'C' : 'A';
  genome.replace(3500, 15, unspliced.substr(35));
  const testsupport::TempDir dir;
  testsupport::writeFile(dir.file("window.txt"), spliced + "\n" + unspliced + "\n");
  good_map window;
  window[1] = {junction(1035, 3000, 15), {1001, 1035, 4, 35}};
  window[2] = {junction(2035, 3500, 15)};
  halfhits::WindowLines lines(dir.file("window.txt"));
  const good_map kept = halfhits::dropJunctionsExplainedUnspliced(window, lines, genome);
  ASSERT_EQ(2u, kept.at(1).size());
  EXPECT_EQ(1, kept.at(1)[0].kind);
  EXPECT_TRUE(kept.at(2).empty());
}

}  // namespace

namespace {

TEST(FindStage, RefusesWhatItCannotTake) {
  const testsupport::TempDir dir;
  testsupport::writeFile(dir.file("chr1.fa"), ">chr1\n" + std::string(200, 'A') + "\n");
  testsupport::writeFile(dir.file("window.txt"), std::string(50, 'A') + "\n");
  testsupport::writeFile(dir.file("one.txt"), dir.file("window.txt") + "\n");
  testsupport::writeFile(dir.file("two.txt"), dir.file("window.txt") + "\n" + dir.file("window.txt") + "\n");
  testsupport::writeFile(dir.file("empty.txt"), "\n");
  testsupport::writeFile(dir.file("none.txt"), "");
  testsupport::writeFile(dir.file("descending.txt"), "5\n3\n");
  struct Row {
    std::vector<std::string> arguments;
    std::string message;
  };
  const Row rows[] = {
      {{"chr1.fa", "3", "none.txt", "one.txt"}, "seed mismatches must be 0, 1 or 2, not 3"},
      {{"chr1.fa", "1", "descending.txt", "one.txt"},
       "descending.txt line 2 is not a read number above the one before"},
      {{"chr1.fa", "1", "none.txt", "one.txt", "two.txt"}, "two.txt names 2 windows' read files, but one.txt names 1"},
      {{"chr1.fa", "1", "none.txt", "empty.txt"}, "empty.txt names no read file"},
      {{"chr1.fa", "1", "none.txt"},
       "usage: halfhits find CHROMOSOME_FASTA SEED_MISMATCHES UNDECIDED_READS LIST_1 [LIST_2]"},
  };
  for (const Row& row : rows) {
    std::vector<std::string> command = {HALFHITS_PATH, "find"};
    command.insert(command.end(), row.arguments.begin(), row.arguments.end());
    const testsupport::RunResult result = testsupport::run(command, dir.path());
    EXPECT_EQ(1, result.status) << row.message;
    EXPECT_NE(std::string::npos, result.err.find("halfhits: " + row.message)) << result.err;
    EXPECT_FALSE(testsupport::fileExists(dir.file("temp/chr1junction.bed"))) << row.message;
  }
}

}  // namespace
