/*
 * Bytes go in at the end that size_ tracks and come back from any offset; neither call uses the
 * descriptor's own position, so they can alternate without seeking.
 */
#include "TemporaryFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

// An unnamed file in directory; where the file system cannot make one, a
// named one that is unlinked at once.
int createAnonymousFile(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // These three errors can mean that O_TMPFILE is unsupported; any other, such as a missing
  // directory, goes back with errno intact.
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  std::string pattern = directory + "/spool-XXXXXX";
  const int named = mkostemp(pattern.data(), O_CLOEXEC);
  if (named >= 0) ::unlink(pattern.c_str());
  return named;
}

}  // namespace

std::string temporaryDirectory() {
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
}

// Relies on directory_ being declared before fd_, since members initialize in that order.
TemporaryFile::TemporaryFile() : directory_(temporaryDirectory()), fd_(createAnonymousFile(directory_)) {}

bool TemporaryFile::append(const void* bytes, size_t size) {
  const char* next = static_cast<const char*>(bytes);
  while (size > 0) {
    const ssize_t written = ::pwrite(fd_.get(), next, size, static_cast<off_t>(size_));
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return false;
    // A zero return sets no errno, yet callers read it.
    if (written == 0) {
      errno = ENOSPC;
      return false;
    }
    // If 60 of 100 bytes are written, the next pass writes 40 at the advanced size_.
    next += written;
    size -= static_cast<size_t>(written);
    size_ += static_cast<uint64_t>(written);
  }
  return true;
}

ssize_t TemporaryFile::readAt(void* dest, size_t size, uint64_t offset) const {
  ssize_t got;
  do got = ::pread(fd_.get(), dest, size, static_cast<off_t>(offset));
  while (got < 0 && errno == EINTR);
  return got;
}
