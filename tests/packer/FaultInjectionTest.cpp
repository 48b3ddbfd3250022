// Faults around the packer's files: full devices, runs killed while they
// write, and damaged packed files given to every reader.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "PackerTestSupport.h"

namespace {

using packertest::runPackRef;
using packertest::runPackRefInShell;
using testsupport::fileExists;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// Every file of a directory whose name ends in one of the packed suffixes,
// with its contents: what a reader can see under the final names.
std::map<std::string, std::string> packedFilesOf(const std::string& directory) {
  std::map<std::string, std::string> files;
  for (const std::string& name : packertest::directoryEntries(directory)) {
    for (const std::string suffix : {".2bpb", ".vld", ".idx", ".manifest"}) {
      if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        files[name] = readFile(directory + "/" + name);
      }
    }
  }
  return files;
}

// Names in the directory that are none of the packed files: temporaries.
size_t otherFilesIn(const std::string& directory) {
  return packertest::directoryEntries(directory).size() - packedFilesOf(directory).size();
}

// ---------------------------------------------------------------------------
// Full devices
// ---------------------------------------------------------------------------

// An output that is a symbolic link to /dev/full is written directly and
// fails on the first flush; no other output is put in place.
TEST(FullDevice, OutputOnDevFull) {
  TempDir sources, target;
  writeFile(sources.file("genome.fa"), ">a\nACGT\n>b\nGG\n");
  ASSERT_EQ(symlink("/dev/full", target.file("genome.fa.vld").c_str()), 0);
  const auto result = runPackRef({target.path(), sources.file("genome.fa")});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("Error in squash: could not write file " + target.file("genome.fa.vld") +
                            ": No space left on device\n"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(packertest::directoryEntries(target.path()), std::vector<std::string>{"genome.fa.vld"});
}

// Every data form reports a standard output that cannot take its text.
TEST(FullDevice, StandardOutputOfTheDataForms) {
  TempDir dir;
  writeFile(dir.file("genome.fa"), ">a\nACGT\n>b\nGG\n");
  ASSERT_EQ(runPackRef({dir.path(), dir.file("genome.fa")}).status, 0);
  const struct {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{"--fasta", dir.file("genome.fa")},
       "Error in extractFasta: could not write to standard output: No space left on device"},
      {{"--sizes", dir.path()}, "Error in listSizes: could not write to standard output: No space left on device"},
  };
  for (const auto& c : cases) {
    const auto result = runPackRefInShell("exec \"$0\" \"$@\" >/dev/full", c.arguments);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.message + "\n");
  }
}

// A file system that fills up (a 64 KiB tmpfs mounted in a user and mount
// namespace of the test's own): the earlier packing stays, no temporary is
// left behind.
TEST(FullDevice, SmallFileSystemFillsUp) {
  if (testsupport::run({"/bin/sh", "-c", "unshare -r -m true"}).status != 0) {
    GTEST_SKIP() << "no unprivileged mount namespaces here";
  }
  TempDir work;
  writeFile(work.file("small.fa"), ">a\nACGT\n>b\nGG\n");
  std::string large = ">a\n";
  for (int line = 0; line < 8000; ++line) large += "ACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGT\n";
  writeFile(work.file("large.fa"), large + ">b\nACGT\n");
  std::filesystem::create_directory(work.file("mount"));
  std::filesystem::create_directory(work.file("seen"));
  // Inside the namespace: mount, pack small then large under one name,
  // copy what the file system holds out before the mount goes away.
  const std::string script =
      "set -u; mount -t tmpfs -o size=64k tmpfs \"$1/mount\" || exit 99; cp \"$1/small.fa\" \"$1/mount/genome.fa\"; "
      "\"$0\" \"$1/mount\" \"$1/mount/genome.fa\" 2>/dev/null || exit 98; cp \"$1/large.fa\" \"$1/mount/genome.fa\"; "
      "\"$0\" \"$1/mount\" \"$1/mount/genome.fa\" 2>\"$1/err\"; status=$?; cp -a \"$1/mount/.\" \"$1/seen/\"; "
      "exit $status";
  const auto result =
      testsupport::run({"/usr/bin/unshare", "-r", "-m", "/bin/sh", "-c", script, packertest::packRef, work.path()});
  if (result.status == 99) GTEST_SKIP() << "tmpfs cannot be mounted here";
  EXPECT_EQ(result.status, 1) << readFile(work.file("err"));
  EXPECT_NE(readFile(work.file("err")).find(": No space left on device\n"), std::string::npos)
      << readFile(work.file("err"));

  TempDir expected;
  writeFile(expected.file("genome.fa"), ">a\nACGT\n>b\nGG\n");
  ASSERT_EQ(runPackRef({expected.path(), expected.file("genome.fa")}).status, 0);
  EXPECT_EQ(packedFilesOf(work.file("seen")), packedFilesOf(expected.path()));
  EXPECT_EQ(packertest::directoryEntries(work.file("seen")).size(), 5u) << "a temporary was left";  // + genome.fa
}

