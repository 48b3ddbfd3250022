// The suffix score tables: the worked entries, and every entry of every
// table against a decoding of its index written out base by base.
#include <gtest/gtest.h>

#include "KORVA_outer.h"

namespace {

struct FragmentTable {
  const char* name;
  const FragmentErrorType* (SuffixScoreTable::*get)() const;
  int length;
  int firstPosition;  // 1-based position of the fragment's first base in the query
};

const FragmentTable fragmentTables[] = {
    {"A", &SuffixScoreTable::fragmentA, 6, 1},
    {"B", &SuffixScoreTable::fragmentB, 6, 7},
    {"C", &SuffixScoreTable::fragmentC, 7, 13},
    {"D", &SuffixScoreTable::fragmentD, 6, 20},
};

TEST(SuffixScoreTable, WorkedEntries) {
  const SuffixScoreTable scores;
  EXPECT_EQ(scores.fragmentA()[0x400], 0x41);   // first base differs by 1: position 1, type 1
  EXPECT_EQ(scores.fragmentD()[3], 0xD9);       // last base differs by 3: position 25, type 3
  EXPECT_EQ(scores.fragmentC()[0x2002], 0x8D93);  // positions 13 and 19, type 2 each
  EXPECT_EQ(scores.fragmentB()[0x15], 0xFFFF);  // the last three bases differ
  for (const FragmentTable& t : fragmentTables) EXPECT_EQ((scores.*t.get)()[0], 0) << t.name;
}

// Each entry, decoded independently: the differing bases in reading order,
// one mismatch in the low byte, two as earlier (high) and later (low) byte,
// three or more as 0xFFFF.
TEST(SuffixScoreTable, EveryEntryDescribesItsDifferingBases) {
  const SuffixScoreTable scores;
  for (const FragmentTable& t : fragmentTables) {
    const FragmentErrorType* table = (scores.*t.get)();
    for (uint32_t index = 0; index < (1u << (2 * t.length)); ++index) {
      std::vector<int> bytes;
      for (int base = 0; base < t.length; ++base) {
        const int type = (index >> (2 * (t.length - 1 - base))) & 3;
        if (type != 0) bytes.push_back(type << 6 | (t.firstPosition + base));
      }
      int expected = 0xFFFF;
      if (bytes.empty()) expected = 0;
      if (bytes.size() == 1) expected = bytes[0];
      if (bytes.size() == 2) expected = bytes[0] << 8 | bytes[1];
      ASSERT_EQ(table[index], expected) << "fragment " << t.name << " index " << index;
    }
  }
}

TEST(SuffixScoreTable, BuildScoreTableSizesTheTable) {
  std::vector<FragmentErrorType> table(3, 7);
  SuffixScoreTable::buildScoreTable(table, 2, 4);
  ASSERT_EQ(table.size(), 16u);
  EXPECT_EQ(table[0], 0);
  EXPECT_EQ(table[0x4], 0x45);                // first base, position 5
  EXPECT_EQ(table[0x3], 0xC6);                // second base, type 3, position 6
  EXPECT_EQ(table[0x9], (0x85 << 8) | 0x46);  // both bases
}

}  // namespace
