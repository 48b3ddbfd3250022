// The aligner reads its reads several times and relies on the same reads
// every time. A read file changed between two readings is refused, naming
// it; it never gives other reads than the first reading gave.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ExpectFailure.h"
#include "GlobalUtilities.h"
#include "ReadSourceFixtures.h"
#include "TestSupport.h"

using readfixtures::openSource;
using testing::HasSubstr;
using readfixtures::Read;
using readfixtures::readAll;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// Rewrites the file at path in place with bytes of the same size, as cp
// over it or an editor saving in place would, and gives it a modification
// time of its own (a rewrite within one tick of the file system's clock
// keeps the old one, which no check can tell from no change).
void rewriteInPlace(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 123456789}};
  ASSERT_EQ(futimens(fd, times), 0);
  close(fd);
}

// Puts a new file with bytes in place of the one at path, as a tool that
// writes a copy and renames it would: a new inode under the old name.
void replaceByRename(const std::string& path, const std::string& bytes) {
  writeFile(path + ".new", bytes);
  ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
}

std::string changedMessage(const std::string& path) {
  return "Error in OligoSourceFile: file " + path + " changed during the run";
}

const std::string fasta = ">r1\nACGTACGTAC\n>r2\nGGTTAACCGG\n";
const std::string sameSize = ">r1\nTTTTTTTTTT\n>r2\nCCCCCCCCCC\n";

TEST(HeldReadFileDeathTest, ARewrittenFileIsRefusedAtTheNextReadingAndAtTheEndOfThisOne) {
  for (const bool atEnd : {false, true}) {
    const TempDir dir;
    const std::string path = dir.file(atEnd ? "reads.fa" : "reads.txt");
    writeFile(path, atEnd ? fasta : "ACGTACGTAC\nGGTTAACCGG\n");
    const std::unique_ptr<OligoSource> source = std::move(openSource(path).source);
    ASSERT_NE(source->getNextOligo(), nullptr);
    rewriteInPlace(path, atEnd ? sameSize : "TTTTTTTTTT\nCCCCCCCCCC\n");
    if (atEnd) {
      EXPECT_PROGRAM_EXIT(readAll(*source), testing::ExitedWithCode(1), HasSubstr(changedMessage(path)));
    } else {
      EXPECT_PROGRAM_EXIT(source->rewind(), testing::ExitedWithCode(1), HasSubstr(changedMessage(path)));
    }
  }
}

// The file held open is the one that was checked: a new file renamed over
// it changes nothing for this run.
TEST(HeldReadFile, AFileReplacedUnderItsNameIsStillReadAsItWasOpened) {
  const TempDir dir;
  const std::string path = dir.file("reads.fa");
  writeFile(path, fasta);
  const std::unique_ptr<OligoSource> source = std::move(openSource(path).source);
  const std::vector<Read> first = readAll(*source);
  replaceByRename(path, sameSize);
  source->rewind();
  EXPECT_EQ(readAll(*source), first);
}

// A directory's files are opened when they are reached; each is compared
// with what it was when the directory was listed, inode included.
TEST(HeldReadFileDeathTest, AChangedFileOfADirectoryIsRefusedWhenItIsReached) {
  for (const bool rename : {false, true}) {
    const TempDir dir;
    ASSERT_EQ(mkdir(dir.file("reads").c_str(), 0700), 0);
    const std::string path = dir.file("reads/a.fa");
    writeFile(path, fasta);
    writeFile(dir.file("reads/b.fa"), fasta);
    const std::unique_ptr<OligoSource> source = std::move(openSource(dir.file("reads")).source);
    EXPECT_EQ(readAll(*source).size(), 4u);
    if (rename) {
      replaceByRename(path, fasta);
    } else {
      rewriteInPlace(path, sameSize);
    }
    EXPECT_PROGRAM_EXIT(source->rewind(); readAll(*source), testing::ExitedWithCode(1),
                        HasSubstr(changedMessage(path)));
  }
}

}  // namespace
