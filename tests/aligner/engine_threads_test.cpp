// A pass's tables built on several threads: the counting and the filling
// give what one thread gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "AlignerFixtures.h"
#include "KORVA_inner.h"
#include "RecordingMatchTable.h"
#include "TestSupport.h"
#include "outer_fixtures.h"

namespace {

using alignerfixtures::RecordingMatchTable;
using outertest::ListSource;

// Reads of 10 to 30 bases, a fifth with one to four N's at random places,
// some with five (no query), and repeats.
std::vector<std::pair<std::string, std::string>> mixedReads(size_t count) {
  std::mt19937 random(23);
  std::vector<std::pair<std::string, std::string>> reads;
  while (reads.size() < count) {
    std::string read;
    if (!reads.empty() && random() % 10 == 0) {
      read = reads[random() % reads.size()].second;
    } else {
      read = alignerfixtures::randomBases(random, 10 + random() % 21);
      if (random() % 5 == 0)
        for (int n = 1 + random() % (random() % 20 == 0 ? 5 : 4); n > 0; --n) read[random() % read.size()] = 'N';
    }
    reads.emplace_back("r" + std::to_string(reads.size() + 1), read);
  }
  return reads;
}

// What a pass's build leaves in a table's store.
struct BuiltStore {
  std::vector<uint32_t> pointers;
  std::vector<uint64_t> entries;
  bool operator==(const BuiltStore& other) const { return pointers == other.pointers && entries == other.entries; }
};

BuiltStore builtStore(const HashTableDataStore& store) {
  return {std::vector<uint32_t>(store.pointers_.begin(), store.pointers_.end()),
          std::vector<uint64_t>(store.entries_.begin(), store.entries_.end())};
}

// What the builds of passes 0 and 1 leave: both tables (duplicates left
// out, masks numbered), their messages, and what the match table was told.
struct Build {
  std::vector<BuiltStore> stores;
  std::string messages;
  std::vector<std::pair<uint, uint>> sameAs;
  std::vector<int> qualityFailed;
  std::vector<MatchPosition> slots;
  bool operator==(const Build& other) const {
    return stores == other.stores && messages == other.messages && sameAs == other.sameAs &&
           qualityFailed == other.qualityFailed && slots == other.slots;
  }
};

Build buildPasses(ListSource& source, int threads) {
  testsupport::TempDir dir;
  RecordingMatchTable matches(dir.file("out.txt"));
  const SuffixScoreTable scores;
  HashTableDataStore first, second;
  CodedReads reads;
  Build build;
  testing::internal::CaptureStderr();
  OligoHashTable<0> pass0(OLIGO_LENGTH, first, second, scores, matches, reads);
  pass0.setThreads(threads);
  EXPECT_TRUE(pass0.buildTable(source));
  build.stores.push_back(builtStore(first));
  build.stores.push_back(builtStore(second));
  OligoHashTable<1> pass1(OLIGO_LENGTH, first, second, scores, matches, reads);
  pass1.setThreads(threads);
  EXPECT_TRUE(pass1.buildTable(source));
  build.stores.push_back(builtStore(first));
  build.stores.push_back(builtStore(second));
  build.messages = testing::internal::GetCapturedStderr();
  build.sameAs = matches.sameAs;
  build.qualityFailed = matches.qualityFailed;
  for (uint i = 0; i < matches.size(); ++i) build.slots.push_back(matches.matchPosition(i));
  return build;
}

// Repeats of earlier reads, as they are and reverse complemented, all over
// the threads' ranges of reads.
TEST(OligoHashTableOnThreads, TablesDuplicatesAndMessagesAreTheOneThreads) {
  std::vector<std::pair<std::string, std::string>> reads = mixedReads(20000);
  for (auto& read : reads)
    if (read.second.size() < 25) read.second += std::string(25 - read.second.size(), 'A');
  std::mt19937 random(5);
  for (int k = 0; k < 3000; ++k) {
    const size_t from = random() % reads.size();
    const size_t at = random() % (reads.size() + 1);
    reads.insert(reads.begin() + static_cast<long>(at),
                 {"c" + std::to_string(k), alignerfixtures::reverseComplement(reads[from].second)});
  }
  reads.emplace_back("short", "ACGT");  // no query: failing the quality check
  ListSource source(reads);
  const Build expected = buildPasses(source, 1);
  const auto numSameAs = std::count_if(expected.slots.begin(), expected.slots.end(), isSameAsCode);
  ASSERT_GT(numSameAs, 2000);
  ASSERT_FALSE(expected.qualityFailed.empty());
  for (const int threads : {2, 3, 8}) {
    SCOPED_TRACE(threads);
    const Build build = buildPasses(source, threads);
    EXPECT_TRUE(expected.stores == build.stores);
    EXPECT_EQ(expected.messages, build.messages);
    EXPECT_EQ(expected.sameAs, build.sameAs);
    EXPECT_EQ(expected.qualityFailed, build.qualityFailed);
    EXPECT_EQ(expected.slots, build.slots);
  }
}

// Everything a coding leaves: per read its state, length, query and mask,
// and the lengths present.
std::vector<std::string> codingOf(const CodedReads& reads) {
  std::vector<std::string> coded;
  for (const int length : reads.lengthsPresent()) coded.push_back("length " + std::to_string(length));
  for (uint32_t i = 1; i <= reads.size(); ++i) {
    std::string read = std::to_string(reads.stateOf(i)) + " " + std::to_string(reads.lengthOf(i));
    if (reads.stateOf(i) != CodedReads::noQuery && reads.stateOf(i) != CodedReads::duplicate) {
      withReadLength(reads.lengthOf(i), [&](auto l) {
        constexpr int L = decltype(l)::value;
        read += " " + std::to_string(ReadLayout<L>::toBases(reads.queryOf<L>(i))) + " " +
                std::to_string(ReadLayout<L>::toBases(reads.maskOf<L>(i)));
      });
    }
    coded.push_back(read);
  }
  return coded;
}

// More reads than two of the threads' chunks hold, of every length, with
// N masks first seen in any chunk: the records, the masks' numbers and the
// lengths present are those of one thread.
TEST(CodedReadsOnThreads, TheRecordsAreTheOneThreads) {
  std::vector<std::pair<std::string, std::string>> reads = mixedReads(300000);
  reads.emplace_back("long", std::string(40, 'C') + "NN");
  ListSource source(reads);
  CodedReads one;
  one.code(source);
  const std::vector<std::string> expected = codingOf(one);
  ASSERT_EQ(10u, one.lengthsPresent().size());
  for (const int threads : {2, 3, 8}) {
    CodedReads many;
    many.code(source, threads);
    EXPECT_TRUE(codingOf(many) == expected) << threads << " threads";
  }
}

}  // namespace
