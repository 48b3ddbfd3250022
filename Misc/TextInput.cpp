#include "TextInput.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "GzipStream.h"
#include "PublishedFile.h"

namespace {

// Large enough that one fread serves tens of thousands of short reads.
constexpr size_t bufferSize = 1 << 20;

}  // namespace

TextInput::TextInput(const std::string& path, const char* owner) : TextInput(ReadInput::inPlace(path), owner) {}

TextInput::TextInput(const ReadInput& input, const char* owner)
    : input_(input), owner_(owner), file_(input.isSpooled() ? nullptr : holdReadFile(input, owner)) {
  // Not zeroed: only filled bytes are ever scanned.
  if (isOpen()) buffer_.reset(new char[bufferSize + 1]);
}

size_t TextInput::readMore(char* dest, size_t size) { return readOnce(dest, size, consumed_); }

size_t TextInput::readOnce(char* dest, size_t size, uint64_t offset) const {
  if (input_.isSpooled()) {
    const size_t left = static_cast<size_t>(std::min<uint64_t>(size, input_.length - std::min(offset, input_.length)));
    return left == 0 ? 0 : input_.spool->readAt(dest, left, input_.offset + offset, input_.path);
  }
  ssize_t got;
  do got = ::pread(file_->descriptor(), dest, size, static_cast<off_t>(offset));
  while (got < 0 && errno == EINTR);
  if (got < 0)
    fatal(std::string("Error in ") + owner_ + ": could not read " + describeInput(input_.path) + ": " + errorText());
  return static_cast<size_t>(got);
}

size_t TextInput::readAt(char* dest, size_t size, uint64_t offset) const {
  size_t done = 0;
  while (done < size) {
    const size_t got = readOnce(dest + done, size - done, offset + done);
    if (got == 0) break;
    done += got;
  }
  return done;
}

uint64_t TextInput::length() const {
  return input_.isSpooled() ? input_.length : static_cast<uint64_t>(file_->identity().size);
}

bool TextInput::fill() {
  end_ = readMore(buffer_.get(), bufferSize);
  consumed_ += end_;
  pos_ = 0;
  // A reading that ends checks that it read the file that was opened.
  if (end_ == 0 && file_) checkReadFileUnchanged(*file_, owner_);
  // The blank after the filled bytes stops the word scan without a bounds test.
  buffer_[end_] = ' ';
  return end_ > 0;
}

TextInput::Status TextInput::readWord(char* dest, size_t capacity) {
  const char* buffer = buffer_.get();
  for (;;) {
    while (pos_ < end_ && isTextWhiteSpace(buffer[pos_])) ++pos_;
    if (pos_ < end_) break;
    if (!fill()) return Status::end;
  }
  size_t length = 0;
  for (;;) {
    const size_t start = pos_;
    while (!isTextWhiteSpace(buffer[pos_])) ++pos_;  // stops at the guard blank at the latest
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

TextInput::Status TextInput::readLine(char* dest, size_t capacity, size_t* lineLength) {
  if (pos_ == end_ && !fill()) return Status::end;
  // Most lines lie whole in the buffer. Their carriage return is looked for
  // in the buffer: reading it back from dest just after the copy would wait
  // for the copy's stores.
  const char* start = buffer_.get() + pos_;
  const char* lineFeed = static_cast<const char*>(std::memchr(start, '\n', end_ - pos_));
  if (!lineFeed) return readLineAcrossFills(dest, capacity, lineLength);
  size_t length = static_cast<size_t>(lineFeed - start);
  pos_ += length + 1;
  if (length > 0 && start[length - 1] == '\r') --length;
  if (length >= capacity) return Status::tooLong;
  std::memcpy(dest, start, length);
  dest[length] = '\0';
  if (lineLength) *lineLength = length;
  return Status::ok;
}

TextInput::Status TextInput::readLineAcrossFills(char* dest, size_t capacity, size_t* lineLength) {
  const char* buffer = buffer_.get();
  size_t length = 0;
  for (;;) {
    const void* lineFeed = std::memchr(buffer + pos_, '\n', end_ - pos_);
    const size_t chunk = lineFeed ? static_cast<const char*>(lineFeed) - (buffer + pos_) : end_ - pos_;
    // dest may fill up completely here: a carriage return at the end is
    // dropped below and leaves room for the terminator.
    if (length + chunk > capacity) return Status::tooLong;
    std::memcpy(dest + length, buffer + pos_, chunk);
    length += chunk;
    pos_ += chunk;
    if (lineFeed) {
      ++pos_;
      break;
    }
    if (!fill()) break;
  }
  if (length > 0 && dest[length - 1] == '\r') --length;
  if (length == capacity) return Status::tooLong;
  dest[length] = '\0';
  if (lineLength) *lineLength = length;
  return Status::ok;
}

TextInput::Status TextInput::appendSequenceLine(char* dest, size_t capacity, size_t& length) {
  if (pos_ == end_ && !fill()) return Status::end;
  for (;;) {
    const char* buffer = buffer_.get();
    const void* lineFeed = std::memchr(buffer + pos_, '\n', end_ - pos_);
    const size_t stop = lineFeed ? static_cast<size_t>(static_cast<const char*>(lineFeed) - buffer) : end_;
    for (; pos_ < stop; ++pos_) {
      const char c = buffer[pos_];
      if (isTextWhiteSpace(c)) continue;
      if (length + 1 >= capacity) return Status::tooLong;  // no room left for the terminator
      dest[length++] = c;
    }
    if (lineFeed) {
      ++pos_;
      break;
    }
    if (!fill()) break;
  }
  dest[length] = '\0';
  return Status::ok;
}

int TextInput::peekByte() {
  if (pos_ == end_ && !fill()) return -1;
  return static_cast<unsigned char>(buffer_[pos_]);
}

TextInput::Status TextInput::skipLine(char& first) {
  if (pos_ == end_ && !fill()) return Status::end;
  first = buffer_[pos_];
  for (;;) {
    const void* lineFeed = std::memchr(buffer_.get() + pos_, '\n', end_ - pos_);
    if (lineFeed) {
      pos_ = static_cast<const char*>(lineFeed) - buffer_.get() + 1;
      return Status::ok;
    }
    if (!fill()) return Status::ok;
  }
}

void TextInput::rewind() { seek(0); }

void TextInput::seek(uint64_t offset) {
  if (file_) checkReadFileUnchanged(*file_, owner_);
  consumed_ = offset;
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
