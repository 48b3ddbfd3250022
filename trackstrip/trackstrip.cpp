// trackstrip: rewrites a BED file so that it carries the junction finder's
// fixed track line exactly once, at its top, followed by every line of the
// input that is not a track line, in order. The output is published only
// when the whole copy has succeeded; until then an existing output is never
// touched.
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "CommandLine.h"
#include "Log.h"
#include "PublishedFile.h"
#include "TrackStripper.h"

namespace {

constexpr const char* usageText = "usage: ./trackstrip input_file.bed output_file.bed\n";

// What went wrong with which file, and why, as the one line of a Failure
// that main writes on standard error; status 1. An unpublished output is
// removed when its owner goes.
[[noreturn]] void fail(const std::string& what, const std::string& path, const std::string& reason) {
  fatal("trackstrip: cannot " + what + " " + path + ": " + reason, 1);
}

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Writes text on standard output; the status 0, or 1 when it could not be written.
int answer(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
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

// The copy of the input to the output, once the arguments are known.
int stripFile(const std::string& inputPath, const std::string& outputPath) {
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

// The toolkit's conventions first (-h or --help, --version, "--" and
// unknown options), then the two positional arguments.
int runTrackstrip(int argc, char** argv) {
  const CommandLine line = parseCommandLine(argc, argv);
  if (!line.unknown.empty()) {
    fatal("trackstrip: unknown option " + line.unknown + " (trackstrip --help gives the usage)", 1);
  }
  if (line.help) return answer(usageText);
  if (line.version) return answer(std::string("trackstrip ") + toolkitVersion() + "\n");
  if (line.positional.size() != 2) {
    std::fputs(usageText, stdout);
    return 2;
  }
  return stripFile(line.positional[0], line.positional[1]);
}

}  // namespace

int main(int argc, char** argv) {
  // Past a file-size limit a write then fails and is reported, instead of
  // the limit's signal ending the run without a word.
  std::signal(SIGXFSZ, SIG_IGN);
  return runProgram([&] { return runTrackstrip(argc, argv); });
}
