// Every unnamed temporary file lies in TMPDIR (or /tmp), the read spool's
// and korva's hit spools alike, so that no temporary file is made elsewhere.
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "ReadSourceFixtures.h"
#include "TemporaryFile.h"
#include "TestSupport.h"

using readfixtures::TemporaryDirectorySetting;
using testing::HasSubstr;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// Where the descriptor's file lies, as the system shows it.
std::string linkOf(int fd) {
  char target[4096];
  const ssize_t length = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
  return length < 0 ? "" : std::string(target, static_cast<size_t>(length));
}

size_t entriesIn(const std::string& directory) {
  size_t count = 0;
  DIR* listing = opendir(directory.c_str());
  while (const dirent* entry = readdir(listing)) count += entry->d_name[0] != '.';
  closedir(listing);
  return count;
}

// The descriptor that TemporaryFile holds: the one that the next open gets
// before it is made, so the test needs no access to the object's insides.
int nextDescriptor() {
  const int fd = dup(0);
  close(fd);
  return fd;
}

TEST(TemporaryFile, LiesInTmpdirWithoutANameAndKeepsWhatIsWritten) {
  const TempDir dir;
  const TemporaryDirectorySetting tmpdir(dir.path());
  const int fd = nextDescriptor();
  TemporaryFile file;
  ASSERT_TRUE(file.isOpen());
  EXPECT_EQ(file.directory(), dir.path());
  EXPECT_THAT(linkOf(fd), testing::StartsWith(dir.path() + "/"));
  EXPECT_THAT(linkOf(fd), testing::EndsWith(" (deleted)"));
  EXPECT_EQ(entriesIn(dir.path()), 0u);

  ASSERT_TRUE(file.append("hello ", 6));
  ASSERT_TRUE(file.append("world", 5));
  EXPECT_EQ(file.size(), 11u);
  char back[16] = {};
  EXPECT_EQ(file.readAt(back, sizeof back, 3), 8);
  EXPECT_EQ(std::string(back), "lo world");
  EXPECT_EQ(file.readAt(back, sizeof back, 11), 0);
}

TEST(TemporaryFile, TmpdirUnsetOrEmptyMeansTmp) {
  for (const bool empty : {false, true}) {
    const TemporaryDirectorySetting tmpdir("");
    if (!empty) unsetenv("TMPDIR");
    EXPECT_EQ(temporaryDirectory(), "/tmp") << (empty ? "empty" : "unset");
  }
}

// korva's --multi and SAM outputs spool their hits: with TMPDIR set the
// spools lie there (a missing TMPDIR is refused, naming it and the reason),
// and a fresh TMPDIR gives the output of a run without it.
TEST(TemporaryFile, KorvasHitSpoolsLieInTmpdir) {
  const TempDir dir;
  std::string genome = "ACGTTGCAAGGCTTAACCGGTATGCATGCCATGGATCCAAGCTTGAATTCGGTACCTCTAGAGCTGCAG";
  writeFile(dir.file("genome.fa"), ">chr\n" + genome + genome + "\n");
  writeFile(dir.file("reads.fa"), ">r1\n" + genome.substr(3, 30) + "\n>r2\n" + genome.substr(20, 25) + "\n");
  const std::string korva = "'" KORVA_PATH "'";
  const RunResult packed = testsupport::run(
      {"/bin/bash", "-c", "mkdir genome && '" PACKREF_PATH "' genome genome.fa 2>/dev/null && mkdir fresh"},
      dir.path());
  ASSERT_EQ(packed.status, 0) << packed.err;
  for (const std::string output : {"out.txt --multi", "out.sam"}) {
    const std::string run = korva + " reads.fa genome " + output;
    const RunResult missing = testsupport::run({"/bin/bash", "-c", "TMPDIR=$PWD/missing " + run}, dir.path());
    EXPECT_EQ(missing.status, 1) << output;
    EXPECT_THAT(missing.err, HasSubstr("Error in MatchTableMulti: could not open temp file in " + dir.file("missing") +
                                       ": No such file or directory\n"))
        << output;
    const std::string name = output.substr(0, output.find(' '));
    const RunResult fresh = testsupport::run(
        {"/bin/bash", "-c", "TMPDIR=$PWD/fresh " + run + " && mv " + name + " fresh.out && " + run}, dir.path());
    ASSERT_EQ(fresh.status, 0) << output << fresh.err;
    const std::string plain = testsupport::readFile(dir.file(name));
    EXPECT_EQ(testsupport::readFile(dir.file("fresh.out")), plain) << output;
    EXPECT_EQ(entriesIn(dir.file("fresh")), 0u) << output;
  }
}

}  // namespace
