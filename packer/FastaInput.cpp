#include "FastaInput.h"

#include <zlib.h>

#include <cstdint>
#include <iostream>
#include <vector>

#include "GlobalUtilities.h"
#include "MappedFile.h"

namespace {

// Counts and positions are held in 32 bits, so a FASTA text, plain or
// decompressed, must be smaller than 2^31 bytes.
constexpr off_t textSizeLimit = off_t{1} << 31;

// Decompressed text is handed to the packer in pieces of this size.
constexpr size_t pieceSize = size_t{1} << 20;

bool startsGzipMember(const unsigned char* data, size_t size) {
  return size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
}

// One inflate stream over the members of a gzip file, one after another:
// a gzip file may be several members concatenated (block-compressed files
// are), each a complete stream.
class GzipStream {
 public:
  GzipStream(const std::string& path, const unsigned char* data, size_t size) : path_(path) {
    // 16 + MAX_WBITS: a gzip header and trailer around the deflate data.
    if (inflateInit2(&stream_, 16 + MAX_WBITS) != Z_OK) fail("could not start decompressing");
    stream_.next_in = const_cast<unsigned char*>(data);
    stream_.avail_in = static_cast<uInt>(size);
  }
  ~GzipStream() { inflateEnd(&stream_); }
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  // Decompresses the next piece into out (of pieceSize bytes); returns the
  // number of bytes, 0 once the last member has ended.
  size_t next(unsigned char* out) {
    stream_.next_out = out;
    stream_.avail_out = static_cast<uInt>(pieceSize);
    while (stream_.avail_out > 0 && !finished_) {
      const int status = inflate(&stream_, Z_NO_FLUSH);
      if (status == Z_STREAM_END) {
        startNextMember();
      } else if (status == Z_BUF_ERROR && stream_.avail_in == 0) {
        fail("the gzip data ends before its stream does (a truncated file)");
      } else if (status != Z_OK) {
        fail(std::string("damaged gzip data (") + (stream_.msg != nullptr ? stream_.msg : zError(status)) + ")");
      }
    }
    return pieceSize - stream_.avail_out;
  }

 private:
  void startNextMember() {
    if (stream_.avail_in == 0) {
      finished_ = true;
    } else if (!startsGzipMember(stream_.next_in, stream_.avail_in)) {
      fail("bytes that are no gzip data follow the end of the compressed stream");
    } else if (inflateReset(&stream_) != Z_OK) {
      fail("could not restart decompressing");
    }
  }

  [[noreturn]] void fail(const std::string& reason) const {
    fatal("Error in squash: could not decompress file " + path_ + ": " + reason);
  }

  const std::string path_;
  z_stream stream_{};
  bool finished_ = false;
};

void packGzipText(const std::string& path, const MappedFile& input, FastaPacker& packer) {
  logProgress("squash: file " + path + " is gzip-compressed; decompressing it while packing");
  GzipStream stream(path, input.begin(), input.size());
  std::vector<unsigned char> piece(pieceSize);
  uint64_t total = 0;
  while (const size_t size = stream.next(piece.data())) {
    total += size;
    if (total >= static_cast<uint64_t>(textSizeLimit)) {
      fatal("Error in squash: file too large (decompresses to " + std::to_string(textSizeLimit) + " bytes or more) " +
            path);
    }
    packer.feed(piece.data(), size);
  }
}

}  // namespace

FastaPacking packFastaFile(const std::string& path) {
  const MappedFile input =
      MappedFile::open(path, "squash", "could not perform memory mapping of file ", true, textSizeLimit);
  const bool gzip = startsGzipMember(input.begin(), input.size());
  FastaPacker packer(path, gzip, input.size());
  if (gzip) {
    packGzipText(path, input, packer);
  } else {
    packer.feed(input.begin(), input.size());
  }
  return packer.finish();
}
