// The genome scan: which windows of a packed file are looked up, at which
// global positions, and which block the next file starts at.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <tuple>

#include "AlignerFixtures.h"
#include "KORVA_inner.h"
#include "RecordingMatchTable.h"
#include "TestSupport.h"
#include "outer_fixtures.h"

namespace {

using alignerfixtures::Record;
using alignerfixtures::ReportedMatch;

constexpr MatchPosition blockOne = 1u << 24;

struct ScanResult {
  MatchPosition next;
  std::vector<ReportedMatch> matches;
};

// How a scan is split: on how many threads, in chunks of how many windows
// (0: chosen by the file's size).
struct Split {
  int threads = 1;
  uint32_t chunkBases = 0;
};

// Packs records into one file in dir, builds the tables of pass 0 from
// reads and scans the file from block start S. The messages of the build
// are silenced unless a death test reads them (it captures them itself).
ScanResult scanGenomeIn(const testsupport::TempDir& dir, const std::vector<Record>& records,
                        const std::vector<std::string>& reads, MatchPosition S,
                        bool silenced = true, Split split = {}) {
  alignerfixtures::writePackedFile(dir.path(), {"g.fa", records});
  std::vector<std::pair<std::string, std::string>> named;
  for (const std::string& r : reads) named.emplace_back("r", r);
  outertest::ListSource source(named);
  alignerfixtures::RecordingMatchTable matches(dir.file("out.txt"));
  const SuffixScoreTable scores;
  HashTableDataStore first, second;
  CodedReads codedReads;
  OligoHashTable<0> table(OLIGO_LENGTH, first, second, scores, matches, codedReads);
  table.setThreads(split.threads, split.chunkBases);
  if (silenced) testing::internal::CaptureStderr();
  EXPECT_TRUE(table.buildTable(source));
  const FileReader reader(dir.file("g.fa"));
  if (silenced) testing::internal::GetCapturedStderr();
  return {table.scan(reader, S), matches.matches};
}

ScanResult scanGenome(const std::vector<Record>& records, const std::vector<std::string>& reads,
                      MatchPosition S = blockOne, Split split = {}) {
  const testsupport::TempDir dir;
  return scanGenomeIn(dir, records, reads, S, true, split);
}

bool sameSequence(const std::vector<ReportedMatch>& a, const std::vector<ReportedMatch>& b) {
  const auto fields = [](const ReportedMatch& m) {
    return std::tie(m.read, m.reverse, m.position, m.lower, m.upper, m.mask);
  };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [&](const ReportedMatch& x, const ReportedMatch& y) { return fields(x) == fields(y); });
}

TEST(Scan, RegionEdgesAndTheNextBlock) {
  std::mt19937 random(5);
  const std::string bases = alignerfixtures::randomBases(random, 40);
  const struct {
    const char* name;
    std::string genome;
    std::string read;
    std::vector<MatchPosition> positions;
  } cases[] = {
      {"exactly 25 bases", bases.substr(0, 25), bases.substr(0, 25), {blockOne + 1}},
      {"24 bases", bases.substr(0, 24), bases.substr(0, 24) + "A", {}},
      {"region from position 5", "NNNNN" + bases.substr(0, 25), bases.substr(0, 25), {blockOne + 6}},
      {"one N inside", bases.substr(0, 20) + "N" + bases.substr(21, 19),
       bases.substr(0, 20) + "A" + bases.substr(21, 4), {}},
  };
  for (const auto& c : cases) {
    const ScanResult result = scanGenome({{"chr", c.genome}}, {c.read});
    std::vector<MatchPosition> found;
    for (const ReportedMatch& m : result.matches) found.push_back(m.position);
    EXPECT_EQ(c.positions, found) << c.name;
    EXPECT_EQ(2 * blockOne, result.next) << c.name;
  }
}

// Records of varied lengths, separated by N runs of varied lengths, so that
// regions start and end at every offset within a word; the reads are every
// window of the genome, half of them reverse-complemented.
TEST(Scan, EveryWindowInsideARegionIsLookedUpOnceAtItsPosition) {
  std::mt19937 random(17);
  std::string genome;
  while (genome.size() < 3000) {
    genome += alignerfixtures::randomBases(random, 20 + random() % 60);
    genome += std::string(1 + random() % 17, 'N');
  }
  std::vector<std::string> reads;
  std::set<std::tuple<uint32_t, bool, MatchPosition>> expected;
  for (size_t start = 0; start + 25 <= genome.size(); ++start) {
    const std::string window = genome.substr(start, 25);
    if (window.find('N') != std::string::npos) continue;
    const bool reverse = random() % 2;
    reads.push_back(reverse ? alignerfixtures::reverseComplement(window) : window);
    expected.emplace(static_cast<uint32_t>(reads.size()), reverse, blockOne + start + 1);
  }
  // Two records meet without an N between them: no window crosses them.
  const ScanResult result =
      scanGenome({{"a", genome.substr(0, 1000)}, {"b", genome.substr(1000)}}, reads);
  std::set<std::tuple<uint32_t, bool, MatchPosition>> found;
  for (const ReportedMatch& m : result.matches) {
    if (m.lower != 0 || m.upper != 0) continue;  // chance near-matches elsewhere
    EXPECT_TRUE(found.emplace(m.read, m.reverse, m.position).second) << "reported twice: " << m.read;
  }
  size_t inside = 0;
  for (const auto& e : expected) {
    const uint32_t filePosition = std::get<2>(e) - blockOne - 1;
    const bool crossesRecords = filePosition < 1000 && filePosition + 25 > 1000;
    inside += !crossesRecords;
    EXPECT_EQ(crossesRecords ? 0u : 1u, found.count(e)) << "window at " << filePosition;
  }
  EXPECT_EQ(inside, found.size());
}

