// What every program shares: atomic publishing, where the final name holds
// the old complete file or the new complete one whatever happens to the run
// in between, and the command-line conventions.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "CommandLine.h"
#include "PublishedFile.h"
#include "TestSupport.h"

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// The names in dir, so that a test sees any temporary left behind.
std::vector<std::string> entriesOf(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  // Directory iteration has no fixed order, so the names are sorted to compare equal to lists
  // written in alphabetical order. The walk isn't recursive: a subdirectory gives only its own
  // name.
  std::sort(names.begin(), names.end());
  return names;
}

// Runs body in a child process and returns its raw wait status.
int inChild(const std::function<void()>& body) {
  // The body runs in a copy of the process, so a raised signal, a changed signal action or a
  // lowered limit ends with the child and can't reach the tests that follow.
  const pid_t pid = fork();
  if (pid == 0) {
    body();
    // A body that returns ends the child here with status 0. _exit skips the exit handlers and
    // keeps the child from going on into the rest of the test run.
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

}  // namespace

TEST(PublishedFile, TheFinalNameChangesOnlyAtCommit) {
  const TempDir dir;
  const std::string out = dir.file("out.txt");
  writeFile(out, "old complete output\n");
  PublishedFile file;
  ASSERT_TRUE(file.open(out));
  std::fputs("new output\n", file.stream());
  // Pushes the text out of the stdio buffer, so the next check shows that even written bytes stay
  // away from the final name.
  std::fflush(file.stream());
  EXPECT_EQ(readFile(out), "old complete output\n");
  EXPECT_EQ(entriesOf(dir.path()).size(), 2u);  // the final file and the temporary beside it
  ASSERT_TRUE(file.commit());
  EXPECT_EQ(readFile(out), "new output\n");
  EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"out.txt"});
}

TEST(PublishedFile, AnUncommittedFileLeavesTheOldOneAndNoTemporary) {
  const TempDir dir;
  const std::string out = dir.file("out.txt");
  writeFile(out, "old\n");
  {
    // The inner scope destroys the object without a commit before the checks below look at the
    // directory.
    PublishedFile file;
    ASSERT_TRUE(file.open(out));
    std::fputs("half of a", file.stream());
  }
  EXPECT_EQ(readFile(out), "old\n");
  EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"out.txt"});
}

TEST(PublishedFile, ExitAndSignalsRemoveTheTemporary) {
  struct Case {
    const char* name;
    std::function<void()> end;
    bool signalled;
  };
  // std::exit doesn't destroy local objects, and neither does death by a signal, so the removal
  // seen in these cases can't come from the destructor of the child's local file.
  const Case cases[] = {
      {"exit", [] { std::exit(1); }, false},
      {"SIGTERM", [] { std::raise(SIGTERM); }, true},
      {"SIGINT", [] { std::raise(SIGINT); }, true},
      {"SIGPIPE", [] { std::raise(SIGPIPE); }, true},
  };
  for (const Case& c : cases) {
    const TempDir dir;
    const std::string out = dir.file("out.txt");
    writeFile(out, "old\n");
    const int status = inChild([&] {
      PublishedFile file;
      if (!file.open(out)) _exit(3);
      std::fputs("part", file.stream());
      c.end();
    });
    // WIFSIGNALED holds only if the signal itself ended the child. Cleaning up and then exiting
    // normally would fail the three signal cases.
    EXPECT_EQ(WIFSIGNALED(status), c.signalled) << c.name;
    EXPECT_EQ(readFile(out), "old\n") << c.name;
    EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"out.txt"}) << c.name;
  }
}

TEST(PublishedFile, AWriteErrorFailsTheCommit) {
  // /dev/full is a device: it is written directly, and every write fails.
  PublishedFile file;
  ASSERT_TRUE(file.open("/dev/full"));
  std::fputs("text", file.stream());
  // Cleared so that the ENOSPC below must come from the commit and not from an earlier call.
  errno = 0;
  EXPECT_FALSE(file.commit());
  EXPECT_EQ(errno, ENOSPC);
}

