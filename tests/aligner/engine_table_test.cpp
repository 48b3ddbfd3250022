// The partition hash tables and their build: split-prefix buckets, duplicate
// removal, the reporting rule of every pass and table, and the messages and
// failures of a pass's build.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "ExpectFailure.h"
#include "AlignerFixtures.h"
#include "KORVA_inner.h"
#include "RecordingMatchTable.h"
#include "TestSupport.h"
#include "outer_fixtures.h"

namespace {

using alignerfixtures::RecordingMatchTable;
using outertest::ListSource;

ListSource sourceOf(const std::vector<std::string>& reads) {
  std::vector<std::pair<std::string, std::string>> named;
  for (size_t i = 0; i < reads.size(); ++i) named.emplace_back("r" + std::to_string(i + 1), reads[i]);
  return ListSource(named);
}

struct Pass0Tables {
  testsupport::TempDir dir;
  RecordingMatchTable matches{dir.file("out.txt")};
  const SuffixScoreTable scores;
  HashTableDataStore first, second;
  CodedReads reads;
};

// The buckets are sized to the batch, about two entries each, between the
// fewest that the packed entry allows (2^19) and 2^22.
TEST(PartitionHashTable, SetTableSizesTheIndexToTheBatchAndSplitsTheKeys) {
  const struct {
    uint64_t maxEntries;
    int indexBits;
  } cases[] = {{6, 19}, {2000000, 20}, {32000000, 22}};
  for (const auto& c : cases) {
    Pass0Tables t;
    PartitionHashTable<0, true> keyedOnPart1(t.first, t.matches);
    PartitionHashTable<0, false> keyedOnPart2(t.second, t.matches);
    const std::string bits = std::to_string(c.indexBits);
    testing::internal::CaptureStderr();
    keyedOnPart1.setTable(13, 6, 0xFFF, t.scores.fragmentB(), t.scores.fragmentA(), c.maxEntries);
    EXPECT_EQ("partition hash table will run in split prefix mode, split is " + bits + "/" +
                  std::to_string(26 - c.indexBits) + "\nSetting partition hash table size to " +
                  bits + " bits\n",
              testing::internal::GetCapturedStderr())
        << c.maxEntries;
    testing::internal::CaptureStderr();
    keyedOnPart2.setTable(12, 6, 0xFFF, t.scores.fragmentD(), t.scores.fragmentC(), c.maxEntries);
    EXPECT_EQ("partition hash table will run in split prefix mode, split is " + bits + "/" +
                  std::to_string(24 - c.indexBits) + "\nSetting partition hash table size to " +
                  bits + " bits\n",
              testing::internal::GetCapturedStderr())
        << c.maxEntries;
    EXPECT_EQ((1u << c.indexBits) + 2, t.first.pointers_.size()) << c.maxEntries;
    EXPECT_EQ((1u << c.indexBits) + 2, t.second.pointers_.size()) << c.maxEntries;
  }
}

// The entries hold the index of their stored part's N mask in 8 bits: every
// placement of up to four N's in a read, through the query generator and each
// pass's hasher, gives at most 256 distinct stored masks per table.
template <int PASS>
std::pair<size_t, size_t> distinctStoredMasks() {
  std::set<uint32_t> part1Table, part2Table;  // by stored part: part 2, part 1
  const QueryGenerator generate;
  std::vector<Oligo> queries, masks;
  std::vector<uint32_t> info;
  for (uint32_t positions = 0; positions < (1u << 25); ++positions) {
    if (__builtin_popcount(positions) > 4) continue;
    std::string read(25, 'A');
    for (int i = 0; i < 25; ++i)
      if (positions >> i & 1) read[i] = 'N';
    generate(read.c_str(), 1, queries, masks, info);
    for (const Oligo& mask : masks) {
      Oligo hashed;
      Hasher<PASS>()(mask, hashed);
      if (hashed.first == 0) part1Table.insert(hashed.second);
      if (hashed.second == 0) part2Table.insert(hashed.first);
    }
  }
  return {part1Table.size(), part2Table.size()};
}

TEST(EntryLayout, EveryStoredMaskFitsTheMaskIndex) {
  for (const auto& [part1Table, part2Table] :
       {distinctStoredMasks<0>(), distinctStoredMasks<1>(), distinctStoredMasks<2>()}) {
    EXPECT_LE(part1Table, 256u);
    EXPECT_LE(part2Table, 256u);
  }
}

// Keys 2k and 2k + 1 share bucket 2k >> 7 of a small batch's table; the key
// bits below the bucket index (2k & 127 and 2k + 1 & 127) tell them apart.
TEST(PartitionHashTable, SplitPrefixKeysShareABucketAndAreFoundApart) {
  Pass0Tables t;
  t.matches.resize(3);
  PartitionHashTable<0, true> table(t.first, t.matches);
  table.setTable(13, 6, 0xFFF, t.scores.fragmentB(), t.scores.fragmentA(), 2);
  const uint32_t k = 0x123456;
  Oligo odd, even, none;
  odd.first = 2 * k + 1;
  odd.second = 0x111;
  even.first = 2 * k;
  even.second = 0x110;
  table.countQuery(odd, none);
  table.countQuery(even, none);
  testing::internal::CaptureStderr();
  table.makePointerArray();
  table.insertQuery(odd, none, 1);
  table.insertQuery(even, none, 2);
  std::vector<uint64_t> duplicates;
  table.removeRepeatedEntries(duplicates);
  EXPECT_EQ("will place 2 entries in table\n2 entries reduced to 2 entries\n",
            testing::internal::GetCapturedStderr());
  EXPECT_TRUE(duplicates.empty());
  const uint32_t bucket = (2 * k) >> 7;
  const auto& bounds = t.first.pointers_;
  EXPECT_EQ(0u, bounds[bucket]);
  EXPECT_EQ(2u, bounds[bucket + 1]);
  EXPECT_EQ(bounds[bucket + 1], bounds[bucket + 2]);  // an empty bucket
  // Sorted by the key bits: the even key first.
  const uint32_t evenBits = (2 * k) & 127;
  EXPECT_EQ(evenBits << 25 | 2u, table.unpack(t.first.entries_[0]).oligoInfo);
  EXPECT_EQ((evenBits + 1) << 25 | 1u, table.unpack(t.first.entries_[1]).oligoInfo);

  table.lookup(even, 5 << 24);
  ASSERT_EQ(1u, t.matches.matches.size());
  EXPECT_EQ(2u, t.matches.matches[0].read);
  Oligo evenKeyOddSuffix = even;
  evenKeyOddSuffix.second = odd.second;
  // Exact for the odd key's entry, one mismatch (position 12, type 1) for
  // the even one: only the latter shares the window's key.
  table.lookup(evenKeyOddSuffix, 5 << 24);
  ASSERT_EQ(2u, t.matches.matches.size());
  EXPECT_EQ(2u, t.matches.matches[1].read);
  EXPECT_EQ(0x4C, t.matches.matches[1].lower);
}

// The table keyed on part 1 finds the duplicates, each is reported once,
// and the other table leaves them out.
TEST(OligoHashTable, IdenticalReadsKeepTheEntriesOfTheFirst) {
  std::vector<std::string> reads;
  std::mt19937 random(11);
  for (int i = 1; i <= 12; ++i) reads.push_back(alignerfixtures::randomBases(random, 25));
  reads[8] = reads[11] = reads[3];  // reads 9 and 12 repeat read 4
  ListSource source = sourceOf(reads);
  Pass0Tables t;
  OligoHashTable<0> table(OLIGO_LENGTH, t.first, t.second, t.scores, t.matches, t.reads);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(table.buildTable(source));
  const std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos,
            messages.find("24 entries reduced to 20 entries\n24 entries reduced to 20 entries\n"))
      << messages;
  const std::vector<std::pair<uint, uint>> expected = {{9, 4}, {12, 4}};
  EXPECT_EQ(expected, t.matches.sameAs);
  EXPECT_EQ(0xF0000004u, t.matches.matchPosition(9));
  EXPECT_EQ(0xF0000004u, t.matches.matchPosition(12));
  EXPECT_EQ(0u, t.matches.matchPosition(4));
}

