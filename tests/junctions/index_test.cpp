// The chromosome file and its 10-mer index.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "JunctionFixtures.h"

namespace {

TEST(WordKey, FirstBaseIsLeastSignificantWithTBeforeG) {
  EXPECT_EQ(wordKey("AAAAAAAAAA"), 0);
  EXPECT_EQ(wordKey("GGGGGGGGGG"), 1048575);
  EXPECT_EQ(wordKey("CAAAAAAAAA"), 1);
  EXPECT_EQ(wordKey("AAAAAAAAAC"), 262144);
  EXPECT_EQ(wordKey("TAAAAAAAAA"), 2);
  EXPECT_EQ(wordKey("GAAAAAAAAA"), 3);
  EXPECT_EQ(wordKey("AAAANAAAAA"), -1);
  EXPECT_EQ(wordKey("aaaaaaaaaa"), -1);
}

// Every position of every bucket, as (key, position) pairs in bucket order.
std::vector<std::pair<int, int>> entries(const kmer_index_t& index) {
  std::vector<std::pair<int, int>> all;
  for (int key = 0; key < numKeys; ++key) {
    for (const int position : index[static_cast<size_t>(key)]) all.emplace_back(key, position);
  }
  return all;
}

std::vector<int> bucket(const kmer_index_t& index, const char* word) {
  const kmer_index_t::bucket_t positions = index[static_cast<size_t>(wordKey(word))];
  return std::vector<int>(positions.begin(), positions.end());
}

TEST(KmerIndex, HoldsEveryWindowOfBasesOnceUnderItsStart) {
  const kmer_index_t index = build_kmer_index("ACGTACGTACGTN");
  std::vector<std::pair<int, int>> expected = {
      {wordKey("ACGTACGTAC"), 1}, {wordKey("CGTACGTACG"), 2}, {wordKey("GTACGTACGT"), 3}};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries(index), expected);
}

TEST(KmerIndex, BreaksWordsAtNonBasesAndKeepsPositionOrder) {
  EXPECT_TRUE(entries(build_kmer_index("ACGTACGTA")).empty());
  EXPECT_TRUE(entries(build_kmer_index("AAAAA AAAAA")).empty());
  const kmer_index_t index = build_kmer_index(std::string(12, 'A') + "N" + std::string(10, 'A'));
  EXPECT_EQ(bucket(index, "AAAAAAAAAA"), (std::vector<int>{1, 2, 3, 14}));
}

// Every bucket against a brute-force scan of sequences with many repeated
// words and breaks, one small and one large chromosome (the index is laid
// out differently for each): the bucket of a key holds exactly the starts of
// its word, ascending, down to the last key's.
TEST(KmerIndex, BucketsMatchABruteForceScanOfEveryWindow) {
  for (const int bases : {20000, 100000}) {
    std::mt19937 random(17);
    std::string sequence;
    for (int k = 0; k < bases; ++k) sequence += "AACGTN"[random() % 6 == 5 ? 5 : random() % 5];
    sequence += "NGGGGGGGGGGG";  // the last key's bucket
    std::vector<std::pair<int, int>> expected;
    for (size_t start = 0; start + keyLength <= sequence.size(); ++start) {
      const int key = wordKey(&sequence[start]);
      if (key >= 0) expected.emplace_back(key, static_cast<int>(start) + 1);
    }
    std::sort(expected.begin(), expected.end());
    const kmer_index_t index = build_kmer_index(sequence);
    EXPECT_EQ(entries(index), expected) << bases;
    EXPECT_EQ(bucket(index, "GGGGGGGGGG"), (std::vector<int>{bases + 2, bases + 3})) << bases;
  }
}

TEST(ReadAndIndex, UpperCasesTrimsAndConcatenatesLines) {
  fixtures::WorkDir work;
  testsupport::writeFile("genome.fa", ">chr1 \n  acgtacgtac  \nGT A\nN\n");
  const genome_t genome = read_and_index("genome.fa");
  EXPECT_EQ(genome.name, "chr1 ");  // only the '>' is removed
  EXPECT_EQ(genome.sequence, "ACGTACGTACGT AN");
  EXPECT_EQ(genome.size(), 15);
  EXPECT_EQ(bucket(genome.kmer_index, "ACGTACGTAC"), (std::vector<int>{1}));
  EXPECT_EQ(bucket(genome.kmer_index, "CGTACGTACG"), (std::vector<int>{2}));
  EXPECT_EQ(bucket(genome.kmer_index, "GTACGTACGT"), (std::vector<int>{3}));
  EXPECT_EQ(entries(genome.kmer_index).size(), 3u);
}

}  // namespace
