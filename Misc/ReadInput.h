// Private to the library: where the bytes of one read file come from. A
// plain regular file is read in place, as it always was. Everything that
// cannot be read a second time or must be decompressed (standard input "-",
// a pipe, a FIFO or a device, a gzip file) is read once, at the start, into
// a spool: an anonymous temporary file that every later reading reads like a
// plain file. The aligner reads its batch several times per run, so this
// decompresses once per run and never loses the reads of a pipe.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "GlobalUtilities.h"
#include "TemporaryFile.h"

class GzipStream;

// An unnamed temporary file (TemporaryFile.h) holding the texts of all
// spooled files of one read source, one after the other.
class ReadSpool {
 public:
  ReadSpool();  // ends the process (status 1) when the file cannot be made
  ReadSpool(const ReadSpool&) = delete;
  ReadSpool& operator=(const ReadSpool&) = delete;

  // Appends everything that stream yields; returns the offset of its first
  // byte and sets length. A failing write ends the process, naming path, and
  // so does a read that its reader would refuse as too long, as soon as the
  // text reaches it (OverlongReadGuard.h).
  uint64_t append(GzipStream& stream, const std::string& path, uint64_t& length);
  // Up to size bytes at offset into dest; the number read.
  size_t readAt(char* dest, size_t size, uint64_t offset, const std::string& path) const;
  const std::string& directory() const { return file_.directory(); }

 private:
  TemporaryFile file_;
};

// What a read file was when it was first opened. The aligner reads its
// reads several times and relies on the same reads every time, so a file
// whose identity, size or modification time differs at a later reading has
// been changed or replaced in between.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};

  static FileIdentity of(const struct stat& status);
  bool operator==(const FileIdentity& o) const;
};

// A read file read in place, open for as long as any reading needs it.
class HeldFile {
 public:
  HeldFile(int fd, const std::string& path, const FileIdentity& identity) : fd_(fd), path_(path), identity_(identity) {}
  int fd() const { return fd_.get(); }
  const FileIdentity& identity() const { return identity_; }
  // Ends the process (status 1), naming the file and who, when the file is
  // no longer what it was when it was opened.
  void checkUnchanged(const char* who) const;

 private:
  FileDescriptor fd_;
  std::string path_;
  FileIdentity identity_;
};

// The bytes of one read file: the file at path, or a region of a spool.
struct ReadInput {
  std::string path;                  // as given: in messages and raw read names
  std::shared_ptr<ReadSpool> spool;  // null: the file at path, read in place
  uint64_t offset = 0;               // the spool's region holding the text
  uint64_t length = 0;
  // In place: the file, held open since it was first opened; null when it
  // is opened when reached (the files of a directory, which could be more
  // than a process may hold open), and compared then with identity.
  std::shared_ptr<HeldFile> file;
  bool identityKnown = false;
  FileIdentity identity;

  static ReadInput inPlace(const std::string& path) { return {path, nullptr, 0, 0, nullptr, false, {}}; }
  bool isSpooled() const { return spool != nullptr; }
  // Closes the file until it is reached, keeping what it was.
  void releaseFile() { file.reset(); }
};

// The file of an in-place input, held open: input.file, or else the file at
// input.path, opened now and compared with input.identity when that is
// known (a changed file ends the process, naming who). Null, errno set, when
// it cannot be opened.
std::shared_ptr<HeldFile> holdReadFile(const ReadInput& input, const char* who);

// The input of path: "-" is standard input; a regular file that does not
// begin with gzip's magic bytes is read in place; anything else is spooled,
// decompressed, into spool (made when null). Ends the process (status 1),
// naming path and the reason, when path cannot be opened or read. who names
// the caller in messages ("Error in " who).
ReadInput openReadInput(const std::string& path, std::shared_ptr<ReadSpool>& spool, const char* who);

// The first byte of the input, or -1 when it is empty; ends the process
// when the file cannot be opened.
int firstByteOf(const ReadInput& input, const char* who);

// Ends the process for a word, line or record that does not fit a read
// buffer: "Error in who: unit number of FILE is longer than 8191
// characters". Input is refused rather than cut: a cut read would align
// wrongly.
[[noreturn]] void refuseOverlong(const char* who, const char* unit, long number, const std::string& path);

// The read formats, as the first byte of a text chooses them: '>' FASTA,
// '@' FASTQ, a base letter, '.', 'n', 'N' or an ambiguity code raw, a blank
// or '-' quality values, '#' or a digit Tabular.
enum class ReadFormat { fasta, fastq, raw, quality, tabular, unknown };
ReadFormat readFormatOf(char first);
