// One set of rules for the packed format: packRef's readers, korva and
// halfhits list a directory in one order, read an .idx alike and refuse an
// edited manifest alike.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "PackerTestSupport.h"

namespace {

using testsupport::readFile;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::writeFile;

const std::string korvaPath = KORVA_PATH;
const std::string halfhitsPath = HALFHITS_PATH;

std::string randomBases(size_t length, unsigned seed) {
  std::mt19937 random(seed);
  std::string bases(length, 'A');
  for (char& c : bases) c = "ACGT"[random() % 4];
  return bases;
}

// Three FASTA files; a 40-base stretch lies in a.fa and in z.fa, so that
// its reads align twice and their primary record depends on the scan order.
struct Sources {
  Sources() {
    const std::string shared = randomBases(40, 7);
    texts = {{"z.fa", ">z1\n" + randomBases(30, 1) + shared + "\n"},
             {"a.fa", ">a1\n" + randomBases(60, 2) + "\n>a2\n" + shared + randomBases(20, 3) + "\n"},
             {"m.fa", ">m1\n" + randomBases(70, 4) + "\n"}};
    std::string reads;
    for (const auto& [name, text] : texts) {
      const std::string bases = text.substr(text.find('\n') + 1, 60);
      for (size_t at = 0; at + 25 <= bases.size(); at += 7) reads += bases.substr(at, 25) + "\n";
    }
    writeFile(dir.file("reads.txt"), reads);
    for (const auto& [name, text] : texts) writeFile(dir.file(name), text);
  }
  TempDir dir;
  std::vector<std::pair<std::string, std::string>> texts;
};

RunResult runProgram(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return testsupport::run(argv);
}

// Everything that the programs make of the genome directory.
std::string everyReadersOutput(const Sources& sources, const std::string& genome) {
  std::string seen;
  const auto keep = [&seen](const RunResult& result, const std::string& what) {
    EXPECT_EQ(result.status, 0) << what << ": " << result.err;
    seen += what + ":\n" + result.out;
  };
  keep(packertest::runPackRef({"--sizes", genome}), "sizes");
  keep(packertest::runPackRef({genome}), "xml");
  const std::string out = sources.dir.file("out");
  for (const std::string format : {".sam", ".txt"}) {
    std::vector<std::string> arguments{sources.dir.file("reads.txt"), genome, out + format};
    if (format == ".txt") arguments.push_back("--multi");
    keep(runProgram(korvaPath, arguments), "korva " + format);
    seen += readFile(out + format);
  }
  keep(runProgram(halfhitsPath, {"chromosomes", genome, out + ".chromosomes"}), "chromosomes");
  seen += readFile(out + ".chromosomes");
  return seen;
}

void packInOrder(const Sources& sources, const std::string& genome, const std::vector<std::string>& order) {
  std::filesystem::remove_all(genome);
  std::filesystem::create_directory(genome);
  for (const std::string& name : order) {
    ASSERT_EQ(packertest::runPackRef({genome, sources.dir.file(name)}).status, 0);
  }
}

// The names of a directory in the order that readdir gives them.
std::vector<std::string> listingOrder(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) names.push_back(entry.path().filename());
  return names;
}

// A directory on tmpfs where there is one: its listing follows the creation
// order (ext4's follows hashes of the names, the same for both packings).
std::string scratchDirectory(const Sources& sources) {
  char pattern[] = "/dev/shm/format-rules-XXXXXX";
  if (mkdtemp(pattern) != nullptr) return pattern;
  return sources.dir.file("scratch");
}