// Pass 0 codes the reads once; a later pass takes them from the coded reads
// (its source is not read: here it is empty) and leaves out the reads found
// to repeat an earlier one, whose lines print only that read's number.
TEST(OligoHashTable, LaterPassesTakeTheCodedReadsAndLeaveDuplicatesOut) {
  std::vector<std::string> reads;
  std::mt19937 random(5);
  for (int i = 1; i <= 12; ++i) reads.push_back(alignerfixtures::randomBases(random, 25));
  reads[8] = reads[11] = reads[3];  // reads 9 and 12 repeat read 4
  ListSource source = sourceOf(reads);
  Pass0Tables t;
  testing::internal::CaptureStderr();
  OligoHashTable<0> pass0(OLIGO_LENGTH, t.first, t.second, t.scores, t.matches, t.reads);
  ASSERT_TRUE(pass0.buildTable(source));
  ListSource empty = sourceOf({});
  OligoHashTable<1> pass1(OLIGO_LENGTH, t.first, t.second, t.scores, t.matches, t.reads);
  ASSERT_TRUE(pass1.buildTable(empty));
  const std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, messages.find("read 12 oligos from source\nWill hash 12 oligos\n"))
      << messages;
  EXPECT_NE(std::string::npos, messages.find("read 12 oligos from source\nWill hash 10 oligos\n"))
      << messages;
  for (const HashTableDataStore* store : {&t.first, &t.second}) {
    for (const uint64_t e : store->entries_) {
      EXPECT_NE(9u, e & oligoNumMask);
      EXPECT_NE(12u, e & oligoNumMask);
    }
  }
}

