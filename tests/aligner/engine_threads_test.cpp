// A pass's tables built on several threads: the counting and the filling
// give what one thread gives.
#include <gtest/gtest.h>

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

// Both tables of passes 0 and 1 (duplicates left out, masks numbered), their
// counts and entries, and the build's messages, on threads threads.
std::pair<std::vector<BuiltStore>, std::string> buildPasses(ListSource& source, int threads) {
  testsupport::TempDir dir;
  RecordingMatchTable matches(dir.file("out.txt"));
  const SuffixScoreTable scores;
  HashTableDataStore first, second;
  CodedReads reads;
  std::vector<BuiltStore> stores;
  testing::internal::CaptureStderr();
  OligoHashTable<0> pass0(OLIGO_LENGTH, first, second, scores, matches, reads);
  pass0.setThreads(threads);
  EXPECT_TRUE(pass0.buildTable(source));
  stores.push_back(builtStore(first));
  stores.push_back(builtStore(second));
  OligoHashTable<1> pass1(OLIGO_LENGTH, first, second, scores, matches, reads);
  pass1.setThreads(threads);
  EXPECT_TRUE(pass1.buildTable(source));
  stores.push_back(builtStore(first));
  stores.push_back(builtStore(second));
  return {stores, testing::internal::GetCapturedStderr()};
}

TEST(OligoHashTableOnThreads, CountsEntriesAndMessagesAreTheOneThreads) {
  std::vector<std::pair<std::string, std::string>> reads = mixedReads(20000);
  for (auto& read : reads)
    if (read.second.size() < 25) read.second += std::string(25 - read.second.size(), 'A');
  ListSource source(reads);
  const auto [expected, expectedMessages] = buildPasses(source, 1);
  for (const int threads : {2, 3, 8}) {
    SCOPED_TRACE(threads);
    const auto [stores, messages] = buildPasses(source, threads);
    EXPECT_TRUE(expected == stores);
    EXPECT_EQ(expectedMessages, messages);
  }
}

}  // namespace
