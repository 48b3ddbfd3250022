/*
 * Lists the packed sequences of a directory and turns the raw contents of a set's side files into
 * values: index text becomes entries, region bytes become a view into the caller's buffer.
 * readRecordIndexFile fetches the text that parseRecordIndex splits, and recordsOfIndex makes
 * named spans of the entries. validEndOf looks at the last region alone, so it relies on the
 * ascending order that findUnsoundRegion checks. No state is kept between calls.
 */
#include "PackedFormat.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "PackedManifest.h"

namespace {

// The white space that ends an index word and separates an entry's fields.
bool isIndexSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool endsWithAfterName(const std::string& name, const std::string& suffix) {
  // The strict comparison leaves out a file called just ".2bpb", whose sequence name would be
  // empty.
  return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

bool listPackedSequences(const std::string& directory, std::vector<std::string>& names) {
  names.clear();
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(directory.c_str()), closedir);
  if (!listing) return false;
  const std::string suffix = packedWordSuffix;
  // readdir returns null both at the end and on an error; clearing errno first lets the test after
  // the loop tell them apart.
  errno = 0;
  while (const dirent* entry = readdir(listing.get())) {
    const std::string name = entry->d_name;
    if (endsWithAfterName(name, suffix)) names.push_back(name.substr(0, name.size() - suffix.size()));
  }
  if (errno != 0) return false;
  std::sort(names.begin(), names.end());  // std::string compares bytewise
  return true;
}

std::string recordNameOf(const std::string& indexWord) {
  const size_t nameEnd =
      static_cast<size_t>(std::find_if(indexWord.begin(), indexWord.end(), isIndexSpace) - indexWord.begin());
  // ">chr1 test" has nameEnd 5 and gives "chr1"; an empty word or a lone ">" gives an empty name.
  return nameEnd <= 1 ? std::string() : indexWord.substr(1, nameEnd - 1);
}

bool parseRecordIndex(const std::string& text, std::vector<IndexEntry>& entries, IndexProblem& problem) {
  entries.clear();
  const char* p = text.data();
  const char* const end = p + text.size();
  long lineNumber = 1;  // of the entry being read
  const auto skipSpace = [&] {
    for (; p != end && isIndexSpace(*p); ++p) lineNumber += *p == '\n';
  };
  const auto refuse = [&](IndexProblem::Kind kind, long line) {
    problem = IndexProblem{};
    problem.kind = kind;
    problem.line = line;
    return false;
  };
  for (;;) {
    skipSpace();
    if (p == end) return true;
    // The digit loop stops once start passes 2^32 - 1, so the 64-bit value cannot wrap: 429496729
    // followed by a 6 gives 4294967296, refused below however many digits follow.
    uint64_t start = 0;
    const char* const digits = p;
    while (p != end && *p >= '0' && *p <= '9' && start <= UINT32_MAX) start = start * 10 + static_cast<uint64_t>(*p++ - '0');
    if (p == digits) return refuse(IndexProblem::Kind::noStart, lineNumber);
    if (start > UINT32_MAX) return refuse(IndexProblem::Kind::startTooLarge, lineNumber);
    if (!entries.empty() && start < entries.back().start) {
      refuse(IndexProblem::Kind::startsDescend, lineNumber);
      problem.start = start;
      problem.previous = entries.back().start;
      return false;
    }
    const long startLine = lineNumber;
    skipSpace();
    const char* const word = p;
    while (p != end && !isIndexSpace(*p)) ++p;
    if (p == word) return refuse(IndexProblem::Kind::noName, startLine);
    if (static_cast<size_t>(p - word) > maxIndexWordLength) return refuse(IndexProblem::Kind::nameTooLong, lineNumber);
    entries.push_back({static_cast<uint32_t>(start), std::string(word, p), startLine});
  }
}

bool readRecordIndexFile(const std::string& path, std::string& text, std::string& reason) {
  const FileDescriptor file(open(path.c_str(), O_RDONLY));
  struct stat status;
  if (!file.isOpen() || fstat(file.get(), &status) != 0) {
    reason = std::strerror(errno);
    return false;
  }
  // Opening a directory read-only succeeds, so without this test the failure would show only at
  // the first read.
  if (S_ISDIR(status.st_mode)) {
    reason = "it is a directory, not a file";
    return false;
  }
  text.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(file.get(), buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      reason = std::strerror(errno);
      return false;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
}

ValidRegionsView viewValidRegions(const unsigned char* bytes, size_t size) {
  ValidRegionsView view;
  const void* const lineFeed = size == 0 ? nullptr : std::memchr(bytes, '\n', size);
  view.hasLineFeed = lineFeed != nullptr;
  view.commentEnd = view.hasLineFeed ? static_cast<const unsigned char*>(lineFeed) : bytes + size;
  if (!view.hasLineFeed) return view;
  const unsigned char* const first = view.commentEnd + 1;
  view.regions = reinterpret_cast<const ValidRegion*>(first);
  // The division drops an incomplete region at the end: 9 bytes after the line feed count as one
  // region of 8.
  view.count = static_cast<size_t>(bytes + size - first) / sizeof(ValidRegion);
  return view;
}

size_t findUnsoundRegion(const ValidRegion* regions, size_t count, uint64_t limit) {
  uint64_t next = 0;  // the first position that a region may take
  for (size_t r = 0; r < count; ++r) {
    const ValidRegion region = regions[r];
    if (region.first < next || region.last < region.first || region.last >= limit) return r;
    // Widened before the addition, so that a last position of 2^32 - 1 gives 2^32 and not 0. After
    // a region 0 to 9 the next may begin at 10, not at 9.
    next = uint64_t{region.last} + 1;
  }
  return count;
}

uint64_t validEndOf(const ValidRegion* regions, size_t count) {
  return count == 0 ? 0 : uint64_t{regions[count - 1].last} + 1;
}

std::vector<PackedRecord> recordsOfIndex(const std::vector<IndexEntry>& entries, uint64_t end) {
  std::vector<PackedRecord> records;
  for (size_t r = 0; r < entries.size(); ++r) {
    const uint64_t start = entries[r].start;
    // Starts 0, 100, 100 with end 250 give lengths 100, 0 and 150. An end below the last start
    // gives length 0 instead of a wrapped difference.
    const uint64_t recordEnd = r + 1 < entries.size() ? entries[r + 1].start : std::max(end, start);
    records.push_back({start, recordEnd - start, recordNameOf(entries[r].word)});
  }
  return records;
}
