// The chromosome file and its 10-mer index.
#include <gtest/gtest.h>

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

TEST(KmerIndex, HoldsEveryWindowOfBasesOnceUnderItsStart) {
  const kmer_index_t index = build_kmer_index("ACGTACGTACGTN");
  ASSERT_EQ(index.size(), static_cast<size_t>(numKeys));
  std::vector<std::pair<int, int>> expected = {
      {wordKey("ACGTACGTAC"), 1}, {wordKey("CGTACGTACG"), 2}, {wordKey("GTACGTACGT"), 3}};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries(index), expected);
}

TEST(KmerIndex, BreaksWordsAtNonBasesAndKeepsPositionOrder) {
  EXPECT_TRUE(entries(build_kmer_index("ACGTACGTA")).empty());
  EXPECT_TRUE(entries(build_kmer_index("AAAAA AAAAA")).empty());
  const kmer_index_t index = build_kmer_index(std::string(12, 'A') + "N" + std::string(10, 'A'));
  EXPECT_EQ(index[0], (std::vector<int>{1, 2, 3, 14}));
}

TEST(ReadAndIndex, UpperCasesTrimsAndConcatenatesLines) {
  fixtures::WorkDir work;
  testsupport::writeFile("genome.fa", ">chr1 \n  acgtacgtac  \nGT A\nN\n");
  const genome_t genome = read_and_index("genome.fa");
  EXPECT_EQ(genome.name, "chr1 ");  // only the '>' is removed
  EXPECT_EQ(genome.sequence, "ACGTACGTACGT AN");
  EXPECT_EQ(genome.size(), 15);
  EXPECT_EQ(genome.kmer_index[static_cast<size_t>(wordKey("ACGTACGTAC"))], (std::vector<int>{1}));
  EXPECT_EQ(genome.kmer_index[static_cast<size_t>(wordKey("CGTACGTACG"))], (std::vector<int>{2}));
  EXPECT_EQ(genome.kmer_index[static_cast<size_t>(wordKey("GTACGTACGT"))], (std::vector<int>{3}));
  EXPECT_EQ(entries(genome.kmer_index).size(), 3u);
}

}  // namespace
