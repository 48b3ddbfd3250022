// The command-line conventions: help, version, unknown options, "--", and
// the argument counts of --sizes and --fasta.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PackerTestSupport.h"

namespace {

using packertest::runPackRef;
using testsupport::TempDir;
using testsupport::writeFile;

// Runs the packer with given arguments and compares its exit status and both output streams with
// exact text. Help and version succeed on standard output, while refused arguments give status 1
// and one line on standard error. The last test packs a file and reads it back, so its second run
// depends on the first.
TEST(CommandLine, HelpAndVersionOnStandardOutput) {
  const std::string& program = packertest::packRef;
  for (const char* help : {"-h", "--help"}) {
    const auto result = runPackRef({help});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out,
              "syntax:\n" + program + " fileToUnsquash\n  - unsquash file to standard output\n" + program +
                  " squashDirectory\n  - output sizes of squashed files to standard output in XML\n" + program +
                  " targetDirectory fileToSquash1 fileToSquash2 ...\n"
                  "  - squash files and place in targetDirectory (FASTA, plain or gzipped)\n" +
                  program + " --sizes squashDirectory\n" +
                  "  - output name<TAB>length of every record of the squashed files to standard output\n" + program +
                  " --fasta fileToUnsquash [region ...]\n" +
                  "  - output every record, or each region (name, name:start or name:start-end, from 1), as FASTA\n" +
                  program + " --help | --version\n  - print this text, or the version, to standard output\n");
  }
  const auto result = runPackRef({"--version"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "packRef 1.1.0\n");
}

// The problem is only the middle of the message; the test puts the program name before it and the
// hint at --help after it.
struct Refusal {
  std::vector<std::string> arguments;
  std::string problem;
};

// In the second row two arguments follow --sizes, but the unknown option is reported and not the
// wrong count.
const std::vector<Refusal> refusals = {
    {{"-x", "dir"}, "unknown option -x"},
    {{"--sizes", "--fast", "f"}, "unknown option --fast"},
    {{"--sizes"}, "--sizes takes one packed genome directory"},
    {{"--sizes", "a", "b"}, "--sizes takes one packed genome directory"},
    {{"--fasta"}, "--fasta takes a packed file and optional regions"},
    {{"--sizes", "--fasta", "a"}, "give one of --sizes and --fasta"},
};

TEST(CommandLine, RefusalsSayWhatIsWrong) {
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.problem);
    const auto result = runPackRef(refusal.arguments);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "packRef: " + refusal.problem + " (" + packertest::packRef + " --help lists the forms)\n");
  }
}

// After "--" an argument beginning with '-' is a name, in every form.
TEST(CommandLine, DoubleDashEndsTheOptions) {
  TempDir dir;
  writeFile(dir.file("-genome.fa"), ">s\nACGT\n");
  // The name is passed bare, with dir as the working directory, because a full path would start
  // with a slash and not with a dash.
  auto result = runPackRef({"--", dir.path(), "-genome.fa"}, dir.path());
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(testsupport::fileExists(dir.file("-genome.fa.2bpb")));

  result = runPackRef({"--fasta", "--", "-genome.fa"}, dir.path());
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, ">s\nACGT\n");

  // No argument is left after the dashes, so the syntax text appears as with --help, but on
  // standard error and with status 1.
  result = runPackRef({"--"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err.rfind("syntax:\n", 0), 0u) << result.err;
}

}  // namespace
