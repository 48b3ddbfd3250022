// Private to the library: finds, while a text is spooled, the first read
// that its reader will refuse as too long, so that a gzip bomb or an endless
// pipe is refused after one read's worth of bytes instead of after filling
// the temporary directory.
#pragma once

#include <cstddef>
#include <string>

#include "ReadInput.h"

class OverlongReadGuard {
 public:
  // path names the input in the refusal.
  explicit OverlongReadGuard(const std::string& path) : path_(path) {}
  // The next bytes of the text, in order. Ends the process with the message
  // that the format's reader gives for the same read.
  void scan(const char* bytes, size_t size);

 private:
  void scanRaw(char c);
  void scanLines(char c);
  void scanFasta(char c);
  void scanFastq(char c);
  bool lineTooLong(char c);
  [[noreturn]] void refuse(const char* who, const char* unit, long number) const;

  std::string path_;
  bool started_ = false;
  ReadFormat format_ = ReadFormat::unknown;  // from the first byte, as the reader is chosen
  bool atLineStart_ = true;
  char lineFirst_ = '\0';
  char lineLast_ = '\0';
  size_t lineBytes_ = 0;   // of the current line, line feed excluded
  long lines_ = 0;         // begun so far
  size_t wordBytes_ = 0;   // raw: of the current word
  long words_ = 0;         // raw: begun so far
  bool sawDataLine_ = false;  // Tabular: a line not beginning with '#' has ended
  bool inHeader_ = false;  // FASTA: the current line is a header
  size_t bases_ = 0;       // FASTA: of the current record, white space excluded
  long records_ = 0;       // FASTA: headers so far; FASTQ: records ended
  int fastqLine_ = 0;      // FASTQ: 0 header, 1 sequence, 2 '+', 3 quality
};
