// The quality score providers, asked about reads taken from small raw and
// quality value files, and a score file whose lines are written here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ExpectFailure.h"
#include "GlobalUtilities.h"
#include "TestSupport.h"

using testing::HasSubstr;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// A raw source over reads, positioned on its first read.
class RawReads {
 public:
  // The file must be on disk before the source opens it, and the first getNextOligo makes a read
  // current, so a score can be asked for at once.
  explicit RawReads(const std::string& reads) {
    writeFile(dir_.file("reads"), reads);
    source_ = std::make_unique<OligoSourceRaw>(dir_.file("reads").c_str());
    source_->getNextOligo();
  }
  OligoSource& source() { return *source_; }
  void next() { source_->getNextOligo(); }
  std::string file(const std::string& name) const { return dir_.file(name); }

 private:
  // Declared before source_, so it is destroyed after it: the directory outlives the source that
  // reads from it.
  TempDir dir_;
  std::unique_ptr<OligoSourceRaw> source_;
};

// Loads a score file and checks that the announcement is all that loading prints, so an extra
// warning fails the test. The scores go on consulting source, which must therefore outlive them:
// after source moves to its next read, the same query can give another answer.
std::unique_ptr<ScoreSourceCycle> loadScores(OligoSource& source, const std::string& path, const std::string& lines) {
  writeFile(path, lines);
  testing::internal::CaptureStderr();
  auto scores = std::make_unique<ScoreSourceCycle>(source, path.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Reading score information from file " + path + "\n");
  return scores;
}

// The tail that the range errors of all three providers share.
const std::string rangeMessage = " out of range (base codes 0 to 3, cycles 0 to 255)\n";

}  // namespace

TEST(OligoSourceScore, AnswersTheScoresOfTheLineReadLast) {
  const TempDir dir;
  // Tabs separate the cycles, and each holds four scores in the order A, C, G, T.
  writeFile(dir.file("reads.qv"), " 1 2 3 4\t-5 70000 0 9\n40 30 20 10\n");
  OligoSourceScore source(dir.file("reads.qv").c_str());
  // The read is made of the best-scoring base of each cycle: 4 is the fourth score of cycle 0,
  // giving T, and the second score of cycle 1 is its largest, giving C.
  ASSERT_STREQ(source.getNextOligo(), "TC");
  EXPECT_EQ(source.getScore(2u, 0), 3);
  EXPECT_EQ(source.getScore('g', 0), 3);
  EXPECT_EQ(source.getScore('A', 1), -5);
  EXPECT_EQ(source.getScore(1u, 1), 4464);  // 70000 cut to 16 bits
  // The same query through a const reference to the base class must reach the scores of the
  // current line.
  const ScoreSource& asScores = source;
  EXPECT_EQ(asScores.getScore(3u, 1), 9);
  ASSERT_STREQ(source.getNextOligo(), "A");
  EXPECT_EQ(source.getScore(3u, 0), 10);
  EXPECT_EQ(source.getScore(3u, 255), 0);  // never filled: the scores start at 0
}

