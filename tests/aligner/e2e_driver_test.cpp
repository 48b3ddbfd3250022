// korva's command line, messages and exit statuses, run as a real program.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "AlignerFixtures.h"
#include "KorvaWorkspace.h"
#include "PeerFixtures.h"
#include "TestSupport.h"

namespace {

using testsupport::RunResult;

// Everything the usage prints after the program's name; the tests put "\nsyntax: " and KORVA_PATH
// in front of it. It is compared byte for byte, on standard error after a wrong argument count and
// on standard output for --help, so a changed word or line break in korva's text must be made here
// as well.
const std::string usageText =
    " [options] oligoFile genomeDirectory outputFile[.vmf|.sam|.bam]\n"
    "[--multi[=N0[,N1,N2]] [repeatFile]\n\n"
    "oligoFile - file or directory of files\n"
    "  file type deduced from first character of each file:\n"
    "  '>' - fasta format\n"
    "  '#' - Tabular format\n"
    "  '@' - FASTQ format\n"
    "  [AGCTNagctn] - raw sequence format\n"
    "  gzip-compressed files are read as well; '-' reads standard input\n\n"
    "genomeDirectory - directory of genome files\n"
    "  preprocessed to 2-bits-per-base format using packRef.\n\n"
    "outputFile - name of output file\n"
    "  if name ends in '.vmf', use verbose match format\n"
    "  if name ends in '.sam', use SAM; '-' writes SAM to standard output\n"
    "  if name ends in '.bam', use BAM\n"
    "  else use format required by assembly module\n\n"
    "--multi - output multiple hits per read\n"
    "  at most N0,N1,N2 exact, 1-mismatch, 2-mismatch hits per read\n"
    "  (with SAM or BAM: the most best hits of a read written)\n"
    "repeatFile - list of repeats to exclude (optional)\n"
    "  must be ASCII and in alphabetical order\n\n"
    "options, anywhere among the arguments:\n"
    "-q, --quiet - no progress messages: only warnings, errors and the summary\n"
    "--batch-size N - align at most N reads at a time (1 to 16777214, the default)\n"
    "-p, --threads N - search on N threads (default 1); the output does not depend on N\n"
    "--rg-id ID - SAM and BAM: write the read group ID (@RG line, RG tag)\n"
    "--rg TAG:VALUE - SAM and BAM: one more field of the @RG line (repeatable)\n"
    "-v, --mismatches K - align every read over its whole length with at most K\n"
    "  mismatches (0 to 31; K up to 2 needs 25 bases, up to 5 50, up to 8 75, ...)\n"
    "-h, --help - print this text; --version - print the version\n";

// The closing lines of the banner. The tests search for it as one block, and
// ACompleteRunReportsEachStep starts its ordered search from it.
const std::string bannerTail =
    "WARNING: this software is compiled to process oligos of length 25.\n"
    "To change this value, edit OLIGO_LENGTH and recompile.\n\n"
    "Will use at most 25 bits in hash table\n"
    "Can process at most 16777215 oligos per batch\n"
    "Will find all matches having 2 errors or less\n";

// The generator is seeded afresh on each call, so repeated calls give the same genome. Workspace
// relies on this when it calls the function once for the genome and once more to cut the default
// read from it.
std::string randomGenome() {
  std::mt19937 random(1);
  return alignerfixtures::randomBases(random, 200);
}

// A one-file genome of 200 random bases and a raw read file holding the
// given reads, by default bases 11 to 35 of the genome.
struct Workspace : alignerfixtures::KorvaWorkspace {
  // An empty readText stands for the default read, so this constructor cannot make an empty read
  // file. substr(10, 25) counts from 0, which is why the tests expect the default read at position
  // 11, counted from 1.
  explicit Workspace(const std::string& readText = "")
      : KorvaWorkspace(randomGenome(),
                       readText.empty() ? randomGenome().substr(10, 25) + "\n" : readText) {}
};

// The usage ends the log after the banner when korva is not quiet, and is the whole log under -q.
TEST(KorvaDriver, AWrongNumberOfArgumentsGivesTheUsage) {
  const Workspace w;
  // No file name at all, one too few, and one argument more than the three file names, --multi and
  // the repeat list.
  const std::vector<std::vector<std::string>> argumentLists = {
      {KORVA_PATH},
      {KORVA_PATH, w.reads, w.genome},
      {KORVA_PATH, w.reads, w.genome, w.out, "--multi", "repeats.txt", "extra"},
  };
  for (const auto& argv : argumentLists) {
    const RunResult r = testsupport::run(argv);
    EXPECT_EQ(1, r.status) << argv.size();
    const std::string usage = "\nsyntax: " + std::string(KORVA_PATH) + usageText;
    // Without this stop a shorter log would make the subtraction in the next line wrap around, and
    // substr would throw instead of reporting a failed expectation.
    ASSERT_GE(r.err.size(), usage.size());
    EXPECT_EQ(usage, r.err.substr(r.err.size() - usage.size())) << argv.size();
    EXPECT_EQ(0u, r.err.find("KORVA")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(bannerTail));
    EXPECT_FALSE(testsupport::fileExists(w.out));
  }
  // The usage is an error: --quiet drops the banner, not the usage.
  const RunResult quiet = testsupport::run({KORVA_PATH, "-q", w.reads, w.genome});
  // Two file names are again one too few, since -q does not count as one of them.
  EXPECT_EQ(1, quiet.status);
  EXPECT_EQ("\nsyntax: " + std::string(KORVA_PATH) + usageText, quiet.err);
}

// Three lengths around the two limits: 15 bases end the run, 16 are aligned whole, and 30 are cut
// to 25 for the search with a warning. The refusal exits with 255, whereas a wrong argument count
// exits with 1.
TEST(KorvaDriver, TheFirstReadIsMeasured) {
  const Workspace shortRead("ACGTACGTACGTACG\n");
  const RunResult r = shortRead.korva();
  EXPECT_EQ(255, r.status);
  EXPECT_NE(std::string::npos,
            r.err.find("ERROR: first sequence of " + shortRead.reads +
                       " contains 15 bases, but 16 bases are needed for the alignment.\n\n"))
      << r.err;
  EXPECT_FALSE(testsupport::fileExists(shortRead.out));

  // From 16 bases on a first read is aligned whole, without a warning.
  Workspace sixteen;
  // The read file is rewritten under the same name, so korva() picks up the new read. It covers
  // bases 11 to 26 of the genome.
  testsupport::writeFile(sixteen.reads, sixteen.bases.substr(10, 16) + "\n");
  const RunResult s = sixteen.korva();
  EXPECT_EQ(0, s.status) << s.err;
  EXPECT_EQ(std::string::npos, s.err.find("first sequence")) << s.err;
  // A raw read has no name of its own and is called after its file and number, here "-1". After
  // the bases come the code, the counts of alignments with 0, 1 and 2 mismatches, the genome file,
  // the position counted from 1 and the strand.
  EXPECT_EQ(sixteen.reads + "-1\t" + sixteen.bases.substr(10, 16) + "\tU0\t1\t0\t0\tg.fa\t11\tF\t..\n",
            testsupport::readFile(sixteen.out));

  Workspace longRead;
  testsupport::writeFile(longRead.reads, longRead.bases.substr(10, 30) + "\n");
  const RunResult l = longRead.korva();
  EXPECT_EQ(0, l.status) << l.err;
  EXPECT_NE(std::string::npos,
            l.err.find("WARNING: first sequence of " + longRead.reads +
                       " contains 30 bases, but only the first 25 bases will be used in the "
                       "alignment.\nTo change this value, edit OLIGO_LENGTH and recompile.\n\n"));
  // The output keeps all 30 bases of the read although the search used the first 25, so the bases
  // printed may be longer than the stretch that was aligned.
  EXPECT_EQ(longRead.reads + "-1\t" + longRead.bases.substr(10, 30) + "\tU0\t1\t0\t0\tg.fa\t11\tF\t..\n",
            testsupport::readFile(longRead.out));
}

// Messages of a complete run, in order: the genome directory is checked
// (its index looked for) before the output is made.
TEST(KorvaDriver, ACompleteRunReportsEachStep) {
  const Workspace w;
  const RunResult r = w.korva();
  ASSERT_EQ(0, r.status) << r.err;
  const std::string path = w.genome + "/g.fa";
  // The entries stop before times and other text that changes from run to run. Three passes are
  // expected, 0 to 2, each building its tables before it scans the genome file.
  const std::vector<std::string> steps = {
      "Starting run! Time now: ",
      "Will read oligos from file " + w.reads + "\n",
      "Trying to open directory " + w.genome + " ...\n",
      "Will look for index file " + w.genome + "/g.fa.idx\n",
      "Will output assembly format match details to file " + w.out + "\n",
      "made hash table, pointer table sizes = 0, 0\n",
      "About to build hash tables for pass 0: User: ",
      "Built hash tables: User: ",
      "Scanning file " + path + ": User: ",
      "Starting block: 1\n",
      "Finishing block: 2\n",
      "... done User: ",
      "About to build hash tables for pass 1: ",
      "Scanning file " + path + ": ",
      "About to build hash tables for pass 2: ",
      "Scanning file " + path + ": ",
      "Outputting results: User: ",
      "... done User: ",
      "Run complete! Time now: ",
  };
  // The next line cuts the log at the banner's end block; if that were absent, substr would throw,
  // so the test stops here first.
  ASSERT_NE(std::string::npos, r.err.find(bannerTail));
  EXPECT_TRUE(alignerfixtures::appearInOrder(r.err.substr(r.err.find(bannerTail)), steps));
  EXPECT_EQ(w.reads + "-1\t" + w.bases.substr(10, 25) + "\tU0\t1\t0\t0\tg.fa\t11\tF\t..\n",
            testsupport::readFile(w.out));
}

TEST(KorvaDriver, AGenomeDirectoryThatCannotBeOpened) {
  Workspace w;
  // Only the path in the workspace is changed; the real genome directory stays where it was, and
  // korva is pointed at a name that does not exist.
  w.genome = w.dir.file("missing");
  const RunResult r = w.korva();
  EXPECT_EQ(255, r.status);
  EXPECT_NE(std::string::npos,
            r.err.find("Trying to open directory " + w.genome + " ...\n ... failed!\n"));
}

// Only names ending in .2bpb are genome files; a directory without any is
// refused, as every read would be NM.
TEST(KorvaDriver, OnlyNamesEndingInTheSuffixAreGenomeFiles) {
  const Workspace w;
  // The new name still contains .2bpb but no longer ends in it, so a search for the suffix
  // anywhere in the name would wrongly accept the file.
  std::filesystem::rename(w.genome + "/g.fa.2bpb", w.genome + "/g.fa.2bpb.old");
  const RunResult r = w.korva();
  // An opened directory without genome files exits with 1, while a directory that cannot be opened
  // exits with 255.
  EXPECT_EQ(1, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("Error: genome directory " + w.genome + " holds no genome file (.2bpb)"))
      << r.err;
  EXPECT_FALSE(testsupport::fileExists(w.out));
}

TEST(KorvaDriver, ASourceWithoutReadsWritesAnEmptyOutput) {
  // The leading '#' selects the tabular format, in which this line is a comment, so the file is
  // readable but yields no read. That is a warning and not an error: the run still ends with
  // status 0.
  const Workspace w("#only a comment\n");
  const RunResult r = w.korva();
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos,
            r.err.find("WARNING: there do not appear to be any sequences in file " + w.reads + "\n"));
  EXPECT_NE(std::string::npos, r.err.find("No oligos to hash, returning\nNo oligos to hash, returning\n"));
  EXPECT_EQ("", testsupport::readFile(w.out));
}

