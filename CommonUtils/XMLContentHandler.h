// A small event-driven XML writer: XMLContentHandler receives the events of a
// document, XMLFileWriter turns them into text on a C stream, and Attributes
// is the list of attributes of one element.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// The attributes of one element, in the order they were added.
class Attributes {
 public:
  struct Item {
    std::string name;
    std::string value;
  };

  virtual ~Attributes();
  virtual int32_t getLength() const;
  // Index of the first item whose name equals name exactly, or -1.
  virtual int32_t getIndex(const std::string& name) const;
  // index lies between 0 and getLength() - 1.
  virtual std::string getName(int32_t index) const;
  // The item's value, or an empty string when index is out of range.
  virtual std::string getValue(int32_t index) const;
  // The value of the first item named name, or an empty string.
  virtual std::string getValue(const std::string& name) const;
  // Appends an item, even when its name is already in the list.
  virtual void addAttribute(const std::string& name, const std::string& value);

 private:
  std::vector<Item> items_;
};

// Receiver of the events of one XML document.
class XMLContentHandler {
 public:
  virtual ~XMLContentHandler();
  virtual void startDocument();
  virtual void endDocument();
  // attributes may be null, meaning none.
  virtual void startElement(const std::string& name, const Attributes* attributes) = 0;
  virtual void endElement(const std::string& name) = 0;
  // The part of text from start, length characters long or up to its end.
  virtual void characters(const std::string& text, size_t start, size_t length) = 0;
  virtual void ignorableWhitespace(const std::string& text, size_t start, size_t length);
};

// Writes the events as XML text to a C stream that it does not own, through
// a buffer of 50000 characters. Element and attribute names go out as given;
// attribute values and character data are escaped (& < > ") so that any
// text gives well-formed XML. Whitespace passed to ignorableWhitespace is
// held back and written before the next start or end tag.
class XMLFileWriter : public XMLContentHandler {
 public:
  XMLFileWriter();
  explicit XMLFileWriter(FILE* stream);
  // Writes what is still buffered; pending whitespace is dropped.
  ~XMLFileWriter() override;
  XMLFileWriter(const XMLFileWriter&) = delete;
  XMLFileWriter& operator=(const XMLFileWriter&) = delete;

  void startDocument() override;
  void endDocument() override;
  void startElement(const std::string& name, const Attributes* attributes) override;
  void endElement(const std::string& name) override;
  // start is less than the length of text.
  void characters(const std::string& text, size_t start, size_t length) override;
  // Replaces the pending whitespace when the part lies within text.
  void ignorableWhitespace(const std::string& text, size_t start, size_t length) override;

  virtual void writeWhitespace();
  // Appends text verbatim; a text at least as long as the buffer bypasses it.
  virtual void output(const std::string& text);
  virtual void flush();
  // Flushes to the current stream, then writes to stream from an empty buffer.
  virtual void setFileHandle(FILE* stream);

 private:
  // Writes size bytes to the stream, reporting a short write.
  void writeToStream(const char* data, int32_t size);

  FILE* stream_;
  std::unique_ptr<std::string> pendingWhitespace_;  // null when there is none
  std::unique_ptr<char[]> buffer_;
  int32_t bufferSize_;
  int32_t bufferedLength_;
};
