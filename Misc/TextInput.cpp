#include "TextInput.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "GlobalUtilities.h"

namespace {

// Large enough that one fread serves tens of thousands of short reads.
constexpr size_t bufferSize = 1 << 20;

// The white space of the C locale's isspace, which separates words.
constexpr std::array<bool, 256> makeWhiteSpaceTable() {
  std::array<bool, 256> table{};
  for (const char c : {' ', '\t', '\n', '\v', '\f', '\r'}) table[static_cast<unsigned char>(c)] = true;
  return table;
}
constexpr std::array<bool, 256> whiteSpace = makeWhiteSpaceTable();

inline bool isWhiteSpace(char c) { return whiteSpace[static_cast<unsigned char>(c)]; }

}  // namespace

TextInput::TextInput(const std::string& path, const char* owner)
    : path_(path), owner_(owner), file_(std::fopen(path.c_str(), "r")) {
  if (!file_) return;
  buffer_ = std::make_unique<char[]>(bufferSize + 1);
}

bool TextInput::fill() {
  end_ = std::fread(buffer_.get(), 1, bufferSize, file_.get());
  pos_ = 0;
  // The blank after the filled bytes stops the word scan without a bounds test.
  buffer_[end_] = ' ';
  if (end_ == 0 && std::ferror(file_.get())) fatal(std::string("Error in ") + owner_ + ": could not read file " + path_);
  return end_ > 0;
}

TextInput::Status TextInput::readWord(char* dest, size_t capacity) {
  const char* buffer = buffer_.get();
  for (;;) {
    while (pos_ < end_ && isWhiteSpace(buffer[pos_])) ++pos_;
    if (pos_ < end_) break;
    if (!fill()) return Status::end;
  }
  size_t length = 0;
  for (;;) {
    const size_t start = pos_;
    while (!isWhiteSpace(buffer[pos_])) ++pos_;  // stops at the guard blank at the latest
    const size_t chunk = pos_ - start;
    if (length + chunk >= capacity) return Status::tooLong;
    std::memcpy(dest + length, buffer + start, chunk);
    length += chunk;
    // A word ends at white space or at the end of the file; at the end of the
    // buffer it may go on in the next fill.
    if (pos_ < end_ || !fill()) break;
  }
  dest[length] = '\0';
  return Status::ok;
}

TextInput::Status TextInput::readLine(char* dest, size_t capacity) {
  if (pos_ == end_ && !fill()) return Status::end;
  const char* buffer = buffer_.get();
  size_t length = 0;
  for (;;) {
    const void* lineFeed = std::memchr(buffer + pos_, '\n', end_ - pos_);
    const size_t chunk = lineFeed ? static_cast<const char*>(lineFeed) - (buffer + pos_) : end_ - pos_;
    if (length + chunk >= capacity) return Status::tooLong;
    std::memcpy(dest + length, buffer + pos_, chunk);
    length += chunk;
    pos_ += chunk;
    if (lineFeed) {
      ++pos_;
      break;
    }
    if (!fill()) break;
  }
  dest[length] = '\0';
  return Status::ok;
}

void TextInput::rewind() {
  std::rewind(file_.get());
  pos_ = end_ = 0;
}

bool scanInteger(const char*& text, int base, long& value) {
  char* end = nullptr;
  errno = 0;
  const long scanned = std::strtol(text, &end, base);
  if (end == text || errno == ERANGE) return false;
  text = end;
  value = scanned;
  return true;
}