// The position space holds blocks 1 to 239 below the match table's codes;
// the check runs from the file sizes before anything is hashed.
TEST(KorvaDriver, AGenomeBeyondTheBlocksIsRefusedBeforeScanning) {
  const Workspace w;
  const std::string big = w.genome + "/huge.fa";
  // The valid table names a record but lists no region for it, so the huge file needs no real
  // bases. Its size alone is what the check has to judge.
  testsupport::writeFile(big + ".vld", ">huge\n");
  testsupport::writeFile(big + ".2bpb", "");
  // 238 blocks of 2^24 bases hold exactly; one word more needs a 239th block.
  std::filesystem::resize_file(big + ".2bpb", (uint64_t(238) << 24) / 4 - 4);
  const RunResult fits = w.korva();
  EXPECT_EQ(0, fits.status) << fits.err;
  std::filesystem::resize_file(big + ".2bpb", (uint64_t(238) << 24) / 4);
  const RunResult r = w.korva();
  EXPECT_EQ(1, r.status);
  // The message is checked in two parts that leave the file name open, as the directory now holds
  // two genome files, g.fa and huge.fa.
  EXPECT_NE(std::string::npos, r.err.find("Error: genome file " + w.genome + "/"));
  EXPECT_NE(std::string::npos, r.err.find(".2bpb does not fit into the position space"));
  EXPECT_EQ(std::string::npos, r.err.find("About to build hash tables"));
}

