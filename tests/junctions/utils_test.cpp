// The string, clock and line-input helpers of the junction finder.
#include <gtest/gtest.h>

#include <list>

#include "JunctionFixtures.h"
#include "Stitchr_utils.h"

namespace {

// Pins down the edge cases of small helpers that cut text, read numbers and lines, and build file
// names. Several tests run a table of inputs against results worked out by hand. The line-reader
// tests use real paths in a temporary directory, and the last two tests fix the names given to
// read segments and their half-hit files.
TEST(Trim2, RemovesOnlyBlanksAtBothEnds) {
  const struct {
    std::string text, trimmed;
  } rows[] = {
      {"  ab c  ", "ab c"}, {"ab\t", "ab\t"}, {"   ", ""}, {"", ""}, {"\r ab \r", "\r ab \r"}, {"x", "x"},
  };
  for (const auto& row : rows) {
    std::string text = row.text;
    trim2(text);
    EXPECT_EQ(text, row.trimmed) << "text [" << row.text << "]";
  }
}

TEST(IntToStr, WritesDecimalWithSign) {
  EXPECT_EQ(IntToStr(-5), "-5");
  EXPECT_EQ(IntToStr(0), "0");
  EXPECT_EQ(IntToStr(1048575), "1048575");
}

TEST(Diffclock, CombinesSecondsAndMicroseconds) {
  // The seconds give 12 - 10 = 2 and the microseconds 100000 - 900000, which is -0.8 s, so the sum
  // is 1.2. The negative part has to be carried.
  const timeval earlier{10, 900000};
  const timeval later{12, 100000};
  EXPECT_DOUBLE_EQ(diffclock(earlier, later), 1.2);
}

TEST(Split, ByDelimiterAndByWhitespace) {
  // A delimiter at the end adds no empty piece, but one at the start or a doubled one does.
  // Without a delimiter argument a run of whitespace counts as one break.
  EXPECT_EQ(split_list("a,b,", ','), (std::list<std::string>{"a", "b"}));
  EXPECT_EQ(split("a,,b", ','), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(split(",a", ','), (std::vector<std::string>{"", "a"}));
  EXPECT_TRUE(split("", ',').empty());
  EXPECT_EQ(split("  a \t b\n"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(split_list(" a  b "), (std::list<std::string>{"a", "b"}));
  EXPECT_TRUE(split("   ").empty());
}

TEST(LeadingInt, ReadsLeadingDigitsOnly) {
  // A minus sign is accepted, text without leading digits gives 0, and a number too large for int
  // stops at 2147483647.
  const struct {
    const char* text;
    int value;
  } rows[] = {{"12ab", 12}, {"", 0}, {"x1", 0}, {"-7", -7}, {"007", 7}, {"99999999999", 2147483647}};
  for (const auto& row : rows) EXPECT_EQ(leadingInt(row.text), row.value) << "text [" << row.text << "]";
}

TEST(LineReader, ReadsEveryLineWithOrWithoutFinalLineFeed) {
  testsupport::TempDir dir;
  const std::string longLine(3 << 20, 'x');  // longer than the reader's buffer
  const struct {
    std::string bytes;
    std::vector<std::string> lines;
  } rows[] = {
      {"", {}},
      {"a\nb", {"a", "b"}},
      {"a\n\nb\n", {"a", "", "b"}},
      {"\n", {""}},
      {longLine + "\nend", {longLine, "end"}},
      {"a\r\nb\r", {"a", "b"}},          // DOS line ends, the last one without its line feed
      {"\r\n\r\r\n", {"", "\r"}},      // only the one carriage return before a line end goes
      {"a\rb\n", {"a\rb"}},
  };
  for (const auto& row : rows) {
    testsupport::writeFile(dir.file("lines"), row.bytes);
    LineReader reader(dir.file("lines"));
    ASSERT_TRUE(reader.isOpen());
    std::vector<std::string> lines;
    // The same string is passed to each call, so text left over from one line would show up in the
    // next.
    std::string line;
    while (reader.next(line)) lines.push_back(line);
    EXPECT_EQ(lines, row.lines) << "bytes of length " << row.bytes.size();
    EXPECT_EQ(reader.lineNumber(), static_cast<long>(row.lines.size()));
  }
}

TEST(LineReader, ADirectoryOrAMissingFileIsNotOpen) {
  testsupport::TempDir dir;
  // On Linux a directory can be opened for reading, so a successful open alone does not prove a
  // readable file.
  EXPECT_FALSE(LineReader(dir.path()).isOpen());
  EXPECT_FALSE(LineReader(dir.file("missing")).isOpen());
}

TEST(GetFilename, TakesThePartAfterTheLastSeparator) {
  EXPECT_EQ(get_filename("/data/sample.txt"), "sample.txt");
  EXPECT_EQ(get_filename("C:\\data\\sample.txt"), "sample.txt");
  EXPECT_EQ(get_filename("sample.txt"), "sample.txt");
  EXPECT_EQ(half_hit_file_name("/data/sample.txt.1,50.seq", 0), "temp/sample.txt.1,50.seq.1,25.seq.out.t");
  EXPECT_EQ(half_hit_file_name("sample.txt.1,50.seq", 1), "temp/sample.txt.1,50.seq.26,50.seq.out.t");
}

TEST(Segments, FiftyBasesAreOneSegment) {
  // Segments are 50 long and start 25 apart: 100 bases give starts 1, 26 and 51, the last ending
  // at 100.
  EXPECT_EQ(make_onesegment_namelist("/data/r.txt", 50), (std::vector<std::string>{"/data/r.txt.1,50.seq"}));
  EXPECT_EQ(make_onesegment_namelist("r", 100),
            (std::vector<std::string>{"r.1,50.seq", "r.26,75.seq", "r.51,100.seq"}));
  EXPECT_EQ(make_onesegment_namelist("r", 75), (std::vector<std::string>{"r.1,50.seq", "r.26,75.seq"}));
}

}  // namespace
