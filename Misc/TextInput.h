// Private to the library: the buffered scanner that every text reader uses in
// place of a formatted-input call per read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "GlobalUtilities.h"
#include "ReadInput.h"

// The white space of the C locale's isspace, which separates words: what
// the scanner and the block parser of read files both skip.
constexpr std::array<bool, 256> makeTextWhiteSpaceTable() {
  std::array<bool, 256> table{};
  for (const char c : {' ', '\t', '\n', '\v', '\f', '\r'}) table[static_cast<unsigned char>(c)] = true;
  return table;
}
inline constexpr std::array<bool, 256> textWhiteSpace = makeTextWhiteSpaceTable();
inline bool isTextWhiteSpace(char c) { return textWhiteSpace[static_cast<unsigned char>(c)]; }

// Reads one input (a file in place, or its region of a spool) and hands out
// its words and lines, scanning a large buffer of its own.
class TextInput {
 public:
  // Opens the file at path, in place; isOpen() tells whether that worked.
  // owner names the reader in the message that a failing read prints
  // ("Error in " owner).
  TextInput(const std::string& path, const char* owner);
  // Reads input: a spooled input is always open; a file read in place is
  // the one held (holdReadFile), and a changed one ends the process.
  TextInput(const ReadInput& input, const char* owner);
  bool isOpen() const { return input_.isSpooled() || file_ != nullptr; }

  enum class Status { ok, end, tooLong };
  // Skips white space (as isspace in the C locale) and copies the next word,
  // terminated, into dest of capacity bytes. end: no word is left, dest is
  // unchanged. tooLong: the word does not fit, dest holds a part of it.
  Status readWord(char* dest, size_t capacity);
  // Copies the next line without its line end, terminated, into dest. A line
  // ends at a line feed, and a carriage return just before it (or before the
  // end of the file) belongs to the line end, so DOS text reads like Unix
  // text; the last line of a file needs no line end. end and tooLong as for
  // readWord. lineLength, when given, receives the length of the line taken.
  Status readLine(char* dest, size_t capacity, size_t* lineLength = nullptr);
  // Appends the next line's bytes that are not white space to the
  // length bytes already in dest (capacity bytes in all), terminates them
  // and adds their number to length: the lines of a wrapped sequence are
  // joined with this. tooLong: they do not fit, dest holds a part of them.
  Status appendSequenceLine(char* dest, size_t capacity, size_t& length);
  // The next byte, left unread, or -1 at the end of the input.
  int peekByte();
  // Passes over the next line, however long, and sets first to its first
  // byte (the line feed of an empty line). end: no line is left.
  Status skipLine(char& first);
  // Starts again from the first byte. A file read in place is checked
  // first, as it is at its end: one that is no longer what it was when it
  // was opened (rewritten, truncated, grown) ends the process, naming it.
  void rewind();
  // The offset of the next byte that a read would take, from the first
  // byte of the input.
  uint64_t offset() const { return consumed_ - (end_ - pos_); }
  // Goes on from an offset that offset() gave, checking the file first as
  // rewind does: rewind() is seek(0).
  void seek(uint64_t offset);
  // Up to size bytes of the input from offset on into dest, short only at
  // the end of the input; safe on several threads at once, and leaves the
  // scan where it stands. The block parser reads through this.
  size_t readAt(char* dest, size_t size, uint64_t offset) const;
  // The input's length in bytes: the spooled text's, or the held file's
  // size when it was opened.
  uint64_t length() const;

 private:
  // Refills the buffer; false at the end of the input.
  bool fill();
  // readLine for a line that goes on beyond the bytes in the buffer.
  Status readLineAcrossFills(char* dest, size_t capacity, size_t* lineLength);
  // Up to size bytes of the input at its read position into dest.
  size_t readMore(char* dest, size_t size);
  // One read of up to size bytes at offset.
  size_t readOnce(char* dest, size_t size, uint64_t offset) const;

  ReadInput input_;
  const char* owner_;
  std::shared_ptr<HeldFile> file_;  // in place only
  uint64_t consumed_ = 0; // bytes of the input read into the buffer so far
  std::unique_ptr<char[]> buffer_;  // bufferSize bytes and a blank after them
  size_t pos_ = 0;                  // next byte to scan
  size_t end_ = 0;                  // one past the last byte filled
};

// Reads an integer at text as strtol does with base (leading white space and a
// sign allowed; base 0 takes 0x as hexadecimal and a leading 0 as octal),
// moving text past it. False, text unchanged, when no integer is there or it
// does not fit in a long.
bool scanInteger(const char*& text, int base, long& value);