TEST(PublishedFile, AFileLimitFailsTheCommitAndKeepsTheOldFile) {
  const TempDir dir;
  const std::string out = dir.file("out.txt");
  writeFile(out, "old\n");
  const int status = inChild([&] {
    // By default SIGXFSZ would kill the child at the limit. Ignored, it lets the write fail with
    // an error that commit can report.
    std::signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limits are both 1000 bytes, while the loop below produces 1000 times 10, or
    // 10000 bytes.
    const rlimit limit{1000, 1000};
    setrlimit(RLIMIT_FSIZE, &limit);
    PublishedFile file;
    if (!file.open(out)) _exit(3);
    for (int k = 0; k < 1000; ++k) std::fputs("0123456789", file.stream());
    // _exit runs no destructor, so the temporary must already be gone when the failed commit
    // returns. Status 4 tells that failure from a failed open, 3, and from an unexpected success,
    // 0.
    _exit(file.commit() ? 0 : 4);
  });
  EXPECT_EQ(WEXITSTATUS(status), 4);
  EXPECT_EQ(readFile(out), "old\n");
  EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"out.txt"});
}

TEST(PublishedFile, ASetIsPublishedTogetherUnderEveryFinalName) {
  const TempDir dir;
  std::filesystem::create_directory(dir.file("sub"));
  const std::vector<std::string> outs = {dir.file("a.txt"), dir.file("sub/b.txt"), dir.file("c.txt")};
  // Only the first name exists beforehand, so the set both replaces a file and creates new ones,
  // in two directories.
  writeFile(outs[0], "old a\n");
  PublishedFile files[3];
  for (int k = 0; k < 3; ++k) {
    ASSERT_TRUE(files[k].open(outs[k]));
    std::fprintf(files[k].stream(), "new %d\n", k);
  }
  EXPECT_EQ(readFile(outs[0]), "old a\n");
  ASSERT_TRUE(PublishedFile::commitSet({&files[0], &files[1], &files[2]}));
  for (int k = 0; k < 3; ++k) EXPECT_EQ(readFile(outs[k]), "new " + std::to_string(k) + "\n");
  EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"a.txt", "c.txt", "sub"}));
  EXPECT_EQ(entriesOf(dir.file("sub")), std::vector<std::string>{"b.txt"});
}

TEST(PublishedFile, OneFailingFileOfASetPublishesNoneAndIsNamed) {
  const TempDir dir;
  const std::string before = dir.file("before.txt"), after = dir.file("after.txt");
  writeFile(before, "old\n");
  PublishedFile files[3];
  // The failing file stands in the middle, so the test covers a good file before it and one after
  // it.
  ASSERT_TRUE(files[0].open(before));
  ASSERT_TRUE(files[1].open("/dev/full"));  // written directly; every write fails
  ASSERT_TRUE(files[2].open(after));
  for (PublishedFile& file : files) std::fputs("text", file.stream());
  const PublishedFile* failed = nullptr;
  errno = 0;
  EXPECT_FALSE(PublishedFile::commitSet({&files[0], &files[1], &files[2]}, &failed));
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(failed, &files[1]);
  EXPECT_EQ(readFile(before), "old\n");
  EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"before.txt"});
}

TEST(PublishedFile, ASymbolicLinkStaysALinkToTheNewContents) {
  const TempDir dir;
  writeFile(dir.file("target.txt"), "old\n");
  // The link's target is relative, so it has to be resolved from the link's directory and not from
  // the working directory.
  std::filesystem::create_symlink("target.txt", dir.file("link.txt"));
  PublishedFile file;
  ASSERT_TRUE(file.open(dir.file("link.txt")));
  std::fputs("new\n", file.stream());
  ASSERT_TRUE(file.commit());
  // Renaming a temporary onto the link's own name would have left a regular file here.
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.txt")));
  EXPECT_EQ(readFile(dir.file("target.txt")), "new\n");
}

