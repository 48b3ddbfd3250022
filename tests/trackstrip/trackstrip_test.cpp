// trackstrip run as a program on small BED files written in the test.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>

#include "SpawnedProgram.h"
#include "TestSupport.h"

namespace {

using testsupport::readFile;
using testsupport::writeFile;

// Runs the trackstrip binary as a separate process and checks its exit status, its two output
// streams and the file it leaves behind. Most tests go through trackstrip(), which puts the
// program path before the arguments. The failure test starts it from a shell so that a size limit
// can be set first, and the kill test uses SpawnedProgram to signal a run in progress. Both of
// these use temporariesOf() to see whether an unpublished output was left in the directory. This
// line is the expected top of every successful output.
const std::string trackLine = "track name=junctions description=\"Stitchr junctions\"\n";

testsupport::RunResult trackstrip(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{TRACKSTRIP_PATH};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return testsupport::run(argv);
}

// The temporaries of output in its directory: names that begin with its name and a dot.
std::vector<std::string> temporariesOf(const testsupport::TempDir& dir, const std::string& output) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The added dot keeps the output itself, "out.bed", out of the result.
    if (name.rfind(output + ".", 0) == 0) found.push_back(name);
  }
  return found;
}

TEST(Trackstrip, PutsTheFixedTrackLineOnceAtTheTop) {
  // The expected outputs leave out the fixed track line, which the comparison below puts in front.
  // In the prefix row "tracking" is dropped because its first five characters match, while "trac"
  // is too short and " track x" starts with a space. The last row gives its length, 10, because a
  // plain literal would end at the zero byte.
  const struct {
    const char* what;
    std::string input, output;
  } rows[] = {
      {"only a track line", "track name=junctions\n", ""},
      {"empty input", "", ""},
      {"no track line", "chr1\t1\t2\nchr1\t3\t4\n", "chr1\t1\t2\nchr1\t3\t4\n"},
      {"joined files", "track a\nchr1\t1\t2\ntrack b\nchr2\t3\t4\n", "chr1\t1\t2\nchr2\t3\t4\n"},
      {"last line without line feed", "chr1\t1\t2\nchr1\t3\t4", "chr1\t1\t2\nchr1\t3\t4\n"},
      {"empty lines stay", "\nchr1\n\n", "\nchr1\n\n"},
      {"other track line first", "track name=other\nchr1\t5\t6\n", "chr1\t5\t6\n"},
      {"only the first five characters count", "track\ntracking\n track x\nTrack x\nbrowser position chr1\ntrac\n",
       " track x\nTrack x\nbrowser position chr1\ntrac\n"},
      {"carriage returns and other bytes are copied", std::string("chr1\r\nx\0y\n", 10), std::string("chr1\r\nx\0y\n", 10)},
  };
  for (const auto& row : rows) {
    // A fresh directory for each row, so an output from an earlier row can't pass for this one's.
    testsupport::TempDir dir;
    writeFile(dir.file("in.bed"), row.input);
    const testsupport::RunResult result = trackstrip({dir.file("in.bed"), dir.file("out.bed")});
    EXPECT_EQ(result.status, 0) << row.what;
    // Joined so that one comparison shows both streams to be empty.
    EXPECT_EQ(result.out + result.err, "") << row.what;
    EXPECT_EQ(readFile(dir.file("out.bed")), trackLine + row.output) << row.what;
  }
}

TEST(Trackstrip, TruncatesAnExistingOutput) {
  testsupport::TempDir dir;
  writeFile(dir.file("in.bed"), "chr1\t1\t2\n");
  // Longer than the new output, so any old bytes left behind its end would show.
  writeFile(dir.file("out.bed"), std::string(1000, 'x'));
  EXPECT_EQ(trackstrip({dir.file("in.bed"), dir.file("out.bed")}).status, 0);
  EXPECT_EQ(readFile(dir.file("out.bed")), trackLine + "chr1\t1\t2\n");
}

TEST(Trackstrip, WrongArgumentCountPrintsUsage) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, std::vector<std::string>{"a"}, std::vector<std::string>{"a", "b", "c"}}) {
    const testsupport::RunResult result = trackstrip(arguments);
    // A wrong count gives status 2 with the usage on standard output, unlike file errors, which
    // give status 1 and a message on standard error. The count is checked before any file is
    // opened, so "a" and "b" need not exist.
    EXPECT_EQ(result.status, 2) << arguments.size();
    EXPECT_EQ(result.out, "usage: ./trackstrip input_file.bed output_file.bed\n") << arguments.size();
    EXPECT_EQ(result.err, "") << arguments.size();
  }
}

