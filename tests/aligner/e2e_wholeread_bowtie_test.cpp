// korva -v K against Debian's bowtie -v K -a on the E. coli genome of
// bowtie's examples: reads of 18, 21, 24, 36, 50, 100 and 150 bases
// simulated with wgsim, and of 27 and 30 bases (the windows of K = 3
// overlap, with variants below 30 bases), every alignment of every read
// compared at every K that both allow (bowtie goes up to 3, korva's K = 3
// needs 25 bases).
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <utility>

#include "PeerFixtures.h"
#include "TestSupport.h"

namespace {

// A read's alignments: strand ('+' or '-') and 0-based leftmost position.
using Alignments = std::set<std::pair<char, long>>;

// bowtie's lines: name, strand, reference, offset, ...
std::map<std::string, Alignments> bowtieAlignments(const std::string& path) {
  std::map<std::string, Alignments> byRead;
  for (const std::vector<std::string>& f : alignerfixtures::linesOf(path))
    byRead[f.at(0)].emplace(f.at(1)[0], std::stol(f.at(3)));
  return byRead;
}

// korva's whole-read multi-hit lines: ">name", sequence, counts, hits
// ("file:offsetStrandMismatches,...", offsets 1-based).
std::map<std::string, Alignments> korvaAlignments(const std::string& path) {
  std::map<std::string, Alignments> byRead;
  for (const std::vector<std::string>& f : alignerfixtures::linesOf(path)) {
    Alignments& alignments = byRead[f.at(0).substr(1)];
    if (f.size() < 4) continue;
    std::istringstream hits(f[3]);
    for (std::string hit; std::getline(hits, hit, ',');) {
      hit = hit.substr(hit.find(':') + 1);
      const size_t strand = hit.find_first_of("FR");
      alignments.emplace(hit[strand] == 'F' ? '+' : '-', std::stol(hit.substr(0, strand)) - 1);
    }
  }
  return byRead;
}

TEST(WholeReadAgainstBowtie, EveryAlignmentAgreesAtEveryK) {
  const testsupport::TempDir dir;
  const std::string d = dir.path() + "/";
  ASSERT_TRUE(alignerfixtures::prepareEcoliGenome(d));
  for (const int length : {18, 21, 24, 27, 30, 36, 50, 100, 150}) {
    const std::string reads = d + "reads" + std::to_string(length) + ".fa";
    ASSERT_EQ(0, alignerfixtures::shell("wgsim -N 2000 -1 " + std::to_string(length) + " -2 " +
                                        std::to_string(length) + " -e 0.008 -r 0.004 -R 0 -S " +
                                        std::to_string(length) + " " + d + "ecoli.fa " + d + "r1.fq " + d +
                                        "r2.fq > /dev/null 2>&1 && awk 'NR % 4 == 2 && !/N/ { print \">r\" ++n; "
                                        "print }' " + d + "r1.fq > " + reads));
    for (int k = 0; k <= 3 && (k < 3 || length >= 25); ++k) {
      SCOPED_TRACE(std::to_string(length) + " bases, K = " + std::to_string(k));
      const std::string kText = std::to_string(k);
      ASSERT_EQ(0, alignerfixtures::shell("bowtie -p 2 -v " + kText + " -a -f " + d + "ecoli " + reads + " > " + d +
                                          "peer.txt 2>/dev/null"));
      const testsupport::RunResult run =
          testsupport::run({KORVA_PATH, "-q", reads, d + "genome", d + "out.multi", "-v", kText, "--multi=100000"});
      ASSERT_EQ(0, run.status) << run.err;
      const std::map<std::string, Alignments> peer = bowtieAlignments(d + "peer.txt");
      const std::map<std::string, Alignments> korva = korvaAlignments(d + "out.multi");
      size_t aligned = 0;
      for (const auto& [name, alignments] : korva) {
        const auto found = peer.find(name);
        EXPECT_EQ(found == peer.end() ? Alignments() : found->second, alignments) << name;
        aligned += !alignments.empty();
      }
      for (const auto& entry : peer) EXPECT_EQ(1u, korva.count(entry.first)) << entry.first;
      EXPECT_GT(aligned, korva.size() / 10);
    }
  }
}

}  // namespace
