// korva end to end against the brute-force aligner of the fixtures, on a
// small generated genome of several files, records, N runs, repeats and
// palindromes, with reads of every length from 16 to 25 bases and longer
// ones, carrying mismatches, N's, ambiguity codes, both strands and
// duplicates.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "AlignerFixtures.h"
#include "KorvaWorkspace.h"
#include "TestSupport.h"

namespace {

using alignerfixtures::GenomeFile;
using alignerfixtures::Record;

// Changes numMismatches random positions of upper-case bases to another base
// (a position may be drawn twice).
std::string mutated(std::mt19937& random, std::string bases, int numMismatches) {
  const std::string alphabet = "ACGT";
  for (int m = 0; m < numMismatches; ++m) {
    char& base = bases[random() % bases.size()];
    base = alphabet[(alphabet.find(base) + 1 + random() % 3) % 4];
  }
  return bases;
}

// Three files: one of four records (N runs, a segment repeated with and
// without changes, a record of N's only, a record too short for a window),
// one of a single record with lower-case bases, a tandem repeat and
// palindromes of even and odd length, and one holding fewer than 25 bases.
std::vector<GenomeFile> makeGenome(std::mt19937& random) {
  using alignerfixtures::randomBases;
  const std::string segment = randomBases(random, 300);
  std::string first = randomBases(random, 2000) + std::string(40, 'N') + randomBases(random, 1500) +
                      segment + randomBases(random, 700) + std::string(1, 'N') +
                      randomBases(random, 900);
  std::string second = randomBases(random, 800) + segment + randomBases(random, 400) +
                       mutated(random, segment, 3) + "NNNNN" + randomBases(random, 1200);
  std::string tandem;
  for (int i = 0; i < 20; ++i) tandem += "ACGTTGCA";
  const std::string half = randomBases(random, 12);
  const std::string palindromes = half + alignerfixtures::reverseComplement(half) + randomBases(random, 30) +
                                  half + "A" + alignerfixtures::reverseComplement(half);
  std::string third = randomBases(random, 1000) + tandem + randomBases(random, 900) + palindromes +
                      randomBases(random, 900);
  for (size_t i = 100; i < 400; ++i) third[i] = static_cast<char>(std::tolower(third[i]));
  return {
      {"alpha.fa",
       {{"chrA", first}, {"chrB", second}, {"chrN", std::string(50, 'N')}, {"chrS", "ACGTACGTAC"}}},
      {"beta.fa", {{"chrC", third}}},
      {"gamma.fa", {{"tiny", randomBases(random, 24)}}},
  };
}

std::string genomeText(const GenomeFile& file) {
  std::string all;
  for (const Record& r : file.records) all += r.sequence;
  for (char& c : all) c = static_cast<char>(std::toupper(c));
  return all;
}

// Reads of 16 to 25 bases and of 30, drawn from the genome with 0 to 3
// changes on either strand, with leading, trailing and internal N's and
// ambiguity codes, duplicates, random and malformed reads (the first read
// is never too short: that would end the run).
// Where valid stretches begin and end in text: its ends, N-run edges and
// record boundaries.
std::vector<size_t> edgesOf(const GenomeFile& file, const std::string& text) {
  std::vector<size_t> edges{0, text.size()};
  size_t recordStart = 0;
  for (const Record& r : file.records) edges.push_back(recordStart += r.sequence.size());
  for (size_t i = 1; i < text.size(); ++i)
    if ((text[i] == 'N') != (text[i - 1] == 'N')) edges.push_back(i);
  return edges;
}

std::vector<std::string> makeReads(std::mt19937& random, const std::vector<GenomeFile>& files) {
  std::vector<std::string> reads;
  const std::string texts[2] = {genomeText(files[0]), genomeText(files[1])};
  const std::vector<size_t> edges[2] = {edgesOf(files[0], texts[0]), edgesOf(files[1], texts[1])};
  while (reads.size() < 1500) {
    const int kind = static_cast<int>(random() % 20);
    if (kind == 0 && !reads.empty()) {  // a duplicate, perhaps in lower case
      std::string copy = reads[random() % reads.size()];
      if (random() % 2)
        for (char& c : copy) c = static_cast<char>(std::tolower(c));
      reads.push_back(copy);
      continue;
    }
    const int length = kind == 3 ? 30 : 16 + static_cast<int>(random() % 10);
    const int queryLength = std::min(length, 25);
    if (kind == 1) {
      reads.push_back(alignerfixtures::randomBases(random, length));
      continue;
    }
    if (kind == 2 && !reads.empty()) {
      const char* malformed[] = {"ACGTACGTACGTACG", "ACGTACGTACXTACGTACGTACGTA", "NNNNNACGTACGTACGTACGTACGT",
                                 "ACGTNACGTNACGTNACGTACGTAC", "NNNNNACGTACGTACGTAC"};
      reads.push_back(malformed[random() % 5]);
      continue;
    }
    const int t = static_cast<int>(random() % 2);
    const std::string& text = texts[t];
    size_t start = random() % (text.size() - 30);
    if (kind >= 11 && kind <= 13) {  // the first or last windows of a stretch
      const size_t edge = edges[t][random() % edges[t].size()];
      start = std::min(text.size() - 30, random() % 2 ? edge + random() % 3
                                                       : std::max<size_t>(edge, 27) - queryLength - random() % 3);
    }
    std::string read = text.substr(start, static_cast<size_t>(length));
    if (read.find('N') != std::string::npos) continue;
    read = mutated(random, read, static_cast<int>(random() % 4));
    if (random() % 2) read = alignerfixtures::reverseComplement(read);
    if (kind >= 4 && kind <= 6) read[random() % queryLength] = "NNRYkn"[random() % 6];
    if (kind == 7) read[0] = 'N';
    if (kind == 8) read[queryLength - 1] = '.';
    if (kind == 9) read[0] = read[1] = read[queryLength - 2] = read[queryLength - 1] = 'n';
    if (kind == 10) read[3] = read[15] = 'N';
    reads.push_back(read);
  }
  return reads;
}

TEST(KorvaAgainstBruteForce, EveryComparableReadGetsTheEnumeratedAnswer) {
  std::mt19937 random(20261222);
  const testsupport::TempDir dir;
  const std::string genomeDir = dir.file("genome");
  std::filesystem::create_directory(genomeDir);
  const std::vector<GenomeFile> files = makeGenome(random);
  for (const GenomeFile& file : files) alignerfixtures::writePackedFile(genomeDir, file);
  const std::vector<std::string> reads = makeReads(random, files);
  alignerfixtures::Outcome outcome;
  alignerfixtures::alignAndCompare(dir, genomeDir, files, reads, outcome);
  // The batch must exercise every outcome, and the rules that keep a read
  // from being compared must stay rare.
  for (const char* code : {"U0", "U1", "U2", "R0", "R1", "R2", "NM", "QC", "RB"})
    EXPECT_GT(outcome.codes[code], 0) << code;
  EXPECT_GT(outcome.compared, static_cast<int>(reads.size()) * 9 / 10);
}

// The packer's files equal the fixture's, byte for byte, and align alike.
TEST(KorvaAgainstBruteForce, ThePackersGenomeGivesTheSameAnswers) {
  std::mt19937 random(7);
  const testsupport::TempDir dir;
  const std::string genomeDir = dir.file("genome");
  std::filesystem::create_directory(genomeDir);
  std::filesystem::create_directory(dir.file("mine"));
  const std::vector<GenomeFile> files = makeGenome(random);
  std::vector<std::string> packArgs{PACKREF_PATH, genomeDir};
  for (const GenomeFile& file : files) {
    packArgs.push_back(dir.file(file.fileName));
    testsupport::writeFile(packArgs.back(), alignerfixtures::fastaText(file));
  }
  ASSERT_EQ(0, testsupport::run(packArgs).status);
  for (const GenomeFile& file : files) {
    alignerfixtures::writePackedFile(dir.file("mine"), file);
    for (const std::string suffix : {".2bpb", ".vld", ".idx"}) {
      if (file.records.size() == 1 && suffix == ".idx") continue;
      EXPECT_EQ(testsupport::readFile(dir.file("mine/" + file.fileName + suffix)),
                testsupport::readFile(genomeDir + "/" + file.fileName + suffix))
          << file.fileName << suffix;
    }
  }
  alignerfixtures::Outcome outcome;
  alignerfixtures::alignAndCompare(dir, genomeDir, files, makeReads(random, files), outcome);
}

}  // namespace