// Regions of every length and offset, reads of windows with changes and N's
// on both strands and a repeated stretch, so that windows find several
// alignments and reads several windows: the scan cut into chunks of a few
// words (a chunk boundary inside most regions, windows of a region in
// several chunks, chunks of several regions) and run on threads reports
// the very sequence of the scan on one thread.
TEST(Scan, AScanInChunksOnThreadsReportsWhatTheScanOnOneThreadReports) {
  std::mt19937 random(23);
  const std::string repeated = alignerfixtures::randomBases(random, 60);
  std::string genome;
  while (genome.size() < 6000) {
    genome += random() % 4 == 0 ? repeated : alignerfixtures::randomBases(random, 10 + random() % 90);
    genome += std::string(random() % 3 == 0 ? 0 : 1 + random() % 30, 'N');
  }
  std::vector<std::string> reads;
  for (size_t start = 0; start + 25 <= genome.size(); start += 1 + random() % 5) {
    std::string read = genome.substr(start, 25);
    if (read.find('N') != std::string::npos) continue;
    for (int change = random() % 4; change > 0; --change) read[random() % 25] = "ACGTN"[random() % 5];
    reads.push_back(random() % 2 ? alignerfixtures::reverseComplement(read) : read);
  }
  const std::vector<Record> records{{"a", genome.substr(0, 2500)}, {"b", genome.substr(2500)}};
  const ScanResult single = scanGenome(records, reads);
  ASSERT_GT(single.matches.size(), reads.size());
  for (const Split split : {Split{2, 16}, Split{3, 48}, Split{8, 112}, Split{2, 1024}, Split{4, 0}}) {
    const ScanResult chunked = scanGenome(records, reads, blockOne, split);
    EXPECT_EQ(single.next, chunked.next) << split.threads << " threads, chunks of " << split.chunkBases;
    EXPECT_TRUE(sameSequence(single.matches, chunked.matches))
        << split.threads << " threads, chunks of " << split.chunkBases;
  }
}

TEST(Scan, BothStrandsOfOneReadAreReported) {
  std::mt19937 random(8);
  const std::string read = alignerfixtures::randomBases(random, 25);
  const std::string genome = alignerfixtures::randomBases(random, 30) + read +
                             alignerfixtures::randomBases(random, 41) +
                             alignerfixtures::reverseComplement(read) +
                             alignerfixtures::randomBases(random, 7);
  const ScanResult result = scanGenome({{"chr", genome}}, {read});
  ASSERT_EQ(2u, result.matches.size());
  EXPECT_EQ(blockOne + 31, result.matches[0].position);
  EXPECT_FALSE(result.matches[0].reverse);
  EXPECT_EQ(blockOne + 31 + 25 + 41, result.matches[1].position);
  EXPECT_TRUE(result.matches[1].reverse);
}

// A file of exactly 2^24 bases whose region ends at its last base ends the
// scan at 2^25, so the next file starts in block 3.
TEST(Scan, AFileFillingItsBlockPushesTheNextFileOn) {
  std::string genome(1u << 24, 'A');
  const std::string last = "CCGTGCATGCATCCGTACGTTGACG";
  genome.replace(genome.size() - 25, 25, last);
  const ScanResult result = scanGenome({{"chr", genome}}, {last});
  EXPECT_EQ(3 * blockOne, result.next);
  ASSERT_EQ(1u, result.matches.size());
  EXPECT_EQ(2 * blockOne - 24, result.matches[0].position);
}

// The directory is made and removed by the parent: the dying child cleans
// up nothing.
TEST(ScanDeathTest, ABlockStartOffAWordBoundaryIsAnInternalError) {
  testing::FLAGS_gtest_death_test_style = "fast";
  const testsupport::TempDir dir;
  EXPECT_DEATH(
      scanGenomeIn(dir, {{"chr", std::string(30, 'A')}}, {std::string(25, 'C')}, blockOne + 8, false),
      "\\(currentBlock&0xF\\)==0");
}

}  // namespace
