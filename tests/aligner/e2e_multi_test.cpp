// korva's multi-hit output against a peer aligner, hit by hit: Debian's
// bowtie with -v 2 -a on the E. coli genome of bowtie-examples and reads
// simulated with wgsim.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <tuple>

#include "PeerFixtures.h"
#include "TestSupport.h"

namespace {

using alignerfixtures::PeerAlignment;

constexpr int numReadPairs = 4000;
constexpr unsigned maxHits = 10;  // the default limits of --multi

// One hit: 1-based offset in the genome file, strand 'F' or 'R', mismatches.
typedef std::tuple<unsigned long, char, int> Hit;

// korva's hit column: groups of "file:" and comma-separated offset, strand
// and mismatches, as in ecoli.fa:1007F0,22043R1 (one file, no contigs).
std::vector<Hit> parseHits(const std::string& column, const std::string& read) {
  std::vector<Hit> hits;
  std::istringstream in(column);
  for (std::string item; std::getline(in, item, ',');) {
    const size_t colon = item.rfind(':');
    if (colon != std::string::npos) {
      EXPECT_EQ("ecoli.fa", item.substr(0, colon)) << read;
      item = item.substr(colon + 1);
    }
    const size_t strandAt = item.find_first_of("FR");
    hits.emplace_back(std::stoul(item.substr(0, strandAt)), item.at(strandAt),
                      std::stoi(item.substr(strandAt + 1)));
  }
  return hits;
}

// The counts and hits that the multi-hit table must print for bowtie's
// alignments of a read without N. Every reported alignment counts; a read
// with two or more exact alignments is not searched after the first pass,
// which finds the 2-mismatch alignments within one half of the read only.
// An exact or 1-mismatch hit is listed while the exact count is within the
// limit (and, for 1-mismatch ones, the 1-mismatch count), a 2-mismatch hit
// only for a read without exact hits. Offsets are the peer's, 1-based: the
// format prints them uncorrected, which for a read without N is the
// position of its first base.
struct Expected {
  std::string counts;
  std::vector<Hit> hits;
};

Expected expectedFor(const std::vector<PeerAlignment>& alignments) {
  unsigned counts[3] = {0, 0, 0}, pass0TwoMismatches = 0;
  for (const PeerAlignment& a : alignments) {
    ++counts[a.numMismatches];
    if (a.numMismatches == 2 && a.oneHalf) ++pass0TwoMismatches;
  }
  if (counts[0] >= 2) counts[2] = pass0TwoMismatches;
  for (unsigned& count : counts) count = std::min(count, 255u);
  const bool kept[3] = {counts[0] <= maxHits, counts[0] <= maxHits && counts[1] <= maxHits,
                        counts[0] == 0 && counts[1] <= maxHits && counts[2] <= maxHits};
  Expected e;
  e.counts = counts[0] + counts[1] + counts[2] == 0
                 ? "NM"
                 : std::to_string(counts[0]) + ":" + std::to_string(counts[1]) + ":" +
                       std::to_string(counts[2]);
  for (const PeerAlignment& a : alignments)
    if (kept[a.numMismatches])
      e.hits.emplace_back(a.offset + 1, a.strand == '+' ? 'F' : 'R', a.numMismatches);
  std::sort(e.hits.begin(), e.hits.end());
  return e;
}

TEST(KorvaMultiAgainstBowtie, HitsAgreeReadByRead) {
  const testsupport::TempDir dir;
  const std::string d = dir.path() + "/";
  ASSERT_TRUE(alignerfixtures::prepareEcoliRun(d, numReadPairs, 9));
  const testsupport::RunResult run =
      testsupport::run({KORVA_PATH, d + "reads.fa", d + "genome", d + "multi.txt", "--multi"});
  ASSERT_EQ(0, run.status) << run.err;

  const std::vector<std::vector<std::string>> korva = alignerfixtures::linesOf(d + "multi.txt");
  const auto peer = alignerfixtures::readPeerAlignments(d + "peer.txt", korva.size());
  int severalHits = 0, someUnlisted = 0, withTwoMismatchHits = 0;
  for (size_t i = 0; i < korva.size(); ++i) {
    const std::vector<std::string>& k = korva[i];
    const std::string read = "read " + std::to_string(i + 1) + " " + k.at(1);
    ASSERT_EQ(">r" + std::to_string(i + 1), k.at(0));
    if (k.at(2) == "RB") {  // a duplicate names the earlier read with the same bases
      ASSERT_EQ(4u, k.size()) << read;
      EXPECT_EQ(korva.at(std::stoul(k[3]) - 1).at(1), k[1]) << read;
      continue;
    }
    const Expected e = expectedFor(peer[i + 1]);
    EXPECT_EQ(e.counts, k.at(2)) << read;
    ASSERT_EQ(e.hits.empty() ? 3u : 4u, k.size()) << read;
    std::vector<Hit> hits = k.size() == 4 ? parseHits(k[3], read) : std::vector<Hit>();
    EXPECT_TRUE(std::is_sorted(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
      return std::get<0>(a) < std::get<0>(b);
    })) << read;
    std::sort(hits.begin(), hits.end());
    EXPECT_EQ(e.hits, hits) << read;
    severalHits += e.hits.size() >= 2;
    someUnlisted += e.hits.size() < peer[i + 1].size();
    withTwoMismatchHits += std::any_of(e.hits.begin(), e.hits.end(),
                                       [](const Hit& h) { return std::get<2>(h) == 2; });
  }
  // The sample exercises lists of hits, the rules that leave alignments
  // out, and all three levels (seed 9 gives 131, 25 and 490).
  EXPECT_GT(korva.size(), numReadPairs * 9u / 10);
  EXPECT_GT(severalHits, 50) << "reads with two or more hits";
  EXPECT_GT(someUnlisted, 5) << "reads with alignments that are not listed";
  EXPECT_GT(withTwoMismatchHits, 200) << "reads with 2-mismatch hits";
}

}  // namespace
