// The XML size listing of a packed genome directory.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "PackerTestSupport.h"

namespace {

using packertest::littleEndian;
using packertest::runPackRef;
using packertest::validFile;
using testsupport::TempDir;
using testsupport::writeFile;

// Runs the packer with a directory as its argument and checks the XML it prints, the messages on
// standard error and the exit status. Tests fill a fresh temporary directory with hand-made packed
// files, so the expected sizes follow from the regions written into them. Where several elements
// can appear, the output is split into lines and sorted between the first and last, while the
// other listings are compared as one string. The failure cases expect status 1 and a message
// naming the cause.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(SizeListing, ListsEveryFileEndingInVld) {
  TempDir dir;
  // The size is one more than the end of the last region, gaps included: regions 0-9 and 20-99
  // hold 90 bases, but the listing must say 100.
  writeFile(dir.file("chr1.fa.vld"), validFile(">chr1 first", {{0, 9}, {20, 99}}));
  writeFile(dir.file("chr1.fa.2bpb"), littleEndian(std::vector<uint32_t>(7, 0)));
  writeFile(dir.file("empty.fa.vld"), validFile(">no bases here, and this comment is long", {}));
  // Neither this file nor the next may appear: one has .vld inside its name but not at its end,
  // the other has nothing before the suffix to name an element with.
  writeFile(dir.file("chr1.fa.vld.old"), validFile(">old", {{0, 5}}));
  writeFile(dir.file(".vld"), validFile(">nameless", {{0, 5}}));
  writeFile(dir.file("notes.txt"), "not packed\n");
  const auto result = runPackRef({dir.path()});
  ASSERT_EQ(result.status, 0) << result.err;

  std::vector<std::string> lines = linesOf(result.out);
  ASSERT_EQ(lines.size(), 4u) << result.out;
  EXPECT_EQ(lines.front(), "<SequenceSizes DirectoryName=\"" + dir.path() + "\">");
  EXPECT_EQ(lines.back(), "</SequenceSizes>");
  std::sort(lines.begin() + 1, lines.end() - 1);  // the directory's own order is not fixed
  EXPECT_EQ(lines[1], "<chr1.fa>100</chr1.fa>");
  EXPECT_EQ(lines[2], "<empty.fa>0</empty.fa>");
  // Splitting into lines hides whether the last one was ended, so the final line feed is checked
  // on the raw output.
  EXPECT_EQ(result.out.back(), '\n');
  EXPECT_EQ(packertest::withoutTimerLines(result.err),
            "Trying to open directory " + dir.path() + " ...\n ... success, will output file sizes to XML\n");
}

TEST(SizeListing, DirectoryWithoutVldFiles) {
  TempDir dir;
  writeFile(dir.file("genome.fa"), ">s\nACGT\n");
  const auto result = runPackRef({dir.path()});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "<SequenceSizes DirectoryName=\"" + dir.path() + "\">\n</SequenceSizes>\n");
}

TEST(SizeListing, DirectoryNameIsEscapedAndElementNamesAreNot) {
  TempDir parent;
  const std::string dir = parent.file("a&b<c>\"d");
  std::filesystem::create_directory(dir);
  writeFile(dir + "/x&y.vld", validFile(">s", {{0, 4}}));
  const auto result = runPackRef({dir});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "<SequenceSizes DirectoryName=\"" + parent.path() +
                            "/a&amp;b&lt;c&gt;&quot;d\">\n<x&y>5</x&y>\n</SequenceSizes>\n");
}

TEST(SizeListing, UnreadableVldFileStopsTheListing) {
  TempDir dir;
  // A directory can be opened for reading on Linux and fails only at the first read, so this
  // reaches the fread error and not the open error.
  std::filesystem::create_directory(dir.file("folder.vld"));
  auto result = runPackRef({dir.path()});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("Error in outputSizesToXML: failed to fread in " + dir.file("folder.vld") + ": Is a directory\n"),
            std::string::npos)
      << result.err;

  // The link's name is found in the directory but its target does not exist, so here the open
  // itself fails. Unlike removed read permission, this also fails for root.
  TempDir other;
  ASSERT_EQ(symlink("nowhere", other.file("dangling.vld").c_str()), 0);
  result = runPackRef({other.path()});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("Error in outputSizesToXML: could not open file " + other.file("dangling.vld") +
                            ": No such file or directory\n"),
            std::string::npos)
      << result.err;
}

TEST(SizeListing, FullStandardOutputIsAnError) {
  TempDir dir;
  writeFile(dir.file("s.vld"), validFile(">s", {{0, 4}}));
  // Writes to /dev/full fail with "No space left on device". Output this short may sit in a buffer
  // until it is flushed, so the error can surface as late as that. The exec makes the status that
  // of the command, not of a shell around it.
  const auto result = packertest::runPackRefInShell("exec \"$0\" \"$@\" >/dev/full", {dir.path()});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("Error in outputSizesToXML: could not write to standard output: No space left on device\n"), std::string::npos)
      << result.err;
}

}  // namespace
