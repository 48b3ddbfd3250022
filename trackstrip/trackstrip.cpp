// trackstrip: rewrites a BED file so that it carries the junction finder's
// fixed track line exactly once, at its top, followed by every line of the
// input that is not a track line, in order. The output is published only
// when the whole copy has succeeded; until then an existing output is never
// touched.
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "CommandLine.h"
#include "PublishedFile.h"
#include "TrackStripper.h"

namespace {

constexpr const char* usageText = "usage: ./trackstrip input_file.bed output_file.bed\n";

// The one way trackstrip fails: what went wrong with which file, and why, on
// standard error; status 1. An unpublished output is removed at exit.
[[noreturn]] void fail(const std::string& what, const std::string& path, const std::string& reason) {
  std::fprintf(stderr, "trackstrip: cannot %s %s: %s\n", what.c_str(), path.c_str(), reason.c_str());
  std::exit(1);
}

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// The two positional arguments, after the toolkit's conventions: -h or
// --help, --version, "--" and unknown options.
CommandLine conventionalArguments(int argc, char** argv) {
  CommandLine line = parseCommandLine(argc, argv);
  if (!line.unknown.empty()) {
    std::fprintf(stderr, "trackstrip: unknown option %s (trackstrip --help gives the usage)\n", line.unknown.c_str());
    std::exit(1);
  }
  if (line.help) {
    std::fputs(usageText, stdout);
    std::exit(std::fflush(stdout) == 0 ? 0 : 1);
  }
  if (line.version) {
    std::printf("trackstrip %s\n", toolkitVersion());
    std::exit(std::fflush(stdout) == 0 ? 0 : 1);
  }
  if (line.positional.size() != 2) {
    std::fputs(usageText, stdout);
    std::exit(2);
  }
  return line;
}

// Only a regular file is lost when the output replaces it; a terminal or a
// device may well be both.
bool isRegularFile(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// Opens the input for reading; a directory is refused here, before the
// output is created.
File openInput(const std::string& path) {
  File input(std::fopen(path.c_str(), "r"));
  if (!input) fail("open input file", path, errorText());
  struct stat status;
  if (fstat(fileno(input.get()), &status) == 0 && S_ISDIR(status.st_mode)) {
    fail("read input file", path, std::strerror(EISDIR));
  }
  return input;
}

}  // namespace

int main(int argc, char** argv) {
  // Past a file-size limit a write then fails and is reported, instead of
  // the limit's signal ending the run without a word.
  std::signal(SIGXFSZ, SIG_IGN);
  const CommandLine arguments = conventionalArguments(argc, argv);
  const std::string& inputPath = arguments.positional[0];
  const std::string& outputPath = arguments.positional[1];

  const File input = openInput(inputPath);
  if (isRegularFile(inputPath) && isSameExistingFile(inputPath, outputPath)) {
    fail("write output file", outputPath, "it is the input file");
  }
  PublishedFile output;
  if (!output.open(outputPath)) fail("create output file", outputPath, errorText());

  switch (stripTrackLines(input.get(), output.stream())) {
    case StripResult::readFailed:
      fail("read input file", inputPath, errorText());
    case StripResult::writeFailed:
      fail("write output file", outputPath, errorText());
    case StripResult::done:
      break;
  }
  if (!output.commit()) fail("write output file", outputPath, errorText());
  return 0;
}