// ---------------------------------------------------------------------------
// Runs killed while they write
// ---------------------------------------------------------------------------

// A FASTA text of about megabases million positions in several records.
std::string generatedGenome(int megabases, int records, unsigned seed) {
  std::mt19937 random(seed);
  std::string text;
  const size_t perRecord = static_cast<size_t>(megabases) * 1000000 / static_cast<size_t>(records);
  for (int r = 0; r < records; ++r) {
    text += ">rec" + std::to_string(r) + " generated\n";
    std::string line(60, 'A');
    for (size_t i = 0; i < perRecord; i += 60) {
      for (char& c : line) c = "ACGTACGTACGTN"[random() % 13];
      text += line + '\n';
    }
  }
  return text;
}

// Starts packRef, sends signalNumber after delay and waits for it.
void runAndKill(const std::vector<std::string>& arguments, int signalNumber, std::chrono::microseconds delay) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    freopen("/dev/null", "w", stderr);
    std::vector<char*> argv{const_cast<char*>(packertest::packRef.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  std::this_thread::sleep_for(delay);
  kill(pid, signalNumber);
  int status = 0;
  waitpid(pid, &status, 0);
}

struct KillCase {
  const char* name;
  int signalNumber;
  int newRecords;  // of the new packing; the earlier one has two
};

const KillCase killCases[] = {
    {"terminateManyRecords", SIGTERM, 5},
    {"terminateOneRecord", SIGTERM, 1},
    {"killManyRecords", SIGKILL, 5},
    {"killOneRecord", SIGKILL, 1},
};

// What the readers make of a packed directory holding genome.fa: its size
// table and its FASTA text.
std::string readersView(const std::string& directory) {
  const auto sizes = runPackRef({"--sizes", directory});
  const auto fasta = runPackRef({"--fasta", directory + "/genome.fa"});
  return std::to_string(sizes.status) + sizes.out + sizes.err + std::to_string(fasta.status) + fasta.out + fasta.err;
}

// A killed run leaves the readers the earlier set or the new one, whatever
// moment it was killed at; after SIGTERM no temporary is left, and after
// SIGKILL the next run of the same name leaves none.
TEST(Interrupted, TheReadersSeeOneCompletePacking) {
  TempDir sources, earlierSet, newSet;
  const std::string earlierText = generatedGenome(1, 2, 1);
  writeFile(sources.file("earlier.fa"), earlierText);
  for (const KillCase& c : killCases) {
    SCOPED_TRACE(c.name);
    writeFile(sources.file("genome.fa"), earlierText);
    ASSERT_EQ(runPackRef({earlierSet.path(), sources.file("genome.fa")}).status, 0);
    const std::string newText = generatedGenome(24, c.newRecords, 2);
    writeFile(sources.file("genome.fa"), newText);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(runPackRef({newSet.path(), sources.file("genome.fa")}).status, 0);
    const auto runTime =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    const auto earlierFiles = packedFilesOf(earlierSet.path());
    const std::string earlierView = readersView(earlierSet.path());
    const std::string newView = readersView(newSet.path());

    for (int k = 0; k <= 12; ++k) {
      SCOPED_TRACE(k);
      TempDir target;
      for (const auto& [name, bytes] : earlierFiles) writeFile(target.file(name), bytes);
      runAndKill({target.path(), sources.file("genome.fa")}, c.signalNumber, runTime * k / 10);
      const std::string view = readersView(target.path());
      EXPECT_TRUE(view == earlierView || view == newView) << view.substr(0, 300);
      if (c.signalNumber == SIGTERM) {
        EXPECT_EQ(otherFilesIn(target.path()), 0u) << "a temporary was left";
      }
      ASSERT_EQ(runPackRef({target.path(), sources.file("genome.fa")}).status, 0);
      EXPECT_EQ(otherFilesIn(target.path()), 0u) << "the next run left a temporary";
    }
  }
}

// A run publishes its files as <file>.pending, renames its manifest to
// <name>.manifest.pending (from then on the new set counts), then renames
// each file over its final name and the manifest last. Every state that a
// kill between two of these steps leaves is built here by hand, over an
// earlier set with and without a manifest: the readers see the earlier set
// before the pending manifest exists and the new one after, and the next
// run of that name leaves only the final names.
TEST(Interrupted, EveryStateBetweenTheRenamesReadsAsOnePacking) {
  const std::string earlierText = ">a\nACGT\n>b\nGG\n";
  for (const char* newText : {">x\nTTTTGGGG\n>y\nCC\n>z\nA\n", ">x\nTTTTGGGG\n"}) {
    for (const bool earlierHasManifest : {true, false}) {
      SCOPED_TRACE(std::string(newText) + (earlierHasManifest ? " over a set with manifest" : " over an older set"));
      TempDir earlierSet, newSet;
      writeFile(earlierSet.file("genome.fa"), earlierText);
      writeFile(newSet.file("genome.fa"), newText);
      ASSERT_EQ(runPackRef({earlierSet.path(), earlierSet.file("genome.fa")}).status, 0);
      ASSERT_EQ(runPackRef({newSet.path(), newSet.file("genome.fa")}).status, 0);
      if (!earlierHasManifest) std::filesystem::remove(earlierSet.file("genome.fa.manifest"));
      const std::string earlierView = readersView(earlierSet.path());
      const std::string newView = readersView(newSet.path());
      const bool newHasIndex = fileExists(newSet.file("genome.fa.idx"));
      std::vector<std::string> newFiles{".2bpb", ".vld"};
      if (newHasIndex) newFiles.push_back(".idx");

      // steps: 0 to newFiles.size() pending files written before the
      // manifest; then the pending manifest and 0 to all files renamed.
      for (size_t step = 0; step <= 2 * newFiles.size() + 1; ++step) {
        SCOPED_TRACE(step);
        TempDir target;
        for (const char* suffix : {".2bpb", ".vld", ".idx", ".manifest"}) {
          if (fileExists(earlierSet.file("genome.fa") + suffix))
            writeFile(target.file("genome.fa") + suffix, readFile(earlierSet.file("genome.fa") + suffix));
        }
        const bool committed = step > newFiles.size();
        const size_t pendingWritten = committed ? newFiles.size() : step;
        for (size_t k = 0; k < pendingWritten; ++k) {
          writeFile(target.file("genome.fa" + newFiles[k] + ".pending"), readFile(newSet.file("genome.fa" + newFiles[k])));
        }
        if (committed) {
          writeFile(target.file("genome.fa.manifest.pending"), readFile(newSet.file("genome.fa.manifest")));
          for (size_t k = 0; k < step - newFiles.size() - 1; ++k) {
            const std::string name = target.file("genome.fa" + newFiles[k]);
            std::filesystem::rename(name + ".pending", name);
          }
        }
        EXPECT_EQ(readersView(target.path()), committed ? newView : earlierView);

        writeFile(target.file("genome.fa.2bpb.pending.Ab12Cd"), "a staging temporary of a killed run");
        ASSERT_EQ(runPackRef({target.path(), earlierSet.file("genome.fa")}).status, 0);
        std::vector<std::string> seen = packertest::directoryEntries(target.path());
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, (std::vector<std::string>{"genome.fa.2bpb", "genome.fa.idx", "genome.fa.manifest", "genome.fa.vld"}));
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Damaged packed files
// ---------------------------------------------------------------------------

// a: ACGTNN at positions 0-5, b: GGGG at 6-9.
const std::string smallGenome = ">a\nACGTNN\n>b\nGGGG\n";

void replaceInFile(const std::string& path, const std::string& from, const std::string& to) {
  std::string text = readFile(path);
  const size_t at = text.find(from);
  if (at == std::string::npos) throw std::runtime_error("no " + from + " in " + path);
  writeFile(path, text.replace(at, from.size(), to));
}

// The manifest rewritten as earlier releases wrote it: version 1, no
// checksum line, so that an edit of its other lines reaches the checks of
// the records.
void asVersion1(const std::string& base) {
  std::string text = readFile(base + ".manifest");
  text.erase(text.rfind("checksum\t"));
  writeFile(base + ".manifest", text);
  replaceInFile(base + ".manifest", "manifest\t2", "manifest\t1");
}

struct Damage {
  const char* name;
  void (*apply)(const std::string& base);  // base: the packed path without extension
  // The message of each reader; "@" stands for base, "%" for the reader's
  // name in messages. Empty: the reader does not look at what was damaged.
  std::string unsquash;
  std::string fasta;
  std::string sizes;
};

const std::string notOfThePacking(const std::string& file) {
  return "Error in loadPackedSet: file @" + file +
         " does not belong to the packing of @.manifest (its size or checksum differs; pack the FASTA file again)";
}

const std::vector<Damage> damages = {
    {"regionChanged",
     [](const std::string& base) {
       std::string vld = readFile(base + ".vld");
       vld.back() ^= 1;
       writeFile(base + ".vld", vld);
     },
     notOfThePacking(".vld"), notOfThePacking(".vld"), notOfThePacking(".vld")},
    {"wordsTruncated", [](const std::string& base) { writeFile(base + ".2bpb", ""); }, notOfThePacking(".2bpb"),
     notOfThePacking(".2bpb"), notOfThePacking(".2bpb")},
    {"wordsOfAnotherPacking",
     [](const std::string& base) { writeFile(base + ".2bpb", packertest::littleEndian({0xFFFFFFFF})); },
     notOfThePacking(".2bpb"), notOfThePacking(".2bpb"), notOfThePacking(".2bpb")},
    {"indexMissing", [](const std::string& base) { std::filesystem::remove(base + ".idx"); },
     "Error in loadPackedSet: could not read file @.idx listed in @.manifest: No such file or directory",
     "Error in loadPackedSet: could not read file @.idx listed in @.manifest: No such file or directory",
     "Error in loadPackedSet: could not read file @.idx listed in @.manifest: No such file or directory"},
    {"manifestHeaderBroken", [](const std::string& base) { replaceInFile(base + ".manifest", "manifest\t2", "x"); },
     "Error in loadPackedSet: damaged manifest @.manifest: no manifest header on line 1",
     "Error in loadPackedSet: damaged manifest @.manifest: no manifest header on line 1",
     "Error in loadPackedSet: damaged manifest @.manifest: no manifest header on line 1"},
    {"manifestLineEdited",
     [](const std::string& base) { replaceInFile(base + ".manifest", "record\t6\t4\tb", "record\t6\t4\tB"); },
     "Error in loadPackedSet: damaged manifest @.manifest: its checksum does not match its lines (edited?)",
     "Error in loadPackedSet: damaged manifest @.manifest: its checksum does not match its lines (edited?)",
     "Error in loadPackedSet: damaged manifest @.manifest: its checksum does not match its lines (edited?)"},
    {"version1RecordNameEdited",
     [](const std::string& base) {
       asVersion1(base);
       replaceInFile(base + ".manifest", "record\t6\t4\tb", "record\t6\t4\tB");
     },
     "Error in %: damaged manifest @.manifest: its record 2 (B at 6) is not record 2 of its files (b at 6)",
     "Error in %: damaged manifest @.manifest: its record 2 (B at 6) is not record 2 of its files (b at 6)",
     "Error in %: damaged manifest @.manifest: its record 2 (B at 6) is not record 2 of its files (b at 6)"},
    {"version1RecordBoundaryMoved",
     [](const std::string& base) {
       asVersion1(base);
       replaceInFile(base + ".manifest", "record\t0\t6\ta\nrecord\t6\t4\tb", "record\t0\t5\ta\nrecord\t5\t5\tb");
     },
     "Error in %: damaged manifest @.manifest: its record 2 (b at 5) is not record 2 of its files (b at 6)",
     "Error in %: damaged manifest @.manifest: its record 2 (b at 5) is not record 2 of its files (b at 6)",
     "Error in %: damaged manifest @.manifest: its record 2 (b at 5) is not record 2 of its files (b at 6)"},
    {"version1RecordsDoNotCover",
     [](const std::string& base) {
       asVersion1(base);
       replaceInFile(base + ".manifest", "record\t6\t4\tb", "record\t6\t5\tb");
     },
     "Error in %: damaged manifest @.manifest: its records do not cover its 10 positions one after another",
     "Error in %: damaged manifest @.manifest: its records do not cover its 10 positions one after another",
     "Error in %: damaged manifest @.manifest: its records do not cover its 10 positions one after another"},
    {"version1PositionsBeyondTheWords",
     [](const std::string& base) {
       asVersion1(base);
       replaceInFile(base + ".manifest", "positions\t10", "positions\t26");
       replaceInFile(base + ".manifest", "record\t6\t4\tb", "record\t6\t20\tb");
     },
     "Error in %: damaged manifest @.manifest: its 26 positions do not fill the 4 bytes of file @.2bpb",
     "Error in %: damaged manifest @.manifest: its 26 positions do not fill the 4 bytes of file @.2bpb",
     "Error in %: damaged manifest @.manifest: its 26 positions do not fill the 4 bytes of file @.2bpb"},
    // Older packings without manifest: only the files' own checks remain.
    {"olderRegionBeyondTheWords",
     [](const std::string& base) {
       std::filesystem::remove(base + ".manifest");
       writeFile(base + ".vld", packertest::validFile(">a", {{0, 3}, {6, 16}}));
     },
     "Error in %: valid regions out of order or beyond the packed bases in file @.vld",
     "Error in %: valid regions out of order or beyond the packed bases in file @.vld",
     "Error in %: file @.vld or @.idx reaches past the 16 positions packed in file @.2bpb"},
    {"olderBaseOutsideTheRegions",
     [](const std::string& base) {
       std::filesystem::remove(base + ".manifest");
       writeFile(base + ".2bpb", packertest::littleEndian({0x1B1AA000}));  // C at position 5
     },
     "Error in %: non-zero code outside the valid regions at position 5 in file @.2bpb",
     "Error in %: non-zero code outside the valid regions at position 5 in file @.2bpb", ""},
    {"olderIndexStartsGoDown",
     [](const std::string& base) {
       std::filesystem::remove(base + ".manifest");
       writeFile(base + ".idx", "0\t>a\n6\t>b\n3\t>c\n");
     },
     "", "Error in %: index file @.idx, line 3: record starts must ascend from 0",
     "Error in %: index file @.idx, line 3: record starts must ascend from 0"},
    {"olderIndexStartBeyondTheWords",
     [](const std::string& base) {
       std::filesystem::remove(base + ".manifest");
       writeFile(base + ".idx", "0\t>a\n100\t>b\n");
     },
     "", "Error in %: file @.vld or @.idx reaches past the 16 positions packed in file @.2bpb",
     "Error in %: file @.vld or @.idx reaches past the 16 positions packed in file @.2bpb"},
    {"olderIndexLineWithoutName",
     [](const std::string& base) {
       std::filesystem::remove(base + ".manifest");
       writeFile(base + ".idx", "0\t>a\n6\n");
     },
     "", "Error in %: index file @.idx, line 2: not a record start, a tab and a name",
     "Error in %: index file @.idx, line 2: not a record start, a tab and a name"},
};

std::string filledIn(std::string message, const std::string& base, const std::string& reader) {
  for (size_t at; (at = message.find('@')) != std::string::npos;) message.replace(at, 1, base);
  for (size_t at; (at = message.find('%')) != std::string::npos;) message.replace(at, 1, reader);
  return message;
}

TEST(DamagedPacking, EveryReaderStopsNamingTheFile) {
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    TempDir dir;
    const std::string base = dir.file("genome.fa");
    writeFile(dir.file("source.fa"), smallGenome);
    ASSERT_EQ(runPackRef({dir.path(), dir.file("source.fa")}).status, 0);
    for (const char* suffix : {".2bpb", ".vld", ".idx", ".manifest"}) {
      std::filesystem::rename(dir.file("source.fa") + suffix, base + suffix);
    }
    damage.apply(base);
    const struct {
      const std::string& message;
      const char* reader;
      std::vector<std::string> arguments;
    } readers[] = {{damage.unsquash, "unsquash", {base}},
                   {damage.fasta, "extractFasta", {"--fasta", base}},
                   {damage.sizes, "listSizes", {"--sizes", dir.path()}}};
    for (const auto& reader : readers) {
      SCOPED_TRACE(reader.reader);
      const auto result = runPackRef(reader.arguments);
      if (reader.message.empty()) {
        EXPECT_EQ(result.status, 0) << result.err;
        continue;
      }
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.out, "");
      EXPECT_NE(result.err.find(filledIn(reader.message, base, reader.reader) + "\n"), std::string::npos) << result.err;
    }
  }
}

}  // namespace