TEST(OligoHashTable, BuildMessagesSizesAndSkippedReads) {
  Pass0Tables t;
  // Read 2 has five N's, read 3 one trailing N.
  ListSource source = sourceOf({"ACGTTGCAACGTTGCAACGTTGCAA", "NNNNNGCAACGTTGCAACGTTGCAA",
                                "TTGACCATGGACTTACGGATCCAAN"});
  testing::internal::CaptureStderr();
  OligoHashTable<0> pass0(OLIGO_LENGTH, t.first, t.second, t.scores, t.matches, t.reads);
  ASSERT_TRUE(pass0.buildTable(source));
  const std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_EQ(
      "made hash table, pointer table sizes = 0, 0\n"
      "partition hash table will run in split prefix mode, split is 19/7\n"
      "Setting partition hash table size to 19 bits\n"
      "partition hash table will run in split prefix mode, split is 19/5\n"
      "Setting partition hash table size to 19 bits\n"
      "counting oligos\n"
      "read 3 oligos from source\n"
      "Will hash 2 oligos\n"
      "converting count values to pointer arrays\n"
      "will place 3 entries in table\n"
      "will place 3 entries in table\n"
      "3 entries reduced to 3 entries\n"
      "3 entries reduced to 3 entries\n"
      "successful table build\n",
      messages);
  EXPECT_EQ(4u, t.matches.size());
  EXPECT_TRUE(t.matches.hasQualityFailed__(2));
  // The trailing N of read 3 lies in part 1 of its forward query and in part
  // 2 of its reverse query: each is absent from the table keyed on that part.
  const auto strandsOfRead3 = [](const HashTableDataStore& store) {
    std::vector<bool> reverse;
    for (const uint64_t e : store.entries_)
      if ((e & oligoNumMask) == 3) reverse.push_back((e & reverseStrandBit) != 0);
    return reverse;
  };
  EXPECT_EQ(std::vector<bool>{true}, strandsOfRead3(t.first));
  EXPECT_EQ(std::vector<bool>{false}, strandsOfRead3(t.second));

  // Read 1 has two exact alignments now: pass 1 leaves it out.
  t.matches.addMatch(TableEntry<true>{0, 0, 1}, 0, 100 << 24, 0, 0);
  t.matches.addMatch(TableEntry<true>{0, 0, 1}, 0, 101 << 24, 0, 0);
  testing::internal::CaptureStderr();
  OligoHashTable<1> pass1(OLIGO_LENGTH, t.first, t.second, t.scores, t.matches, t.reads);
  ASSERT_TRUE(pass1.buildTable(source));
  const std::string pass1Messages = testing::internal::GetCapturedStderr();
  EXPECT_EQ(0u, pass1Messages.find("made hash table, pointer table sizes = 524290, 524290\n"));
  EXPECT_NE(std::string::npos, pass1Messages.find("read 3 oligos from source\nWill hash 1 oligos\n"));
}

TEST(OligoHashTable, ASourceWithoutReadsBuildsNothing) {
  Pass0Tables t;
  ListSource source = sourceOf({});
  OligoHashTable<0> table(OLIGO_LENGTH, t.first, t.second, t.scores, t.matches, t.reads);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(table.buildTable(source));
  const std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos,
            messages.find("read 0 oligos from source\nWill hash 0 oligos\nNo oligos to hash, returning\n"))
      << messages;
  EXPECT_EQ(1u, t.matches.size());
}

// Yields ten reads when first read and nine after every later rewind.
class ShrinkingSource : public OligoSource {
 public:
  const char* getNextOligo() override {
    return given_ < (rewinds_ > 1 ? 9 : 10) ? (++given_, "ACGTTGCAACGTTGCAACGTTGCAA") : nullptr;
  }
  const char* getLastOligo() const override { return "ACGTTGCAACGTTGCAACGTTGCAA"; }
  void rewind() override {
    ++rewinds_;
    given_ = 0;
  }
  bool useAssembleFormat() const override { return true; }

