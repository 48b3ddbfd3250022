// The multi-hit table: which hits it keeps at add time and at print time,
// the line format with its groups by file and contig, saturation, the
// limits, chunked spooling, and the failures of its files.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include "ExpectFailure.h"
#include "outer_fixtures.h"

namespace {

using namespace outertest;
using testsupport::TempDir;

// The hits are added by hand and never searched for, so this sequence only has to come back in the
// second column of the output.
const std::string S = "ACGTACGTACGTACGTACGTACGTA";

// Errors that give an alignment of 0, 1 or 2 mismatches.
const FragmentErrorType oneMismatch = mismatchByte(3, 1);
const FragmentErrorType twoMismatches = mismatchByte(3, 1) << 8 | mismatchByte(5, 2);

struct Hit {
  int level;            // mismatches
  uint32_t offset;      // within chr2.fa, which has no index
  bool reverse = false;
};

// Both mismatches of level 2 fit in the first error word, so the second stays 0. Any level other
// than 0 or 1 is taken as 2. Since chr2.fa is a single contig here, the offset given is also the
// offset printed.
void addHit(MatchTable& table, uint32_t read, const Hit& hit) {
  const FragmentErrorType e1 = hit.level == 0 ? 0 : hit.level == 1 ? oneMismatch : twoMismatches;
  table.addMatch(entryFor(read, hit.reverse), 0, chr2Start + hit.offset, e1, 0);
}

// Builds a quiet multi table (its messages are checked once, below).
std::unique_ptr<MatchTableMulti> quietTable(const std::string& path, int n0 = 10, int n1 = 10,
                                            int n2 = 10) {
  // The constructor writes its message at once, so the capture must start before it. Googletest
  // allows one capture of stderr at a time: do not call this while another is active.
  testing::internal::CaptureStderr();
  auto table = std::make_unique<MatchTableMulti>(path.c_str(), n0, n1, n2);
  testing::internal::GetCapturedStderr();
  return table;
}

// Reads are numbered from 1 and entry 0 of the table is not printed, so the table must have been
// resized to numReads + 1. With a larger table the printing runs out of names and ends the
// program, which OutputFailures relies on.
std::string printReads(MatchTable& table, int numReads, const std::string& path) {
  TestGenome genome;
  ListSource source(namedReads(numReads, S));
  return printTable(table, source, genome, path);
}

// Death tests read the messages themselves, so only the other tests
// silence them.
std::string quietPrint(MatchTable& table, int numReads, const std::string& path) {
  testing::internal::CaptureStderr();
  const std::string out = printReads(table, numReads, path);
  testing::internal::GetCapturedStderr();
  return out;
}

std::string line(int read, const std::string& rest) { return "r" + std::to_string(read) + "\t" + S + "\t" + rest + "\n"; }

TEST(MatchTableMulti, StoreAndPrintRulesWithTheDefaultLimits) {
  TempDir dir;
  const auto table = quietTable(dir.file("out"));
  table->resize(8);
  // Eleven exact hits exceed the limit of 10, so only the counts are printed, and the two
  // 1-mismatch hits are withheld with them.
  for (uint32_t k = 1; k <= 11; ++k) addHit(*table, 1, {0, 100 * k});
  addHit(*table, 1, {1, 5000});
  addHit(*table, 1, {1, 6000});
  // Ten hits just meet the limit. They lie side by side and still count as ten: this table does
  // not merge neighbours as MatchTableAssembly does. Added in descending order, they must be
  // printed in ascending order.
  for (uint32_t k = 10; k >= 1; --k) addHit(*table, 2, {0, k});
  addHit(*table, 2, {1, 30});
  addHit(*table, 2, {1, 20, true});
  // Once the exact hit at 5 is there, 2-mismatch hits are no longer printed, though all five stay
  // in the counts: 1:3:5.
  for (uint32_t k = 0; k < 5; ++k) addHit(*table, 3, {2, 13 + 2 * k});  // kept until the exact hit comes
  addHit(*table, 3, {0, 5});
  for (uint32_t offset : {7, 9, 11}) addHit(*table, 3, {1, offset});
  // Without an exact hit both the 1- and the 2-mismatch hits are printed, in one list by position
  // and not by level, so 25R1 stands between 20F2 and 30F2.
  for (uint32_t offset : {40, 10, 30, 20}) addHit(*table, 4, {2, offset});
  addHit(*table, 4, {1, 25, true});
  addHit(*table, 4, {1, 5});
  // The 1-mismatch hit arrives while there are no exact ones, but the twelve that follow exceed
  // their limit and take it off the line too.
  addHit(*table, 5, {1, 99});
  for (uint32_t k = 1; k <= 12; ++k) addHit(*table, 5, {0, k});
  addHit(*table, 7, {0, 3});  // the same alignment twice
  addHit(*table, 7, {0, 3});
  EXPECT_EQ(quietPrint(*table, 7, dir.file("out")),
            line(1, "11:2:0") +
            line(2, "10:2:0\tchr2.fa:1F0,2F0,3F0,4F0,5F0,6F0,7F0,8F0,9F0,10F0,20R1,30F1") +
            line(3, "1:3:5\tchr2.fa:5F0,7F1,9F1,11F1") +
            line(4, "0:2:4\tchr2.fa:5F1,10F2,20F2,25R1,30F2,40F2") +
            line(5, "12:1:0") +
            line(6, "NM") +
            line(7, "2:0:0\tchr2.fa:3F0,3F0"));
}

TEST(MatchTableMulti, CodesPrintWithoutCountsOrHits) {
  TempDir dir;
  const auto table = quietTable(dir.file("out"));
  table->resize(5);
  addHit(*table, 3, {0, 10});  // stored before the read became a duplicate
  // Each of these marks replaces the counts and hits on the line. A duplicate's line also gives
  // the number of the read it repeats, here 4, which still prints its own hit.
  table->setQualityFailed__(1);
  table->setRepeatMasked__(2);
  table->setSameAs__(3, 4);
  addHit(*table, 4, {0, 11});
  EXPECT_EQ(quietPrint(*table, 4, dir.file("out")),
            line(1, "QC") + line(2, "RM") + line(3, "RB\t4") + line(4, "1:0:0\tchr2.fa:11F0"));
}

TEST(MatchTableMulti, GroupsHitsByFileAndContig) {
  TempDir dir;
  const auto table = quietTable(dir.file("out"));
  table->resize(2);
  // Added out of order, to be printed by position: the placeholder's 77 first, with an empty name,
  // then ctgA, ctgB and chr2.fa, each name once before its hits. The dropped hit still counts,
  // which gives 3:2:1.
  table->addMatch(entryFor(1), 0, chr2Start + 300, oneMismatch, 0);
  table->addMatch(entryFor(1), 0, chr1Start + 1003, 0, 0);
  table->addMatch(entryFor(1, true), 0, chr1Start + 900, oneMismatch, 0);
  table->addMatch(entryFor(1), 0, chr1Start + 5, 0, 0);
  table->addMatch(entryFor(1), 0, chr1Start + 1000, 0, twoMismatches);  // after exact hits: dropped
  table->addMatch(entryFor(1), 0, 77, 0, 0);  // block 0: the placeholder
  EXPECT_EQ(quietPrint(*table, 1, dir.file("out")),
            line(1, "3:2:1\t:77F0,chr1.fa/ctgA:5F0,900R1,chr1.fa/ctgB:3F0,chr2.fa:300F1"));
}

TEST(MatchTableMulti, Limits) {
  struct Case {
    int n0, n1, n2;
    std::vector<Hit> hits;
    std::string rest;
  };
  // A level is withheld when its count exceeds its limit, and a limit of -1 is exceeded even by a
  // count of 0. The better level matters too: a 1-mismatch hit also needs the exact count within
  // n0, and a 2-mismatch hit needs no exact hits and the 1-mismatch count within n1. So with n0 at
  // -1 the 1-mismatch hit at 1 is withheld while the 2-mismatch hit at 5 is printed.
  const Case cases[] = {
      {0, 0, 0, {{0, 1}}, "1:0:0"},
      {0, 0, 0, {{1, 1}}, "0:1:0"},
      {0, 0, 0, {{2, 1}}, "0:0:1"},
      {1, 1, 1, {{0, 1}, {0, 3}}, "2:0:0"},
      {1, 1, 1, {{0, 1}, {1, 3}, {2, 5}}, "1:1:1\tchr2.fa:1F0,3F1"},
      {-1, 10, 10, {{0, 1}, {1, 5}}, "1:1:0"},
      {-1, 10, 10, {{1, 1}, {2, 5}}, "0:1:1\tchr2.fa:5F2"},
      {10, -1, 10, {{0, 1}, {1, 5}}, "1:1:0\tchr2.fa:1F0"},
      {10, -1, 10, {{2, 5}}, "0:0:1"},
      {10, 10, -1, {{2, 5}}, "0:0:1"},
      {10, 10, -1, {{0, 1}, {1, 5}}, "1:1:0\tchr2.fa:1F0,5F1"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const auto table = quietTable(dir.file("out"), c.n0, c.n1, c.n2);
    table->resize(2);
    for (const Hit& hit : c.hits) addHit(*table, 1, hit);
    EXPECT_EQ(quietPrint(*table, 1, dir.file("out")), line(1, c.rest))
        << "limits " << c.n0 << "," << c.n1 << "," << c.n2;
  }
}

// 300 exact hits each, written interleaved and in descending order: the
// counts stop at 255, so a limit of 255 keeps every hit and one of 254 none.
TEST(MatchTableMulti, SaturatedCountsAndManyChunksOfHits) {
  TempDir dir;
  const int numReads = 250;  // 75000 hits: more than one chunk of the temp files
  const auto keepAll = quietTable(dir.file("all"), 255, 255, 255);
  // The early hits of each read arrive while its count is still within 254, so the printing has to
  // go by the final count to leave them out.
  const auto keepNone = quietTable(dir.file("none"), 254, 254, 254);
  keepAll->resize(numReads + 1);
  keepNone->resize(numReads + 1);
  // The test comes before the decrement, so k runs from 299 down to 0 without the unsigned value
  // wrapping into the loop. With the reads in the inner loop, the hits of one read are spread over
  // the whole temp storage.
  for (uint32_t k = 300; k-- > 0;) {
    for (uint32_t read = 1; read <= numReads; ++read) {
      // A read's hits span 598 positions and the reads start 1000 apart, so a hit given to the
      // wrong read would show in the output.
      addHit(*keepAll, read, {0, read * 1000 + 2 * k});
      addHit(*keepNone, read, {0, read * 1000 + 2 * k});
    }
  }
  std::string all;
  std::string none;
  for (uint32_t read = 1; read <= numReads; ++read) {
    std::string hits = "\tchr2.fa:";
    // All 300 hits are expected although the printed count stops at 255.
    for (uint32_t k = 0; k < 300; ++k) hits += (k ? "," : "") + std::to_string(read * 1000 + 2 * k) + "F0";
    all += line(static_cast<int>(read), "255:0:0" + hits);
    none += line(static_cast<int>(read), "255:0:0");
  }
  EXPECT_EQ(quietPrint(*keepAll, numReads, dir.file("all")), all);
  EXPECT_EQ(quietPrint(*keepNone, numReads, dir.file("none")), none);
}

TEST(MatchTableMulti, Messages) {
  TempDir dir;
  testing::internal::CaptureStderr();
  // Built directly, since quietTable would swallow the message under test. A negative limit is
  // reported as it was given.
  MatchTableMulti table(dir.file("out").c_str(), 5, -2, 7);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Built MatchTableMulti: will store at most 5,-2,7 0,1,2 error matches per read\n");
  table.resize(3);
  // Two hits are stored, each taking 4 bytes for the read number and 4 for the position, hence 8
  // bytes in each temp file.
  addHit(table, 1, {0, 1});
  addHit(table, 2, {0, 1});
  addHit(table, 2, {1, 9});  // not stored: the limit of 1-mismatch hits is -2
  TestGenome genome;
  ListSource source(namedReads(2, S));
  testing::internal::CaptureStderr();
  printTable(table, source, genome, dir.file("out"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Info: 2 matches were stored\n"
            "Info: 8 bytes of temp storage used for oligo numbers\n"
            "Info: 8 bytes of temp storage used for match positions\n");
}

TEST(MatchTableMultiDeathTest, OutputFailures) {
  TempDir dir;
  const std::string path = dir.file("out");
  // On Linux /dev/full can be opened, but writing to it fails for lack of space, so the error
  // comes from the write and not from the constructor.
  EXPECT_PROGRAM_EXIT(
      {
        const auto table = std::make_unique<MatchTableMulti>("/dev/full");
        table->resize(2);
        addHit(*table, 1, {0, 1});
        printReads(*table, 1, "/dev/null");
      },
      testing::ExitedWithCode(1),
      literally("Error in MatchTable: could not write file /dev/full: No space left on device\n"));
  // Size 3 asks for reads 1 and 2, but the source has a name for read 1 only.
  EXPECT_PROGRAM_EXIT(
      {
        const auto table = std::make_unique<MatchTableMulti>(path.c_str());
        table->resize(3);
        printReads(*table, 1, path);
      },
      testing::ExitedWithCode(1), literally("OligoInfo: unexpectedly ran out of names!\n"));
}

// Lets the process open one more descriptor only.
void allowOneMoreDescriptor() {
  // dup takes the lowest free number, so every number below it is in use. The limit is one more
  // than the highest number allowed: if dup gives 5, a limit of 6 leaves room for 5 alone. The
  // hard limit is lowered as well and an ordinary process cannot raise it again, so call this only
  // in the child process of an exit test.
  const int lowestFree = dup(0);
  close(lowestFree);
  const rlimit limit{static_cast<rlim_t>(lowestFree + 1), static_cast<rlim_t>(lowestFree + 1)};
  setrlimit(RLIMIT_NOFILE, &limit);
}

// Regular files cannot grow beyond bytes; writes beyond fail instead of
// raising a signal.
void limitFileSize(rlim_t bytes) {
  // By default SIGXFSZ ends the process. With the signal ignored, the write returns the error File
  // too large, which the table can report. The limit lasts for the rest of the process, so this
  // too belongs in a child.
  signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{bytes, bytes};
  setrlimit(RLIMIT_FSIZE, &limit);
}

TEST(MatchTableMultiDeathTest, TempFilesThatCannotBeCreated) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizers' own checks need descriptors";
#endif
  TempDir dir;
  const std::string path = dir.file("out");
  // The output file takes the last free descriptor, so the first temp file is the one that cannot
  // be opened.
  EXPECT_PROGRAM_EXIT(
      {
        allowOneMoreDescriptor();  // the output file's
        MatchTableMulti table(path.c_str());
      },
      testing::ExitedWithCode(1), literally("Error in MatchTableMulti: could not open temp file in " + temporaryDirectory() + ": Too many open files\n"));
}

// Temp files that cannot grow: the lost hits are reported, not dropped.
TEST(MatchTableMultiDeathTest, TempFilesThatCannotGrow) {
  // The 200000 hits need 800000 bytes for the positions alone, far above the limit of 100000.
  // Limits of 255 keep every hit in storage, since the count never exceeds 255. The output goes to
  // /dev/null, which the file size limit does not touch, so only the temp files can fail.
  EXPECT_PROGRAM_EXIT(
      {
        limitFileSize(100000);
        const auto table = std::make_unique<MatchTableMulti>("/dev/null", 255, 255, 255);
        table->resize(2);
        for (uint32_t k = 0; k < 200000; ++k) addHit(*table, 1, {0, 2 * k});
        printReads(*table, 1, "/dev/null");
      },
      testing::ExitedWithCode(1), literally("Error in MatchTableMulti: could not write temp file in " + temporaryDirectory() + ": File too large\n"));
}

}  // namespace
