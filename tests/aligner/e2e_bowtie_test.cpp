// korva against a peer aligner, read by read: Debian's bowtie with -v 2 -a
// on the E. coli genome of bowtie-examples and reads simulated with wgsim,
// of 25 bases and of 18, 21 and 24 bases in one batch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "PeerFixtures.h"
#include "TestSupport.h"

namespace {

using alignerfixtures::PeerAlignment;

constexpr int numReadPairs = 20000;

bool hasNeighbours(const std::vector<PeerAlignment>& alignments) {
  for (size_t a = 0; a < alignments.size(); ++a)
    for (size_t b = a + 1; b < alignments.size(); ++b)
      if (std::labs(alignments[a].offset - alignments[b].offset) <= 1) return true;
  return false;
}

// Runs korva on reads of readLengths (in one batch, in that order) and
// compares every read with bowtie's alignments of it.
void compareWithBowtie(int seed, const std::vector<int>& readLengths) {
  const testsupport::TempDir dir;
  const std::string d = dir.path() + "/";
  ASSERT_TRUE(alignerfixtures::prepareEcoliRun(d, numReadPairs, seed, readLengths));
  const testsupport::RunResult run =
      testsupport::run({KORVA_PATH, d + "reads.fa", d + "genome", d + "korva.txt"});
  ASSERT_EQ(0, run.status) << run.err;

  const std::vector<std::vector<std::string>> korva = alignerfixtures::linesOf(d + "korva.txt");
  const auto peer = alignerfixtures::readPeerAlignments(d + "peer.txt", korva.size());
  int unique = 0, exempt = 0;
  for (size_t i = 0; i < korva.size(); ++i) {
    const std::vector<std::string>& k = korva[i];
    const std::vector<PeerAlignment>& alignments = peer[i + 1];
    const std::string read = "read " + std::to_string(i + 1) + " " + k.at(1);
    ASSERT_EQ(">r" + std::to_string(i + 1), k.at(0));
    if (k.at(2) == "RB") {  // a duplicate names the earlier read with the same bases
      EXPECT_EQ(korva.at(std::stoul(k.at(3)) - 1).at(1), k[1]) << read;
      continue;
    }
    if (alignments.empty()) {
      EXPECT_EQ("NM", k.at(2)) << read;
      continue;
    }
    unsigned counts[3] = {0, 0, 0}, pass0TwoMismatches = 0;
    for (const PeerAlignment& a : alignments) {
      ++counts[a.numMismatches];
      if (a.numMismatches == 2 && a.oneHalf) ++pass0TwoMismatches;
    }
    const int best = counts[0] ? 0 : counts[1] ? 1 : 2;
    ASSERT_EQ(6u + (k.at(2)[0] == 'U' ? 4u + best : 0u), k.size()) << read;
    EXPECT_EQ(std::string(1, '0' + best), k[2].substr(1)) << read;

    // The rules of the match table that explain a difference: alignments
    // within one position of the best are not counted, counts stop at 255,
    // and a read with two exact alignments is not searched after the first
    // pass, which finds only the 2-mismatch alignments within one half.
    const bool neighbours = hasNeighbours(alignments);
    exempt += neighbours;
    if (counts[0] >= 2) counts[2] = pass0TwoMismatches;
    for (int level = best; level < 3; ++level) {
      const unsigned expected = std::min(counts[level], 255u);
      const unsigned reported = static_cast<unsigned>(std::stoul(k[3 + level]));
      if (neighbours) {
        EXPECT_LE(reported, expected) << read << " level " << level;
        EXPECT_GE(reported, level == best ? 1u : 0u) << read << " level " << level;
      } else {
        EXPECT_EQ(expected, reported) << read << " level " << level;
      }
    }
    if (counts[best] == 1) {
      ++unique;
      EXPECT_EQ('U', k[2][0]) << read;
      for (const PeerAlignment& a : alignments) {
        if (a.numMismatches != best) continue;
        EXPECT_EQ(std::to_string(a.offset + 1), k.at(7)) << read;
        EXPECT_EQ(a.strand == '+' ? "F" : "R", k.at(8)) << read;
      }
    }
  }
  EXPECT_GT(korva.size(), numReadPairs * readLengths.size() * 9 / 10);
  EXPECT_GT(unique, static_cast<int>(korva.size()) / 2);
  EXPECT_LT(exempt, static_cast<int>(korva.size()) / 100);
}

TEST(KorvaAgainstBowtie, CountsAndUniquePositionsAgreeReadByRead) { compareWithBowtie(4, {25}); }

// Small-RNA lengths, aligned whole, mixed in one batch.
TEST(KorvaAgainstBowtie, ShortReadsOfMixedLengthsAgreeReadByRead) { compareWithBowtie(11, {18, 21, 24}); }

}  // namespace
