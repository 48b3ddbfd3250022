// korva under faults, run as a real program: damaged genome files and
// outputs over inputs are refused before any work, a full device or a file
// size limit fails the run, and a kill during the output step leaves the
// earlier output in place; the final name never holds a part.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "AlignerFixtures.h"
#include "KorvaWorkspace.h"
#include "PeerFixtures.h"
#include "TestSupport.h"

namespace {

using alignerfixtures::KorvaWorkspace;
using testsupport::readFile;
using testsupport::RunResult;
using testsupport::writeFile;

const std::string earlierOutput = "the earlier complete output\n";

std::string randomGenome(size_t length, unsigned seed = 1) {
  std::mt19937 random(seed);
  return alignerfixtures::randomBases(random, length);
}

// The temporaries of the output that a run left in its directory.
std::vector<std::string> leftoverTemporaries(const std::string& directory, const std::string& outputName) {
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(outputName + ".", 0) == 0) left.push_back(name);
  }
  return left;
}

// A two-record genome file g.fa (with an index) of 300 random bases and
// one read of it; the output already holds an earlier result.
struct FaultWorkspace : KorvaWorkspace {
  std::string g = genome + "/g.fa";
  FaultWorkspace() : KorvaWorkspace(randomGenome(300), randomGenome(300).substr(10, 25) + "\n") {
    std::filesystem::remove(g + ".2bpb");
    std::filesystem::remove(g + ".vld");
    alignerfixtures::writePackedFile(genome, genomeFile());
    writeFile(out, earlierOutput);
  }
  alignerfixtures::GenomeFile genomeFile() const {
    return {"g.fa", {{"chrA", bases.substr(0, 200)}, {"chrB", bases.substr(200)}}};
  }
  // Little-endian bytes of .vld regions after the comment line.
  static std::string regions(const std::vector<uint32_t>& values) {
    std::string bytes = ">chrA\n";
    for (uint32_t value : values)
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return bytes;
  }
};

TEST(KorvaFaults, DamagedGenomeFilesAreRefusedBeforeAnyWork) {
  struct Case {
    std::string what;
    std::function<void(FaultWorkspace&)> damage;
    std::string message;  // after the path of g.fa
  };
  const std::vector<Case> cases = {
      {"index starts that go down",
       [](FaultWorkspace& w) { writeFile(w.g + ".idx", "0\t>chrA\n200\t>chrB\n100\t>chrC\n"); },
       ".idx: record start 100 lies before the start 200 of the record above it"},
      {"an index line that does not parse", [](FaultWorkspace& w) { writeFile(w.g + ".idx", "0\t>chrA\nchrB\n"); },
       ".idx: expected a record start (a decimal number) and a name"},
      {"no .vld file", [](FaultWorkspace& w) { std::filesystem::remove(w.g + ".vld"); },
       ".2bpb has no valid-region file "},
      {"a region beyond the packed words",
       [](FaultWorkspace& w) { writeFile(w.g + ".vld", FaultWorkspace::regions({0, 304})); },
       ".vld lies outside the 304 packed positions of "},
      {"regions out of order",
       [](FaultWorkspace& w) { writeFile(w.g + ".vld", FaultWorkspace::regions({100, 199, 0, 99})); },
       ".vld begins before the end of the region above it"},
      {"a .vld without its comment line", [](FaultWorkspace& w) { writeFile(w.g + ".vld", "no line feed"); },
       ".vld"},
      {"an empty .2bpb", [](FaultWorkspace& w) { writeFile(w.g + ".2bpb", ""); }, ".2bpb is empty"},
      {"a .2bpb of another packing",
       [](FaultWorkspace& w) {
         alignerfixtures::writeManifest(w.genome, w.genomeFile());
         std::string words = readFile(w.g + ".2bpb");
         words[3] = static_cast<char>(words[3] ^ 1);
         writeFile(w.g + ".2bpb", words);
       },
       ".2bpb does not belong to the packing of "},
      {"a damaged manifest", [](FaultWorkspace& w) { writeFile(w.g + ".manifest", "packRef manifest\t1\nrubbish\n"); },
       ".manifest: unknown line on line 2"},
  };
  for (const Case& c : cases) {
    FaultWorkspace w;
    c.damage(w);
    const RunResult run = w.korva();
    EXPECT_EQ(1, run.status) << c.what << "\n" << run.err;
    EXPECT_NE(std::string::npos, run.err.find(w.g + c.message)) << c.what << "\n" << run.err;
    EXPECT_EQ(std::string::npos, run.err.find("About to build hash tables")) << c.what;
    EXPECT_EQ(earlierOutput, readFile(w.out)) << c.what;
    EXPECT_TRUE(leftoverTemporaries(w.dir.path(), "out.txt").empty()) << c.what;
  }
}

