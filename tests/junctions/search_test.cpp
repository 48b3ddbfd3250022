// The junction search: extension of seeds across splice signals, candidates
// from the index, distance windows, ambiguity, records and the merge.
#include <gtest/gtest.h>

#include "JunctionFixtures.h"

namespace {

using fixtures::makeGenome;
using fixtures::makeSeed;
using fixtures::randomBases;
using fixtures::reverseComplement;
using records_t = std::vector<good_t>;

records_t recordsOf(const good_map& map, int id) { return map.count(id) ? map.at(id) : records_t{}; }

// 8,000 random bases with an intron from position 1,001 to 5,000: the
// donor signal at positions 1,001-1,002 and the acceptor at 4,999-5,000.
// The bases on either side of the intron are chosen so that each seed's
// extension stops right at the junction.
std::string chromosomeWithIntron(const char* donor, const char* acceptor) {
  std::string G = randomBases(8000, 11);
  G.replace(1000, 2, donor);
  G.replace(4998, 2, acceptor);
  G[999] = acceptor[1] == 'G' ? 'A' : 'G';  // last exon base
  G[5000] = donor[0] == 'G' ? 'C' : 'G';    // first base after the intron
  return G;
}

// The forward read whose first 25 bases end the exon at 1,000 and whose last
// 25 begin at 5,001.
std::string splicedRead(const std::string& G) { return G.substr(975, 25) + G.substr(5000, 25); }

TEST(JunctionSearch, FindsTheJunctionFromBothSeedsAndKeepsItOnce) {
  const struct {
    const char* donor;
    const char* acceptor;
    int kind;
  } signals[] = {{"GT", "AG", 1}, {"CT", "AC", 2}};
  for (const auto& signal : signals) {
    const genome_t genome = makeGenome(chromosomeWithIntron(signal.donor, signal.acceptor));
    const std::string read = splicedRead(genome.sequence);
    const good_t junction{1000, 5000, signal.kind, 25};

    const good_map left = search_pass(0, {makeSeed(read, 1, 976, 1)}, {}, genome);
    EXPECT_EQ(recordsOf(left, 1), (records_t{{976, 1000, 4, 25}, junction})) << signal.donor;
    const good_map right = search_pass(1, {makeSeed(read, 1, 5001, 1)}, {}, genome);
    EXPECT_EQ(recordsOf(right, 1), (records_t{{5001, 5025, 4, 25}, junction})) << signal.donor;

    const good_map merged =
        junction_search({makeSeed(read, 1, 976, 1)}, {makeSeed(read, 1, 5001, 1)}, {}, genome);
    EXPECT_EQ(recordsOf(merged, 1), (records_t{{976, 1000, 4, 25}, {5001, 5025, 4, 25}, junction}))
        << signal.donor;
  }
}

TEST(JunctionSearch, ReverseSeedsGiveNegativeKinds) {
  const genome_t genome = makeGenome(chromosomeWithIntron("GT", "AG"));
  const std::string read = reverseComplement(splicedRead(genome.sequence));
  // The reverse hit of the read's second half is the left part: MIX 0.
  const good_map merged =
      junction_search({makeSeed(read, 4, 976, -1)}, {makeSeed(read, 4, 5001, -1)}, {}, genome);
  EXPECT_EQ(recordsOf(merged, 4), (records_t{{976, 1000, -4, 25}, {5001, 5025, -4, 25}, {1000, 5000, -1, 25}}));
}

TEST(JunctionSearch, KeepsTheExonicRecordsOfTheWorkingMap) {
  const genome_t genome = makeGenome(chromosomeWithIntron("GT", "AG"));
  const std::string read = splicedRead(genome.sequence);
  good_map working;
  working[1] = {{1000, 5000, 1, 25}, {1, 50, 3, 0}};
  working[9] = {{10, 59, 3, 0}};
  const good_map merged = junction_search({makeSeed(read, 1, 976, 1)}, {}, working, genome);
  // The junction is already present for read 1, so MIX 0 does not add it again.
  EXPECT_EQ(recordsOf(merged, 1), (records_t{{1000, 5000, 1, 25}, {1, 50, 3, 0}, {976, 1000, 4, 25}}));
  EXPECT_EQ(recordsOf(merged, 9), (records_t{{10, 59, 3, 0}}));
}

TEST(JunctionSearch, AWholeMatchRecordsNothing) {
  const genome_t genome = makeGenome(randomBases(8000, 12));
  const std::string read = genome.sequence.substr(2000, 50);
  EXPECT_TRUE(junction_search({makeSeed(read, 1, 2001, 1)}, {makeSeed(read, 1, 2026, 1)}, {}, genome).empty());
}

TEST(JunctionSearch, NoJunctionWhenTheKeyHoldsNoBase) {
  const genome_t genome = makeGenome(chromosomeWithIntron("GT", "AG"));
  std::string read = splicedRead(genome.sequence);
  read[30] = 'N';
  EXPECT_EQ(recordsOf(search_pass(0, {makeSeed(read, 1, 976, 1)}, {}, genome), 1), (records_t{{976, 1000, 4, 25}}));
}

// The left seed passes a GT site at index 1,000 and a CT site at 1,002. The
// rest of the read from the first site can follow an AG at 5,000, the rest
// from the second an AC at 7,000: one full match gives a junction, two give
// none, in the same list or across the lists.
TEST(JunctionSearch, TwoFullMatchesMakeTheSeedAmbiguous) {
  std::string base = randomBases(9000, 13);
  base.replace(1000, 4, "GTCT");
  base[999] = 'A';
  std::string rest = base.substr(1004, 23);  // read bases 27 to 49
  rest[0] = 'A';                             // differs from the C of the CT site
  const std::string read = base.substr(975, 27) + rest;
  const auto placeAfter = [&](std::string& G, int at, const char* acceptor, const std::string& part) {
    G.replace(static_cast<size_t>(at - 2), 2, acceptor);
    G.replace(static_cast<size_t>(at), part.size(), part);
  };
  const struct {
    bool gtAg, ctAc, twice;
    records_t records;
  } rows[] = {
      {true, false, false, {{976, 1002, 4, 27}, {1000, 5000, 1, 25}}},
      {false, true, false, {{976, 1002, 4, 27}, {1002, 7000, 2, 23}}},
      {true, true, false, {{976, 1002, 4, 27}}},
      {true, false, true, {{976, 1002, 4, 27}}},
  };
  for (const auto& row : rows) {
    std::string G = base;
    if (row.gtAg) placeAfter(G, 5000, "AG", read.substr(25));
    if (row.twice) placeAfter(G, 6000, "AG", read.substr(25));
    if (row.ctAc) placeAfter(G, 7000, "AC", read.substr(27));
    const genome_t genome = makeGenome(G);
    EXPECT_EQ(recordsOf(search_pass(0, {makeSeed(read, 1, 976, 1)}, {}, genome), 1), row.records)
        << "GT/AG " << row.gtAg << " CT/AC " << row.ctAc << " twice " << row.twice;
  }
}

const std::string& longChromosome() {
  static const std::string bases = randomBases(402000, 14);
  return bases;
}

// MIX 0: read bases 0 to i - 1 end at index S - 1 before a GT at S; the
// remaining n bases begin at position c = S + distance after an AG.
TEST(JunctionSearch, DownstreamWindowDependsOnTheRemainingLength) {
  const struct {
    int n, distance;
    bool found;
  } rows[] = {{15, 19999, true}, {15, 20000, false}, {16, 99999, true}, {16, 100000, false},
              {21, 399999, true}, {21, 400000, false}, {25, 45, false},   {25, 46, true}};
  const int S = 1000;
  for (const auto& row : rows) {
    std::string G = longChromosome();
    const int i = 50 - row.n;
    const int c = S + row.distance;
    G.replace(S, 2, "GT");
    G.replace(static_cast<size_t>(c - 3), 2, "AG");
    G[static_cast<size_t>(c - 1)] = 'A';
    const std::string read = G.substr(S - i, static_cast<size_t>(i)) + G.substr(c - 1, static_cast<size_t>(row.n));
    records_t expected{{S - i + 1, S, 4, i}};
    if (row.found) expected.push_back({S, c - 1, 1, row.n});
    EXPECT_EQ(recordsOf(search_pass(0, {makeSeed(read, 1, S - i + 1, 1)}, {}, makeGenome(G)), 1), expected)
        << "n " << row.n << " distance " << row.distance;
  }
}

// MIX 1: read bases i + 1 to 49 begin at index S + 1 after an AG ending at
// S; the first n = i + 1 bases end before a GT, their last ten starting at
// position c = S - distance.
TEST(JunctionSearch, UpstreamWindowDependsOnTheRemainingLength) {
  const struct {
    int n, distance;
    bool found;
  } rows[] = {{25, 20, false}, {25, 21, true}, {15, 19999, true}, {15, 20000, false}};
  const int S = 30000;
  for (const auto& row : rows) {
    std::string G = longChromosome().substr(0, 31000);
    const int c = S - row.distance;
    G.replace(static_cast<size_t>(c + 9), 2, "GT");
    G.replace(S - 1, 2, "AG");
    G[static_cast<size_t>(c + 8)] = 'C';
    const std::string read =
        G.substr(static_cast<size_t>(c + 9 - row.n), static_cast<size_t>(row.n)) + G.substr(S + 1, 50 - row.n);
    records_t expected{{S + 2, S + 51 - row.n, 4, 50 - row.n}};
    if (row.found) expected.push_back({c + 9, S + 1, 1, 50 - row.n});
    EXPECT_EQ(recordsOf(search_pass(1, {makeSeed(read, 1, S + 27 - row.n, 1)}, {}, makeGenome(G)), 1), expected)
        << "n " << row.n << " distance " << row.distance;
  }
}

// A candidate whose remaining part would run past the end of the chromosome
// does not match, and seeds placed beyond either end read nothing outside it.
TEST(JunctionSearch, NeverReadsOutsideTheChromosome) {
  std::string G = randomBases(8000, 15);
  G.replace(7800, 2, "GT");
  G.replace(7988, 2, "AG");
  G[7990] = 'A';
  const std::string read = G.substr(7775, 25) + G.substr(7990, 10) + std::string(15, 'A');
  const genome_t genome = makeGenome(G);
  EXPECT_EQ(recordsOf(search_pass(0, {makeSeed(read, 1, 7776, 1)}, {}, genome), 1), (records_t{{7776, 7800, 4, 25}}));

  EXPECT_EQ(recordsOf(search_pass(0, {makeSeed(read, 2, -30, 1)}, {}, genome), 2), (records_t{{-30, -7, 4, 24}}));
  EXPECT_EQ(recordsOf(search_pass(1, {makeSeed(read, 3, 8030, 1)}, {}, genome), 3), (records_t{{8031, 8054, 4, 24}}));
}

TEST(Merge, CombinesTheTwoPassesPerRead) {
  const good_t a{1, 2, 4, 3}, b{5, 6, 1, 7}, c{8, 9, -4, 10};
  EXPECT_EQ(combine_result_list({a, b}, {b, c}), (records_t{a, b, c}));
  EXPECT_EQ(combine_result_list({a, a}, {}), (records_t{a, a}));
  const good_map merged = checkgoodlists({{1, {a, b}}, {3, {a}}}, {{1, {b}}, {2, {c}}});
  EXPECT_EQ(merged, (good_map{{1, {a, b}}, {2, {c}}, {3, {a}}}));
}

}  // namespace