TEST(KorvaDriver, AValidRegionBeyondThePackedWordsIsRefused) {
  const Workspace w;
  // 200 bases are 13 words, 208 positions; the region claims 0 to 208.
  std::string valid = ">chr\n";
  // The region's start and end follow the record's name line as 32-bit numbers, lowest byte first:
  // 208 is stored as D0 00 00 00. With 208 positions numbered from 0 the last is 207, so an end of
  // 208 is just one too far.
  for (uint32_t value : {0u, 208u})
    for (int i = 0; i < 4; ++i) valid.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  // This replaces the valid table of the workspace and leaves the packed bases alone, so the two
  // files disagree.
  testsupport::writeFile(w.genome + "/g.fa.vld", valid);
  const RunResult r = w.korva();
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos,
            r.err.find("Error: valid region 0-208 of " + w.genome +
                       "/g.fa.vld lies outside the 208 packed positions of " + w.genome +
                       "/g.fa.2bpb\n"))
      << r.err;
}

TEST(KorvaDriver, AnOutputThatCannotBeWrittenFailsTheRun) {
  Workspace w;
  // On Linux this device can be opened, but writes to it fail as if the disk were full. The error
  // therefore shows up while results are written or flushed, not when the output is opened, and
  // korva must still notice it before reporting success.
  w.out = "/dev/full";
  const RunResult r = w.korva();
  EXPECT_EQ(1, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("/dev/full")) << r.err;
  EXPECT_EQ(std::string::npos, r.err.find("Run complete!"));
}

}  // namespace

