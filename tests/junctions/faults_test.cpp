// StitchrCC under faults: outputs that cannot be written, runs killed while
// they write, outputs that are inputs, DOS line ends in every text input and
// chromosome names that would leave temp/. Whatever happens, each output
// file holds either what it held before or the complete new output.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "DriverScenario.h"
#include "SpawnedProgram.h"

namespace {

using namespace scenario;

// The order matters: the tests below pick files by index, and index 0 must stay the coverage
// track, whose lines are counted.
const char* const outputNames[] = {"temp/chrTcoverage.wig", "temp/chrTjunction.bed", "temp/chrTjunction_ref.txt"};

// Puts an earlier run's outputs in place, each naming itself.
void writeEarlierOutputs(const Scenario& scenario) {
  // Since the texts differ, an output that ended up under the name of another would be noticed
  // too.
  for (const char* name : outputNames) writeFile(scenario.file(name), std::string("earlier ") + name + "\n");
}

// The comparison is of all bytes, so an emptied, cut or extended file does not pass for the
// earlier one.
bool holdsEarlierOutput(const Scenario& scenario, const char* name) {
  return readFile(scenario.file(name)) == std::string("earlier ") + name + "\n";
}

// The temporaries in temp/: names that begin with an output's or the
// completion marker's name and a dot.
std::vector<std::string> strayFiles(const std::string& directory) {
  std::vector<std::string> stray;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    for (const char* output : {outputNames[0], outputNames[1], outputNames[2], "temp/outputs.complete"}) {
      const std::string temporaryStart = std::filesystem::path(output).filename().string() + ".";
      // rfind with position 0 tests only the start of the name. Because of the added dot,
      // chrTcoverage.wig itself is no match, while a name such as chrTcoverage.wig.1 is.
      if (name.rfind(temporaryStart, 0) == 0) stray.push_back(name);
    }
  }
  return stray;
}

// A chromosome chrT of 600,000 bases tiled by 12,000 reads whose halves map
// next to each other: the coverage track has 600,000 lines, long enough to
// be caught while it is written.
class LargeScenario : public Scenario {
 public:
  // The base class has already set up the directory and the list file; only the genome, the reads
  // and the two half-hit files are replaced by larger ones.
  LargeScenario() {
    const std::string G = fixtures::randomBases(600000, 5);
    std::string fasta = ">chrT\n";
    for (size_t at = 0; at < G.size(); at += 60) fasta += G.substr(at, 60) + "\n";
    writeFile(file("genome.fa"), fasta);
    std::string reads, first, second;
    for (int n = 1; n <= 12000; ++n) {
      // Read n starts at the 1-based position 1 + 50 * (n - 1): read 1 at 1, read 2 at 51, read
      // 12,000 at 599,951. The last one ends at 600,000, so each base is covered exactly once. The
      // halves lie at p and p + 25 with no gap between them, so no junction is expected.
      const int p = 1 + 50 * (n - 1);
      reads += G.substr(static_cast<size_t>(p - 1), 50) + "\n";
      first += std::to_string(n) + "\tU0\tchrT\t" + std::to_string(p) + "\tF\n";
      second += std::to_string(n) + "\tU0\tchrT\t" + std::to_string(p + 25) + "\tF\n";
    }
    writeFile(file("reads.txt"), reads);
    writeFile(file("temp/reads.txt.1,50.seq.1,25.seq.out.t"), first);
    writeFile(file("temp/reads.txt.1,50.seq.26,50.seq.out.t"), second);
  }
};

