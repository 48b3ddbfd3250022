// The packed genome reader over packed files whose bytes are written out by
// hand from the format: little-endian words, a comment line, 8-byte regions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ExpectFailure.h"
#include "GlobalUtilities.h"
#include "TestSupport.h"

using testing::HasSubstr;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// Shifts by 0, 8, 16 and 24 bits, so the low byte comes first whatever the host's own byte order:
// 0x1B000000 gives 00 00 00 1B.
std::string littleEndian(uint32_t value) {
  std::string bytes;
  for (int k = 0; k < 4; ++k) bytes += static_cast<char>((value >> (8 * k)) & 0xFF);
  return bytes;
}

// Each region is its first and then its last position, with no separator between records; an empty
// list gives no bytes.
std::string regionBytes(const std::vector<ValidRegion>& regions) {
  std::string bytes;
  for (const ValidRegion& region : regions) bytes += littleEndian(region.first) + littleEndian(region.last);
  return bytes;
}

}  // namespace

// The third region has a different value in each byte and a last position above 0x7FFFFFFF, so
// swapped bytes or a signed reading would show.
TEST(FileReader, MapsTheWordsAndTheRegionsAfterAnOddLengthComment) {
  const TempDir dir;
  const std::string path = dir.file("chr1.fa");
  // ACGT then 12 A's, then G and 15 A's: two words.
  writeFile(path + ".2bpb", littleEndian(0x1B000000) + littleEndian(0x80000000));
  // A 4-character comment and its line feed put the records at offset 5.
  writeFile(path + ".vld", ">chr\n" + regionBytes({{0, 3}, {16, 16}, {0x01020304, 0xA0B0C0D0}}));

  // Capture starts before the reader exists and ends after the inner block, because the destructor
  // writes the two unmapping lines.
  testing::internal::CaptureStderr();
  {
    const FileReader reader(path);
    // A mapping starts on a page boundary, so records at offset 5 have an odd address: the regions
    // are read where they lie in the file, not from an aligned copy.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(reader.pValid_) % 2, 1u);
    // pLastWord_ stands one past the last word, so the difference is the count; pLastValid_ does
    // the same for regions.
    ASSERT_EQ(reader.pLastWord_ - reader.pWord_, 2);
    EXPECT_EQ(reader.pWord_[0], 0x1B000000u);
    EXPECT_EQ(reader.pWord_[1], 0x80000000u);
    ASSERT_EQ(reader.pLastValid_ - reader.pValid_, 3);
    EXPECT_EQ(reader.pValid_[0].first, 0u);
    EXPECT_EQ(reader.pValid_[0].last, 3u);
    EXPECT_EQ(reader.pValid_[1].first, 16u);
    EXPECT_EQ(reader.pValid_[1].last, 16u);
    EXPECT_EQ(reader.pValid_[2].first, 0x01020304u);
    EXPECT_EQ(reader.pValid_[2].last, 0xA0B0C0D0u);
  }
  // The sizes follow from the input: two words of 4 bytes make 8, and a 5-byte comment line with
  // three 8-byte regions makes 29.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "FileReader: opened file " + path + ".2bpb of size 8 bytes.\n"
            "FileReader: opened file " + path + ".vld of size 29 bytes.\n"
            "Comment: >chr\n"
            "finished making FileReader\n"
            "FileReader: unmapping 8 bytes of memory\n"
            "FileReader: unmapping 29 bytes of memory\n");
}

// Only the first line feed ends the comment. Position 10 is stored as 0A 00 00 00, so its record
// holds line feed bytes that must count as data. In the part-record case 11 bytes follow the
// comment: one whole region, and 3 bytes that are dropped.
TEST(FileReader, CountsOnlyWholeRegionRecords) {
  const struct {
    const char* name;
    std::string vld;
    long regions;
    uint32_t firstStart;  // of the first region, when there is one
  } cases[] = {
      {"comment line alone", ">only N's here\n", 0, 0},
      {"an empty comment line", "\n" + regionBytes({{5, 9}}), 1, 5},
      {"a trailing part record", ">x\n" + regionBytes({{5, 9}}) + "abc", 1, 5},
      {"line feeds inside the records", ">x\n" + regionBytes({{10, 10}, {12, 20}}), 2, 10},
  };
  for (const auto& c : cases) {
    const TempDir dir;
    const std::string path = dir.file("g.fa");
    // One word is enough here, but the file can't be empty, since an empty one fails to map.
    writeFile(path + ".2bpb", littleEndian(0));
    writeFile(path + ".vld", c.vld);
    testing::internal::CaptureStderr();
    {
      const FileReader reader(path);
      EXPECT_EQ(reader.pLastValid_ - reader.pValid_, c.regions) << c.name;
      // With no regions pValid_ equals pLastValid_, and there is no record to look at.
      if (c.regions > 0) {
        EXPECT_EQ(reader.pValid_[0].first, c.firstStart) << c.name;
      }
    }
    testing::internal::GetCapturedStderr();
  }
}

TEST(FileReaderDeathTest, EndsWithStatusOneNamingTheFileThatFails) {
  const TempDir dir;
  const std::string word = littleEndian(0x1B000000);
  const std::string vld = ">c\n" + regionBytes({{0, 3}});
  const struct {
    const char* name;
    // An absent value and an empty string are different cases: the first leaves the file out, the
    // second makes a file of 0 bytes, which opens but cannot be mapped.
    std::optional<std::string> wordBytes;  // none: no .2bpb file
    std::optional<std::string> vldBytes;   // none: no .vld file
    // Matched as a substring, so the last two cases can leave out the lines about files opened
    // earlier.
    std::string expected;
  } cases[] = {
      {"a", std::nullopt, vld, "Error in FileReader: could not open file " + dir.file("a.2bpb") + "\n"},
      {"b", word, std::nullopt,
       "FileReader: opened file " + dir.file("b.2bpb") + " of size 4 bytes.\n"
       "Error in FileReader: could not open file " + dir.file("b.vld") + "\n"},
      {"c", "", vld,
       "FileReader: opened file " + dir.file("c.2bpb") + " of size 0 bytes.\n"
       "Error in FileReader: could not memory map file " + dir.file("c.2bpb") + "\n"},
      {"d", word, "", "Error in FileReader: could not memory map file " + dir.file("d.vld") + "\n"},
      {"e", word, "no line feed at all",
       "Error in FileReader: no line feed ends the comment line of file " + dir.file("e.vld") + "\n"},
  };
  for (const auto& c : cases) {
    // All cases share one directory; a name for each keeps one case's files from standing in for
    // another's missing one.
    const std::string path = dir.file(c.name);
    if (c.wordBytes) writeFile(path + ".2bpb", *c.wordBytes);
    if (c.vldBytes) writeFile(path + ".vld", *c.vldBytes);
    // Braces matter: as a statement, FileReader(path) would declare a variable called path instead
    // of building a reader from it.
    EXPECT_PROGRAM_EXIT(FileReader{path}, testing::ExitedWithCode(1), HasSubstr(c.expected)) << c.name;
  }
}
