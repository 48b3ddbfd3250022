#include "OverlongReadGuard.h"

#include <cctype>

#include "GlobalUtilities.h"

namespace {

// The longest word, line or record that a reader takes.
constexpr size_t longest = oligoBufferSize - 1;

bool isWhiteSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

// Counts c into the current line: whether the line is now longer than a
// reader takes. A carriage return just after the longest line may end it
// (the reader drops one before the line feed or the end of the input); a
// byte after that one makes the line too long in any case.
bool OverlongReadGuard::lineTooLong(char c) {
  ++lineBytes_;
  return lineBytes_ > longest + 1 || (lineBytes_ == longest + 1 && c != '\r');
}

void OverlongReadGuard::scan(const char* bytes, size_t size) {
  if (size == 0) return;
  if (!started_) {
    started_ = true;
    format_ = readFormatOf(bytes[0]);
  }
  for (size_t k = 0; k < size; ++k) {
    const char c = bytes[k];
    switch (format_) {
      case ReadFormat::unknown: return;  // refused by the format detection
      case ReadFormat::raw: scanRaw(c); break;
      case ReadFormat::quality:
      case ReadFormat::tabular: scanLines(c); break;
      case ReadFormat::fasta: scanFasta(c); break;
      case ReadFormat::fastq: scanFastq(c); break;
    }
  }
}

// A raw read is a word.
void OverlongReadGuard::scanRaw(char c) {
  if (isWhiteSpace(c)) {
    wordBytes_ = 0;
    return;
  }
  if (wordBytes_ == 0) ++words_;
  if (++wordBytes_ > longest) refuse("OligoSourceRaw", "read", words_);
}

// A quality value read is a line; Tabular counts lines, and its detector
// reads the lines up to the first data line.
void OverlongReadGuard::scanLines(char c) {
  if (atLineStart_) {
    atLineStart_ = false;
    ++lines_;
    lineBytes_ = 0;
    lineFirst_ = c;
  }
  if (c == '\n') {
    atLineStart_ = true;
    sawDataLine_ = sawDataLine_ || lineFirst_ != '#';
    return;
  }
  if (!lineTooLong(c)) return;
  if (format_ == ReadFormat::quality) refuse("OligoSourceScore", "read", lines_);
  refuse(sawDataLine_ ? "OligoSourceTabular" : "getOligoSourceTabular", "line", lines_);
}

// A FASTA read is its header line and the bases of the lines up to the next
// header.
void OverlongReadGuard::scanFasta(char c) {
  if (atLineStart_) {
    atLineStart_ = false;
    inHeader_ = c == '>';
    if (inHeader_) {
      ++records_;
      lineBytes_ = 0;
      bases_ = 0;
    }
  }
  if (c == '\n') {
    atLineStart_ = true;
    return;
  }
  if (inHeader_ ? lineTooLong(c) : !isWhiteSpace(c) && ++bases_ > longest)
    refuse("OligoSourceFasta", "read", records_);
}

// A FASTQ record is four lines, each but the '+' line held whole; empty
// lines before a header are passed over.
void OverlongReadGuard::scanFastq(char c) {
  if (atLineStart_) {
    atLineStart_ = false;
    lineBytes_ = 0;
    lineFirst_ = c;
  }
  if (c == '\n') {
    atLineStart_ = true;
    const bool empty = lineBytes_ == 0 || lineFirst_ == '\0' || (lineBytes_ == 1 && lineLast_ == '\r');
    if (fastqLine_ == 0 && empty) return;
    if (fastqLine_ == 3) ++records_;
    fastqLine_ = (fastqLine_ + 1) % 4;
    return;
  }
  lineLast_ = c;
  if (lineTooLong(c) && fastqLine_ != 2) refuse("OligoSourceFastq", "record", records_ + 1);
}

void OverlongReadGuard::refuse(const char* who, const char* unit, long number) const {
  refuseOverlong(who, unit, number, path_);
}