namespace {

// Help that was asked for goes to standard output with status 0 and leaves standard error empty,
// unlike the usage printed for a wrong argument count.
TEST(KorvaCommandLine, HelpVersionAndUnknownOptions) {
  const Workspace w;
  for (const char* help : {"-h", "--help"}) {
    const RunResult r = testsupport::run({KORVA_PATH, help});
    EXPECT_EQ(0, r.status) << help;
    EXPECT_EQ("\nsyntax: " + std::string(KORVA_PATH) + usageText, r.out) << help;
    EXPECT_EQ("", r.err) << help;
  }
  const RunResult version = testsupport::run({KORVA_PATH, "--version"});
  EXPECT_EQ(0, version.status);
  EXPECT_EQ(0u, version.out.find("korva ")) << version.out;
  EXPECT_EQ('\n', version.out.back());

  const RunResult unknown = testsupport::run({KORVA_PATH, "-x", w.reads, w.genome, w.out});
  EXPECT_EQ(1, unknown.status);
  // The whole of standard error is compared, so the banner must not appear before an option is
  // refused, even without -q.
  EXPECT_EQ("korva: unknown option -x (korva --help lists the options)\n", unknown.err);
  EXPECT_FALSE(testsupport::fileExists(w.out));

  // After "--" a name beginning with '-' is a file name.
  std::filesystem::rename(w.reads, w.dir.file("-reads.txt"));
  // The name has to begin with '-', so it is given relative to the workspace directory, where
  // korva is run. The read is then named after the file name as given, "-reads.txt-1".
  const RunResult dashed = testsupport::run({KORVA_PATH, "--", "-reads.txt", w.genome, w.out}, w.dir.path());
  EXPECT_EQ(0, dashed.status) << dashed.err;
  EXPECT_EQ("-reads.txt-1\t" + w.bases.substr(10, 25) + "\tU0\t1\t0\t0\tg.fa\t11\tF\t..\n",
            testsupport::readFile(w.out));
}

// The options may stand anywhere among the arguments: every placement of -q
// gives the output and the log of the one before the file names, and an
// unknown option is refused wherever it stands. A --multi form stays
// argument 4; before the file names it is no option of korva's.
TEST(KorvaCommandLine, OptionsStandAnywhere) {
  const Workspace w;
  testsupport::writeFile(w.dir.file("repeats.txt"), std::string(25, 'C') + "\n");
  const std::string list = w.dir.file("repeats.txt");
  // The reference run. Being quiet, it logs no times, so the logs of the other placements can be
  // compared with it as a whole.
  const RunResult first = testsupport::run({KORVA_PATH, "-q", w.reads, w.genome, w.out, "--multi", list});
  ASSERT_EQ(0, first.status) << first.err;
  const std::string expected = testsupport::readFile(w.out);
  const std::vector<std::vector<std::string>> placements = {
      {w.reads, "-q", w.genome, w.out, "--multi", list},
      {w.reads, w.genome, w.out, "--quiet", "--multi", list},
      {w.reads, w.genome, w.out, "--multi", "-q", list},
      {w.reads, w.genome, w.out, "--multi", list, "-q"},
  };
  for (const auto& placement : placements) {
    // Removing the output first keeps a run that wrote nothing from being compared with the file
    // of the run before.
    std::filesystem::remove(w.out);
    std::vector<std::string> argv{KORVA_PATH};
    argv.insert(argv.end(), placement.begin(), placement.end());
    const RunResult r = testsupport::run(argv);
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(first.err, r.err);
    EXPECT_EQ(expected, testsupport::readFile(w.out));
  }
  // The second case stands where the repeat list may follow --multi: a word beginning with '-'
  // there is an option, not a file name. In the last case --rg-id ends the command line, so no
  // value is left for it.
  const struct {
    std::vector<std::string> arguments;
    std::string message;
  } refused[] = {
      {{w.reads, w.genome, w.out, "-x"}, "korva: unknown option -x (korva --help lists the options)\n"},
      {{w.reads, w.genome, w.out, "--multi", "--quit"}, "korva: unknown option --quit (korva --help lists the options)\n"},
      {{"--multi", w.reads, w.genome, w.out}, "korva: unknown option --multi (korva --help lists the options)\n"},
      {{w.reads, w.genome, w.out, "--rg-id"}, "korva: option --rg-id needs a value (korva --help lists the options)\n"},
  };
  for (const auto& c : refused) {
    // The placements above left an output behind; without this the check that a refused run
    // creates none would fail.
    std::filesystem::remove(w.out);
    std::vector<std::string> argv{KORVA_PATH};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const RunResult r = testsupport::run(argv);
    EXPECT_EQ(1, r.status) << c.message;
    EXPECT_EQ(c.message, r.err);
    EXPECT_FALSE(testsupport::fileExists(w.out)) << c.message;
  }
  // Help wherever it stands.
  const RunResult help = testsupport::run({KORVA_PATH, w.reads, w.genome, w.out, "--help"});
  EXPECT_EQ(0, help.status);
  EXPECT_EQ("\nsyntax: " + std::string(KORVA_PATH) + usageText, help.out);
}

// A mate file given where the repeat list belongs (argument 4, or 5 after a
// --multi form) is told apart by its first word and refused before any work.
TEST(KorvaCommandLine, AReadsFileWhereTheRepeatListBelongs) {
  const Workspace w;
  const std::string sequence = w.bases.substr(10, 25);
  const std::string fastq = "@r1/2\n" + sequence + "\n+\n" + std::string(25, 'I') + "\n";
  const struct {
    const char* kind;
    std::string text;
    bool gzip;
  } mates[] = {{"a FASTQ reads file", fastq, false},
               {"a FASTA reads file", ">r1/2\n" + sequence + "\n", false},
               {"a gzip file (compressed reads?)", fastq, true}};
  for (const auto& mate : mates) {
    // All three cases use the same plain name, so korva can tell the kinds apart by content only,
    // even for the compressed file.
    const std::string mateFile = w.dir.file("mate2.txt");
    testsupport::writeFile(mateFile, mate.text);
    if (mate.gzip) {
      // gzip writes to a second file that is then moved over the first; redirecting straight onto
      // its own input would empty that file before gzip read it.
      ASSERT_EQ(0, alignerfixtures::shell("gzip -c " + mateFile + " > " + mateFile + ".gz && mv " + mateFile +
                                          ".gz " + mateFile));
    }
    for (const std::vector<std::string>& extra :
         std::vector<std::vector<std::string>>{{mateFile}, {"--multi", mateFile}}) {
      const RunResult r = w.korva(extra);
      EXPECT_EQ(1, r.status) << mate.kind;
      EXPECT_NE(std::string::npos,
                r.err.find("Error in RepeatTable: " + mateFile + " is " + mate.kind +
                           ", not a repeat list (25-base sequences, one a word): korva takes one "
                           "reads file; align each file of a read pair in a run of its own\n"))
          << r.err;
      EXPECT_EQ(std::string::npos, r.err.find("About to build hash tables")) << mate.kind;
      EXPECT_FALSE(testsupport::fileExists(w.out)) << mate.kind;
    }
  }
}

// SAM and BAM are chosen by the name's ending in any case; the verbose
// format's ".vmf" keeps its case, as it always has.
TEST(KorvaCommandLine, OutputNamesInAnyCase) {
  Workspace w;
  const struct {
    const char* name;
    const char* format;  // what the log announces
  } cases[] = {{"out.SAM", "Will output SAM format alignments to file "},
               {"out.Sam", "Will output SAM format alignments to file "},
               {"out.BAM", "Will output BAM format alignments to file "},
               {"out.bAm", "Will output BAM format alignments to file "},
               {"out.VMF", "Will output assembly format match details to file "}};
  for (const auto& c : cases) {
    w.out = w.dir.file(c.name);
    const RunResult r = w.korva();
    ASSERT_EQ(0, r.status) << c.name << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.format + w.out + "\n")) << c.name;
    const std::string command = "samtools quickcheck " + w.out;
    // "Will output " is 12 characters long, so format[12] is the first letter of the format's
    // name: 'S' or 'B' for SAM and BAM, 'a' for the assembly format. samtools must therefore
    // accept the first four files and reject out.VMF.
    EXPECT_EQ(c.format[12] != 'a', alignerfixtures::shell(command + " 2>/dev/null") == 0) << c.name;
  }
  EXPECT_EQ(0u, testsupport::readFile(w.dir.file("out.SAM")).find("@HD\t"));
  // BAM is compressed in gzip-compatible blocks, so its first byte is the first of gzip's two
  // marker bytes.
  EXPECT_EQ('\x1f', testsupport::readFile(w.dir.file("out.BAM"))[0]);
}