TEST(ScoreSourceCycle, AnswersByCycleReadCharacterAndBase) {
  RawReads reads("A.cNT\nGA\n.C\n");
  // A score line gives a cycle, a read character and the scores for A, C, G and T. Cycles count
  // from 1 here but from 0 in getScore, so the rows of >1 answer for cycle 0. Lines that do not
  // start with '>' are skipped, the last one included.
  const auto scores = loadScores(reads.source(), reads.file("scores"),
                                 "header line\n"
                                 ">1\tA\t1\t2\t3\t4\n"
                                 ">1 . 0x10 010 -7 8 trailing\n"  // integers take their base from their prefix
                                 ">2\t.\t5\t6\t7\t8\n"
                                 ">3\tc\t9\t10\t11\t12\n"
                                 ">3\tC\t13\t14\t15\t70000\n"  // a later line overwrites
                                 ">3\t.\t21\t22\t23\t24\n"
                                 ">4\t.\t31\t32\t33\t34\n"
                                 ">256\tT\t1\t1\t1\t1\n"
                                 "#>1\tA\t0\t0\t0\t0\n");
  // A.cNT: cycle 0 'A', 1 '.', 2 'c', 3 'N', 4 'T'
  EXPECT_EQ(scores->getScore(0u, 0), 1);
  EXPECT_EQ(scores->getScore('t', 0), 4);
  EXPECT_EQ(scores->getScore(1u, 1), 6);
  // The rows for c and C share one entry, so the lower case c of the read gets 15 from the later
  // row, not 11.
  EXPECT_EQ(scores->getScore(2u, 2), 15);
  EXPECT_EQ(scores->getScore(3u, 2), 4464);  // 70000 cut to 16 bits
  EXPECT_EQ(scores->getScore(0u, 3), 31);    // 'N' has no row of its own: the row of '.'
  // The file has no row for cycle 5, so the entry keeps its unset value.
  EXPECT_EQ(scores->getScore(0u, 4), -20000);
  // The row for cycle 256 is for T, but the read has ended there, so the unset row of '.' answers.
  EXPECT_EQ(scores->getScore(0u, 255), -20000);
  reads.next();  // GA
  // A real base does not fall back to '.': G has no row in cycle 1, although '.' has one.
  EXPECT_EQ(scores->getScore(0u, 0), -20000);
  EXPECT_EQ(scores->getScore(1u, 2), 22);  // past the read's end: the row of '.'
  reads.next();  // .C
  // 0x10 is read as hexadecimal 16 and 010 as octal 8.
  EXPECT_EQ(scores->getScore(0u, 0), 16);
  EXPECT_EQ(scores->getScore(1u, 0), 8);
  EXPECT_EQ(scores->getScore('G', 0), -7);
  EXPECT_EQ(scores->getScore(3u, 0), 8);
}

TEST(ScoreSourceCycle, AFileWithoutScoreLinesLeavesEveryEntryUnset) {
  RawReads reads("ACGT.\n");
  const auto scores = loadScores(reads.source(), reads.file("scores"), "no scores\n 1\tA\t1\t2\t3\t4\n");
  // Cycles 0 to 4 cover each base and '.', and cycle 5 lies past the read's end.
  for (uint32_t cycle = 0; cycle < 6; ++cycle)
    for (uint base = 0; base < 4; ++base) EXPECT_EQ(scores->getScore(base, cycle), -20000);
}

TEST(ScoreSourceBasic, ComparesTheReadWithTheBaseWithoutRegardToCase) {
  RawReads reads("aCnN.XgRy\n");
  // The three values are the scores for a match, for a read position without a base, and for a
  // mismatch.
  const ScoreSourceBasic scores(reads.source(), 10, 0, -10);
  EXPECT_EQ(scores.getScore(0u, 0), 10);   // A against a
  EXPECT_EQ(scores.getScore(1u, 0), -10);  // C against a
  EXPECT_EQ(scores.getScore('C', 1), 10);
  EXPECT_EQ(scores.getScore('c', 1), 10);
  for (uint32_t cycle : {2u, 3u, 4u}) EXPECT_EQ(scores.getScore(3u, cycle), 0) << cycle;
  EXPECT_EQ(scores.getScore('x', 5), 10);  // the character form takes any letter
  EXPECT_EQ(scores.getScore(2u, 6), 10);
  EXPECT_EQ(scores.getScore(0u, 7), 0);    // an ambiguity code is read as N
  EXPECT_EQ(scores.getScore('y', 8), 0);
  EXPECT_EQ(scores.getScore(2u, 9), 0);    // past the read's end: no base
  EXPECT_EQ(scores.getScore(2u, 255), 0);
}

