// korva's optional arguments, run as a real program: the --multi forms and
// their limits, the repeat list in every output format, the order of the
// messages, and the refusals of bad repeat lists and failing files.
#include <gtest/gtest.h>

#include <random>

#include "AlignerFixtures.h"
#include "KorvaWorkspace.h"
#include "TemporaryFile.h"
#include "TestSupport.h"

namespace {

using alignerfixtures::appearInOrder;
using alignerfixtures::KorvaWorkspace;
using testsupport::RunResult;

std::string mutated(const std::string& bases, size_t index) {
  return bases.substr(0, index) + (bases.at(index) == 'A' ? 'C' : 'A') + bases.substr(index + 1);
}

// 400 random bases holding a read R at offset 21, R with one mismatch
// (index 5) at 121 and R with two (indices 5 and 18) at 221. The reads:
// R, with one exact, one 1- and one 2-mismatch hit, and X (R with a
// mismatch at index 12), with a 1-mismatch hit at 21 and a 2-mismatch one
// at 121.
struct PlantedHits {
  std::string plantedGenome;
  std::string r;
  std::string x;
  PlantedHits() {
    std::mt19937 random(2);
    plantedGenome = alignerfixtures::randomBases(random, 400);
    r = plantedGenome.substr(20, 25);
    plantedGenome.replace(120, 25, mutated(r, 5));
    plantedGenome.replace(220, 25, mutated(mutated(r, 5), 18));
    x = mutated(r, 12);
  }
};

struct OptionsWorkspace : PlantedHits, KorvaWorkspace {
  OptionsWorkspace() : KorvaWorkspace(plantedGenome, r + "\n" + x + "\n") {}
  std::string line(int read, const std::string& sequence, const std::string& rest) const {
    return reads + "-" + std::to_string(read) + "\t" + sequence + "\t" + rest + "\n";
  }
  // A repeat list holding X.
  std::string writeList() const {
    testsupport::writeFile(dir.file("repeats.txt"), x + "\n");
    return dir.file("repeats.txt");
  }
};

struct LimitCase {
  const char* argument;
  const char* limits;  // as the table announces them
  bool parsed;
  const char* hitsOfR;  // after the counts 1:1:1
  const char* hitsOfX;  // after the counts 0:1:1
};

TEST(KorvaOptions, TheLimitsOfEveryMultiForm) {
  const OptionsWorkspace w;
  const LimitCase cases[] = {
      {"--multi", "10,10,10", true, "\tg.fa:21F0,121F1", "\tg.fa:21F1,121F2"},
      {"--multi=5,6", "5,5,5", true, "\tg.fa:21F0,121F1", "\tg.fa:21F1,121F2"},
      {"--multi=7abc", "7,7,7", true, "\tg.fa:21F0,121F1", "\tg.fa:21F1,121F2"},
      {"--multi=x", "10,10,10", false, "\tg.fa:21F0,121F1", "\tg.fa:21F1,121F2"},
      {"--multiple", "10,10,10", false, "\tg.fa:21F0,121F1", "\tg.fa:21F1,121F2"},
      {"--multi=0", "0,0,0", true, "", ""},
      {"--multi=1,0,1", "1,0,1", true, "\tg.fa:21F0", ""},
      // A negative limit keeps nothing at its level and, for N0 and N1, at
      // the next; a negative N0 still lets the 2-mismatch hits of a read
      // without exact hits through.
      {"--multi=-1,10,10", "-1,10,10", true, "", "\tg.fa:121F2"},
      {"--multi=10,-1,10", "10,-1,10", true, "\tg.fa:21F0", ""},
      {"--multi=10,10,-1", "10,10,-1", true, "\tg.fa:21F0,121F1", "\tg.fa:21F1"},
  };
  for (const LimitCase& c : cases) {
    const RunResult run = w.korva({c.argument});
    ASSERT_EQ(0, run.status) << c.argument << "\n" << run.err;
    const std::string notParsed = std::string("Could not parse max number of matches from string ") +
                                  c.argument + ", proceeding using defaults\n";
    EXPECT_EQ(!c.parsed, run.err.find(notParsed) != std::string::npos) << c.argument;
    EXPECT_NE(std::string::npos,
              run.err.find(std::string("Built MatchTableMulti: will store at most ") + c.limits +
                           " 0,1,2 error matches per read\n"))
        << c.argument;
    EXPECT_EQ(std::string::npos, run.err.find("repeat")) << c.argument;
    EXPECT_EQ(w.line(1, w.r, std::string("1:1:1") + c.hitsOfR) +
                  w.line(2, w.x, std::string("0:1:1") + c.hitsOfX),
              testsupport::readFile(w.out))
        << c.argument;
  }
}

// The listed read X prints RM in every format, whichever argument names
// the list, and the list is read before pass 0.
TEST(KorvaOptions, ListedReadsPrintRMInEveryFormat) {
  OptionsWorkspace w;
  const std::string list = w.writeList();
  const std::string unique = "U0\t1\t1\t1\tg.fa\t21\tF\t..";
  struct FormatCase {
    std::string output;
    std::vector<std::string> options;
    std::string expected;
    std::vector<std::string> messages;
  };
  const std::vector<FormatCase> cases = {
      // The list as argument 4 is read before the output file is made; a
      // fifth argument is never opened.
      {w.out,
       {list, w.dir.file("never-opened")},
       w.line(1, w.r, unique) + w.line(2, w.x, "RM"),
       {"Will read oligos from file ", "creating repeat table\n",
        "storing 1 repeats out of 1 entries\n",
        "Will output assembly format match details to file " + w.out + "\n",
        "Scanning for repeats in list " + list + ": User: ", "checking oligos for repeats\n",
        "found 1 repeats in 2 oligos\n", "Scanned repeats: User: ", "deleting repeat table\n",
        "About to build hash tables for pass 0"}},
      {w.dir.file("out.vmf"),
       {list},
       "1\t" + w.line(1, w.r, unique) + "2\t" + w.line(2, w.x, "RM"),
       {"creating repeat table\n", "Will output verbose format match details",
        "Scanning for repeats in list " + list + ": "}},
      // With --multi too the list is read before the output file is made.
      {w.out,
       {"--multi=3,3,3", list},
       w.line(1, w.r, "1:1:1\tg.fa:21F0,121F1") + w.line(2, w.x, "RM"),
       {"creating repeat table\n",
        "Built MatchTableMulti: will store at most 3,3,3 0,1,2 error matches per read\n",
        "Scanning for repeats in list " + list + ": ",
        "found 1 repeats in 2 oligos\n", "deleting repeat table\n",
        "About to build hash tables for pass 0"}},
  };
  for (const FormatCase& c : cases) {
    w.out = c.output;
    const RunResult run = w.korva(c.options);
    ASSERT_EQ(0, run.status) << c.output << "\n" << run.err;
    EXPECT_TRUE(appearInOrder(run.err, c.messages)) << c.output;
    EXPECT_EQ(c.expected, testsupport::readFile(c.output)) << c.output;
  }
}

// A repeat list that breaks the format stops the run before anything is
// hashed, and, as argument 4, before the output file is made.
TEST(KorvaOptions, BadRepeatListsAreRefused) {
  const OptionsWorkspace w;
  const std::string list = w.dir.file("repeats.txt");
  const std::string A25(25, 'A'), C25(25, 'C'), G25(25, 'G');
  struct BadList {
    std::string text;
    std::string message;
  };
  const std::vector<BadList> cases = {
      {C25 + "\n" + A25 + "\n",
       "Error in RepeatTable: entry 2 of file " + list + ", " + A25 +
           ", comes before the entry above it: the repeat list must be in alphabetical order\n"},
      {A25 + "\n" + A25 + "\n" + G25 + "\n" + G25 + "\n" + C25 + "\n",
       "Error in RepeatTable: entry 5 of file " + list + ", " + C25 + ", comes before"},
      {A25 + "\n" + std::string(24, 'C') + "\n",
       "Error in RepeatTable: entry 2 of file " + list + " is shorter than 25 characters\n"},
      {"ACGTACGTACGTACGTACGTACGTU\n",
       "Error in RepeatTable: entry 1 of file " + list +
           " holds a character that is neither a base nor N among its first 25\n"},
      {A25 + "\n" + std::string(8192, 'C') + "\n",
       "Error in OligoSourceRaw: read 2 of file " + list + " is longer than 8191 characters\n"},
  };
  for (const BadList& c : cases) {
    testsupport::writeFile(list, c.text);
    const RunResult run = w.korva({list});
    EXPECT_EQ(1, run.status) << c.message;
    EXPECT_NE(std::string::npos, run.err.find(c.message)) << run.err;
    EXPECT_EQ(std::string::npos, run.err.find("About to build hash tables")) << c.message;
    EXPECT_FALSE(testsupport::fileExists(w.out)) << c.message;
  }
  const RunResult missing = w.korva({"--multi", w.dir.file("missing.txt")});
  EXPECT_EQ(1, missing.status);
  EXPECT_NE(std::string::npos,
            missing.err.find("Error in OligoSourceFile: could not open file " + w.dir.file("missing.txt") +
                             ": No such file or directory\n"));
}

TEST(KorvaOptions, AMultiHitOutputThatCannotBeWritten) {
  OptionsWorkspace w;
  w.out = "/dev/full";
  const RunResult full = w.korva({"--multi"});
  EXPECT_EQ(1, full.status);
  EXPECT_NE(std::string::npos,
            full.err.find("Error in MatchTable: could not write file /dev/full: No space left on device\n"))
      << full.err;
  EXPECT_EQ(std::string::npos, full.err.find("Run complete!"));
}

TEST(KorvaOptions, TempFilesThatCannotBeCreated) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizers' own checks need descriptors";
#endif
  const OptionsWorkspace w;
  // Standard input, output and error, the read file and the output file
  // take descriptors 0 to 4; none is left for the temp files.
  const RunResult run = testsupport::run(
      {"/bin/sh", "-c",
       "exec 3<&- 4<&- 5<&- 6<&- 7<&- 8<&- 9<&-; ulimit -n 5 && exec " KORVA_PATH " " + w.reads +
           " " + w.genome + " " + w.out + " --multi"});
  EXPECT_EQ(1, run.status) << run.err;
  EXPECT_NE(std::string::npos, run.err.find("Error in MatchTableMulti: could not open temp file in " + temporaryDirectory() + ": Too many open files\n"))
      << run.err;
  EXPECT_EQ(std::string::npos, run.err.find("About to build hash tables"));
}

}  // namespace
