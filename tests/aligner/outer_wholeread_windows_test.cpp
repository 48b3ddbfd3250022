// The windows of korva -v as the engine codes them: straight from the
// batch's 2-bit codes (WindowSource::nextCoded) they must give the same
// coded reads as the text of the same windows.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "CodedReads.h"
#include "WholeReadWindows.h"
#include "outer_fixtures.h"

namespace {

using outertest::ListSource;

// Reads of 16 to 100 bases with N's in every place that the coding treats
// apart: leading and trailing runs (moved to the query's end), interior
// ones, IUPAC codes, more N's than a query takes, a read that is QC for
// small K, and reads of 25 to 29 bases, whose windows have variants at -v 3
// (N's at their variant positions too).
std::vector<std::pair<std::string, std::string>> mixedReads() {
  const std::string bases = "ACGTTGCAAGCTTACGGATCCATGCGTAAGCTAGGCTTACGATCGATTGCCAGTACGTTAGCAACGTGCATGCAGTCCGATAGCTAGCAGTCGATCGAT";
  std::vector<std::string> sequences = {
      bases.substr(0, 16),
      "NN" + bases.substr(2, 16),
      bases.substr(3, 17) + "NNN",
      bases.substr(5, 8) + "N" + bases.substr(14, 10),
      bases.substr(0, 9) + "RY" + bases.substr(11, 10),
      "NNNNNNNNNNNNNNNNNNNN",
      bases.substr(1, 25),
      bases.substr(2, 10) + "N" + bases.substr(13, 15),
      bases.substr(4, 26).replace(10, 2, "NN"),
      "N" + bases.substr(7, 26) + "N",
      bases.substr(0, 27).replace(12, 1, "N").replace(20, 1, "N").replace(26, 1, "N"),
      bases.substr(0, 36),
      bases.substr(0, 50).replace(30, 1, "N"),
      bases.substr(0, 100).replace(0, 3, "NNN"),
  };
  std::vector<std::pair<std::string, std::string>> reads;
  for (size_t i = 0; i < sequences.size(); ++i) reads.emplace_back("r" + std::to_string(i + 1), sequences[i]);
  return reads;
}

// The windows' text as the engine would read it, as a plain source.
ListSource textOf(WindowSource& windows) {
  std::vector<std::pair<std::string, std::string>> texts;
  windows.rewind();
  while (const char* text = windows.getNextOligo()) texts.emplace_back("w", text);
  return ListSource(texts);
}

void expectSameCodes(const CodedReads& fromCodes, const CodedReads& fromText, const std::string& what) {
  ASSERT_EQ(fromCodes.size(), fromText.size()) << what;
  EXPECT_EQ(fromCodes.lengthsPresent(), fromText.lengthsPresent()) << what;
  for (uint32_t q = 1; q <= fromText.size(); ++q) {
    SCOPED_TRACE(what + ", query " + std::to_string(q));
    ASSERT_EQ(fromCodes.lengthOf(q), fromText.lengthOf(q));
    ASSERT_EQ(fromCodes.stateOf(q) == CodedReads::noQuery, fromText.stateOf(q) == CodedReads::noQuery);
    if (fromText.stateOf(q) == CodedReads::noQuery) continue;
    withReadLength(fromText.lengthOf(q), [&](auto l) {
      constexpr int L = decltype(l)::value;
      const Oligo codedQuery = fromCodes.queryOf<L>(q), textQuery = fromText.queryOf<L>(q);
      const Oligo codedMask = fromCodes.maskOf<L>(q), textMask = fromText.maskOf<L>(q);
      EXPECT_EQ(codedQuery.first, textQuery.first);
      EXPECT_EQ(codedQuery.second, textQuery.second);
      EXPECT_EQ(codedMask.first, textMask.first);
      EXPECT_EQ(codedMask.second, textMask.second);
    });
  }
}

TEST(WholeReadWindowsTest, CodedWindowsEqualTheirTextAtEveryK) {
  for (const int k : {0, 1, 2, 3, 5}) {
    std::vector<std::pair<std::string, std::string>> reads;
    for (const auto& read : mixedReads())
      if (read.second.size() >= static_cast<size_t>(shortestReadFor(k))) reads.push_back(read);
    ListSource source(reads);
    const WholeReadBatch batch(source, k, 0, "reads.fa");
    std::vector<WindowList> searches;
    for (int index = 0; index < batch.windowsPerRead(); ++index) searches.emplace_back(batch.numReads(), index);
    WindowRef from{1, 0};
    for (WindowList variants = nextVariants(batch, from, 1000); variants.size() > 0;
         variants = nextVariants(batch, from, 1000))
      searches.push_back(std::move(variants));
    if (k == 3) {
      EXPECT_GT(searches.size(), static_cast<size_t>(batch.windowsPerRead())) << "variants searched";
    }
    for (size_t s = 0; s < searches.size(); ++s) {
      WindowSource windows(batch, searches[s]);
      CodedReads fromCodes, fromText;
      fromCodes.code(windows);
      ListSource text = textOf(windows);
      fromText.code(text);
      expectSameCodes(fromCodes, fromText, "-v " + std::to_string(k) + ", search " + std::to_string(s));
    }
  }
}

// The text itself, worked out by hand: a read's N's stay N, a QC read's
// window is all N's, and a variant puts its base over the read's N.
TEST(WholeReadWindowsTest, WindowTextByHand) {
  std::string text;
  ListSource shortSource({{"a", "ACGTNACGTACGTACGTAC"}, {"qc", "ACNNTACGTACGTACGTAC"}});
  const WholeReadBatch shortBatch(shortSource, 1, 0, "reads.fa");
  shortBatch.windowText({1, 0}, text);
  EXPECT_EQ(text, "ACGTNACGTACGTACGTAC");
  shortBatch.windowText({2, 0}, text);
  EXPECT_EQ(text, std::string(19, 'N'));
  // The 29-base read at -v 3: windows of 16 bases at 0 and 13, and one
  // variant position, 13 (the first of the shared bases 13..15), where the
  // read has an N: four variants of its first 25 bases.
  ListSource source(std::vector<std::pair<std::string, std::string>>{{"v", "ACGTACGTACGTANGTACGTACGTACGTA"}});
  const WholeReadBatch batch(source, 3, 0, "reads.fa");
  batch.windowText({1, 0}, text);
  EXPECT_EQ(text, "ACGTACGTACGTANGT");
  batch.windowText({1, 1}, text);
  EXPECT_EQ(text, "NGTACGTACGTACGTA");
  ASSERT_EQ(batch.windowIndexEnd(1), 2 + 4);
  for (int base = 0; base < 4; ++base) {
    batch.windowText({1, 2 + base}, text);
    EXPECT_EQ(text, std::string("ACGTACGTACGTA") + "ACGT"[base] + "GTACGTACGTA") << base;
  }
}

}  // namespace
