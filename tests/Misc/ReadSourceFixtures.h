// Shared by the read source tests: every read of a source with its name and
// quality, opening a source while catching what it prints, and gzip data
// made in the test.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "GlobalUtilities.h"

namespace readfixtures {

struct Read {
  std::string name;  // "(none)" when the source gives no name
  std::string text;
  std::string quality = "(none)";  // "(none)" when the format has none
  bool operator==(const Read& o) const { return name == o.name && text == o.text && quality == o.quality; }
};

inline std::ostream& operator<<(std::ostream& os, const Read& read) {
  return os << read.name << ' ' << read.text << ' ' << read.quality;
}

inline std::vector<Read> readAll(OligoSource& source) {
  std::vector<Read> reads;
  while (const char* text = source.getNextOligo()) {
    const char* name = source.getLastName();
    const char* quality = source.getLastQuality();
    reads.push_back({name ? name : "(none)", text, quality ? quality : "(none)"});
  }
  return reads;
}

struct Opened {
  std::unique_ptr<OligoSource> source;
  std::string messages;  // what opening it printed on standard error
};

inline Opened openSource(const std::string& path) {
  testing::internal::CaptureStderr();
  std::unique_ptr<OligoSource> source(OligoSource::getOligoSource(path.c_str()));
  return {std::move(source), testing::internal::GetCapturedStderr()};
}

inline std::vector<Read> readFileAt(const std::string& path) { return readAll(*openSource(path).source); }

// As readFileAt, for the statements of death tests, whose own capture of
// standard error leaves no room for a second one.
inline std::vector<Read> readFileUncaptured(const std::string& path) {
  const std::unique_ptr<OligoSource> source(OligoSource::getOligoSource(path.c_str()));
  return readAll(*source);
}

// text with every "PATH" replaced by path.
inline std::string withPath(std::string text, const std::string& path) {
  for (size_t at = text.find("PATH"); at != std::string::npos; at = text.find("PATH", at + path.size()))
    text.replace(at, 4, path);
  return text;
}

// reads with every name's "PATH" replaced by path.
inline std::vector<Read> namedFor(std::vector<Read> reads, const std::string& path) {
  for (Read& read : reads) read.name = withPath(read.name, path);
  return reads;
}

// text as one gzip member.
inline std::string gzipped(const std::string& text) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  std::string out(deflateBound(&stream, text.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

// TMPDIR set to a value while the object lives.
class TemporaryDirectorySetting {
 public:
  explicit TemporaryDirectorySetting(const std::string& value) {
    if (const char* old = std::getenv("TMPDIR")) saved_ = std::make_unique<std::string>(old);
    setenv("TMPDIR", value.c_str(), 1);
  }
  ~TemporaryDirectorySetting() {
    if (saved_) {
      setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

 private:
  std::unique_ptr<std::string> saved_;
};

}  // namespace readfixtures
