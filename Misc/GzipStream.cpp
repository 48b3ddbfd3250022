#include "GzipStream.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "GlobalUtilities.h"
#include "PublishedFile.h"

namespace {
// zlib's own input buffer; large reads keep the calls few.
constexpr unsigned zlibBufferSize = 1 << 18;
}  // namespace

GzipStream::GzipStream(int fd, const std::string& name) : file_(gzdopen(fd, "rb")), name_(name) {
  if (file_ == nullptr) {
    ::close(fd);
    fatal("Error in GzipStream: could not read " + describeInput(name_) + ": out of memory");
  }
  gzbuffer(file_, zlibBufferSize);
}

GzipStream::~GzipStream() { gzclose(file_); }

size_t GzipStream::read(char* dest, size_t capacity) {
  const unsigned asked = static_cast<unsigned>(std::min<size_t>(capacity, INT_MAX));
  errno = 0;
  const int got = gzread(file_, dest, asked);
  if (got > 0) return static_cast<size_t>(got);
  // zlib ends a truncated stream like a complete one and says so only in
  // its error state, so the end is checked too.
  int zlibError = Z_OK;
  const char* zlibMessage = gzerror(file_, &zlibError);
  if (zlibError == Z_OK) return 0;
  if (zlibError == Z_ERRNO) fatal("Error in GzipStream: could not read " + describeInput(name_) + ": " + errorText());
  fatal("Error in GzipStream: " + describeInput(name_) + " holds damaged gzip data: " + zlibMessage);
}

bool GzipStream::isCompressed() const { return gzdirect(file_) == 0; }

bool beginsWithGzipMagic(const unsigned char* bytes, size_t size) {
  return size >= 2 && bytes[0] == 0x1f && bytes[1] == 0x8b;
}

std::string describeInput(const std::string& path) { return path == "-" ? "standard input" : "file " + path; }
