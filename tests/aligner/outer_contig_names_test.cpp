// Contig name finders: the index file they look for, the lookup at record
// boundaries, the index texts they accept, and the ones they refuse.
#include <gtest/gtest.h>

#include <memory>

#include "ExpectFailure.h"
#include "outer_fixtures.h"

namespace {

using testsupport::TempDir;
using testsupport::writeFile;

// One query to a finder and the answer it must give. Offsets count from 1 within the file, while
// record starts count from 0, so a record starting at 1000 has its first base at offset 1001.
struct Lookup {
  uint32_t offset;
  std::string name;        // expected contig name
  uint32_t contigOffset;   // expected offset within it
};

// The finder is called with its name and offset arguments as both input and output, so each lookup
// starts from fresh copies and an earlier answer can't leak into the next.
void expectLookups(ContigNameFinder& finder, const std::vector<Lookup>& lookups,
                   const std::string& what) {
  for (const Lookup& l : lookups) {
    // A marker that no case expects: a finder without a matching record must still replace it,
    // with the empty name.
    const char* name = "file";
    uint32_t offset = l.offset;
    finder(name, offset);
    EXPECT_EQ(name, l.name) << what << ", offset " << l.offset;
    EXPECT_EQ(offset, l.contigOffset) << what << ", offset " << l.offset;
  }
}

TEST(ContigNameFinder, LooksForTheIndexBesideThePackedFile) {
  TempDir dir;
  testing::internal::CaptureStderr();
  const std::unique_ptr<ContigNameFinder> missing = ContigNameFinder::getContigNameFinder(dir.path() + "/", "chr1.fa");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Will look for index file " + dir.path() + "/chr1.fa.idx\n... not found, will not index\n");
  // A missing index yields a finder of the null kind rather than a null pointer, so callers can
  // use the result without a check.
  EXPECT_NE(dynamic_cast<ContigNameFinderNull*>(missing.get()), nullptr);
  expectLookups(*missing, {{1234, "", 1234}}, "no index");

  // Written only now, because the first half needs the same path to be absent. The '>' of each
  // name comes back as '/'.
  writeFile(dir.file("chr1.fa.idx"), "0\t>chr1\n1000\t>chr2\n");
  testing::internal::CaptureStderr();
  const std::unique_ptr<ContigNameFinder> found = ContigNameFinder::getContigNameFinder(dir.path() + "/", "chr1.fa");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Will look for index file " + dir.path() + "/chr1.fa.idx\n... found, creating index\n"
            "Parsed offset=0, name=/chr1\nParsed offset=1000, name=/chr2\n");
  expectLookups(*found, {{1, "/chr1", 1}, {1000, "/chr1", 1000}, {1001, "/chr2", 1}}, "index");
}

TEST(ContigNameFinderIndex, LookupsAtRecordBoundaries) {
  struct Case {
    const char* what;
    const char* index;
    std::vector<Lookup> lookups;
  };
  // A record covers the offsets above its start, up to and including the next start. With starts 0
  // and 1000, offset 1000 gives 1000 - 0 = 1000 in A and 1001 gives 1001 - 1000 = 1 in B. Offset
  // 4000000000 doesn't fit a signed 32-bit integer, so it also checks that the arithmetic stays
  // unsigned.
  const Case cases[] = {
      {"starts 0 and 1000", "0\t>A\n1000\t>B\n",
       {{1, "/A", 1}, {1000, "/A", 1000}, {1001, "/B", 1}, {4000000000u, "/B", 3999999000u}}},
      {"equal starts: the later record", "0\t>A\n1000\t>empty\n1000\t>C\n",
       {{1000, "/A", 1000}, {1001, "/C", 1}}},
      {"blanks instead of tabs", "0 >A\n1000  >B\n", {{1000, "/A", 1000}, {1001, "/B", 1}}},
      {"joined lines", "0\t>A 1000\t>B", {{1000, "/A", 1000}, {1001, "/B", 1}}},
      {"number and name without blank", "0>A\n1000>B\n", {{1001, "/B", 1}}},
      {"'>' alone", "0\t>\n", {{7, "/", 7}}},
      {"first start not 0: nothing before it is named", "500\t>A\n1500\t>B\n",
       {{100, "", 100}, {500, "", 500}, {501, "/A", 1}, {1501, "/B", 1}}},
      {"no entry", "", {{0, "", 0}, {1, "", 1}}},
      {"white space only", " \n\t\n", {{5, "", 5}}},
  };
  for (const Case& c : cases) {
    // Constructing the finder reports the parsed records on stderr; the capture keeps them out of
    // the test log. It must end before the next round, since googletest allows one stderr capture
    // at a time.
    testing::internal::CaptureStderr();
    ContigNameFinderIndex finder("x.idx", c.index);
    testing::internal::GetCapturedStderr();
    expectLookups(finder, c.lookups, c.what);
  }
}

TEST(ContigNameFinderIndexDeathTest, RefusesMalformedIndexes) {
  struct Case {
    const char* what;
    std::string index;
    std::string message;
  };
  // With its '>' this word is one character longer than the longest one accepted in the last test,
  // so the two pin the limit from both sides.
  const std::string longName = ">" + std::string(maxIndexWordLength, 'x');
  const Case cases[] = {
      {"text instead of a number", "0\t>A\nname\t>B\n",
       "Error in ContigNameFinderIndex: line 2 of index file bad.idx: expected a record start (a decimal number) and a name\n"},
      {"number without a name", "0\t>A\n1000\n",
       "Error in ContigNameFinderIndex: line 2 of index file bad.idx: record start without a name\n"},
      {"bad first line", "-5\t>A\n",
       "Error in ContigNameFinderIndex: line 1 of index file bad.idx: expected a record start (a decimal number) and a name\n"},
      {"number beyond 32 bits", "4294967296\t>A\n",
       "Error in ContigNameFinderIndex: line 1 of index file bad.idx: record start beyond 4294967295\n"},
      {"name beyond the word buffer", "0\t" + longName + "\n",
       "Error in ContigNameFinderIndex: line 1 of index file bad.idx: name longer than 2047 characters\n"},
      // A start that goes down would give wrong contig names.
      {"descending starts", "0\t>A\n\n2000\t>B\n1000\t>C\n",
       "Error in ContigNameFinderIndex: line 4 of index file bad.idx: record start 1000 lies before the start 2000 of "
       "the record above it\n"},
  };
  for (const Case& c : cases) {
    // The expected text is matched as a regular expression, so the parentheses in "(a decimal
    // number)" have to be escaped or they would form a group.
    EXPECT_PROGRAM_EXIT(ContigNameFinderIndex("bad.idx", c.index), testing::ExitedWithCode(1),
                outertest::literally(c.message))
        << c.what;
  }
}

TEST(ContigNameFinderIndex, AcceptsANameThatFillsTheWordBuffer) {
  // One less than the limit, which leaves room for the '>' in front.
  const std::string name(maxIndexWordLength - 1, 'x');
  testing::internal::CaptureStderr();
  ContigNameFinderIndex finder("x.idx", "0\t>" + name + "\n");
  testing::internal::GetCapturedStderr();
  expectLookups(finder, {{3, "/" + name, 3}}, "longest name");
}

}  // namespace