// With descriptor 1 closed, the first file that korva opened would take
// its number and receive the SAM: "-" is refused before any work.
TEST(KorvaCommandLine, AClosedStandardOutputIsRefused) {
  const Workspace w;
  for (const char* quiet : {"", "-q "}) {
    // The shell closes descriptor 1 and exec replaces it with korva, so the status seen is korva's
    // own. The paths go into the command unquoted and must hold no spaces or shell characters. The
    // same full text is expected with and without -q, so the check comes before the banner.
    const RunResult r = testsupport::run(
        {"/bin/sh", "-c", "exec " KORVA_PATH " " + std::string(quiet) + w.reads + " " + w.genome + " - >&-"});
    EXPECT_EQ(1, r.status) << quiet;
    EXPECT_EQ("Error: the output is '-' (SAM on standard output), but standard output is closed; give an "
              "output file name instead, or run korva with standard output open\n",
              r.err)
        << quiet;
  }
  // An output file needs no standard output.
  const RunResult file = testsupport::run(
      {"/bin/sh", "-c", "exec " KORVA_PATH " -q " + w.reads + " " + w.genome + " " + w.out + " >&-"});
  EXPECT_EQ(0, file.status) << file.err;
  EXPECT_EQ(w.reads + "-1\t" + w.bases.substr(10, 25) + "\tU0\t1\t0\t0\tg.fa\t11\tF\t..\n",
            testsupport::readFile(w.out));
}

