/*
 * Decides for one read path whether its bytes are read in place or first copied into a temporary
 * spool, and gives later readers one ReadInput for both cases. openReadInput makes the choice;
 * standard input, non-regular files and gzip data go through spoolStream, which appends them to a
 * ReadSpool shared by the inputs of one source. A file read in place is remembered by its
 * identity, so that holdReadFile can refuse it if it differs when opened again. Failures end the
 * process through fatal, with a message naming the input.
 */
#include "ReadInput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "GzipStream.h"
#include "OverlongReadGuard.h"
#include "PublishedFile.h"

namespace {

// Whether the regular file open at fd begins with gzip's magic bytes.
bool holdsGzipData(int fd, const std::string& path, const char* who) {
  unsigned char magic[2];
  // pread leaves the descriptor's position alone, so a GzipStream later given the same fd still
  // starts at byte 0. A file of 0 or 1 bytes gives a short count, which is passed on so that
  // unfilled bytes of magic are not judged.
  const ssize_t got = ::pread(fd, magic, sizeof magic, 0);
  if (got < 0) fatal(std::string("Error in ") + who + ": could not read " + describeInput(path) + ": " + errorText());
  return beginsWithGzipMagic(magic, static_cast<size_t>(got));
}

ReadInput spoolStream(GzipStream& stream, const std::string& path, std::shared_ptr<ReadSpool>& spool, const char* who) {
  if (!spool) spool = std::make_shared<ReadSpool>();
  ReadInput input = ReadInput::inPlace(path);
  input.spool = spool;
  input.offset = spool->append(stream, path, input.length);
  LogStream(LogLevel::progress) << who << ": read " << describeInput(path) << (stream.isCompressed() ? ", gzip," : "")
                                << " once into a temporary file in " << spool->directory() << " (" << input.length
                                << " bytes)";
  return input;
}

}  // namespace

ReadSpool::ReadSpool() {
  if (!file_.isOpen())
    fatal("Error in ReadSpool: could not create a temporary file in " + directory() + " for the reads: " +
          errorText());
}

uint64_t ReadSpool::append(GzipStream& stream, const std::string& path, uint64_t& length) {
  // The region starts where the spool ends now: with 100 bytes already held and 40 coming from
  // stream, offset is 100, length 40, and the next file starts at 140.
  const uint64_t offset = file_.size();
  constexpr size_t chunkSize = 1 << 20;
  const std::unique_ptr<char[]> chunk(new char[chunkSize]);  // not zeroed: only filled bytes are written
  OverlongReadGuard guard(path);
  while (const size_t got = stream.read(chunk.get(), chunkSize)) {
    guard.scan(chunk.get(), got);
    if (!file_.append(chunk.get(), got))
      fatal("Error in ReadSpool: could not write the reads of " + describeInput(path) + " to a temporary file in " +
            directory() + ": " + errorText());
  }
  length = file_.size() - offset;
  return offset;
}

// The offset counts from the start of the spool, and nothing here stops at the end of one file's
// region; a caller must keep within input.offset and input.length or it reads the next file's
// text.
size_t ReadSpool::readAt(char* dest, size_t size, uint64_t offset, const std::string& path) const {
  const ssize_t got = file_.readAt(dest, size, offset);
  if (got < 0)
    fatal("Error in ReadSpool: could not read the temporary copy of " + describeInput(path) + " in " + directory() +
          ": " + errorText());
  return static_cast<size_t>(got);
}

namespace {
[[noreturn]] void refuseChangedFile(const char* who, const std::string& path) {
  fatal(std::string("Error in ") + who + ": " + describeInput(path) +
        " changed during the run: its size, modification time or inode is not what it was when it was first read");
}
}  // namespace

void checkReadFileUnchanged(const HeldFile& file, const char* who) {
  if (!file.isUnchanged(false)) refuseChangedFile(who, file.path());
}

std::shared_ptr<HeldFile> holdReadFile(const ReadInput& input, const char* who) {
  if (input.file) return input.file;
  std::shared_ptr<HeldFile> file = HeldFile::open(input.path);
  // Without a known identity the file is accepted as it is now.
  if (file && input.identityKnown && !(file->identity() == input.identity)) refuseChangedFile(who, input.path);
  return file;
}

ReadInput openReadInput(const std::string& path, std::shared_ptr<ReadSpool>& spool, const char* who) {
  const std::string failed = std::string("Error in ") + who + ": could not open " + describeInput(path) + ": ";
  if (path == "-") {
    // A duplicate is handed to the stream, so closing it leaves standard input itself open.
    const int fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) fatal(failed + errorText());
    GzipStream stream(fd, path);
    return spoolStream(stream, path, spool, who);
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fatal(failed + errorText());
  struct stat status;
  if (::fstat(fd, &status) != 0) {
    ::close(fd);
    fatal(failed + errorText());
  }
  // The regular-file test must come first: pread fails on a pipe, and holdsGzipData would then end
  // the process.
  if (S_ISREG(status.st_mode) && !holdsGzipData(fd, path, who)) {
    ReadInput input = ReadInput::inPlace(path);
    input.identityKnown = true;
    input.identity = FileIdentity::of(status);
    input.file = std::make_shared<HeldFile>(fd, path, input.identity);
    return input;
  }
  GzipStream stream(fd, path);
  return spoolStream(stream, path, spool, who);
}

void refuseOverlong(const char* who, const char* unit, long number, const std::string& path) {
  fatal(std::string("Error in ") + who + ": " + unit + " " + std::to_string(number) + " of " + describeInput(path) +
        " is longer than " + std::to_string(oligoBufferSize - 1) + " characters");
}

int firstByteOf(const ReadInput& input, const char* who) {
  // Unsigned, so that a byte 0xFF is returned as 255 and not confused with the -1 for empty input.
  unsigned char first = 0;
  if (input.isSpooled()) {
    // An empty region shares its offset with whatever is appended next, so reading there could
    // return another file's first byte.
    if (input.length == 0) return -1;
    input.spool->readAt(reinterpret_cast<char*>(&first), 1, input.offset, input.path);
    return first;
  }
  const std::shared_ptr<HeldFile> file = holdReadFile(input, who);
  if (!file) fatal(std::string("Error in ") + who + ": could not open " + describeInput(input.path) + ": " + errorText());
  ssize_t got;
  do got = ::pread(file->descriptor(), &first, 1, 0);
  while (got < 0 && errno == EINTR);
  if (got < 0)
    fatal(std::string("Error in ") + who + ": could not read " + describeInput(input.path) + ": " + errorText());
  return got == 0 ? -1 : first;
}
