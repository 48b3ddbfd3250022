// korva against a peer aligner, read by read: Debian's bowtie with -v 2 -a
// on the E. coli genome of bowtie-examples and reads simulated with wgsim.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "TestSupport.h"

namespace {

const char* const ecoliGenome = "/usr/share/doc/bowtie/examples/genomes/NC_008253.fna.gz";
constexpr int numReadPairs = 20000;
constexpr int readLength = 25;

struct PeerAlignment {
  char strand;     // '+' or '-'
  long offset;     // 0-based leftmost position on the forward strand
  bool oneHalf;    // both mismatches lie in the same half of korva's window
  int numMismatches;
};

int shell(const std::string& command) { return std::system(command.c_str()); }

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> all;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, '\t');) all.push_back(field);
  return all;
}

// bowtie's lines: name, strand, reference, offset, sequence, qualities,
// count, mismatches ("offset:ref>read,..." with offsets from the read's 5'
// end). korva's window runs along the forward strand, so on '-' a read
// offset o sits at window index 24 - o.
std::vector<std::vector<PeerAlignment>> readPeerAlignments(const std::string& path,
                                                           size_t numReads) {
  std::vector<std::vector<PeerAlignment>> byRead(numReads + 1);
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const std::vector<std::string> f = fields(line);
    PeerAlignment a{f.at(1)[0], std::stol(f.at(3)), true, 0};
    std::vector<int> windowIndices;
    if (f.size() > 7) {
      std::istringstream mismatches(f[7]);
      for (std::string m; std::getline(mismatches, m, ',');) {
        const int readOffset = std::stoi(m.substr(0, m.find(':')));
        windowIndices.push_back(a.strand == '+' ? readOffset : readLength - 1 - readOffset);
      }
    }
    a.numMismatches = static_cast<int>(windowIndices.size());
    for (int index : windowIndices) a.oneHalf = a.oneHalf && (index < 12) == (windowIndices[0] < 12);
    byRead.at(std::stoul(f[0].substr(1))).push_back(a);
  }
  return byRead;
}

bool hasNeighbours(const std::vector<PeerAlignment>& alignments) {
  for (size_t a = 0; a < alignments.size(); ++a)
    for (size_t b = a + 1; b < alignments.size(); ++b)
      if (std::labs(alignments[a].offset - alignments[b].offset) <= 1) return true;
  return false;
}

TEST(KorvaAgainstBowtie, CountsAndUniquePositionsAgreeReadByRead) {
  const testsupport::TempDir dir;
  const std::string d = dir.path() + "/";
  ASSERT_EQ(0, shell("zcat " + std::string(ecoliGenome) + " > " + d + "ecoli.fa"));
  ASSERT_EQ(0, shell("mkdir " + d + "genome && " PACKREF_PATH " " + d + "genome " + d +
                     "ecoli.fa 2>/dev/null"));
  ASSERT_EQ(0, shell("wgsim -N " + std::to_string(numReadPairs) +
                     " -1 25 -2 25 -e 0.02 -r 0.01 -R 0 -S 4 " + d + "ecoli.fa " + d + "r1.fq " +
                     d + "r2.fq > /dev/null 2>&1"));
  // Reads without N, as FASTA named r1, r2, ... in file order.
  ASSERT_EQ(0, shell("awk 'NR % 4 == 2 && !/N/ { print \">r\" ++n; print }' " + d + "r1.fq > " +
                     d + "reads.fa"));
  ASSERT_EQ(0, shell("bowtie-build -q " + d + "ecoli.fa " + d + "ecoli > /dev/null 2>&1"));
  ASSERT_EQ(0, shell("bowtie -p 2 -v 2 -a -f " + d + "ecoli " + d + "reads.fa > " + d +
                     "peer.txt 2>/dev/null"));
  const testsupport::RunResult run =
      testsupport::run({KORVA_PATH, d + "reads.fa", d + "genome", d + "korva.txt"});
  ASSERT_EQ(0, run.status) << run.err;

  std::vector<std::vector<std::string>> korva;
  {
    std::ifstream in(d + "korva.txt");
    for (std::string line; std::getline(in, line);) korva.push_back(fields(line));
  }
  const auto peer = readPeerAlignments(d + "peer.txt", korva.size());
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
  EXPECT_GT(korva.size(), numReadPairs * 9u / 10);
  EXPECT_GT(unique, static_cast<int>(korva.size()) / 2);
  EXPECT_LT(exempt, static_cast<int>(korva.size()) / 100);
}

}  // namespace
