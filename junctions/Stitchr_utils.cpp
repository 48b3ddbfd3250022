/*
 * Implements the text helpers, the message path and the buffered files that the junction finder's
 * phases share. Input flows from a descriptor into one growable buffer, where next() looks for
 * line feeds and calls refill() when the unread bytes hold no complete line. Output flows through
 * a stdio stream with its own large buffer, and the first failure turns every later step into a
 * no-op that reports false. Both say() and the failing paths end in the logging functions, so a
 * lost standard output is noticed at the next message.
 */
#include "Stitchr_utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

// ---------------------------------------------------------------------------
// Strings and clock readings
// ---------------------------------------------------------------------------

void trim2(std::string& text) {
  // Searching from the back first settles the all-blank case, so the later search from the front
  // is sure to find a character.
  const size_t last = text.find_last_not_of(' ');
  if (last == std::string::npos) {
    text.clear();
    return;
  }
  text.erase(last + 1);
  text.erase(0, text.find_first_not_of(' '));
}

std::string IntToStr(int value) { return std::to_string(value); }

double diffclock(const timeval& earlier, const timeval& later) {
  // The microsecond part may be negative and then borrows from the seconds: 1.9 s to 3.1 s gives 2
  // - 0.8 = 1.2.
  return static_cast<double>(later.tv_sec - earlier.tv_sec) +
         static_cast<double>(later.tv_usec - earlier.tv_usec) / 1000000.0;
}

namespace {
constexpr std::array<char, 256> makeComplements() {
  std::array<char, 256> complements{};
  // Every byte starts as its own complement, so N and lower-case letters pass through unchanged;
  // only the four upper-case bases are then swapped.
  for (int c = 0; c < 256; ++c) complements[c] = static_cast<char>(c);
  complements['A'] = 'T';
  complements['T'] = 'A';
  complements['C'] = 'G';
  complements['G'] = 'C';
  return complements;
}
constexpr std::array<char, 256> complements = makeComplements();
}  // namespace

void reverseComplement(std::string& read) {
  std::reverse(read.begin(), read.end());
  // The cast keeps bytes above 127 from becoming negative indexes. AACG is reversed to GCAA, then
  // complemented to CGTT.
  for (char& c : read) c = complements[static_cast<unsigned char>(c)];
}

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    const size_t begin = at;
    while (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    // Trailing whitespace leaves begin at the end of text, and this test keeps it from adding an
    // empty word.
    if (at > begin) words.emplace_back(text, begin, at - begin);
  }
  return words;
}

// Unlike the whitespace version, this keeps empty pieces before and between delimiters: "a,,b,"
// gives "a", "" and "b".
std::vector<std::string> split(const std::string& text, char delimiter) {
  std::vector<std::string> pieces;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find(delimiter, begin);
    if (end == std::string::npos) end = text.size();
    pieces.emplace_back(text, begin, end - begin);
    begin = end + 1;
  }
  return pieces;
}

std::list<std::string> split_list(const std::string& text) {
  std::vector<std::string> words = split(text);
  return {std::make_move_iterator(words.begin()), std::make_move_iterator(words.end())};
}

std::list<std::string> split_list(const std::string& text, char delimiter) {
  std::vector<std::string> pieces = split(text, delimiter);
  return {std::make_move_iterator(pieces.begin()), std::make_move_iterator(pieces.end())};
}

