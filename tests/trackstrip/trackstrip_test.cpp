// trackstrip run as a program on small BED files written in the test.
#include <gtest/gtest.h>

#include <filesystem>

#include "TestSupport.h"

namespace {

using testsupport::readFile;
using testsupport::writeFile;

const std::string trackLine = "track name=junctions description=\"Stitchr junctions\"\n";

testsupport::RunResult trackstrip(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{TRACKSTRIP_PATH};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return testsupport::run(argv);
}

TEST(Trackstrip, PutsTheFixedTrackLineOnceAtTheTop) {
  const struct {
    const char* what;
    std::string input, output;
  } rows[] = {
      {"only a track line", "track name=junctions\n", ""},
      {"empty input", "", ""},
      {"no track line", "chr1\t1\t2\nchr1\t3\t4\n", "chr1\t1\t2\nchr1\t3\t4\n"},
      {"joined files", "track a\nchr1\t1\t2\ntrack b\nchr2\t3\t4\n", "chr1\t1\t2\nchr2\t3\t4\n"},
      {"last line without line feed", "chr1\t1\t2\nchr1\t3\t4", "chr1\t1\t2\nchr1\t3\t4\n"},
      {"empty lines stay", "\nchr1\n\n", "\nchr1\n\n"},
      {"other track line first", "track name=other\nchr1\t5\t6\n", "chr1\t5\t6\n"},
      {"only the first five characters count", "track\ntracking\n track x\nTrack x\nbrowser position chr1\ntrac\n",
       " track x\nTrack x\nbrowser position chr1\ntrac\n"},
      {"carriage returns and other bytes are copied", std::string("chr1\r\nx\0y\n", 10), std::string("chr1\r\nx\0y\n", 10)},
  };
  for (const auto& row : rows) {
    testsupport::TempDir dir;
    writeFile(dir.file("in.bed"), row.input);
    const testsupport::RunResult result = trackstrip({dir.file("in.bed"), dir.file("out.bed")});
    EXPECT_EQ(result.status, 0) << row.what;
    EXPECT_EQ(result.out + result.err, "") << row.what;
    EXPECT_EQ(readFile(dir.file("out.bed")), trackLine + row.output) << row.what;
  }
}

TEST(Trackstrip, TruncatesAnExistingOutput) {
  testsupport::TempDir dir;
  writeFile(dir.file("in.bed"), "chr1\t1\t2\n");
  writeFile(dir.file("out.bed"), std::string(1000, 'x'));
  EXPECT_EQ(trackstrip({dir.file("in.bed"), dir.file("out.bed")}).status, 0);
  EXPECT_EQ(readFile(dir.file("out.bed")), trackLine + "chr1\t1\t2\n");
}

TEST(Trackstrip, WrongArgumentCountPrintsUsage) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, std::vector<std::string>{"a"}, std::vector<std::string>{"a", "b", "c"}}) {
    const testsupport::RunResult result = trackstrip(arguments);
    EXPECT_EQ(result.status, 2) << arguments.size();
    EXPECT_EQ(result.out, "usage: ./trackstrip input_file.bed output_file.bed\n") << arguments.size();
    EXPECT_EQ(result.err, "") << arguments.size();
  }
}

TEST(Trackstrip, FileErrorsNameTheFileOnStandardError) {
  testsupport::TempDir dir;
  writeFile(dir.file("in.bed"), "chr1\t1\t2\n");
  writeFile(dir.file("keep.bed"), "kept");
  const struct {
    const char* what;
    std::string input, output, message;
  } rows[] = {
      {"missing input", dir.file("none.bed"), dir.file("keep.bed"),
       "trackstrip: cannot open input file " + dir.file("none.bed") + ": No such file or directory\n"},
      {"unreadable input", dir.path(), dir.file("out.bed"),
       "trackstrip: cannot read input file " + dir.path() + ": Is a directory\n"},
      {"uncreatable output", dir.file("in.bed"), dir.file("no/out.bed"),
       "trackstrip: cannot create output file " + dir.file("no/out.bed") + ": No such file or directory\n"},
      {"unwritable output", dir.file("in.bed"), "/dev/full",
       "trackstrip: cannot write output file /dev/full: No space left on device\n"},
  };
  for (const auto& row : rows) {
    const testsupport::RunResult result = trackstrip({row.input, row.output});
    EXPECT_EQ(result.status, 1) << row.what;
    EXPECT_EQ(result.out, "") << row.what;
    EXPECT_EQ(result.err, row.message) << row.what;
  }
  EXPECT_EQ(readFile(dir.file("keep.bed")), "kept");  // an unopenable input leaves the output alone
}

}  // namespace