// One read of every result code; the summary counts them, and --quiet
// leaves the summary and the warnings only.
TEST(KorvaCommandLine, TheSummaryAndQuietRuns) {
  std::mt19937 random(5);
  std::string genome = alignerfixtures::randomBases(random, 400);
  // Bases 21 to 45 are copied to 301 to 325, which gives a read from there two exact alignments.
  // The reads cut at 100 and 200 lie clear of both places.
  genome.replace(300, 25, genome.substr(20, 25));
  const std::string unique = genome.substr(100, 25);
  const std::string listed = genome.substr(200, 25);
  // The six reads in order: U0; R0, of 30 bases with the first 25 in both copies; RB, repeating
  // the first; NM, as 25 C's match nowhere; QC, for the X; and RM, being in the repeat list. Each
  // line of the summary thus counts one read of six, 16.67%.
  const alignerfixtures::KorvaWorkspace w(
      genome, unique + "\n" + genome.substr(20, 30) + "\n" + unique + "\n" + std::string(25, 'C') + "\nACGTX" +
                  unique.substr(5) + "\n" + listed + "\n");
  testsupport::writeFile(w.dir.file("repeats.txt"), listed + "\n");
  const std::string summary =
      "# reads processed: 6\n"
      "# reads aligned uniquely (U0, U1, U2): 1 (16.67%)\n"
      "# reads aligned to several places (R0, R1, R2): 1 (16.67%)\n"
      "# reads without alignment (NM): 1 (16.67%)\n"
      "# reads failing the quality check (QC): 1 (16.67%)\n"
      "# reads masked by the list (RM): 1 (16.67%)\n"
      "# reads with the query of an earlier read (RB): 1 (16.67%)\n";
  const RunResult loud = w.korva({w.dir.file("repeats.txt")});
  ASSERT_EQ(0, loud.status) << loud.err;
  ASSERT_GE(loud.err.size(), summary.size());
  EXPECT_EQ(summary, loud.err.substr(loud.err.size() - summary.size()));

  for (const char* quiet : {"-q", "--quiet"}) {
    const RunResult r =
        testsupport::run({KORVA_PATH, quiet, w.reads, w.genome, w.out, "--multi", w.dir.file("repeats.txt")});
    ASSERT_EQ(0, r.status) << r.err;
    // The first line of the summary must open the log, so nothing was printed before it. The
    // second read has 30 bases but brings no warning, since the length warning concerns the first
    // read.
    EXPECT_EQ(summary.substr(0, summary.find('\n') + 1), r.err.substr(0, summary.find('\n') + 1)) << quiet << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("KORVA")) << quiet;
    EXPECT_EQ(std::string::npos, r.err.find("Scanning file")) << quiet;
  }
  // A warning stays, and so does an error.
  const alignerfixtures::KorvaWorkspace longRead(genome, genome.substr(10, 30) + "\n");
  const RunResult warned = testsupport::run({KORVA_PATH, "-q", longRead.reads, longRead.genome, longRead.out});
  ASSERT_EQ(0, warned.status);
  EXPECT_EQ(0u, warned.err.find("WARNING: first sequence of " + longRead.reads + " contains 30 bases")) << warned.err;
  // Under -q the log still carries the failure and the system's reason for it, and the status
  // stays 255 as in a run that is not quiet.
  const RunResult failed = testsupport::run({KORVA_PATH, "-q", longRead.reads, longRead.dir.file("none"), longRead.out});
  EXPECT_EQ(255, failed.status);
  EXPECT_NE(std::string::npos, failed.err.find(" ... failed!\nError: could not open genome directory " +
                                               longRead.dir.file("none") + ": No such file or directory\n"))
      << failed.err;
}

}  // namespace

