// Private to the library: the buffered scanner that every text reader uses in
// place of a formatted-input call per read.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

// Owner of a C stream, which it closes.
struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<FILE, FileCloser>;

// Owns one C stream opened for reading and hands out its words and lines,
// scanning a large buffer of its own that fread fills.
class TextInput {
 public:
  // Opens path for reading; isOpen() tells whether that worked. owner names
  // the reader in the message that a failing read prints ("Error in " owner).
  TextInput(const std::string& path, const char* owner);
  bool isOpen() const { return file_ != nullptr; }

  enum class Status { ok, end, tooLong };
  // Skips white space (as isspace in the C locale) and copies the next word,
  // terminated, into dest of capacity bytes. end: no word is left, dest is
  // unchanged. tooLong: the word does not fit, dest holds a part of it.
  Status readWord(char* dest, size_t capacity);
  // Copies the next line without its line feed, terminated, into dest; the
  // last line of a file needs no line feed. end and tooLong as for readWord.
  Status readLine(char* dest, size_t capacity);
  // Starts again from the first byte of the file.
  void rewind();

 private:
  // Refills the buffer from the stream; false at the end of the file.
  bool fill();

  std::string path_;
  const char* owner_;
  FileHandle file_;
  std::unique_ptr<char[]> buffer_;  // bufferSize bytes and a blank after them
  size_t pos_ = 0;                  // next byte to scan
  size_t end_ = 0;                  // one past the last byte filled
};

// Reads an integer at text as strtol does with base (leading white space and a
// sign allowed; base 0 takes 0x as hexadecimal and a leading 0 as octal),
// moving text past it. False, text unchanged, when no integer is there or it
// does not fit in a long.
bool scanInteger(const char*& text, int base, long& value);