TEST(KorvaFaults, AnOutputThatIsAnInputIsRefused) {
  struct Case {
    std::string what;
    std::function<std::string(KorvaWorkspace&)> output;  // prepares the inputs, returns the output path
    std::vector<std::string> extra;
  };
  const std::vector<Case> cases = {
      {"the read file", [](KorvaWorkspace& w) { return w.reads; }, {}},
      {"a symbolic link to the read file",
       [](KorvaWorkspace& w) {
         std::filesystem::create_symlink(w.reads, w.dir.file("link.txt"));
         return w.dir.file("link.txt");
       },
       {}},
      {"a hard link to the read file",
       [](KorvaWorkspace& w) {
         std::filesystem::create_hard_link(w.reads, w.dir.file("hard.txt"));
         return w.dir.file("hard.txt");
       },
       {}},
      {"a file of a read directory",
       [](KorvaWorkspace& w) {
         std::filesystem::create_directories(w.dir.file("readdir/sub"));
         std::filesystem::rename(w.reads, w.dir.file("readdir/sub/reads.txt"));
         w.reads = w.dir.file("readdir");
         return w.dir.file("readdir/sub/reads.txt");
       },
       {}},
      {"the repeat list", [](KorvaWorkspace& w) { return w.dir.file("repeats.txt"); }, {"repeats.txt"}},
      {"the repeat list after --multi", [](KorvaWorkspace& w) { return w.dir.file("repeats.txt"); },
       {"--multi", "repeats.txt"}},
      {"a packed genome file", [](KorvaWorkspace& w) { return w.genome + "/g.fa.2bpb"; }, {}},
      {"a valid-region file", [](KorvaWorkspace& w) { return w.genome + "/g.fa.vld"; }, {}},
  };
  for (const Case& c : cases) {
    KorvaWorkspace w(randomGenome(200), randomGenome(200).substr(10, 25) + "\n");
    writeFile(w.dir.file("repeats.txt"), std::string(25, 'A') + "\n");
    w.out = c.output(w);
    std::vector<std::string> extra;
    for (const std::string& e : c.extra) extra.push_back(e == "repeats.txt" ? w.dir.file(e) : e);
    const std::string before = readFile(w.out);
    const RunResult run = w.korva(extra);
    EXPECT_EQ(1, run.status) << c.what << "\n" << run.err;
    EXPECT_NE(std::string::npos, run.err.find("Error: output file " + w.out + " is the input file ")) << c.what
                                                                                                     << run.err;
    EXPECT_EQ(before, readFile(w.out)) << c.what;
    EXPECT_EQ(std::string::npos, run.err.find("About to build hash tables")) << c.what;
  }
}

// 2000 reads of a random genome: an output of some 100 kB.
struct OutputWorkspace : KorvaWorkspace {
  explicit OutputWorkspace(size_t numReads = 2000) : KorvaWorkspace(randomGenome(100000, 3), "") {
    std::mt19937 random(4);
    std::string text;
    for (size_t i = 0; i < numReads; ++i) text += bases.substr(random() % (bases.size() - 25), 25) + "\n";
    writeFile(reads, text);
    writeFile(out, earlierOutput);
  }
};

TEST(KorvaFaults, AnOutputThatCannotBeWrittenWhole) {
  struct Case {
    std::string what;
    std::string shellPrefix;  // run before korva in the child shell
    int status;
    std::string message;  // empty when the run dies by its signal
  };
  const std::vector<Case> cases = {
      {"a file size limit, the signal ignored", "trap '' XFSZ; ulimit -f 16;", 1,
       "Error in MatchTable: could not write file "},
      {"a file size limit", "ulimit -f 16;", 128 + SIGXFSZ, ""},
  };
  for (const Case& c : cases) {
    const OutputWorkspace w;
    const RunResult run =
        testsupport::run({"/bin/sh", "-c", c.shellPrefix + " exec " KORVA_PATH " -q " + w.reads + " " + w.genome + " " + w.out});
    EXPECT_EQ(c.status, run.status) << c.what << "\n" << run.err;
    if (!c.message.empty()) {
      EXPECT_NE(std::string::npos, run.err.find(c.message + w.out + ": File too large\n")) << c.what << run.err;
      EXPECT_TRUE(leftoverTemporaries(w.dir.path(), "out.txt").empty()) << c.what;
    }
    EXPECT_EQ(earlierOutput, readFile(w.out)) << c.what;
  }
}

// Starts korva, waits until its output step has written into the temporary
// file and sends signalNumber. Returns the raw wait status, or -1 when the
// run ended before its temporary was seen with data.
int killDuringOutput(const KorvaWorkspace& w, const std::string& outputName, int signalNumber) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (std::freopen("/dev/null", "w", stderr) == nullptr) _exit(127);
    execl(KORVA_PATH, KORVA_PATH, "-q", w.reads.c_str(), w.genome.c_str(), w.out.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, WNOHANG) == pid) return -1;
    for (const std::string& name : leftoverTemporaries(w.dir.path(), outputName)) {
      std::error_code error;
      if (std::filesystem::file_size(w.dir.file(name), error) > 0 && !error) {
        kill(pid, signalNumber);
        waitpid(pid, &status, 0);
        return status;
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

TEST(KorvaFaults, AKillDuringTheOutputLeavesTheEarlierOutput) {
  OutputWorkspace w(400000);
  w.out = w.dir.file("out.bam");  // compressing makes the output step long
  writeFile(w.out, earlierOutput);
  for (const int signalNumber : {SIGTERM, SIGINT, SIGKILL}) {
    const int status = killDuringOutput(w, "out.bam", signalNumber);
    ASSERT_NE(-1, status) << "the run ended before it could be killed";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << signalNumber;
    EXPECT_EQ(earlierOutput, readFile(w.out)) << signalNumber;
    // A catchable signal removes the temporary; SIGKILL leaves it, under its
    // own name only.
    if (signalNumber != SIGKILL) {
      EXPECT_TRUE(leftoverTemporaries(w.dir.path(), "out.bam").empty()) << signalNumber;
    }
  }
  // The run that is not killed publishes the new complete output.
  const RunResult run = w.korva();
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_EQ(0, alignerfixtures::shell("samtools quickcheck " + w.out));
}

}  // namespace
