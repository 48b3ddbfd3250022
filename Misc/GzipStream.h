// The bytes of an open file, decompressed through zlib when they begin with
// gzip's magic bytes 1f 8b and passed through unchanged otherwise. A file of
// several gzip members (cat a.gz b.gz, or bgzip's blocks) gives the members'
// texts one after the other, as gzip -d does; anything after a member that
// does not begin another one is refused as damage, as is a member cut short.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "GlobalUtilities.h"

struct z_stream_s;

class GzipStream {
 public:
  // Takes over fd, which the stream closes. name (a path, or "-" for
  // standard input) goes into messages.
  GzipStream(int fd, const std::string& name);
  ~GzipStream();
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  // Up to capacity bytes of text into dest; 0 at the end. A read error or
  // damaged gzip data ends the process (status 1), naming the file and the
  // reason.
  size_t read(char* dest, size_t capacity);
  // Whether the bytes are gzip data; known after the first read.
  bool isCompressed() const { return compressed_; }

 private:
  struct InflateEnder {
    void operator()(z_stream_s* stream) const;
  };

  void start();
  size_t inflateInto(char* dest, size_t capacity);
  size_t passThrough(char* dest, size_t capacity);
  // Makes at least count compressed bytes available, moving what is left to
  // the front of the buffer; false when the file ends before.
  bool haveInput(size_t count);
  size_t readFile(unsigned char* dest, size_t capacity);
  [[noreturn]] void refuseDamage(const std::string& reason) const;

  FileDescriptor fd_;
  std::string name_;
  std::unique_ptr<unsigned char[]> input_;  // compressed bytes, not zeroed
  std::unique_ptr<z_stream_s, InflateEnder> stream_;
  bool started_ = false;
  bool compressed_ = false;
  bool inMember_ = false;  // between a member's header and its end
  long members_ = 0;       // members decompressed to their end
};

// Whether the size bytes at bytes begin with gzip's magic bytes 1f 8b.
bool beginsWithGzipMagic(const unsigned char* bytes, size_t size);

// "standard input" for "-", else "file " and the path: how messages name an
// input.
std::string describeInput(const std::string& path);