// Each row makes a write fail at another place: in one output, at a size limit, or on standard
// output. The last row shows that lost messages count as a failed run, which must not replace the
// outputs either.
TEST(StitchrCCFaults, AnOutputThatCannotBeWrittenReplacesNoFile) {
  const struct {
    const char* what;
    std::function<void(const Scenario&)> prepare;
    // exec puts the program in the place of the shell, so the status seen is that of StitchrCC
    // itself, and a limit set before it still applies.
    std::string script;  // runs StitchrCC as exec "$0" "$@"
    std::string expectedOut, expectedErr;
    // In the first row the BED file is missing from this list because its earlier text has given
    // way to the link.
    std::vector<const char*> untouched;  // outputs that must keep the earlier bytes
    // The limit of 2000 blocks is about 2 MB at most, while 600,000 lines of mostly 21 characters
    // need over 10 MB. Passing a file size limit also raises SIGXFSZ, which ends a process by
    // default, so the expected message needs a program that outlives that signal.
    bool large;                          // the large scenario, whose coverage track is past the limit
  } rows[] = {
      {"BED file on a full device",
       [](const Scenario& s) {
         // A symbolic link cannot be made over an existing file. Writes to /dev/full fail with "No
         // space left on device", which stands in for a full disk.
         std::filesystem::remove(s.file("temp/chrTjunction.bed"));
         std::filesystem::create_symlink("/dev/full", s.file("temp/chrTjunction.bed"));
       },
       "exec \"$0\" \"$@\"",
       "ERROR: Cannot write output file! -- temp/chrTjunction.bed: No space left on device\n"
       "ERROR: No output file was replaced!\n",
       "",
       {outputNames[0], outputNames[2]},
       false},
      {"file size limit below the coverage track", [](const Scenario&) {}, "ulimit -f 2000; exec \"$0\" \"$@\"",
       "ERROR: Cannot write output file! -- temp/chrTcoverage.wig: File too large\nJundict Size: 0\n"
       "ERROR: No output file was replaced!\n",
       "",
       {outputNames[0], outputNames[1], outputNames[2]},
       true},
      {"standard output on a full device", [](const Scenario&) {}, "exec \"$0\" \"$@\" >/dev/full", "",
       "StitchrCC: cannot write standard output: No space left on device\n",
       {outputNames[0], outputNames[1], outputNames[2]},
       false},
  };
  for (const auto& row : rows) {
    const std::unique_ptr<Scenario> made = row.large ? std::make_unique<LargeScenario>() : std::make_unique<Scenario>();
    const Scenario& scenario = *made;
    // The earlier outputs must be written before the row is prepared; the other way round, this
    // write would follow the link to /dev/full.
    writeEarlierOutputs(scenario);
    row.prepare(scenario);
    const testsupport::RunResult result = scenario.runInShell(row.script, {"genome.fa", "L-list1.txt", "-S"});
    EXPECT_EQ(result.status, 1) << row.what;
    // For the row without standard output the wanted text is empty and is found in any output;
    // there the check of standard error carries the test.
    EXPECT_NE(result.out.find(row.expectedOut), std::string::npos) << row.what << ":\n" << result.out;
    EXPECT_EQ(result.err, row.expectedErr) << row.what;
    for (const char* name : row.untouched) EXPECT_TRUE(holdsEarlierOutput(scenario, name)) << row.what << " " << name;
    EXPECT_EQ(strayFiles(scenario.file("temp")), std::vector<std::string>{}) << row.what;
  }
}