TEST(PublishedFile, KeepsThePermissionsOfTheReplacedFile) {
  const TempDir dir;
  const std::string out = dir.file("out.txt");
  writeFile(out, "old\n");
  // An explicit chmod isn't subject to the umask, so the mode is exactly 0640 whatever the
  // environment.
  chmod(out.c_str(), 0640);
  PublishedFile file;
  ASSERT_TRUE(file.open(out));
  // Nothing was written, so this also shows that an empty file can be committed.
  ASSERT_TRUE(file.commit());
  struct stat status;
  ASSERT_EQ(stat(out.c_str(), &status), 0);
  // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
  EXPECT_EQ(status.st_mode & 07777, 0640u);
}

TEST(PublishedFile, ADirectoryOrAMissingDirectoryCannotBeOpened) {
  const TempDir dir;
  PublishedFile file;
  EXPECT_FALSE(file.open(dir.path()));
  EXPECT_EQ(errno, EISDIR);
  EXPECT_FALSE(file.open(dir.file("missing/out.txt")));
  EXPECT_EQ(errno, ENOENT);
}

TEST(PublishedFile, SameExistingFileComparesDeviceAndInode) {
  const TempDir dir;
  writeFile(dir.file("a"), "x");
  // Same contents as "a" but another inode, so comparing contents would give the wrong answer
  // below.
  writeFile(dir.file("b"), "x");
  std::filesystem::create_symlink("a", dir.file("link"));
  EXPECT_TRUE(isSameExistingFile(dir.file("a"), dir.file("link")));
  EXPECT_TRUE(isSameExistingFile(dir.file("a"), dir.path() + "/./a"));
  EXPECT_FALSE(isSameExistingFile(dir.file("a"), dir.file("b")));
  EXPECT_FALSE(isSameExistingFile(dir.file("a"), dir.file("missing")));
}

TEST(CommandLine, OptionsStandOnlyBeforeThePositionalArguments) {
  // argv[0] is the program name. In the fifth row "a" ends the options, so the second "-q" and
  // "--multi" are positional and "--multi" isn't reported as unknown. "--" is itself dropped,
  // while a lone "-" counts as a positional argument.
  const struct {
    std::vector<const char*> argv;
    bool help, version;
    std::vector<std::string> options, positional;
    std::string unknown;
  } cases[] = {
      {{"p", "a", "b"}, false, false, {}, {"a", "b"}, ""},
      {{"p", "-h"}, true, false, {}, {}, ""},
      {{"p", "--help", "a"}, true, false, {}, {"a"}, ""},
      {{"p", "--version"}, false, true, {}, {}, ""},
      {{"p", "-q", "a", "-q", "--multi"}, false, false, {"-q"}, {"a", "-q", "--multi"}, ""},
      {{"p", "-x", "a"}, false, false, {}, {"a"}, "-x"},
      {{"p", "--", "-h", "b"}, false, false, {}, {"-h", "b"}, ""},
      {{"p", "-", "b"}, false, false, {}, {"-", "b"}, ""},
  };
  for (const auto& c : cases) {
    // The vector has no null pointer after its last element, unlike the argv of main, so the
    // parser must stop by the count.
    const CommandLine line = parseCommandLine(static_cast<int>(c.argv.size()), c.argv.data(), {"-q", "--quiet"});
    EXPECT_EQ(line.help, c.help) << c.argv[1];
    EXPECT_EQ(line.version, c.version) << c.argv[1];
    EXPECT_EQ(line.options, c.options) << c.argv[1];
    EXPECT_EQ(line.positional, c.positional) << c.argv[1];
    EXPECT_EQ(line.unknown, c.unknown) << c.argv[1];
  }
}
