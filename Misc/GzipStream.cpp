/*
 * Reads a file descriptor as text, inflating it through zlib when it begins with gzip's magic
 * bytes and copying it unchanged otherwise. The first read looks at the opening bytes and settles
 * the mode for the reads after it. Both modes share one input buffer, in which next_in and
 * avail_in mark the bytes fetched but not yet used, so the bytes taken for that look still reach
 * the caller.
 */
#include "GzipStream.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "PublishedFile.h"

namespace {
constexpr size_t inputBufferSize = 1 << 18;
constexpr int gzipWindowBits = 16 + MAX_WBITS;  // a gzip wrapper, no zlib or raw deflate
}  // namespace

// For plain input inflateInit2 has not run; inflateEnd then just returns an error, because start
// zeroed the struct.
void GzipStream::InflateEnder::operator()(z_stream_s* stream) const {
  inflateEnd(stream);
  delete stream;
}

GzipStream::GzipStream(int fd, const std::string& name)
    : fd_(fd), name_(name), input_(new unsigned char[inputBufferSize]) {}

GzipStream::~GzipStream() = default;

size_t GzipStream::readFile(unsigned char* dest, size_t capacity) {
  ssize_t got;
  // A signal may interrupt the read before a byte has come; that is no failure, so it is tried
  // again.
  do got = ::read(fd_.get(), dest, capacity);
  while (got < 0 && errno == EINTR);
  if (got < 0) fatal("Error in GzipStream: could not read " + describeInput(name_) + ": " + errorText());
  return static_cast<size_t>(got);
}

bool GzipStream::haveInput(size_t count) {
  z_stream_s& z = *stream_;
  if (z.avail_in >= count) return true;
  std::memmove(input_.get(), z.next_in, z.avail_in);
  z.next_in = input_.get();
  // A pipe may deliver a single byte at a time, so one read need not reach count.
  while (z.avail_in < count) {
    const size_t got = readFile(input_.get() + z.avail_in, inputBufferSize - z.avail_in);
    if (got == 0) return false;
    z.avail_in += static_cast<uInt>(got);
  }
  return true;
}

void GzipStream::refuseDamage(const std::string& reason) const {
  fatal("Error in GzipStream: " + describeInput(name_) + " holds damaged gzip data: " + reason);
}

// The first two bytes decide; the stream keeps them for the text either way.
void GzipStream::start() {
  started_ = true;
  stream_.reset(new z_stream_s{});
  z_stream_s& z = *stream_;
  z.next_in = input_.get();
  z.avail_in = 0;
  // The result is not needed: with fewer than two bytes the magic test fails and the input passes
  // through.
  haveInput(2);
  compressed_ = beginsWithGzipMagic(z.next_in, z.avail_in);
  if (compressed_ && inflateInit2(&z, gzipWindowBits) != Z_OK) fatal("Error in GzipStream: zlib could not start");
}

size_t GzipStream::read(char* dest, size_t capacity) {
  if (!started_) start();
  // zlib counts in uInt, so a larger capacity would be cut when stored in avail_out.
  capacity = std::min<size_t>(capacity, UINT_MAX);
  return compressed_ ? inflateInto(dest, capacity) : passThrough(dest, capacity);
}

size_t GzipStream::passThrough(char* dest, size_t capacity) {
  z_stream_s& z = *stream_;
  if (z.avail_in == 0) return readFile(reinterpret_cast<unsigned char*>(dest), capacity);
  const size_t kept = std::min<size_t>(capacity, z.avail_in);
  std::memcpy(dest, z.next_in, kept);
  z.next_in += kept;
  z.avail_in -= static_cast<uInt>(kept);
  return kept;
}

// Returns once some text has come out, or at the end of the last member.
size_t GzipStream::inflateInto(char* dest, size_t capacity) {
  z_stream_s& z = *stream_;
  z.next_out = reinterpret_cast<Bytef*>(dest);
  z.avail_out = static_cast<uInt>(capacity);
  // A member with empty text yields nothing, so the loop goes on to the next one: returning 0
  // there would look like the end.
  while (z.avail_out == capacity) {
    if (!inMember_) {
      if (!haveInput(1)) return 0;  // the end of the file after a whole member
      if (!haveInput(2) || !beginsWithGzipMagic(z.next_in, z.avail_in))
        refuseDamage("the bytes after member " + std::to_string(members_) + " do not begin another gzip member");
      if (members_ > 0) inflateReset(&z);
      inMember_ = true;
    }
    if (z.avail_in == 0 && !haveInput(1)) refuseDamage("unexpected end of file");
    // Z_BUF_ERROR means that no progress was possible, not damage; the next round fetches more
    // input.
    const int status = inflate(&z, Z_NO_FLUSH);
    if (status == Z_STREAM_END) {
      inMember_ = false;
      ++members_;
    } else if (status != Z_OK && status != Z_BUF_ERROR) {
      refuseDamage(z.msg != nullptr ? z.msg : "zlib error " + std::to_string(status));
    }
  }
  return capacity - z.avail_out;
}

bool beginsWithGzipMagic(const unsigned char* bytes, size_t size) {
  return size >= 2 && bytes[0] == 0x1f && bytes[1] == 0x8b;
}

std::string describeInput(const std::string& path) { return path == "-" ? "standard input" : "file " + path; }
