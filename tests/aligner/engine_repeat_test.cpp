// The repeat list: reading it, and the masked binary search that marks the
// listed reads as repeats in the match table.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "AlignerFixtures.h"
#include "KorvaWorkspace.h"
#include "RepeatTable.h"
#include "TestSupport.h"
#include "outer_fixtures.h"

namespace {

using outertest::ListSource;

const std::string S = "ACGTTGCAGGCTAACGTTCAGTCCA";
const std::string A25(25, 'A');

std::string lowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string withBase(std::string text, size_t index, char base) {
  text[index] = base;
  return text;
}

struct Checked {
  std::vector<uint32_t> marked;  // read numbers marked as repeats
  uint32_t size;                 // slots of the match table afterwards
  std::string messages;
  std::string firstReadAfter;    // what the source gives next
};

// Reads list (one entry per line) into a repeat table and checks reads
// against it with a fresh assembly table.
Checked check(const std::vector<std::string>& list, const std::vector<std::string>& reads) {
  const testsupport::TempDir dir;
  std::string text;
  for (const std::string& entry : list) text += entry + "\n";
  testsupport::writeFile(dir.file("repeats.txt"), text);
  std::vector<std::pair<std::string, std::string>> named;
  for (size_t i = 0; i < reads.size(); ++i) named.emplace_back("r" + std::to_string(i + 1), reads[i]);
  ListSource source(named);
  MatchTableAssembly table(dir.file("out.txt").c_str());

  testing::internal::CaptureStderr();
  {
    const RepeatTable repeats(dir.file("repeats.txt"));
    repeats.checkOligos(source, table);
  }
  Checked result{{}, table.size(), testing::internal::GetCapturedStderr(), ""};
  for (uint32_t i = 1; i < table.size(); ++i)
    if (table.isRepeatMasked__(static_cast<int>(i))) result.marked.push_back(i);
  const char* next = source.getNextOligo();
  result.firstReadAfter = next != nullptr ? next : "";
  return result;
}

struct RepeatCase {
  const char* what;
  std::vector<std::string> list;
  std::vector<std::string> reads;
  std::vector<uint32_t> marked;
  int numStored;
};

TEST(RepeatTable, MarksTheListedReads) {
  const std::vector<RepeatCase> cases = {
      {"an empty list", {}, {S, A25}, {}, 0},
      {"a sequence twice in a row is stored once", {S, S}, {A25, S, S}, {2, 3}, 1},
      {"a lower-case entry matches an upper-case read", {lowerCase(S)}, {S}, {1}, 1},
      {"an upper-case entry matches a lower-case read", {S}, {lowerCase(S)}, {1}, 1},
      {"a read one base different is not marked", {S}, {withBase(S, 12, 'G'), withBase(S, 0, 'C')}, {}, 1},
      {"a read's trailing N's are ignored", {S}, {S.substr(0, 22) + "NNN", S.substr(0, 24) + "."}, {1, 2}, 1},
      {"an internal N is ignored", {A25, S}, {withBase(S, 7, 'n')}, {1}, 2},
      {"an ambiguity code is an N", {A25, S}, {withBase(S, 7, 'R'), withBase(S, 24, 'y')}, {1, 2}, 2},
      // The masked search meets only the entries on its path: with the first
      // base left out, ATTTT... sorts after AAAA... and the search stops there.
      {"a leading N read misses an entry off the search path",
       {"A" + std::string(24, 'T'), "C" + std::string(24, 'A')},
       {"N" + std::string(24, 'A'), "C" + std::string(24, 'A')},
       {2},
       2},
      {"only the first 25 characters count", {S + "ACGTA"}, {S, S + "GGGGG", S.substr(0, 24) + "GT"}, {1, 2}, 1},
      {"reads that cannot be coded are not marked", {S}, {S.substr(0, 24), withBase(S, 3, 'X')}, {}, 1},
  };
  for (const RepeatCase& c : cases) {
    const Checked result = check(c.list, c.reads);
    EXPECT_EQ(c.marked, result.marked) << c.what;
    EXPECT_EQ(c.reads.size() + 1, result.size) << c.what;
    EXPECT_EQ(c.reads.at(0), result.firstReadAfter) << c.what;
    EXPECT_TRUE(alignerfixtures::appearInOrder(
        result.messages, {"creating repeat table\n",
                          "storing " + std::to_string(c.numStored) + " repeats out of " +
                              std::to_string(c.list.size()) + " entries\n",
                          "checking oligos for repeats\n",
                          "found " + std::to_string(c.marked.size()) + " repeats in " +
                              std::to_string(c.reads.size()) + " oligos\n"}))
        << c.what;
  }
}

// An entry's N's (ambiguity codes among them) are reported and read as A's.
TEST(RepeatTable, AnEntryWithNsIsKeptWithAs) {
  const Checked result =
      check({"A" + withBase(S, 3, 'K').substr(1), "N" + S.substr(1)},
            {"A" + S.substr(1), "C" + S.substr(1), "A" + withBase(S, 3, 'A').substr(1)});
  EXPECT_EQ((std::vector<uint32_t>{1, 3}), result.marked);
  const std::string report = "Error: did not expect to find Ns in oligo!\n";
  EXPECT_TRUE(alignerfixtures::appearInOrder(result.messages, {report, report}));
}

// Without N's in the reads the search is plain membership: compared with a
// set over a long list with repeated entries, in both cases of letters.
TEST(RepeatTable, ReadsWithoutNsAreMarkedExactlyWhenListed) {
  std::mt19937 random(11);
  std::vector<std::string> list;
  for (int i = 0; i < 300; ++i) list.push_back(alignerfixtures::randomBases(random, 25));
  list.push_back(list[7]);
  list.push_back(list[8]);
  std::sort(list.begin(), list.end());
  const std::set<std::string> listed(list.begin(), list.end());

  std::vector<std::string> reads;
  for (int i = 0; i < 600; ++i) {
    const std::string& entry = list[random() % list.size()];
    switch (i % 3) {
      case 0: reads.push_back(lowerCase(entry)); break;
      case 1: reads.push_back(withBase(entry, random() % 25, "ACGT"[random() % 4])); break;
      default: reads.push_back(alignerfixtures::randomBases(random, 25));
    }
  }
  std::vector<uint32_t> expected;
  for (size_t i = 0; i < reads.size(); ++i) {
    std::string upper = reads[i];
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (listed.count(upper) != 0) expected.push_back(static_cast<uint32_t>(i + 1));
  }
  const Checked result = check(list, reads);
  EXPECT_EQ(expected, result.marked);
  EXPECT_GT(expected.size(), 200u);
  EXPECT_NE(std::string::npos,
            result.messages.find("storing " + std::to_string(listed.size()) + " repeats out of 302 entries\n"));
}

}  // namespace