TEST(StitchrCCFaults, AKilledRunLeavesEachOutputEarlierOrComplete) {
  const LargeScenario scenario;
  // An undisturbed run gives the bytes that a complete output must have. The comparisons below
  // rely on equal input giving equal output.
  ASSERT_EQ(scenario.run({"genome.fa", "L-list1.txt", "-S"}).status, 0);
  std::vector<std::string> complete;
  for (const char* name : outputNames) complete.push_back(readFile(scenario.file(name)));
  ASSERT_EQ(std::count(complete[0].begin(), complete[0].end(), '\n'), 600000);

  for (const int signalNumber : {SIGTERM, SIGINT, SIGKILL}) {
    writeEarlierOutputs(scenario);
    // Leftovers must go before the next start: the wait below looks for a name that begins with
    // chrTcoverage.wig. and would be satisfied at once by an old temporary, so the signal would
    // come too early.
    for (const std::string& stray : strayFiles(scenario.file("temp"))) std::filesystem::remove(scenario.file("temp/" + stray));
    testsupport::SpawnedProgram run({STITCHR_PATH, "genome.fa", "L-list1.txt", "-S"}, scenario.path());
    // Once the temporary exists the program is in its output phase, so the signal arrives while
    // there is something to lose.
    ASSERT_TRUE(run.waitForEntry(scenario.file("temp"), "chrTcoverage.wig.")) << "signal " << signalNumber;
    run.signal(signalNumber);
    // A run ended by a signal is reported as 128 plus its number: 143 for SIGTERM, 130 for SIGINT
    // and 137 for SIGKILL.
    const int status = run.wait();  // 0 if the signal came after the run's end
    EXPECT_TRUE(status == 0 || status == 128 + signalNumber) << "signal " << signalNumber << ": status " << status;
    int fresh = 0;
    for (size_t k = 0; k < 3; ++k) {
      const std::string now = readFile(scenario.file(outputNames[k]));
      EXPECT_TRUE(holdsEarlierOutput(scenario, outputNames[k]) || now == complete[k])
          << "signal " << signalNumber << ": " << outputNames[k] << " holds " << now.size() << " bytes";
      fresh += now == complete[k];
    }
    // The marker stands only beside one run's set; a signal that can be
    // caught waits until the set and the marker are in place.
    const bool marked = testsupport::fileExists(scenario.file("temp/outputs.complete"));
    // One or two new files beside earlier ones make a mixed set. SIGKILL can cause that between
    // two replacements, which is allowed as long as no marker claims a complete set.
    const bool mixed = fresh != 0 && fresh != 3;
    EXPECT_FALSE(mixed && marked) << "signal " << signalNumber;
    if (signalNumber != SIGKILL) {
      EXPECT_FALSE(mixed) << "signal " << signalNumber;
      if (fresh == 3) {
        EXPECT_TRUE(marked) << "signal " << signalNumber;
      }
    }
    // A signal that can be caught removes the temporaries; SIGKILL leaves them beside the outputs.
    if (signalNumber != SIGKILL) {
      EXPECT_EQ(strayFiles(scenario.file("temp")), std::vector<std::string>{}) << "signal " << signalNumber;
    }
  }
}

// The outputs are named after the chromosome, so the check can come only after the genome has been
// read. It must still come before the seed search, and it covers the half-hit files although they
// have not been opened by then.
TEST(StitchrCCFaults, AnOutputThatIsAnInputIsRefusedBeforeTheWork) {
  const struct {
    const char* input;
    const char* output;
    bool symbolic;
  } rows[] = {
      {"genome.fa", "temp/chrTcoverage.wig", false},
      {"list1.txt", "temp/chrTjunction.bed", true},
      {"reads.txt", "temp/chrTjunction_ref.txt", false},
      {"temp/reads.txt.1,50.seq.26,50.seq.out.t", "temp/chrTjunction.bed", false},
  };
  for (const auto& row : rows) {
    const Scenario scenario;
    const std::string before = readFile(scenario.file(row.input));
    // Both kinds of link give one file two names, and a hard link has no target path to follow.
    // Comparing path texts would miss them; the files themselves have to be compared.
    if (row.symbolic) {
      std::filesystem::create_symlink(scenario.file(row.input), scenario.file(row.output));
    } else {
      std::filesystem::create_hard_link(scenario.file(row.input), scenario.file(row.output));
    }
    const testsupport::RunResult result = scenario.run({"genome.fa", "L-list1.txt", "-S"});
    EXPECT_EQ(result.status, 1) << row.input;
    const std::string message =
        std::string("Hashtable creation time: T s.\nERROR: Output file is an input file! -- ") + row.output +
        " is also " + row.input + "\n";
    const std::string out = maskTimes(result.out);
    EXPECT_EQ(out.substr(out.size() - std::min(out.size(), message.size())), message) << out;
    // Opening the output for writing would have emptied the input, so its bytes are compared as
    // well as the message.
    EXPECT_EQ(readFile(scenario.file(row.input)), before) << row.input;
  }
}

