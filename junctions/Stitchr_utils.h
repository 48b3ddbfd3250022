// The junction finder's small shared helpers: string and clock utilities,
// the one way it reports a message or ends on an error, and buffered line
// input and output files. They keep no state of their own.
#pragma once

#include <sys/time.h>

#include <cstdio>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// ---------------------------------------------------------------------------
// Strings and clock readings
// ---------------------------------------------------------------------------

// Removes trailing, then leading ' ' characters (not tabs or carriage returns).
void trim2(std::string& text);

// Decimal text of value, with a leading '-' for negatives.
std::string IntToStr(int value);

// Seconds from the wall-clock reading earlier to the reading later.
double diffclock(const timeval& earlier, const timeval& later);

// The whitespace-separated words of text.
std::list<std::string> split_list(const std::string& text);
std::vector<std::string> split(const std::string& text);

// The pieces of text between delimiter characters; a trailing delimiter adds
// no empty piece, an empty text gives none.
std::list<std::string> split_list(const std::string& text, char delimiter);
std::vector<std::string> split(const std::string& text, char delimiter);

// The value of the leading decimal digits of text, after an optional sign;
// 0 when there are none. Values beyond the range of int are cut to it.
int leadingInt(std::string_view text);

// ---------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------

// Every message of the junction finder, errors included, is one line on
// standard output, flushed at once.
void say(const std::string& message);

// Says message and ends the process with status.
[[noreturn]] void stop(const std::string& message, int status = 1);

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

// Reads a text file line by line through a large buffer. A directory or a
// file that cannot be opened leaves the reader closed (isOpen() false); a
// read error after opening ends the process naming the file.
class LineReader {
 public:
  explicit LineReader(const std::string& path);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  bool isOpen() const { return descriptor_ >= 0; }
  const std::string& path() const { return path_; }
  // Number of the line that next() returned last, from 1.
  long lineNumber() const { return lineNumber_; }

  // Puts the next line, without its line feed, into line (reusing its
  // storage); false when no line is left. A last line without a line feed
  // counts as a line.
  bool next(std::string& line);

 private:
  bool refill();

  std::string path_;
  int descriptor_ = -1;
  std::vector<char> buffer_;
  size_t begin_ = 0;  // first unread byte of buffer_
  size_t end_ = 0;    // one past the last valid byte of buffer_
  bool atEnd_ = false;
  long lineNumber_ = 0;
};

// A text file created or truncated for writing through a large buffer. The
// first failure, to create or to write, is said once naming the file; ok()
// tells whether everything reached the file.
class OutputFile {
 public:
  explicit OutputFile(const std::string& path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void write(std::string_view text);
  // Flushes and closes the file; false if creating or writing failed.
  bool close();

 private:
  void fail(const char* what);

  std::string path_;
  FILE* file_ = nullptr;
  std::unique_ptr<char[]> buffer_;
  bool ok_ = true;
};