TEST(FormatRules, TheFilesAreReadInNameOrderWhateverTheirCreationOrder) {
  const Sources sources;
  const std::string scratch = scratchDirectory(sources);
  const std::string genome = scratch + "/genome";
  packInOrder(sources, genome, {"z.fa", "a.fa", "m.fa"});
  const std::vector<std::string> firstListing = listingOrder(genome);
  const std::string first = everyReadersOutput(sources, genome);
  packInOrder(sources, genome, {"m.fa", "a.fa", "z.fa"});
  if (listingOrder(genome) == firstListing) std::cout << "note: both packings are listed in one order here\n";
  EXPECT_EQ(everyReadersOutput(sources, genome), first);
  std::filesystem::remove_all(scratch);

  // Sorted bytewise, in every listing: a.fa's records first, z.fa's last.
  EXPECT_NE(first.find("sizes:\na1\t60\na2\t60\nm1\t70\nz1\t70\n"), std::string::npos) << first;
  EXPECT_NE(first.find("@SQ\tSN:a1\tLN:60\n@SQ\tSN:a2\tLN:60\n@SQ\tSN:m1\tLN:70\n@SQ\tSN:z1\tLN:70\n"),
            std::string::npos);
  EXPECT_NE(first.find("<a.fa>120</a.fa>\n<m.fa>70</m.fa>\n<z.fa>70</z.fa>"), std::string::npos) << first;
}

// An .idx of an earlier release, with blanks between start and name.
TEST(FormatRules, EveryReaderTakesAnOlderIndexWithBlanks) {
  const Sources sources;
  const std::string genome = sources.dir.file("genome");
  packInOrder(sources, genome, {"a.fa"});
  const std::string packed = genome + "/a.fa";
  std::filesystem::remove(packed + ".manifest");
  writeFile(packed + ".idx", "0 >a1\n60   >a2\n");
  const std::string seen = everyReadersOutput(sources, genome);
  EXPECT_NE(seen.find("sizes:\na1\t60\na2\t60\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("@SQ\tSN:a1\tLN:60\n@SQ\tSN:a2\tLN:60\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("a1\t" + packed + "\na2\t" + packed + "\n"), std::string::npos) << seen;
}

// A manifest line edited by hand: version 2 fails its checksum, version 1
// (written by earlier releases) its comparison with the .idx; every reader
// refuses it with the same words.
TEST(FormatRules, EveryReaderRefusesAnEditedManifestAlike) {
  const Sources sources;
  const std::string genome = sources.dir.file("genome");
  const std::string manifest = genome + "/a.fa.manifest";
  const struct {
    const char* what;
    bool version1;
    std::string problem;
  } cases[] = {
      {"version 2", false, "damaged manifest " + manifest + ": its checksum does not match its lines (edited?)"},
      {"version 1", true,
       "damaged manifest " + manifest + ": its record 2 (A2 at 60) is not record 2 of its files (a2 at 60)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    packInOrder(sources, genome, {"a.fa"});
    std::string text = readFile(manifest);
    if (c.version1) {
      text.erase(text.rfind("checksum\t"));
      text.replace(text.find("manifest\t2"), 10, "manifest\t1");
    }
    text.replace(text.find("\ta2\n"), 4, "\tA2\n");
    writeFile(manifest, text);
    const std::string out = sources.dir.file("out");
    for (const RunResult& result :
         {packertest::runPackRef({"--fasta", genome + "/a.fa"}), packertest::runPackRef({"--sizes", genome}),
          runProgram(korvaPath, {sources.dir.file("reads.txt"), genome, out + ".sam"}),
          runProgram(halfhitsPath, {"chromosomes", genome, out + ".chromosomes"})}) {
      EXPECT_EQ(result.status, 1);
      EXPECT_NE(result.err.find(c.problem), std::string::npos) << result.err;
    }
  }
}

// A directory where an older packing's .idx belongs is no empty index.
TEST(FormatRules, EveryReaderRefusesADirectoryForTheIndex) {
  const Sources sources;
  const std::string genome = sources.dir.file("genome");
  packInOrder(sources, genome, {"a.fa"});
  const std::string index = genome + "/a.fa.idx";
  std::filesystem::remove(genome + "/a.fa.manifest");
  std::filesystem::remove(index);
  std::filesystem::create_directory(index);
  const std::string out = sources.dir.file("out");
  for (const RunResult& result :
       {packertest::runPackRef({"--fasta", genome + "/a.fa"}), packertest::runPackRef({"--sizes", genome}),
        runProgram(korvaPath, {sources.dir.file("reads.txt"), genome, out + ".sam"}),
        runProgram(halfhitsPath, {"chromosomes", genome, out + ".chromosomes"})}) {
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find(index + ": it is a directory, not a file\n"), std::string::npos) << result.err;
  }
}

}  // namespace