std::string withDosLineEnds(const std::string& text) { return replaceAll(text, "\n", "\r\n"); }

TEST(StitchrCCFaults, DosLineEndsInEveryTextInputGiveTheSameOutputs) {
  const Scenario plain;
  ASSERT_EQ(plain.run({"genome.fa", "L-list1.txt", "-S"}).status, 0);
  // The coverage of a run with plain line ends is the reference, while the BED file and the
  // listing are compared with fixed texts.
  const std::string coverage = readFile(plain.file("temp/chrTcoverage.wig"));

  // Each kind of input is converted alone first, so a failure points to one reader; the last row
  // converts all of them together.
  const std::vector<std::vector<const char*>> rows = {
      {"genome.fa"},
      {"list1.txt"},
      {"reads.txt"},
      {"temp/reads.txt.1,50.seq.1,25.seq.out.t", "temp/reads.txt.1,50.seq.26,50.seq.out.t"},
      {"genome.fa", "list1.txt", "reads.txt", "temp/reads.txt.1,50.seq.1,25.seq.out.t",
       "temp/reads.txt.1,50.seq.26,50.seq.out.t"},
  };
  for (const auto& files : rows) {
    const Scenario scenario;
    for (const char* name : files) writeFile(scenario.file(name), withDosLineEnds(readFile(scenario.file(name))));
    const testsupport::RunResult result = scenario.run({"genome.fa", "L-list1.txt", "-S"});
    EXPECT_EQ(result.status, 0) << files[0] << ":\n" << result.out;
    // A carriage return that was kept would become part of the name or add one to the size for
    // each sequence line.
    EXPECT_NE(result.out.find("Chromosone name: chrT\nChromosone Size: 8000\n"), std::string::npos) << files[0];
    EXPECT_EQ(readFile(scenario.file("temp/chrTjunction.bed")), scenarioBed) << files[0];
    EXPECT_EQ(readFile(scenario.file("temp/chrTjunction_ref.txt")), scenarioListing) << files[0];
    EXPECT_EQ(readFile(scenario.file("temp/chrTcoverage.wig")), coverage) << files[0];
  }
}

TEST(StitchrCCFaults, AChromosomeNameThatWouldLeaveTempIsRefused) {
  // The length is given for the last name because a string made from a plain literal would end at
  // the NUL and become just "a".
  for (const std::string& name : {std::string("../x"), std::string("a/b"), std::string("."), std::string(".."),
                                  std::string("a\0b", 3)}) {
    const Scenario scenario;
    const std::string genome = readFile(scenario.file("genome.fa"));
    writeFile(scenario.file("genome.fa"), ">" + name + genome.substr(genome.find('\n')));
    const testsupport::RunResult result = scenario.run({"genome.fa", "L-list1.txt", "-S"});
    EXPECT_EQ(result.status, 1) << name;
    // The name is joined as a std::string, so the message is expected to hold the NUL byte as
    // well.
    const std::string message = "ERROR: Chromosome name cannot be part of a file name in temp/! -- genome.fa: " + name + "\n";
    EXPECT_EQ(result.out.substr(result.out.size() - std::min(result.out.size(), message.size())), message) << name;
    // With the name ../x the coverage path would be temp/../xcoverage.wig, which lies beside temp/
    // and not in it.
    EXPECT_FALSE(testsupport::fileExists(scenario.file("xcoverage.wig"))) << name;
    EXPECT_EQ(strayFiles(scenario.file("temp")), std::vector<std::string>{}) << name;
  }
}

}  // namespace