TEST(ScoreSourceDeathTest, QueriesOutsideTheRangeEndWithStatusOne) {
  RawReads reads("ACGT\n");
  writeFile(reads.file("reads.qv"), " 1 2 3 4\n");
  OligoSourceScore quality(reads.file("reads.qv").c_str());
  // A line is read first, so that the failures below come from the arguments and not from a
  // missing read.
  quality.getNextOligo();
  writeFile(reads.file("scores"), ">1\tA\t1\t2\t3\t4\n");
  const ScoreSourceCycle cycle(reads.source(), reads.file("scores").c_str());
  const ScoreSourceBasic basic(reads.source(), 1, 0, -1);
  const struct {
    const ScoreSource* scores;
    const char* name;
  } providers[] = {{&quality, "OligoSourceScore"}, {&cycle, "ScoreSourceCycle"}, {&basic, "ScoreSourceBasic"}};
  for (const auto& p : providers) {
    const std::string prefix = std::string("Error in ") + p.name + "::getScore: base code ";
    // Each limit is passed by one while the other argument stays valid, so either check alone must
    // end the program.
    EXPECT_PROGRAM_EXIT(p.scores->getScore(4u, 0), testing::ExitedWithCode(1), HasSubstr(prefix + "4 or cycle 0" + rangeMessage));
    EXPECT_PROGRAM_EXIT(p.scores->getScore(0u, 256), testing::ExitedWithCode(1),
                HasSubstr(prefix + "0 or cycle 256" + rangeMessage));
    // This value does not fit a signed 32-bit integer, so the message also shows that the cycle is
    // printed unsigned.
    EXPECT_PROGRAM_EXIT(p.scores->getScore('a', 4000000000u), testing::ExitedWithCode(1), HasSubstr("or cycle 4000000000"));
  }
  // Characters that are no base are turned into codes beyond 3, which differ by provider: 4 here,
  // 63 below. ScoreSourceBasic is left out because its character form accepts other letters.
  EXPECT_PROGRAM_EXIT(quality.getScore('.', 0), testing::ExitedWithCode(1), HasSubstr("base code 4 or cycle 0"));
  EXPECT_PROGRAM_EXIT(cycle.getScore('N', 0), testing::ExitedWithCode(1), HasSubstr("base code 63 or cycle 0"));
}

TEST(ScoreSourceCycleDeathTest, RefusesAScoreFileItCannotUse) {
  RawReads reads("ACGT\n");
  // The overlong line holds 8192 characters, one above the limit, and is refused although it does
  // not start with '>'.
  const struct {
    std::string lines;  // empty: no file
    std::string message;
  } cases[] = {
      {"", "Error: could not open file PATH: No such file or directory"},
      {">0\tA\t1\t2\t3\t4\n", "Error in ScoreSourceCycle: line 1 of file PATH has cycle 0 outside 1 to 256"},
      {"x\n>257\tA\t1\t2\t3\t4\n", "Error in ScoreSourceCycle: line 2 of file PATH has cycle 257 outside 1 to 256"},
      {">1\tN\t1\t2\t3\t4\n",
       "Error in ScoreSourceCycle: line 1 of file PATH has the character 'N', neither a base letter nor '.'"},
      {">1\tA\t1\t2\t3\n", "Error in ScoreSourceCycle: line 1 of file PATH is not a score line"},
      {">\tA\t1\t2\t3\t4\n", "Error in ScoreSourceCycle: line 1 of file PATH is not a score line"},
      {">1\n", "Error in ScoreSourceCycle: line 1 of file PATH is not a score line"},
      {std::string(8192, '#') + "\n", "Error in ScoreSourceCycle: line 1 of file PATH is longer than 8191 characters"},
  };
  int fileNumber = 0;
  for (const auto& c : cases) {
    // A fresh name for each case keeps the case without a file from finding one written by
    // another.
    const std::string path = reads.file("scores" + std::to_string(++fileNumber));
    if (!c.lines.empty()) writeFile(path, c.lines);
    std::string message = c.message + "\n";
    // Every message must contain PATH, since replace throws when find returns npos.
    message.replace(message.find("PATH"), 4, path);
    // The announcement directly precedes the error, even when the file cannot be opened.
    EXPECT_PROGRAM_EXIT(ScoreSourceCycle(reads.source(), path.c_str()), testing::ExitedWithCode(1),
                HasSubstr("Reading score information from file " + path + "\n" + message))
        << c.message;
  }
}