namespace {

// The example of the usage notes: the read's N and mismatches together must
// leave two of the four fragments (bases 1-6, 7-12, 13-19, 20-25) clean.
TEST(KorvaDriver, AnNCountsLikeAMismatchForTheSearch) {
  const std::string window = "AGGCTTACCGATGTCAACGGTTCAT";
  // Position 6 of the read becomes N, which spoils the first fragment in every case below. The
  // mismatches are put into the genome instead, so the read stays the same throughout.
  const std::string read = window.substr(0, 5) + "N" + window.substr(6);
  const auto mutated = [](std::string bases, std::vector<int> positions) {
    // An A becomes C and any other base becomes A, so each listed position really changes.
    // Positions count from 1, hence p - 1.
    for (int p : positions) bases[p - 1] = bases[p - 1] == 'A' ? 'C' : 'A';
    return bases;
  };
  const struct {
    std::vector<int> mismatches;  // 1-based window positions
    // With fragment 1 spoilt by the N, a mismatch at 15 spoils fragment 3 and leaves 2 and 4
    // clean: U1, as the N is not counted as a mismatch. Positions 15 and 23 spoil 3 and 4, leaving
    // one clean fragment, so the read is NM despite having just two mismatches. Positions 15 and
    // 14 share fragment 3, so 2 and 4 stay clean: U2.
    std::string code;
  } cases[] = {{{15}, "U1"}, {{15, 23}, "NM"}, {{15, 14}, "U2"}};
  std::mt19937 random(3);
  const std::string flank = alignerfixtures::randomBases(random, 100);
  for (const auto& c : cases) {
    // The window is set between two stretches of 50 random bases, away from the ends of the
    // genome.
    const alignerfixtures::KorvaWorkspace w(flank.substr(0, 50) + mutated(window, c.mismatches) + flank.substr(50),
                                            read + "\n");
    ASSERT_EQ(0, w.korva().status);
    EXPECT_EQ(c.code, alignerfixtures::fields(testsupport::readFile(w.out)).at(2).substr(0, 2)) << c.code;
  }
}

}  // namespace
