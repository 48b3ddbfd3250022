// trackstrip: rewrites a BED file so that it carries the junction finder's
// fixed track line exactly once, at its top, followed by every line of the
// input that is not a track line, in order.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr const char* trackLine = "track name=junctions description=\"Stitchr junctions\"\n";

// The one way trackstrip fails: what went wrong with which file, and why, on
// standard error; status 1.
[[noreturn]] void fail(const std::string& what, const std::string& path, int error) {
  std::fprintf(stderr, "trackstrip: cannot %s %s: %s\n", what.c_str(), path.c_str(), std::strerror(error));
  std::exit(1);
}

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

struct LineBuffer {
  char* text = nullptr;
  size_t capacity = 0;
  ~LineBuffer() { std::free(text); }
};

// A line is a track line when its first five characters are exactly "track".
bool isTrackLine(const char* line, size_t length) { return length >= 5 && std::memcmp(line, "track", 5) == 0; }

// Writes bytes and flushes them, so that the output holds every line copied so far.
void put(FILE* output, const char* bytes, size_t length, const std::string& path) {
  if (std::fwrite(bytes, 1, length, output) != length || std::fflush(output) != 0) {
    fail("write output file", path, errno);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: ./trackstrip input_file.bed output_file.bed\n", stdout);
    return 2;
  }
  const std::string inputPath = argv[1];
  const std::string outputPath = argv[2];
  // The input is opened first, so that an unopenable input leaves the output untouched.
  const File input(std::fopen(inputPath.c_str(), "r"));
  if (!input) fail("open input file", inputPath, errno);
  File output(std::fopen(outputPath.c_str(), "w"));
  if (!output) fail("create output file", outputPath, errno);

  put(output.get(), trackLine, std::strlen(trackLine), outputPath);
  LineBuffer line;
  ssize_t length;
  while ((length = getline(&line.text, &line.capacity, input.get())) >= 0) {
    size_t kept = static_cast<size_t>(length);
    if (kept > 0 && line.text[kept - 1] == '\n') --kept;
    if (isTrackLine(line.text, kept)) continue;
    line.text[kept] = '\n';  // a last line without a line feed gets one
    put(output.get(), line.text, kept + 1, outputPath);
  }
  if (std::ferror(input.get())) fail("read input file", inputPath, errno);

  if (std::fclose(output.release()) != 0) fail("write output file", outputPath, errno);
  return 0;
}
