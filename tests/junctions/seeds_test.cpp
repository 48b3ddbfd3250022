// Half-hit parsing, the cleaning of local hits, exonic reads and the seed
// lists built from a reads file and its two half-hit files.
#include <gtest/gtest.h>

#include "JunctionFixtures.h"

namespace {

// Checks how half hits, the hits of the two 25-base halves of a 50-base read, become seeds or
// exonic records. The first tests call single steps on hand-made hits or lines. The later ones use
// SeedRun, which writes the input files, runs the whole search and keeps its result: two seed
// lists in mix, and exonic records by read number in working.
line_t hitAt(int pos, int strand = 1) {
  line_t hit;
  hit.read_id = 1;
  hit.chrom = "chr1";
  hit.mismatches = 0;
  hit.pos = pos;
  hit.mapped = true;
  hit.strand = strand;
  return hit;
}

std::vector<int> positions(const std::vector<line_t>& hits) {
  std::vector<int> all;
  for (const line_t& hit : hits) all.push_back(hit.pos);
  return all;
}

TEST(DelLocalHalfMappableHits, RemovesHitsNearerThanTheDistance) {
  // In the last row 800000 and 1199999 are 399,999 apart, so both go, while 1000 and 2000000 have
  // no neighbour within the distance. The survivors keep their input order and are not sorted.
  const struct {
    std::vector<int> in, kept;
  } rows[] = {
      {{1000, 400999}, {}},                        // 399,999 apart
      {{1000, 401000}, {1000, 401000}},            // 400,000 apart
      {{900000, 1000, 1500}, {900000}},            // only the two close ones go
      {{5000, 5000}, {}},                          // equal positions
      {{2000000, 1000, 800000, 1199999}, {2000000, 1000}},
  };
  for (const auto& row : rows) {
    std::vector<line_t> hits;
    for (const int pos : row.in) hits.push_back(hitAt(pos));
    EXPECT_EQ(positions(DelLocalHalfMappableHits(hits, 400000)), row.kept) << "first " << row.in[0];
  }
}

TEST(FindExonicRead, HalvesNextToEachOtherOnOneStrand) {
  // A half covers 25 positions, so halves at 1000 and 1025 touch and the record runs from 1000 to
  // 1000 + 49 = 1049. On the reverse strand the second half must lie at the lower position, and
  // the third value turns negative. A start at 1026 leaves a gap of one base and gives no record.
  const struct {
    line_t first, second;
    std::vector<good_t> records;
  } rows[] = {
      {hitAt(1000), hitAt(1025), {{1000, 1049, 3, 0}}},
      {hitAt(1025, -1), hitAt(1000, -1), {{1000, 1049, -3, 0}}},
      {hitAt(1000), hitAt(1026), {}},
      {hitAt(1000), hitAt(1025, -1), {}},
      {hitAt(1000, -1), hitAt(1025, -1), {}},
  };
  for (const auto& row : rows) {
    const good_map map = FindExonicRead({}, 7, {row.first}, {row.second});
    const std::vector<good_t> records = map.count(7) ? map.at(7) : std::vector<good_t>{};
    EXPECT_EQ(records, row.records) << "first " << row.first.pos << " second " << row.second.pos;
  }
}

TEST(ParseHalfHit, FieldsCodesAndStrands) {
  // The letter of the code decides unique and the digit after it gives the mismatches. With a
  // letter other than U or R the mismatches are -1, yet the hit still counts as mapped. The cut
  // flag drops the name from its dot on, as rows two and three show on the same fields.
  const struct {
    const char* line;
    bool cut;
    int read_id;
    const char* chrom;
    bool unique;
    int mismatches, pos, strand;
    bool mapped;
  } rows[] = {
      {"12\tU0\tchr1\t976\tF", false, 12, "chr1", true, 0, 976, 1, true},
      {"  3 R2 chr1.fa 10 R  ", false, 3, "chr1.fa", false, 2, 10, -1, true},
      {"3\tR2\tchr1.fa\t10\tR", true, 3, "chr1", false, 2, 10, -1, true},
      {"4 NM", false, 4, "chr0", false, -1, -1, 0, false},
      {"5 X1 chr1 10 F", false, 5, "chr1", false, -1, 10, 1, true},
      {"6 U1 chr1 10 Fwd", false, 6, "chr1", true, 1, 10, 1, true},
      {"7 U3x chr1 10 -", false, 7, "chr1", true, 3, 10, -1, true},
  };
  for (const auto& row : rows) {
    const line_t hit = parse_half_hit(row.line, row.cut);
    EXPECT_EQ(hit.read_id, row.read_id) << row.line;
    EXPECT_EQ(hit.chrom, row.chrom) << row.line;
    EXPECT_EQ(hit.unique, row.unique) << row.line;
    EXPECT_EQ(hit.mismatches, row.mismatches) << row.line;
    EXPECT_EQ(hit.pos, row.pos) << row.line;
    EXPECT_EQ(hit.strand, row.strand) << row.line;
    EXPECT_EQ(hit.mapped, row.mapped) << row.line;
  }
}

// A reads file and its two half-hit files in temp/, searched against a
// chromosome named chr1 of 1,000,000 positions.
struct SeedRun {
  // The paths are relative, so a fixtures::WorkDir has to exist before a SeedRun is built. The
  // files must be written before the reader opens them.
  explicit SeedRun(const std::string& reads, const std::string& firstHalf, const std::string& secondHalf,
                   char mode = 'S', int maxMismatches = 1) {
    testsupport::writeFile("reads.txt", reads);
    testsupport::writeFile("temp/reads.txt.1,50.seq.1,25.seq.out.t", firstHalf);
    testsupport::writeFile("temp/reads.txt.1,50.seq.26,50.seq.out.t", secondHalf);
    LineReader file("reads.txt");
    seeds = seed_search(file, {1, 50}, "reads.txt.1,50.seq", {"chr1", mode, maxMismatches}, 1000000);
  }
  // Read number and position of every seed of list g.
  std::vector<std::pair<int, int>> list(int g) const {
    std::vector<std::pair<int, int>> all;
    for (const mix_t& seed : seeds.mix[g]) all.emplace_back(seed.read_id, seed.pos);
    return all;
  }
  seeds_t seeds;
};

const std::string read1 = std::string(25, 'A') + std::string(25, 'C');
const std::string read2 = std::string(25, 'G') + std::string(25, 'T');

TEST(SeedSearch, SortsHitsIntoTheTwoListsByHalfAndStrand) {
  fixtures::WorkDir work;
  const SeedRun run(read1 + "\n" + read2 + "xyz\n",
                    "1\tU0\tchr1\t100\tF\n2\tU1\tchr1\t5000\tR\n",
                    "1\tU0\tchr1\t200\tR\n2\tU0\tchr1\t7000\tF\n");
  // Forward hits stay with their half; reverse hits change sides.
  EXPECT_EQ(run.list(0), (std::vector<std::pair<int, int>>{{1, 100}, {1, 200}}));
  EXPECT_EQ(run.list(1), (std::vector<std::pair<int, int>>{{2, 5000}, {2, 7000}}));
  const mix_t& first = run.seeds.mix[0][0];
  EXPECT_EQ(std::string(first.read_seq.begin(), first.read_seq.end()), read1);
  EXPECT_EQ(std::string(first.seed_seq.begin(), first.seed_seq.end()), std::string(25, 'A'));
  const mix_t& second = run.seeds.mix[0][1];
  EXPECT_EQ(std::string(second.seed_seq.begin(), second.seed_seq.end()), std::string(25, 'C'));
  // This hit is on the reverse strand, yet read_seq holds the read as the file gives it, cut after
  // base 50. A reverse-complemented copy would equal read1 and fail here.
  EXPECT_EQ(std::string(run.seeds.mix[1][0].read_seq.begin(), run.seeds.mix[1][0].read_seq.end()), read2);
  EXPECT_TRUE(run.seeds.working.empty());
}

TEST(SeedSearch, MismatchLimitAppliesToSeedsNotToExonicReads) {
  fixtures::WorkDir work;
  // Both hits have one mismatch, over the limit of 0, so neither list gets a seed. They still
  // touch on one strand, 1000 + 25 = 1025, and are recorded under read 1.
  const SeedRun run(read1 + "\n", "1\tU1\tchr1\t1000\tF\n", "1\tR1\tchr1\t1025\tF\n", 'S', 0);
  EXPECT_TRUE(run.list(0).empty());
  EXPECT_TRUE(run.list(1).empty());
  EXPECT_EQ(run.seeds.working.at(1), (std::vector<good_t>{{1000, 1049, 3, 0}}));
}

TEST(SeedSearch, ChromosomeNamesAreCutAtTheDotOnlyInModeE) {
  fixtures::WorkDir work;
  const std::string first = "1\tU0\tchr1.fa\t100\tF\n";
  // Uncut, chr1.fa does not equal the searched name chr1, so the hit is dropped.
  EXPECT_TRUE(SeedRun(read1 + "\n", first, "", 'S').list(0).empty());
  EXPECT_EQ(SeedRun(read1 + "\n", first, "", 'E').list(0), (std::vector<std::pair<int, int>>{{1, 100}}));
  EXPECT_EQ(SeedRun(read1 + "\n", first, "", 'e').list(0), (std::vector<std::pair<int, int>>{{1, 100}}));
}

TEST(SeedSearch, SkipsOtherChromosomesUnusableCodesAndLocalRepeats) {
  fixtures::WorkDir work;
  // Read 1: hit on chr2 and a code of neither U nor R. Read 2 absent. Read 3:
  // two hits 1,000 apart (both go) and one far away (stays).
  const SeedRun run(read1 + "\n" + read1 + "\n" + read2 + "\n",
                    "1\tU0\tchr2\t100\tF\n1\tX0\tchr1\t300\tF\n3\tR0\tchr1\t1000\tF\n3\tR0\tchr1\t2000\tF\n"
                    "3\tR0\tchr1\t900000\tF\n",
                    "1\tNM\n3\tNM\n");
  // Read numbers follow the lines of the reads file, so 3 is its third line, and read 2 having no
  // hits does not shift the count.
  EXPECT_EQ(run.list(0), (std::vector<std::pair<int, int>>{{3, 900000}}));
  EXPECT_TRUE(run.list(1).empty());
}

}  // namespace
