// StitchrCC run as a program: its messages, output files and exit statuses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "DriverScenario.h"

namespace {

using namespace scenario;

// The whole standard output is compared, so a new, lost or reordered message fails here first. The
// three output files are then checked against one spliced read and one read that lies whole on the
// chromosome.
TEST(StitchrCC, SingleModeRunsEveryPhaseAndWritesTheThreeFiles) {
  const Scenario scenario;
  const testsupport::RunResult result = scenario.run({"genome.fa", "L-list1.txt", "-S"});
  EXPECT_EQ(result.status, 0);
  // maskTimes puts T in place of each measured time, which differs from run to run; the rest of
  // the text must match byte for byte, spelling included.
  EXPECT_EQ(maskTimes(result.out), banner +
                                       "Reading read-file-list files!... \n"
                                       "Sequencer read length: 50\n"
                                       "List 1:\nreads.txt\n"
                                       "List 2:\n"
                                       "____________\nReading and indexing reference genome!...\n"
                                       "Chromosone name: chrT\n"
                                       "Chromosone Size: 8000\n"
                                       "Hashtable creation time: T s.\n"
                                       "____________\nReading and finding search seeds!...\n"
                                       "in ... reads.txt.1,50.seq\n"
                                       "Total section execution time: T s.\n"
                                       "____________\nJunction search!...\n"
                                       "Processing MIX 0\nProcessing MIX 1\n"
                                       "Total section execution time: T s.\n"
                                       "____________\nPair read filtering!...\n"
                                       "Total section execution time: T s.\n"
                                       "____________\nWriting output file!...\n"
                                       "Jundict Size: 1\n"
                                       "______________________\n"
                                       "Total execution time: T s.\n"
                                       "Freeing Memory...\n");
  EXPECT_EQ(result.err, "");
  // The two one-base blocks mark the edges of the junction. The second starts at 999 + 4001 = 5000
  // and is one base long, so it ends at 5001, the end column of the line, as the BED format
  // requires of a last block.
  EXPECT_EQ(readFile(scenario.file("temp/chrTjunction.bed")),
            trackLine + "chrT\t999\t5001\tJun1(1)[1_1]\t1\t+\t999\t5001\t255,0,0\t2\t1,1\t0,4001\n");
  EXPECT_EQ(readFile(scenario.file("temp/chrTjunction_ref.txt")),
            "Jun1(1)[1_1]\tJun1\tchrT\t+\t999\t5001\t999\t5001\t2\t999,5000,\t1000,5001,\n");
  // Read 2 covers 101 to 150, the junction 976 to 1,000 and 5,000 to 5,024.
  const std::string wig = readFile(scenario.file("temp/chrTcoverage.wig"));
  // The track has one line for each covered position and none for an uncovered one: 50 for read 2
  // and 25 on each side of the junction make 100.
  EXPECT_EQ(std::count(wig.begin(), wig.end(), '\n'), 100);
  // The line is 15 characters long with its tabs and line end, so this compares exactly the first
  // line. The track is in position order, although the read at 101 is the second in the reads
  // file.
  EXPECT_EQ(wig.substr(0, 15), "chrT\t101\t101\t1\n");
  // The two lines must be neighbours, which shows that the gap from 151 to 975 is left out and not
  // written with a count of 0. The next check does the same for the intron.
  EXPECT_NE(wig.find("\nchrT\t150\t150\t1\nchrT\t976\t976\t1\n"), std::string::npos);
  EXPECT_NE(wig.find("\nchrT\t1000\t1000\t1\nchrT\t5000\t5000\t1\n"), std::string::npos);
  EXPECT_EQ(wig.substr(wig.size() - 17), "chrT\t5024\t5024\t1\n");
}

// A pair counts only if both mates have hits, so the same scenario gives other coverage than in
// single mode. The half hits also carry file-like names here, which match the chromosome only
// after mode -E has cut them at the first dot.
TEST(StitchrCC, PairModeCountsMatesOnOppositeStrandsAndCutsNamesInModeE) {
  const Scenario scenario;
  // Mate 2 of read 1 is the reverse strand of 5,101 to 5,150; read 2 has no mate hits.
  const std::string mate = fixtures::reverseComplement(scenario.genome().substr(5100, 50));
  // List 2 may be longer than list 1. The test writes no unused.txt, and the run must still print
  // the name and end with status 0, because list 1 has only one reads file to pair.
  writeFile(scenario.file("list2.txt"), "mates.txt\nunused.txt\n");
  writeFile(scenario.file("mates.txt"), mate + "\n" + mate + "\n");
  // For a reverse-strand mate the halves swap places on the chromosome. The first 25 bases of the
  // mate are the reverse complement of 5,126 to 5,150, and the last 25 that of 5,101 to 5,125, so
  // the file for 1,25 holds the higher position. The fields are parted by blanks here and by tabs
  // in other tests; both must be read.
  writeFile(scenario.file("temp/mates.txt.1,50.seq.1,25.seq.out.t"), "1 U0 chrT.fa 5126 R\n");
  writeFile(scenario.file("temp/mates.txt.1,50.seq.26,50.seq.out.t"), "1 U0 chrT.fa 5101 R\n");
  for (const char* name : {"1,25", "26,50"}) {
    const std::string path = scenario.file(std::string("temp/reads.txt.1,50.seq.") + name + ".seq.out.t");
    std::string hits = readFile(path);
    // Mode -E cuts chrT.fa back to chrT. Without this change the hits would match in either mode
    // and the cutting would go untested.
    writeFile(path, replaceAll(hits, "chrT", "chrT.fa"));
  }
  const testsupport::RunResult result = scenario.run({"genome.fa", "L-list1.txt", "L-list2.txt", "M2", "-E"});
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_NE(result.out.find("List 1:\nreads.txt\nList 2:\nmates.txt\nunused.txt\n"), std::string::npos);
  EXPECT_NE(result.out.find("in ... mates.txt.1,50.seq\n"), std::string::npos);
  EXPECT_EQ(readFile(scenario.file("temp/chrTjunction.bed")),
            trackLine + "chrT\t999\t5001\tJun1(1)[1_1]\t1\t+\t999\t5001\t255,0,0\t2\t1,1\t0,4001\n");
  // The junction's 50 positions and the mate's 5,101 to 5,150; read 2 has no mate.
  const std::string wig = readFile(scenario.file("temp/chrTcoverage.wig"));
  EXPECT_EQ(std::count(wig.begin(), wig.end(), '\n'), 100);
  // The track now starts at 976 and not at 101 as in single mode. Read 2 has hits of its own, but
  // without a mate its 50 positions are dropped; the total is still 100 only because the mate of
  // read 1 adds 50 others.
  EXPECT_EQ(wig.substr(0, 15), "chrT\t976\t976\t1\n");
}

// Both half hits of read 1 have one mismatch (U1 and R1), so a limit of 0 drops them with the
// junction, and a limit of 1 keeps them. Read 2 gets no hits, so nothing else can add to the
// count.
TEST(StitchrCC, MismatchLimitComesFromTheMArgument) {
  const Scenario scenario;
  writeFile(scenario.file("temp/reads.txt.1,50.seq.1,25.seq.out.t"), "1\tU1\tchrT\t976\tF\n");
  writeFile(scenario.file("temp/reads.txt.1,50.seq.26,50.seq.out.t"), "1\tR1\tchrT\t5001\tF\n");
  // The rows fix three rules: without an M argument one mismatch is allowed, a bare M means the
  // same as M0, and the mode letter may be lower case.
  const struct {
    std::vector<std::string> arguments;
    const char* jundictSize;
  } rows[] = {
      {{"genome.fa", "L-list1.txt", "-s"}, "Jundict Size: 1\n"},
      {{"genome.fa", "L-list1.txt", "M", "-S"}, "Jundict Size: 0\n"},
      {{"genome.fa", "L-list1.txt", "M0", "-e"}, "Jundict Size: 0\n"},
      {{"genome.fa", "L-list1.txt", "M1", "-S"}, "Jundict Size: 1\n"},
  };
  for (const auto& row : rows) {
    const testsupport::RunResult result = scenario.run(row.arguments);
    // The third argument is the one that tells the rows apart, so it labels a failure.
    EXPECT_EQ(result.status, 0) << row.arguments[2];
    EXPECT_NE(result.out.find(row.jundictSize), std::string::npos) << row.arguments[2];
  }
}

// The options are handled before the banner is printed: help and version give their text alone
// with status 0, and an unknown option leaves standard output empty and reports on standard error
// with status 1. Help also wins when a file name follows it.
TEST(StitchrCC, FollowsTheToolkitsOptionConventions) {
  const Scenario scenario;
  const struct {
    std::vector<std::string> arguments;
    int status;
    // After "--" the argument -h is no longer an option but a lone positional argument. That is
    // too few, so the last row expects the usage error: status 2, with the banner before the usage
    // text.
    std::string out, err;
  } rows[] = {
      {{"-h"}, 0, usageText, ""},
      {{"--help", "genome.fa"}, 0, usageText, ""},
      {{"--version"}, 0, "StitchrCC 2.1.1 (toolkit 1.1.0)\n", ""},
      {{"-x", "genome.fa", "L-list1.txt", "-S"}, 1, "", "StitchrCC: unknown option -x (StitchrCC --help gives the usage)\n"},
      {{"--", "-h"}, 2, banner + usageText, ""},
  };
  // One scenario serves all rows because each of them ends before any input file is read.
  for (const auto& row : rows) {
    const testsupport::RunResult result = scenario.run(row.arguments);
    EXPECT_EQ(result.status, row.status) << row.arguments[0];
    EXPECT_EQ(result.out, row.out) << row.arguments[0];
    EXPECT_EQ(result.err, row.err) << row.arguments[0];
  }
  // After "--" a genome file whose name begins with '-' is a positional argument.
  std::filesystem::rename(scenario.file("genome.fa"), scenario.file("-genome.fa"));
  // The -S after "--" is still taken as the mode, so the mode is a positional argument that
  // happens to begin with a dash, not an option that "--" would switch off.
  const testsupport::RunResult result = scenario.run({"--", "-genome.fa", "L-list1.txt", "-S"});
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(readFile(scenario.file("temp/chrTjunction.bed")), scenarioBed);
}

// Half hits of which none names the chromosome find nothing: the run says so,
// with the names it saw and the mode that would match them.
TEST(StitchrCC, WarnsWhenNoHalfHitNamesTheChromosome) {
  // The advice depends on whether the other mode would give a match. With -S, chrT.fa would become
  // chrT under -E, so -E is advised. With -E, chrT.1 has been cut to chrT, so -S is advised. With
  // a blank at the end of the chromosome name neither mode helps, and the text only explains both.
  // One matching half hit is enough to keep the run silent.
  const struct {
    const char* what;
    std::string header, from, to, mode;
    std::string warning;  // empty: no warning
  } rows[] = {
      {"file names in mode -S", ">chrT", "chrT", "chrT.fa", "-S",
       "WARNING: No half hit for reads.txt names the chromosome \"chrT\"! -- names seen: \"chrT.fa\"; "
       "use mode -E, which cuts names at their first '.'\n"},
      {"dotted chromosome in mode -E", ">chrT.1", "chrT", "chrT.1", "-E",
       "WARNING: No half hit for reads.txt names the chromosome \"chrT.1\"! -- names seen: \"chrT\"; "
       "use mode -S, which keeps names whole\n"},
      {"a trailing blank in the header", ">chrT ", "chrT", "chrT", "-S",
       "WARNING: No half hit for reads.txt names the chromosome \"chrT \"! -- names seen: \"chrT\"; "
       "mode -S keeps names whole, -E cuts them at their first '.'\n"},
      {"one half hit on another chromosome", ">chrT", "chrT\t5001", "chrY\t5001", "-S", ""},
      {"names as the mode reads them", ">chrT", "chrT", "chrT.fa", "-E", ""},
  };
  for (const auto& row : rows) {
    const Scenario scenario;
    const std::string genome = readFile(scenario.file("genome.fa"));
    // The part kept from the old file starts at its first line end, so only the header changes and
    // the sequence stays as it was.
    writeFile(scenario.file("genome.fa"), row.header + genome.substr(genome.find('\n')));
    for (const char* half : {"1,25", "26,50"}) {
      const std::string path = scenario.file(std::string("temp/reads.txt.1,50.seq.") + half + ".seq.out.t");
      // Both half-hit files are edited alike. In the row for another chromosome the pattern
      // includes the position 5001, so hits at other positions go on naming chrT; where both texts
      // are the same, the file is written back unchanged.
      writeFile(path, replaceAll(readFile(path), row.from, row.to));
    }
    const testsupport::RunResult result = scenario.run({"genome.fa", "L-list1.txt", row.mode});
    // A run without any matching half hit is a warning and not an error, so the status stays 0.
    EXPECT_EQ(result.status, 0) << row.what;
    const size_t at = result.out.find("WARNING: ");
    if (row.warning.empty()) {
      EXPECT_EQ(at, std::string::npos) << row.what << ":\n" << result.out;
    } else {
      // Searching for the lines around the warning fixes its place as well: directly after the
      // line of its reads file and before the time of the section.
      EXPECT_NE(result.out.find("in ... reads.txt.1,50.seq\n" + row.warning + "Total section"), std::string::npos)
          << row.what << ":\n" << result.out;
    }
  }
}

// The names are listed in the order they are first seen, without repeats, and at most three of
// them. chr1 comes twice but is listed once, the NM line has no name to give, and chr4 from the
// second file would be the fourth, so it is left out.
TEST(StitchrCC, TheWarningNamesAFewOfTheNamesSeen) {
  const Scenario scenario;
  writeFile(scenario.file("temp/reads.txt.1,50.seq.1,25.seq.out.t"),
            "1\tU0\tchr1\t976\tF\n1\tR0\tchr2\t9\tF\n1\tR0\tchr1\t9\tF\n2\tNM\n2\tU0\tchr3\t101\tF\n");
  writeFile(scenario.file("temp/reads.txt.1,50.seq.26,50.seq.out.t"), "2\tU1\tchr4\t126\tR\n");
  const testsupport::RunResult result = scenario.run({"genome.fa", "L-list1.txt", "-S"});
  EXPECT_NE(result.out.find("WARNING: No half hit for reads.txt names the chromosome \"chrT\"! -- names seen: "
                            "\"chr1\", \"chr2\", \"chr3\"; mode -S keeps names whole, -E cuts them at their first '.'\n"),
            std::string::npos)
      << result.out;
}

// Each row breaks the argument form in one way: too few arguments, no mode at the end, a mode
// without its dash, a list argument of just L, or a dash without a letter. The message goes to
// standard output, and the exact comparison shows that no phase has begun.
TEST(StitchrCC, UsageErrorsEndWithStatusTwo) {
  const Scenario scenario;
  const std::vector<std::vector<std::string>> rows = {
      {},
      {"genome.fa", "L-list1.txt"},
      {"genome.fa", "L-list1.txt", "S"},
      {"genome.fa", "L-list1.txt", "M2"},
      {"genome.fa", "L-list1.txt", "L-list1.txt"},
      {"genome.fa", "L-list1.txt", "M2", "E"},
      {"genome.fa", "L", "-S"},
      {"genome.fa", "L-list1.txt", "-"},
  };
  for (const auto& arguments : rows) {
    const testsupport::RunResult result = scenario.run(arguments);
    // The rows are labelled by their size, since the first one is empty and has no argument to
    // print.
    EXPECT_EQ(result.status, 2) << arguments.size() << " arguments";
    EXPECT_EQ(result.out, banner + usageText) << arguments.size() << " arguments";
  }
}

// Each row changes the scenario and names the error line that ends the run
// with status 1; nothing is written to temp/ before the outputs.
TEST(StitchrCC, InputErrorsEndWithStatusOneAndAMessage) {
  // The wanted text is the end of the output, so a row can also fix what was printed just before
  // the error. The length row with 49 bases adds two blanks that must not be counted. In the row
  // with a second record, the blank before >chr2 does not hide the header, and the message shows
  // it without that blank.
  const struct {
    const char* what;
    std::vector<std::string> arguments;
    // The change is made on a finished scenario just before the run, so each row states only what
    // differs from a good input.
    std::function<void(const Scenario&)> change;
    std::string lastLines;
  } rows[] = {
      {"missing list", {"genome.fa", "L-none.txt", "-S"}, [](const Scenario&) {},
       "ERROR: Cannot open reads filename list file! -- none.txt: No such file or directory\n"},
      {"a list argument without its L-", {"genome.fa", "abcdef.txt", "-S"}, [](const Scenario&) {},
       "ERROR: Cannot open reads filename list file! -- cdef.txt: No such file or directory (the argument "
       "abcdef.txt does not begin with L-; its first two characters were dropped)\n"},
      {"empty list 1", {"genome.fa", "L-list1.txt", "-S"},
       [](const Scenario& s) { writeFile(s.file("list1.txt"), "  \n\n"); },
       "ERROR: Reads filename list file names no reads file! -- list1.txt\n"},
      {"short list 2", {"genome.fa", "L-list1.txt", "L-list2.txt", "-S"},
       [](const Scenario& s) { writeFile(s.file("list2.txt"), "\n"); },
       "ERROR: Second reads filename list names fewer reads files than the first! -- list2.txt\n"},
      {"first reads file missing", {"genome.fa", "L-list1.txt", "-S"},
       [](const Scenario& s) { std::filesystem::remove(s.file("reads.txt")); },
       "ERROR: Cannot open reads file to count sequencer read length! -- reads.txt: No such file or directory\n"},
      {"read length 49", {"genome.fa", "L-list1.txt", "-S"},
       [](const Scenario& s) { writeFile(s.file("reads.txt"), std::string(49, 'A') + "  \n"); },
       "Sequencer read length: 49\nList 1:\nreads.txt\nList 2:\n"
       "ERROR: Stitchr 2.1.1 only supports read lengths of 50\nStitchr 3.0 supports long reads (>50)\n"
       "See: https://example.org/short-read-toolkit/README.md\n"},
      {"read length 51", {"genome.fa", "L-list1.txt", "-S"},
       [](const Scenario& s) { writeFile(s.file("reads.txt"), std::string(51, 'A') + "\n"); },
       "ERROR: Stitchr 2.1.1 only supports read lengths of 50\nStitchr 3.0 supports long reads (>50)\n"
       "See: https://example.org/short-read-toolkit/README.md\n"},
      {"missing genome", {"none.fa", "L-list1.txt", "-S"}, [](const Scenario&) {},
       "Reading and indexing reference genome!...\nERROR: Cannot open genome file! -- none.fa: No such file or directory\n"},
      {"empty first genome line", {"genome.fa", "L-list1.txt", "-S"},
       [](const Scenario& s) { writeFile(s.file("genome.fa"), "\nACGT\n"); },
       "ERROR: Genome file has an empty first line! -- genome.fa\n"},
      {"missing half-hit file", {"genome.fa", "L-list1.txt", "-S"},
       [](const Scenario& s) { std::filesystem::remove(s.file("temp/reads.txt.1,50.seq.26,50.seq.out.t")); },
       "in ... reads.txt.1,50.seq\nERROR: Cannot open half reads file! -- 1: temp/reads.txt.1,50.seq.26,50.seq.out.t: "
       "No such file or directory\n"},
      {"read numbers backwards", {"genome.fa", "L-list1.txt", "-S"},
       [](const Scenario& s) {
         // The second line falls back from read 2 to read 1. It is an NM line without a hit, which
         // shows that the order is checked on such lines too.
         writeFile(s.file("temp/reads.txt.1,50.seq.1,25.seq.out.t"), "2\tU0\tchrT\t101\tF\n1\tNM\n");
       },
       "ERROR: Read number out of order in half reads file! -- temp/reads.txt.1,50.seq.1,25.seq.out.t line 2\n"},
      {"too few read lines", {"genome.fa", "L-list1.txt", "-S"},
       [](const Scenario& s) { writeFile(s.file("reads.txt"), s.spliced() + "\n"); },
       "ERROR: Full reads file has no line for read 2! -- reads.txt line 2\n"},
      {"short read line", {"genome.fa", "L-list1.txt", "-S"},
       [](const Scenario& s) { writeFile(s.file("reads.txt"), s.spliced() + "\nACGT\n"); },
       "ERROR: Read shorter than 50 bases! -- reads.txt line 2\n"},
      {"second record in the genome file", {"genome.fa", "L-list1.txt", "-S"},
       [](const Scenario& s) { writeFile(s.file("genome.fa"), readFile(s.file("genome.fa")) + " >chr2 x\nACGT\n"); },
       "ERROR: Genome file holds more than one record! -- genome.fa line 136: >chr2 x\n"},
      {"tab in a sequence line", {"genome.fa", "L-list1.txt", "-S"},
       [](const Scenario& s) { writeFile(s.file("genome.fa"), ">chrT\nACGT\nAC\tGT\n"); },
       "ERROR: Genome file has a tab or carriage return in a sequence line! -- genome.fa line 3\n"},
      {"carriage return inside a sequence line", {"genome.fa", "L-list1.txt", "-S"},
       [](const Scenario& s) { writeFile(s.file("genome.fa"), ">chrT\nAC\rGT\r\n"); },
       "ERROR: Genome file has a tab or carriage return in a sequence line! -- genome.fa line 2\n"},
      {"first reads file a FIFO", {"genome.fa", "L-list1.txt", "-S"},
       [](const Scenario& s) {
         // mkfifo fails if the path exists, so the regular file has to go first. The program must
         // turn the FIFO down without waiting on it: nobody writes to it, and a plain open for
         // reading would block for good.
         std::filesystem::remove(s.file("reads.txt"));
         // A failed ASSERT leaves only this lambda, not the test, so the run below would still
         // take place.
         ASSERT_EQ(mkfifo(s.file("reads.txt").c_str(), 0600), 0);
       },
       "ERROR: Cannot open reads file to count sequencer read length! -- reads.txt: not a regular file "
       "(the first reads file is read twice)\n"},
      {"directory as reads file", {"genome.fa", "L-list1.txt", "-S"},
       [](const Scenario& s) { writeFile(s.file("list1.txt"), "temp\n"); },
       "ERROR: Cannot open reads file to count sequencer read length! -- temp: Is a directory\n"},
  };
  for (const auto& row : rows) {
    // The changes delete or damage files, so every row needs a scenario of its own.
    const Scenario scenario;
    row.change(scenario);
    const testsupport::RunResult result = scenario.run(row.arguments);
    EXPECT_EQ(result.status, 1) << row.what;
    EXPECT_GE(result.out.size(), row.lastLines.size()) << row.what;
    // The minimum keeps the start of substr from wrapping around when the output is shorter than
    // the wanted text. The whole output is then compared, and the failure message shows it.
    EXPECT_EQ(result.out.substr(result.out.size() - std::min(result.out.size(), row.lastLines.size())),
              row.lastLines)
        << row.what << ":\n" << result.out;
    EXPECT_FALSE(testsupport::fileExists(scenario.file("temp/chrTjunction.bed"))) << row.what;
  }
}

// The three files of a run replace the earlier three only together: one
// that cannot be created leaves all three as they were.
TEST(StitchrCC, AnOutputThatCannotBeCreatedFailsTheRunAndReplacesNoFile) {
  const Scenario scenario;
  // A directory in the place of the coverage track cannot be replaced by a file, which makes just
  // one of the three outputs fail.
  std::filesystem::create_directory(scenario.file("temp/chrTcoverage.wig"));
  writeFile(scenario.file("temp/chrTjunction.bed"), "earlier bed\n");
  writeFile(scenario.file("temp/chrTjunction_ref.txt"), "earlier listing\n");
  const testsupport::RunResult result = scenario.run({"genome.fa", "L-list1.txt", "-S"});
  EXPECT_EQ(result.status, 1);
  // The first failure does not end the output phase: the junction count is still printed, and the
  // decision to replace nothing comes last. The run then goes on to its normal end, with status 1.
  EXPECT_NE(result.out.find("Writing output file!...\nERROR: Cannot create output file! -- temp/chrTcoverage.wig: "
                            "Is a directory\nJundict Size: 1\nERROR: No output file was replaced!\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("Freeing Memory...\n"), std::string::npos);
  EXPECT_EQ(readFile(scenario.file("temp/chrTjunction.bed")), "earlier bed\n");
  EXPECT_EQ(readFile(scenario.file("temp/chrTjunction_ref.txt")), "earlier listing\n");
  // The iterator does not go into subdirectories, so the coverage directory counts as one entry. A
  // temporary left behind, or a marker file for a complete set, would raise the count to 6.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scenario.file("temp")),
                          std::filesystem::directory_iterator()),
            5);  // the two half-hit files and the three outputs, no temporary
}

}  // namespace