int leadingInt(std::string_view text) {
  size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
  long long value = 0;
  for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
    // Once value exceeds INT_MAX further digits are skipped, so it stays below about 2.2e10 and
    // cannot overflow long long, while still being large enough for the cuts below. "99999999999"
    // stops growing at 9999999999 and returns INT_MAX.
    if (value <= INT_MAX) value = value * 10 + (text[at] - '0');
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// ---------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------

void say(const std::string& message) {
  // Cleared so that an old error code is not reported as the reason. The stream's error flag is
  // sticky and may stem from an earlier write, in which case errno can still be 0 and EIO stands
  // in.
  errno = 0;
  logProgress(message);
  if (std::ferror(stdout)) {
    const int error = errno != 0 ? errno : EIO;
    failOnStandardError(std::string("StitchrCC: cannot write standard output: ") + std::strerror(error), 1);
  }
}

void failOnStandardError(const std::string& message, int status) {
  // The stream must be switched before fatal(), which does not return, or the message would go to
  // the log's usual stream.
  setLogStream(stderr);
  fatal(message, status);
}

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

namespace {
// Large enough that reading costs a system call per few thousand lines; a
// run of long reads holds three readers per window of each mate (ten
// windows for reads of 150 bases), so a megabyte each would cost 30 MB.
constexpr size_t ioBufferSize = size_t{1} << 18;

// A small file gets a buffer of its size (and a byte for the end), not the
// full one: a run on a small chromosome opens a handful of files, and
// clearing a megabyte for each cost more than reading them.
size_t initialBufferSize(const struct stat& status) {
  if (!S_ISREG(status.st_mode)) return ioBufferSize;
  // The extra byte leaves room after the whole file is read, so the read that detects the end
  // needs no doubling. A file of 5000 bytes gets 5001, one of 100 bytes gets 4096.
  const size_t fileBytes = static_cast<size_t>(std::max<off_t>(status.st_size, 0)) + 1;
  return std::clamp(fileBytes, size_t{4096}, ioBufferSize);
}
}  // namespace

LineReader::LineReader(const std::string& path) : path_(path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY);
  if (descriptor < 0) {
    openError_ = errno;
    return;
  }
  struct stat status;
  if (fstat(descriptor, &status) != 0) {
    openError_ = errno;
  } else if (S_ISDIR(status.st_mode)) {
    // Opening a directory read-only succeeds, so it has to be refused here rather than at the
    // first read.
    openError_ = EISDIR;
  }
  if (openError_ != 0) {
    ::close(descriptor);
    return;
  }
  // Set only on full success: isOpen() depends on it, and the destructor closes only what is
  // stored here.
  descriptor_ = descriptor;
  buffer_.resize(initialBufferSize(status));
}

LineReader::~LineReader() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

std::string LineReader::failure() const { return std::strerror(openError_); }

bool LineReader::refill() {
  if (atEnd_) return false;
  if (begin_ > 0) {  // keep the unfinished line at the front
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  // After the move above, a full buffer means a single line fills it. Without the growth, read()
  // would be asked for zero bytes and its 0 would pass for the end of the file.
  if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);  // a very long line
  ssize_t got;
  do {
    got = ::read(descriptor_, buffer_.data() + end_, buffer_.size() - end_);
  } while (got < 0 && errno == EINTR);
  if (got < 0) fatal("ERROR: Cannot read file! -- " + path_ + ": " + std::strerror(errno));
  if (got == 0) atEnd_ = true;
  end_ += static_cast<size_t>(got);
  return got > 0;
}

// Leaves begin_ alone; next() moves it afterwards, past the line feed if there was one.
void LineReader::takeLine(std::string& line, size_t end) {
  const size_t length = end - begin_;
  const bool carriageReturn = length > 0 && buffer_[end - 1] == '\r';
  line.assign(buffer_.data() + begin_, length - (carriageReturn ? 1 : 0));
  ++lineNumber_;
}

bool LineReader::next(std::string& line) {
  if (!isOpen()) return false;
  size_t searchFrom = begin_;
  for (;;) {
    const void* feed = std::memchr(buffer_.data() + searchFrom, '\n', end_ - searchFrom);
    if (feed != nullptr) {
      const size_t at = static_cast<size_t>(static_cast<const char*>(feed) - buffer_.data());
      takeLine(line, at);
      begin_ = at + 1;
      return true;
    }
    // Kept as a distance from begin_, since refill() moves the data: with begin_ 4000 and end_
    // 4096, the search resumes at 96 and no byte is scanned twice.
    const size_t scanned = end_ - begin_;
    if (!refill()) break;
    searchFrom = begin_ + scanned;
  }
  // Nothing is left over when the file is empty or ended in a line feed; otherwise the rest is the
  // last line.
  if (begin_ == end_) return false;
  takeLine(line, end_);
  begin_ = end_;
  return true;
}

OutputFile::OutputFile(const std::string& path) : path_(path) {
  if (!file_.open(path)) {
    fail("create");
    return;
  }
  buffer_.reset(new char[ioBufferSize]);
  // setvbuf() must come before any other operation on the stream, and the buffer must outlive the
  // stream's use of it.
  std::setvbuf(file_.stream(), buffer_.get(), _IOFBF, ioBufferSize);
}

void OutputFile::fail(const char* what) {
  if (ok_) say(std::string("ERROR: Cannot ") + what + " output file! -- " + path_ + ": " + errorText());
  ok_ = false;
}

void OutputFile::write(std::string_view text) {
  if (!ok_) return;
  if (std::fwrite(text.data(), 1, text.size(), file_.stream()) != text.size()) fail("write");
}

bool OutputFile::finish() {
  // fwrite() may only have filled the buffer, so a full disk can first show up in this flush.
  if (ok_ && (std::fflush(file_.stream()) != 0 || std::ferror(file_.stream()) != 0)) fail("write");
  return ok_;
}

bool OutputFile::publish() {
  if (ok_ && !file_.commit()) fail("write");
  return ok_;
}