TEST(Trackstrip, FileErrorsNameTheFileOnStandardError) {
  testsupport::TempDir dir;
  writeFile(dir.file("in.bed"), "chr1\t1\t2\n");
  writeFile(dir.file("keep.bed"), "kept");
  // Each row fails at a different step: opening the input, refusing a directory as input, creating
  // the output in a directory that does not exist, and writing to /dev/full, which can be opened
  // but rejects the data for lack of space.
  const struct {
    const char* what;
    std::string input, output, message;
  } rows[] = {
      {"missing input", dir.file("none.bed"), dir.file("keep.bed"),
       "trackstrip: cannot open input file " + dir.file("none.bed") + ": No such file or directory\n"},
      {"unreadable input", dir.path(), dir.file("out.bed"),
       "trackstrip: cannot read input file " + dir.path() + ": Is a directory\n"},
      {"uncreatable output", dir.file("in.bed"), dir.file("no/out.bed"),
       "trackstrip: cannot create output file " + dir.file("no/out.bed") + ": No such file or directory\n"},
      {"unwritable output", dir.file("in.bed"), "/dev/full",
       "trackstrip: cannot write output file /dev/full: No space left on device\n"},
  };
  for (const auto& row : rows) {
    const testsupport::RunResult result = trackstrip({row.input, row.output});
    EXPECT_EQ(result.status, 1) << row.what;
    EXPECT_EQ(result.out, "") << row.what;
    EXPECT_EQ(result.err, row.message) << row.what;
  }
  EXPECT_EQ(readFile(dir.file("keep.bed")), "kept");  // an unopenable input leaves the output alone
}

// Nothing that fails touches an existing output: it keeps its bytes, and no
// temporary is left beside it.
TEST(Trackstrip, AFailedRunLeavesTheOutputAsItWas) {
  const struct {
    const char* what;
    std::string input;  // a file name in the directory, or "." for the directory itself
    std::string script;  // runs trackstrip as exec "$0" "$@"
    std::string message;
  } rows[] = {
      {"directory as input", ".", "exec \"$0\" \"$@\"", "cannot read input file <input>: Is a directory"},
      {"output beyond the file size limit", "big.bed", "ulimit -f 100; exec \"$0\" \"$@\"",
       "cannot write output file <output>: File too large"},
      {"output is the input", "out.bed", "exec \"$0\" \"$@\"", "cannot write output file <output>: it is the input file"},
      {"output is a hard link to the input", "link.bed", "exec \"$0\" \"$@\"",
       "cannot write output file <output>: it is the input file"},
      {"output is a symbolic link to the input", "symlink.bed", "exec \"$0\" \"$@\"",
       "cannot write output file <output>: it is the input file"},
  };
  for (const auto& row : rows) {
    testsupport::TempDir dir;
    const std::string earlier = "chr1\t1\t2\nearlier\n";
    writeFile(dir.file("out.bed"), earlier);
    // 200001 bytes, well past the limit of 100 blocks whether a block is 512 or 1024 bytes. The
    // program ignores the signal for that limit, so the write fails with an error it can report.
    writeFile(dir.file("big.bed"), std::string(200000, 'x') + "\n");
    // Two more names for the output file. Comparing path strings would take them for different
    // files, yet the program has to recognise both as its own output.
    std::filesystem::create_hard_link(dir.file("out.bed"), dir.file("link.bed"));
    std::filesystem::create_symlink(dir.file("out.bed"), dir.file("symlink.bed"));
    const std::string input = row.input == "." ? dir.path() : dir.file(row.input);
    // After -c and the script, the shell takes the next argument as $0 and the rest as "$@", so $0
    // is the program. Through exec it replaces the shell, and the status is its own.
    const testsupport::RunResult result =
        testsupport::run({"/bin/sh", "-c", row.script, TRACKSTRIP_PATH, input, dir.file("out.bed")});
    EXPECT_EQ(result.status, 1) << row.what;
    std::string message = "trackstrip: " + row.message + "\n";
    // Swaps the placeholder, angle brackets included, for the real path: for "<input>" the
    // distance between the brackets is 6, and the 1 added makes it 7 characters. Each message
    // holds just one placeholder.
    message.replace(message.find('<'), message.find('>') - message.find('<') + 1,
                    row.message.find("<input>") != std::string::npos ? input : dir.file("out.bed"));
    EXPECT_EQ(result.err, message) << row.what;
    EXPECT_EQ(readFile(dir.file("out.bed")), earlier) << row.what;
    EXPECT_EQ(temporariesOf(dir, "out.bed"), std::vector<std::string>{}) << row.what;
  }
}

