// The block reader of several threads against the file reader it stands
// for, on arbitrary text. The first byte chooses the format (its code put
// before the rest: 'A' raw, '>' FASTA, '@' FASTQ) and the threads (1 to 4),
// the second the block size (1 to 64 bytes, so that blocks cut records
// anywhere).
//
// Invariant: the block reader gives every read, name, quality and position
// of the file reader, in order, and fails where and as it fails; after a
// rewind it gives them all again.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "BlockReadSource.h"
#include "FuzzSupport.h"
#include "GlobalUtilities.h"

namespace {

// What a reading shows: per read its text, name, quality and the position
// after it, then how it ended.
struct Trace {
  std::vector<std::string> steps;
  std::string ending;
  bool operator==(const Trace& o) const { return steps == o.steps && ending == o.ending; }
};

void readInto(OligoSource& source, Trace& trace) {
  while (const char* read = source.getNextOligo()) {
    const char* name = source.getLastName();
    const char* quality = source.getLastQuality();
    const ReadPosition at = source.position();
    trace.steps.push_back(std::string(read) + "|" + (name ? name : "-") + "|" + (quality ? quality : "-") + "|" +
                          std::to_string(at.offset) + "/" + std::to_string(at.count));
  }
  trace.ending += "end;";
}

// Reads the source to its end twice, rewound between; a failure ends it.
Trace traceOf(OligoSource& source) {
  Trace trace;
  try {
    readInto(source, trace);
    source.rewind();
    readInto(source, trace);
  } catch (const Failure& failure) {
    trace.ending += failure.message() + " (" + std::to_string(failure.status()) + ")";
  }
  return trace;
}

const std::string& scratchPath() {
  static const std::string path = [] {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string name = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/fuzz-blocks-XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0) std::abort();
    close(fd);
    return name;
  }();
  return path;
}

void write(const std::string& path, const std::string& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) std::abort();
  std::fclose(file);
}

// A fresh source of the file, or null when the factory refuses it.
std::unique_ptr<OligoSource> open(const std::string& path, std::string& refusal) {
  try {
    return std::unique_ptr<OligoSource>(OligoSource::getOligoSource(path.c_str()));
  } catch (const Failure& failure) {
    refusal = failure.message();
    return nullptr;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setLogLevel(LogLevel::error);
  if (size < 2) return 0;
  static const char prefixes[] = {'A', '>', '@'};
  const char prefix = prefixes[data[0] % 3];
  const int threads = 1 + data[0] / 3 % 4;
  const size_t blockBytes = 1 + data[1] % 64;
  const std::string& path = scratchPath();
  write(path, std::string(1, prefix) + std::string(reinterpret_cast<const char*>(data) + 2, size - 2));

  std::string refusal, blockRefusal;
  const std::unique_ptr<OligoSource> plain = open(path, refusal);
  const std::unique_ptr<OligoSource> underBlocks = open(path, blockRefusal);
  fuzzsupport::require(refusal == blockRefusal);
  if (!plain) {
    unlink(path.c_str());
    return 0;
  }
  const Trace expected = traceOf(*plain);
  const std::unique_ptr<BlockReadSource> blocks = BlockReadSource::over(*underBlocks, threads, blockBytes);
  fuzzsupport::require(blocks != nullptr);
  fuzzsupport::require(traceOf(*blocks) == expected);
  unlink(path.c_str());
  return 0;
}
