// Helpers of the packer tests: running packRef, and packed file contents
// written out from the file format.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"

namespace packertest {

inline const std::string packRef = PACKREF_PATH;

using Region = std::pair<uint32_t, uint32_t>;  // first, last (inclusive)

// 32-bit values as a packed file stores them: 4 bytes each, little-endian.
inline std::string littleEndian(const std::vector<uint32_t>& values) {
  std::string bytes;
  for (const uint32_t value : values) {
    for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((value >> shift) & 0xFF);
  }
  return bytes;
}

// A .vld file: the comment line, a line feed, then 8 bytes per region.
inline std::string validFile(const std::string& comment, const std::vector<Region>& regions) {
  std::vector<uint32_t> values;
  for (const Region& region : regions) {
    values.push_back(region.first);
    values.push_back(region.second);
  }
  return comment + "\n" + littleEndian(values);
}

inline testsupport::RunResult runPackRef(const std::vector<std::string>& arguments, const std::string& workDir = "") {
  std::vector<std::string> argv{packRef};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return testsupport::run(argv, workDir);
}

// Runs a shell command line; "$0" is packRef and "$@" the arguments.
inline testsupport::RunResult runPackRefInShell(const std::string& commandLine,
                                                const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{"/bin/sh", "-c", commandLine, packRef};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return testsupport::run(argv);
}

// The standard error text of a run with its two timer lines taken out.
inline std::string withoutTimerLines(const std::string& err) {
  std::string kept;
  size_t start = 0;
  while (start < err.size()) {
    const size_t end = err.find('\n', start);
    const std::string line = err.substr(start, end == std::string::npos ? std::string::npos : end - start + 1);
    if (line.rfind("User: ", 0) != 0) kept += line;
    start = end == std::string::npos ? err.size() : end + 1;
  }
  return kept;
}

// The text that unpacking must give for a FASTA text, worked out from the
// FASTA text alone: all records' sequence characters in file order, upper
// case, 'N' for every other character, up to the last base, 60 to a line.
inline std::string expectedUnpacking(const std::string& fasta) {
  const std::string line1 = fasta.substr(0, fasta.find('\n'));
  std::string sequence;
  bool inHeader = false;
  for (size_t i = line1.size() + 1; i < fasta.size(); ++i) {
    const char c = fasta[i];
    if (c == '\n') {
      inHeader = false;
    } else if (c == '>' || inHeader) {
      inHeader = true;
    } else {
      const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      sequence += std::string("ACGT").find(upper) == std::string::npos ? 'N' : upper;
    }
  }
  sequence.erase(sequence.find_last_not_of('N') + 1);
  std::string text = line1;
  for (size_t i = 0; i < sequence.size(); i += 60) text += "\n" + sequence.substr(i, 60);
  return text + "\n";
}

// text compressed by the system's gzip (one member, no name or time stamp).
inline std::string gzipOf(const std::string& text) {
  const auto result = testsupport::run({"/bin/sh", "-c", "gzip -c -n"}, "", text);
  if (result.status != 0) throw std::runtime_error("gzip failed: " + result.err);
  return result.out;
}

// The names in a directory, sorted.
inline std::vector<std::string> directoryEntries(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace packertest