TEST(Trackstrip, AKilledRunLeavesTheEarlierOutputOrTheCompleteNewOne) {
  testsupport::TempDir dir;
  std::string input = "track name=old\n";
  // About 29 MB of lines, to keep the copy running long enough for a signal to arrive in the
  // middle of it.
  for (int k = 0; k < 1500000; ++k) input += "chr1\t" + std::to_string(k) + "\t" + std::to_string(k + 50) + "\n";
  writeFile(dir.file("in.bed"), input);
  // Drops the old track line: its line feed is at index 14, so the rest starts at 15.
  const std::string complete = trackLine + input.substr(input.find('\n') + 1);
  const std::string earlier = "earlier\n";
  for (const int signalNumber : {SIGTERM, SIGINT, SIGKILL}) {
    writeFile(dir.file("out.bed"), earlier);
    // A leftover temporary could end the wait below before this run has created its own.
    for (const std::string& name : temporariesOf(dir, "out.bed")) std::filesystem::remove(dir.file(name));
    testsupport::SpawnedProgram run({TRACKSTRIP_PATH, dir.file("in.bed"), dir.file("out.bed")}, dir.path());
    // Once the temporary exists the program has begun its output, so the signal tests an
    // unfinished run and not one that is still starting.
    ASSERT_TRUE(run.waitForEntry(dir.path(), "out.bed.")) << "signal " << signalNumber;
    run.signal(signalNumber);
    // A run ended by a signal is expected to give 128 plus its number, such as 143 for SIGTERM
    // (15) or 137 for SIGKILL (9). The output is read only after this, when the process can no
    // longer change it.
    const int status = run.wait();
    const std::string now = readFile(dir.file("out.bed"));
    // The signal may come after the rename; a run that ended by it never published a part.
    EXPECT_TRUE(status == 0 || status == 128 + signalNumber) << "signal " << signalNumber << ": status " << status;
    // Compared as a plain condition, with only the size in the message, so that a failure doesn't
    // print megabytes of text.
    EXPECT_TRUE(now == earlier || now == complete) << "signal " << signalNumber << ": " << now.size() << " bytes";
    // A signal that can be caught removes the temporary; SIGKILL leaves it beside the output.
    if (signalNumber != SIGKILL) {
      EXPECT_EQ(temporariesOf(dir, "out.bed"), std::vector<std::string>{}) << "signal " << signalNumber;
    }
  }
}

TEST(Trackstrip, FollowsTheToolkitsOptionConventions) {
  testsupport::TempDir dir;
  writeFile(dir.file("-in.bed"), "track x\nchr1\t1\t2\n");
  // Help is answered even when positional arguments follow, and an unknown option fails although
  // two of them are present. After "--" the "-h" is an ordinary argument; being the only one, it
  // gives the usage with status 2 instead of 0.
  const struct {
    std::vector<std::string> arguments;
    int status;
    std::string out, err;
  } rows[] = {
      {{"-h"}, 0, "usage: ./trackstrip input_file.bed output_file.bed\n", ""},
      {{"--help", "a", "b"}, 0, "usage: ./trackstrip input_file.bed output_file.bed\n", ""},
      {{"--version"}, 0, "trackstrip 1.1.0\n", ""},
      {{"-x", "a", "b"}, 1, "", "trackstrip: unknown option -x (trackstrip --help gives the usage)\n"},
      {{"--", "-h"}, 2, "usage: ./trackstrip input_file.bed output_file.bed\n", ""},
      {{"--", dir.file("-in.bed"), dir.file("out.bed")}, 0, "", ""},
  };
  for (const auto& row : rows) {
    const testsupport::RunResult result = trackstrip(row.arguments);
    EXPECT_EQ(result.status, row.status) << row.arguments[0];
    EXPECT_EQ(result.out, row.out) << row.arguments[0];
    EXPECT_EQ(result.err, row.err) << row.arguments[0];
  }
  // Only the last row gets as far as writing a file, so this checks that row's copy.
  EXPECT_EQ(readFile(dir.file("out.bed")), trackLine + "chr1\t1\t2\n");
}

}  // namespace
