// The bytes of an open file, decompressed through zlib when they begin with
// gzip's magic bytes 1f 8b and passed through unchanged otherwise. A file of
// several gzip members (cat a.gz b.gz, or bgzip's blocks) gives the members'
// texts one after the other, as gzip -d does.
#pragma once

#include <cstddef>
#include <string>

struct gzFile_s;

class GzipStream {
 public:
  // Takes over fd, which the stream closes. name (a path, or "-" for
  // standard input) goes into messages.
  GzipStream(int fd, const std::string& name);
  ~GzipStream();
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  // Up to capacity bytes of text into dest; 0 at the end. A read error or
  // damaged or truncated gzip data ends the process (status 1), naming the
  // file and the reason.
  size_t read(char* dest, size_t capacity);
  // Whether the bytes were gzip data; known after the first read.
  bool isCompressed() const;

 private:
  gzFile_s* file_;
  std::string name_;
};

// Whether the size bytes at bytes begin with gzip's magic bytes 1f 8b.
bool beginsWithGzipMagic(const unsigned char* bytes, size_t size);

// "standard input" for "-", else "file " and the path: how messages name an
// input.
std::string describeInput(const std::string& path);
