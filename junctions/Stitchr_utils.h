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

#include "Log.h"
#include "PublishedFile.h"

// ---------------------------------------------------------------------------
// Strings and clock readings
// ---------------------------------------------------------------------------

// Removes trailing, then leading ' ' characters (not tabs or carriage returns).
void trim2(std::string& text);

// Decimal text of value, with a leading '-' for negatives.
std::string IntToStr(int value);

// Reverses read in place and complements its bases (A and T, C and G);
// every other character is kept.
void reverseComplement(std::string& read);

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

// Every message of the junction finder, errors included, is one line of the
// log, which the program's main puts on standard output; each is flushed at
// once. An error ends the run through fatal() (Log.h), whose message is the
// ERROR: line that the program's main writes. When standard output cannot be
// written the messages would be lost: the run then fails with a line on
// standard error, status 1.
void say(const std::string& message);

// Fails with message on standard error instead of the log's stream: for
// what does not belong among the run's messages (an unknown option) or
// cannot go there (a lost standard output).
[[noreturn]] void failOnStandardError(const std::string& message, int status);

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

// Reads a text file line by line through a large buffer. A directory or a
// file that cannot be opened leaves the reader closed (isOpen() false, the
// reason in failure()); a read error after opening fails the run naming
// the file. Lines may end in a line feed or in a carriage return and a line
// feed: the carriage return of a line end is dropped, so that a file with
// DOS line ends reads like the same file with Unix ones.
class LineReader {
 public:
  explicit LineReader(const std::string& path);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  bool isOpen() const { return descriptor_ >= 0; }
  const std::string& path() const { return path_; }
  // Why the file could not be opened (the text of its errno).
  std::string failure() const;
  // Number of the line that next() returned last, from 1.
  long lineNumber() const { return lineNumber_; }

  // Puts the next line, without its line end, into line (reusing its
  // storage); false when no line is left. A last line without a line feed
  // counts as a line.
  bool next(std::string& line);

 private:
  bool refill();
  // Takes the bytes [begin_, end) as the next line, without a final '\r'.
  void takeLine(std::string& line, size_t end);

  std::string path_;
  int descriptor_ = -1;
  int openError_ = 0;
  std::vector<char> buffer_;
  size_t begin_ = 0;  // first unread byte of buffer_
  size_t end_ = 0;    // one past the last valid byte of buffer_
  bool atEnd_ = false;
  long lineNumber_ = 0;
};

// An output file of the junction finder, published only when the whole run
// has succeeded: the bytes go through a large buffer to a temporary file
// beside the final name (PublishedFile), finish() makes sure they all
// reached it, and publish() renames it into place. An output that is never
// published is removed, and the file of the final name keeps what it held.
// The first failure, to create, to write or to publish, is said once naming
// the file and the reason.
class OutputFile {
 public:
  explicit OutputFile(const std::string& path);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void write(std::string_view text);
  // Flushes what was written; false if creating or writing failed.
  bool finish();
  // Puts the finished file in place of the final name; false if that failed.
  bool publish();

 private:
  void fail(const char* what);

  std::string path_;
  std::unique_ptr<char[]> buffer_;  // declared first: the stream uses it until it is closed
  PublishedFile file_;
  bool ok_ = true;
};
