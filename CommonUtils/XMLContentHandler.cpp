/*
 * Turns element, text and white space events into XML text, gathered in a fixed buffer on its way
 * to a C stream. Each event builds a string and hands it to output, which buffers it or writes it
 * directly; flush and writeToStream do the writing. Start and end tags first emit the white space
 * held back, while character data leaves it pending. No stack of open elements is kept, so the
 * caller must keep its tags matched.
 */
#include "XMLContentHandler.h"

#include <cstring>

#include "GlobalUtilities.h"

// ---------------------------------------------------------------------------
// Attributes
// ---------------------------------------------------------------------------

Attributes::~Attributes() = default;

int32_t Attributes::getLength() const { return static_cast<int32_t>(items_.size()); }

int32_t Attributes::getIndex(const std::string& name) const {
  for (size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].name == name) return static_cast<int32_t>(i);
  }
  return -1;
}

std::string Attributes::getName(int32_t index) const {
  checkInternal(index >= 0 && index < getLength());
  return items_[static_cast<size_t>(index)].name;
}

std::string Attributes::getValue(int32_t index) const {
  if (index < 0 || index >= getLength()) return "";
  return items_[static_cast<size_t>(index)].value;
}

// An unknown name gives index -1, which the other overload turns into an empty string.
std::string Attributes::getValue(const std::string& name) const { return getValue(getIndex(name)); }

void Attributes::addAttribute(const std::string& name, const std::string& value) {
  items_.push_back({name, value});
}

// ---------------------------------------------------------------------------
// XMLContentHandler
// ---------------------------------------------------------------------------

XMLContentHandler::~XMLContentHandler() = default;
void XMLContentHandler::startDocument() {}
void XMLContentHandler::endDocument() {}
void XMLContentHandler::ignorableWhitespace(const std::string&, size_t, size_t) {}

// ---------------------------------------------------------------------------
// XMLFileWriter
// ---------------------------------------------------------------------------

namespace {

constexpr int32_t writerBufferSize = 50000;

// text with &, <, > and " replaced by their entity references.
std::string escaped(const std::string& text) {
  // Text without special characters, the common case, is returned without the loop.
  if (text.find_first_of("&<>\"") == std::string::npos) return text;
  std::string result;
  result.reserve(text.size() + 16);
  // One pass over the input, so the '&' of an inserted entity is not escaped again: a<b&c becomes
  // a&lt;b&amp;c.
  for (const char c : text) {
    switch (c) {
      case '&': result += "&amp;"; break;
      case '<': result += "&lt;"; break;
      case '>': result += "&gt;"; break;
      case '"': result += "&quot;"; break;
      default: result += c;
    }
  }
  return result;
}

}  // namespace

XMLFileWriter::XMLFileWriter() : XMLFileWriter(nullptr) {}

XMLFileWriter::XMLFileWriter(FILE* stream)
    : stream_(stream),
      buffer_(new char[writerBufferSize]),
      bufferSize_(writerBufferSize),
      bufferedLength_(0) {}

XMLFileWriter::~XMLFileWriter() { flush(); }

void XMLFileWriter::startDocument() {}
void XMLFileWriter::endDocument() {}

void XMLFileWriter::startElement(const std::string& name, const Attributes* attributes) {
  writeWhitespace();
  std::string tag = "<" + name;
  // A null list counts as empty, which gives a plain <name>.
  const int32_t count = attributes == nullptr ? 0 : attributes->getLength();
  for (int32_t i = 0; i < count; ++i) {
    tag += " " + attributes->getName(i) + "=\"" + escaped(attributes->getValue(i)) + "\"";
  }
  output(tag + ">");
}

void XMLFileWriter::endElement(const std::string& name) {
  writeWhitespace();
  output("</" + name + ">");
}

void XMLFileWriter::characters(const std::string& text, size_t start, size_t length) {
  checkInternal(start < text.size());
  // Escaping follows the cut, so start and length count characters of the unescaped text.
  output(escaped(text.substr(start, length)));
}

void XMLFileWriter::ignorableWhitespace(const std::string& text, size_t start, size_t length) {
  // Subtracting from the size, rather than adding start and length, cannot wrap around; a part
  // outside text leaves the earlier white space pending.
  if (start > text.size() || length > text.size() - start) return;
  pendingWhitespace_ = std::make_unique<std::string>(text, start, length);
}

void XMLFileWriter::writeWhitespace() {
  if (!pendingWhitespace_) return;
  // Moving the pointer out clears the pending state, so the same white space is not written twice.
  const std::unique_ptr<std::string> whitespace = std::move(pendingWhitespace_);
  output(*whitespace);
}

void XMLFileWriter::output(const std::string& text) {
  const int32_t length = static_cast<int32_t>(text.size());
  // Flushing first keeps the order even when the text then bypasses the buffer. With 49990
  // characters held, 10 more reach 50000 and force a flush; the 10 then start the empty buffer.
  // The sum is taken in 64 bits so it cannot overflow.
  if (bufferedLength_ + static_cast<int64_t>(length) >= bufferSize_) flush();
  if (length < bufferSize_) {
    std::memcpy(buffer_.get() + bufferedLength_, text.data(), text.size());
    bufferedLength_ += length;
  } else {
    writeToStream(text.data(), length);
  }
}

void XMLFileWriter::flush() {
  // An empty buffer never touches the stream, so a writer built without one can still be given one
  // later. The C stream's own buffer is not flushed here.
  if (bufferedLength_ > 0) writeToStream(buffer_.get(), bufferedLength_);
  bufferedLength_ = 0;
}

void XMLFileWriter::setFileHandle(FILE* stream) {
  flush();
  stream_ = stream;
}

void XMLFileWriter::writeToStream(const char* data, int32_t size) {
  checkInternal(stream_ != nullptr);
  const size_t written = std::fwrite(data, 1, static_cast<size_t>(size), stream_);
  // A short write is logged and not retried; flush empties the buffer either way.
  if (written < static_cast<size_t>(size)) {
    logError("XMLFileWriter: Failed to write output (" + std::to_string(written) + " of " + std::to_string(size) +
             " bytes written)");
  }
}
