// halfhits refuses, before it writes anything, what would destroy an input
// or write a wrong file: an output that is one of its inputs, a NUL byte in
// a name it copies, a chromosome that bears the name of the convert stage's
// table. Each case runs the real program and checks its status, its message
// and that the input is left as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "TestSupport.h"

namespace {

using testsupport::readFile;
using testsupport::run;
using testsupport::writeFile;

const std::string read50(50, 'A');
const std::string half(25, 'A');

// A packed genome g of one record chr1, one read cut into reads/, and a
// korva output k.txt of its two halves.
struct StagesFixture {
  testsupport::TempDir dir;
  StagesFixture() {
    std::filesystem::create_directory(dir.file("g"));
    writeFile(dir.file("g.fa"), ">chr1\n" + std::string(60, 'A') + "\n");
    EXPECT_EQ(0, run({PACKREF_PATH, dir.file("g"), dir.file("g.fa")}).status);
    writeFile(dir.file("r.txt"), read50 + "\n");
    EXPECT_EQ(0, run({HALFHITS_PATH, "cut", dir.file("reads"), "10", "1", dir.file("r.txt")}).status);
    writeFile(dir.file("k.txt"), "r-1\t" + half + "\tNM\nr-2\t" + half + "\tNM\n");
    writeFile(dir.file("finder.wig"), "chr1\t5\t5\t2\n");
    writeFile(dir.file("finder.bed"), "track name=junctions description=\"Stitchr junctions\"\n");
  }
  std::string file(const std::string& name) const { return dir.file(name); }
};

TEST(HalfhitsRefusals, AnOutputThatIsAnInputIsRefusedBeforeAnythingIsWritten) {
  struct Row {
    const char* what;
    std::vector<std::string> arguments;  // after the program, with the paths below filled in
    std::string output;                  // as the message names it
    std::string input;                   // the file that must stay as it was
    std::string link;                    // made a symbolic link to input first, when set
  };
  const StagesFixture f;
  std::filesystem::create_directories(f.file("user"));
  writeFile(f.file("user/mate1.txt"), read50 + "\n");
  writeFile(f.file("user/halves.3.txt"), read50 + "\n");
  std::filesystem::create_directories(f.file("chromosomes"));
  const Row rows[] = {
      {"cut: a read file where a finder read file goes",
       {"cut", f.file("user"), "10", "1", f.file("user/mate1.txt")}, f.file("user/mate1.txt"),
       f.file("user/mate1.txt"), ""},
      {"cut: a mate file where a batch goes",
       {"cut", f.file("user"), "10", "1", f.file("r.txt"), f.file("user/halves.3.txt")},
       f.file("user/halves.3.txt"), f.file("user/halves.3.txt"), ""},
      {"cut: a read directory that holds an earlier cut's files",
       {"cut", f.file("user"), "10", "1", f.file("user")}, f.file("user/mate1.txt"), f.file("user/mate1.txt"), ""},
      {"bedgraph x x", {"bedgraph", f.file("finder.wig"), f.file("finder.wig")}, f.file("finder.wig"),
       f.file("finder.wig"), ""},
      {"junctions: the BED output over the finder's BED",
       {"junctions", f.file("g.fa"), f.file("finder.bed"), f.file("j.tsv"), f.file("finder.bed")},
       f.file("finder.bed"), f.file("finder.bed"), ""},
      {"junctions: the table over the chromosome",
       {"junctions", f.file("g.fa"), f.file("finder.bed"), f.file("g.fa"), f.file("j.bed")}, f.file("g.fa"),
       f.file("g.fa"), ""},
      {"convert: the table a link to the korva output",
       {"convert", f.file("reads"), f.file("g"), f.file("chromosomes"), f.file("k.txt")},
       f.file("chromosomes/halfhits.tsv"), f.file("k.txt"), f.file("chromosomes/halfhits.tsv")},
      {"convert: a list file a link to the cut's table",
       {"convert", f.file("reads"), f.file("g"), f.file("chromosomes"), f.file("k.txt")},
       f.file("chromosomes/chr1/list1.txt"), f.file("reads/cut.tsv"), f.file("chromosomes/chr1/list1.txt")},
      {"chromosomes: the list over the packed file",
       {"chromosomes", f.file("g"), f.file("g/g.fa.2bpb")}, f.file("g/g.fa.2bpb"), f.file("g/g.fa.2bpb"), ""},
  };
  for (const Row& row : rows) {
    std::filesystem::remove_all(f.file("chromosomes"));
    if (!row.link.empty()) {
      std::filesystem::create_directories(std::filesystem::path(row.link).parent_path());
      std::filesystem::create_symlink(row.input, row.link);
    }
    const std::string before = readFile(row.input);
    std::vector<std::string> command = {HALFHITS_PATH};
    command.insert(command.end(), row.arguments.begin(), row.arguments.end());
    const testsupport::RunResult result = run(command);
    EXPECT_EQ(1, result.status) << row.what;
    EXPECT_NE(std::string::npos, result.err.find("halfhits: output file " + row.output + " is the input file " +
                                                 row.input + ": writing it would destroy the input"))
        << row.what << ": " << result.err;
    EXPECT_EQ(before, readFile(row.input)) << row.what;
    EXPECT_FALSE(testsupport::fileExists(f.file("user/cut.tsv"))) << row.what;
    EXPECT_FALSE(testsupport::fileExists(f.file("j.tsv"))) << row.what;
    EXPECT_FALSE(testsupport::fileExists(f.file("chromosomes/chr1/temp"))) << row.what;
  }
}

// A NUL byte in a name that a stage writes as text would cut the name short
// with status 0: the wig's chromosome, the chromosome FASTA's name and a
// finder BED line that the junctions stage copies.
TEST(HalfhitsRefusals, ANulByteInANameOrCopiedLineIsRefusedNamingFileAndLine) {
  using namespace std::string_literals;
  const StagesFixture f;
  writeFile(f.file("chr1.fa"), ">chr1\n" + std::string(60, 'A') + "\n");
  writeFile(f.file("nul.fa"), ">chr\0" "1\n"s + std::string(60, 'A') + "\n");
  writeFile(f.file("nul.wig"), "chr1\t5\t5\t2\nchr\0" "1\t6\t6\t2\n"s);
  writeFile(f.file("nul.bed"), "track\nchr1\t9\t41\tJun1(2)\0[1_1]\t1\t+\t9\t41\t255,0,0\t2\t1,1\t0,31\n"s);
  struct Row {
    std::vector<std::string> arguments;
    std::string message;
    std::string output;  // must not exist afterwards
  };
  const Row rows[] = {
      {{"bedgraph", f.file("nul.wig"), f.file("out.bedGraph")}, f.file("nul.wig") + " line 2 holds a NUL byte",
       f.file("out.bedGraph")},
      {{"junctions", f.file("nul.fa"), f.file("finder.bed"), f.file("j.tsv"), f.file("j.bed")},
       f.file("nul.fa") + " line 1 holds a NUL byte", f.file("j.tsv")},
      {{"junctions", f.file("chr1.fa"), f.file("nul.bed"), f.file("j.tsv"), f.file("j.bed")},
       f.file("nul.bed") + " line 2 holds a NUL byte", f.file("j.bed")},
  };
  for (const Row& row : rows) {
    std::vector<std::string> command = {HALFHITS_PATH};
    command.insert(command.end(), row.arguments.begin(), row.arguments.end());
    const testsupport::RunResult result = run(command);
    EXPECT_EQ(1, result.status) << row.message;
    EXPECT_NE(std::string::npos, result.err.find("halfhits: " + row.message)) << result.err;
    EXPECT_FALSE(testsupport::fileExists(row.output)) << row.message;
  }
}

// The convert stage writes its table CHROMOSOMES_DIR/halfhits.tsv beside the
// chromosomes' directories CHROMOSOMES_DIR/<name>/: a record of that name is
// refused by the chromosomes stage, and by convert before it writes a file.
TEST(HalfhitsRefusals, AChromosomeNamedAsTheConvertTableIsRefusedUpFront) {
  const StagesFixture f;
  std::filesystem::create_directory(f.file("clash"));
  writeFile(f.file("clash.fa"), ">chr1\n" + std::string(60, 'A') + "\n>halfhits.tsv\n" + std::string(60, 'C') + "\n");
  ASSERT_EQ(0, run({PACKREF_PATH, f.file("clash"), f.file("clash.fa")}).status);
  const std::string message = "halfhits: chromosome name 'halfhits.tsv' in " + f.file("clash/clash.fa") +
                              " is the name of the convert stage's table";
  testsupport::RunResult result = run({HALFHITS_PATH, "chromosomes", f.file("clash"), f.file("list.tsv")});
  EXPECT_EQ(1, result.status);
  EXPECT_NE(std::string::npos, result.err.find(message)) << result.err;
  EXPECT_FALSE(testsupport::fileExists(f.file("list.tsv")));

  result = run({HALFHITS_PATH, "convert", f.file("reads"), f.file("clash"), f.file("chromosomes"), f.file("k.txt")});
  EXPECT_EQ(1, result.status);
  EXPECT_NE(std::string::npos, result.err.find(message)) << result.err;
  EXPECT_FALSE(testsupport::fileExists(f.file("chromosomes")));
}

}  // namespace