 private:
  int given_ = 0;
  int rewinds_ = 0;
};

// Never runs dry; every read is too short to hash.
class EndlessSource : public OligoSource {
 public:
  const char* getNextOligo() override { return "A"; }
  const char* getLastOligo() const override { return "A"; }
  void rewind() override {}
  bool useAssembleFormat() const override { return true; }
};

// Writes the output of tables built from source, for a genome of one file.
void printResults(OligoSource& source, Pass0Tables& t) {
  const std::vector<std::string> chromNames(1);
  const std::vector<uint32_t> blockStarts = {0, 1u << 24};
  MatchPositionTranslator translator(chromNames, blockStarts);
  ContigNameFinderNull noContigs;
  translator.getContigName_.push_back(&noContigs);
  t.matches.print(source, translator, chromNames, blockStarts, t.scores, OLIGO_LENGTH);
}

// The "fast" style forks here, so the parent's tables and their directory
// are the child's, and only the parent removes the directory. The reads are
// coded once, in pass 0: a source that holds fewer reads when the output
// reads it again ends the run there.
TEST(OligoHashTableDeathTest, ASourceThatShrinksOrOverflowsEndsTheRun) {
  testing::FLAGS_gtest_death_test_style = "fast";
  Pass0Tables t;
  EXPECT_PROGRAM_EXIT(
      {
        ShrinkingSource source;
        OligoHashTable<0> table(OLIGO_LENGTH, t.first, t.second, t.scores, t.matches, t.reads);
        table.buildTable(source);
        printResults(source, t);
      },
      testing::ExitedWithCode(1), "unexpectedly ran out of names");
  EXPECT_PROGRAM_EXIT(
      {
        EndlessSource source;
        OligoHashTable<0> table(OLIGO_LENGTH, t.first, t.second, t.scores, t.matches, t.reads);
        table.buildTable(source);
      },
      testing::ExitedWithCode(1), "more than 16777214 oligos");
}

// The reporting rule: lower and upper describe the stored part's fragments
// (0 none, 0x41 one mismatch, 0x141 two), mask its N's (0x3 in the lower
// fragment, 0x3000 in the upper one).
template <int PASS, bool isFwd>
bool wants(FragmentErrorType lower, FragmentErrorType upper, uint32_t mask) {
  Pass0Tables t;
  PHTHelper<PASS, isFwd> helper(t.first, t.matches);
  helper.lowerFragMask_ = 0xFFF;
  return helper.wantMatch(lower, upper, mask);
}

TEST(PHTHelper, WantMatchReportsEachAlignmentInOneTableOnly) {
  const struct {
    FragmentErrorType lower, upper;
    uint32_t mask;
    bool pass0Fwd, pass0Rev, later;  // later: passes 1 and 2, both tables
  } cases[] = {
      {0, 0, 0, true, false, false},            // exact: the part 1 table of pass 0
      {0, 0, 0x3, true, true, false},           // exact with an N in the stored part
      {0x41, 0, 0, true, true, false},          // one mismatch
      {0x141, 0, 0, true, true, false},         // two mismatches in one fragment
      {0x41, 0x41, 0, true, true, true},        // one in each fragment
      {0x41, 0, 0x3000, true, true, true},      // a mismatch and an N in the other fragment
      {0, 0x41, 0x3, true, true, true},
      {0, 0x41, 0x3000, true, true, false},     // N and mismatch in the same fragment
      {0x141, 0x41, 0, false, false, false},    // three mismatches
      {0x41, 0x141, 0, false, false, false},
  };
  for (const auto& c : cases) {
    const std::string row = std::to_string(c.lower) + "/" + std::to_string(c.upper) + "/" +
                            std::to_string(c.mask);
    EXPECT_EQ(c.pass0Fwd, (wants<0, true>(c.lower, c.upper, c.mask))) << row;
    EXPECT_EQ(c.pass0Rev, (wants<0, false>(c.lower, c.upper, c.mask))) << row;
    EXPECT_EQ(c.later, (wants<1, true>(c.lower, c.upper, c.mask))) << row;
    EXPECT_EQ(c.later, (wants<1, false>(c.lower, c.upper, c.mask))) << row;
    EXPECT_EQ(c.later, (wants<2, true>(c.lower, c.upper, c.mask))) << row;
    EXPECT_EQ(c.later, (wants<2, false>(c.lower, c.upper, c.mask))) << row;
  }
}

}  // namespace
