// The scan's walk through crowded buckets. A small batch gets few buckets,
// but reads that are variants of one genome window share their keys, or
// the buckets of their keys, in every table of every pass: such groups of
// 6, 12 and 40 reads fill buckets of up to 8 entries, of 9 to 16 and of
// more, which the lookup walks in three different ways. Aligned end to end,
// every comparable read must get the brute-force aligner's line.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "AlignerFixtures.h"
#include "KorvaWorkspace.h"
#include "TestSupport.h"

namespace {

// window with 1 to 3 of its bases changed, sometimes one of them to N, on
// either strand.
std::string variantOf(std::mt19937& random, const std::string& window) {
  const std::string alphabet = "ACGT";
  std::string read = window;
  const int numChanges = 1 + static_cast<int>(random() % 3);
  for (int c = 0; c < numChanges; ++c) {
    char& base = read[random() % read.size()];
    base = random() % 8 == 0 ? 'N' : alphabet[(alphabet.find(base) + 1 + random() % 3) % 4];
  }
  return random() % 2 ? alignerfixtures::reverseComplement(read) : read;
}

TEST(CrowdedBuckets, EveryComparableReadGetsTheEnumeratedAnswer) {
  std::mt19937 random(1224);
  const testsupport::TempDir dir;
  const std::string genomeDir = dir.file("genome");
  std::filesystem::create_directory(genomeDir);
  const alignerfixtures::GenomeFile file{"g.fa", {{"chr", alignerfixtures::randomBases(random, 6000)}}};
  alignerfixtures::writePackedFile(genomeDir, file);

  std::vector<std::string> reads;
  for (const size_t groupSize : {6, 12, 40}) {
    for (int group = 0; group < 4; ++group) {
      const std::string window = file.records[0].sequence.substr(random() % 5900, 25);
      reads.push_back(window);
      for (size_t k = 1; k < groupSize; ++k) reads.push_back(variantOf(random, window));
    }
  }
  alignerfixtures::Outcome outcome;
  alignerfixtures::alignAndCompare(dir, genomeDir, {file}, reads, outcome);
  EXPECT_GT(outcome.compared, static_cast<int>(reads.size() * 3 / 4));
}

}  // namespace
