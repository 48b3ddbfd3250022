// The read sources on arbitrary text, through the real factory on a file
// that the target writes. Built once per format: READ_FORMAT_PREFIX is the
// code of the first byte that selects the format, put before the fuzzer's
// bytes. Built
// with READ_INPUT_GZIPPED instead, the text is gzipped first and must give
// exactly the reads of the same text in a plain file (or be refused like
// it), and gzip data cut short must be refused.
//
// Invariants: every read is terminated within its buffer, has a name, and a
// quality exactly as long as itself in FASTQ and none in the other formats;
// getLastOligo gives the read again; rewind gives the same reads again.
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "GlobalUtilities.h"

namespace {

struct Read {
  std::string name, text, quality;
  bool hasQuality;
  bool operator==(const Read& o) const {
    return name == o.name && text == o.text && quality == o.quality && hasQuality == o.hasQuality;
  }
};

struct Reading {
  bool refused = false;
  std::vector<Read> reads;
};

// A file name of the target's own. The file exists only during one
// execution (the fuzzer may end the process without running destructors).
class ScratchFile {
 public:
  explicit ScratchFile(const char* suffix) {
    const char* tmpdir = std::getenv("TMPDIR");
    path_ = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/fuzz-reads-XXXXXX" + suffix;
    const int fd = mkstemps(path_.data(), static_cast<int>(std::strlen(suffix)));
    if (fd < 0) std::abort();
    close(fd);
    unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }
  void write(const std::string& bytes) const {
    FILE* file = std::fopen(path_.c_str(), "wb");
    if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) std::abort();
    std::fclose(file);
  }
  void remove() const { unlink(path_.c_str()); }

 private:
  std::string path_;
};

std::vector<Read> readOnce(OligoSource& source, bool fastq) {
  std::vector<Read> reads;
  while (const char* text = source.getNextOligo()) {
    fuzzsupport::require(strnlen(text, oligoBufferSize) < static_cast<size_t>(oligoBufferSize));
    fuzzsupport::require(std::strcmp(source.getLastOligo(), text) == 0);
    const char* name = source.getLastName();
    fuzzsupport::require(name != nullptr && strnlen(name, oligoBufferSize) < static_cast<size_t>(oligoBufferSize));
    const char* quality = source.getLastQuality();
    fuzzsupport::require((quality != nullptr) == fastq);
    if (quality) fuzzsupport::require(std::strlen(quality) == std::strlen(text));
    reads.push_back({name, text, quality ? quality : "", quality != nullptr});
  }
  return reads;
}

// Reads the file twice through the factory's source, or notes the refusal.
Reading readTwice(const std::string& path) {
  Reading reading;
  try {
    const std::unique_ptr<OligoSource> source(OligoSource::getOligoSource(path.c_str()));
    const bool fastq = dynamic_cast<OligoSourceFastq*>(source.get()) != nullptr;
    reading.reads = readOnce(*source, fastq);
    source->rewind();
    fuzzsupport::require(readOnce(*source, fastq) == reading.reads);
  } catch (const Failure&) {
    reading.refused = true;
  }
  return reading;
}

#ifdef READ_INPUT_GZIPPED
std::string gzipped(const std::string& text, int level) {
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  std::string out(deflateBound(&stream, text.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}
#endif

// The readers' progress lines would fill the fuzzer's log.
void quiet() { setLogLevel(LogLevel::error); }

}  // namespace

namespace {

const ScratchFile& plainFile() {
  static const ScratchFile file("");
  return file;
}

#ifdef READ_INPUT_GZIPPED
const ScratchFile& compressedFile() {
  static const ScratchFile file(".gz");
  return file;
}
#endif

void runOne(const uint8_t* data, size_t size) {
  const ScratchFile& plain = plainFile();
#ifdef READ_INPUT_GZIPPED
  // The first byte chooses: below 32 the gzip data is cut at that many 32nds
  // of its length; else the compression level and where the text is split
  // into two members.
  if (size < 1) return;
  const ScratchFile& compressed = compressedFile();
  const unsigned control = data[0];
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  // Decompressed text that is itself gzip data is refused as an unknown
  // format, unlike the plain file, which would be decompressed.
  if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0x1f && static_cast<unsigned char>(text[1]) == 0x8b)
    return;
  const size_t split = text.size() * (control % 4) / 4;
  const std::string firstMember = gzipped(text.substr(0, split), control % 10);
  const std::string members = firstMember + gzipped(text.substr(split), 9);
  if (control < 32) {
    // Cut exactly after the first member, the data is whole gzip data.
    const size_t cut = members.size() * control / 32;
    compressed.write(members.substr(0, cut));
    fuzzsupport::require(readTwice(compressed.path()).refused || cut == firstMember.size());
    return;
  }
  // Names of raw and quality value reads hold the path, rewritten below; a
  // text that itself holds the gzip file's path (the fuzzer learns it from
  // that comparison) would have its own names rewritten too.
  if (text.find(compressed.path()) != std::string::npos) return;
  plain.write(text);
  compressed.write(members);
  const Reading fromPlain = readTwice(plain.path());
  Reading fromGzip = readTwice(compressed.path());
  fuzzsupport::require(fromPlain.refused == fromGzip.refused);
  // Raw and quality value reads are named after the path.
  for (Read& read : fromGzip.reads)
    if (read.name.compare(0, compressed.path().size(), compressed.path()) == 0)
      read.name = plain.path() + read.name.substr(compressed.path().size());
  fuzzsupport::require(fromPlain.reads == fromGzip.reads);
#else
  plain.write(std::string(1, static_cast<char>(READ_FORMAT_PREFIX)) +
              std::string(reinterpret_cast<const char*>(data), size));
  readTwice(plain.path());
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quiet();
  runOne(data, size);
  plainFile().remove();
#ifdef READ_INPUT_GZIPPED
  compressedFile().remove();
#endif
  return 0;
}
