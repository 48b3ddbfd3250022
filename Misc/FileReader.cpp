// The packed genome reader: read-only shared mappings of one .2bpb file and
// its .vld file, and the genome files held open for a whole run.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "GlobalUtilities.h"
#include "Log.h"
#include "PublishedFile.h"

namespace {

// Sizes and maps the whole open file read-only and shared, logging its
// size; fails with status 1 when any step does. The mapping outlives the
// descriptor.
const void* mapWholeFile(const std::string& name, int descriptor, int32_t& size) {
  struct stat status;
  if (fstat(descriptor, &status) != 0) fatal("Error in FileReader: could not memory map file " + name);
  const off_t end = status.st_size;
  // The sizes are signed 32-bit: a larger file would be misread, not mapped.
  if (end > INT32_MAX) fatal("Error in FileReader: file of 2147483648 bytes or more not supported " + name);
  size = static_cast<int32_t>(end);
  logProgress("FileReader: opened file " + name + " of size " + std::to_string(size) + " bytes.");
  // An empty file cannot be mapped (length 0) and ends here as well.
  void* mapping = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, descriptor, 0);
  if (mapping == MAP_FAILED) fatal("Error in FileReader: could not memory map file " + name);
  return mapping;
}

int openOrFail(const std::string& name) {
  const int descriptor = open(name.c_str(), O_RDONLY);
  if (descriptor < 0) fatal("Error in FileReader: could not open file " + name);
  return descriptor;
}

void unmap(const void* mapping, int32_t size) {
  logProgress("FileReader: unmapping " + std::to_string(size) + " bytes of memory");
  munmap(const_cast<void*>(mapping), static_cast<size_t>(size));
}

// A genome file that is not what it was when korva checked it.
void refuseIfChanged(const HeldFile& file) {
  if (!file.isUnchanged(true))
    fatal("Error: genome file " + file.path() +
          " changed during the run (packed again or overwritten?): its results would be wrong; run korva again");
}

}  // namespace

FileReader::FileReader(const std::string& path)
    : wordFileName_(path + ".2bpb"), validFileName_(path + ".vld") {
  const FileDescriptor words(openOrFail(wordFileName_));
  wordMapping_ = static_cast<const uint32_t*>(mapWholeFile(wordFileName_, words.get(), wordFileSize_));
  const FileDescriptor valid(openOrFail(validFileName_));
  mapValidFile(valid.get());
}

FileReader::FileReader(const HeldFile& words, const HeldFile& valid)
    : wordFileName_(words.path()), validFileName_(valid.path()) {
  refuseIfChanged(words);
  refuseIfChanged(valid);
  wordMapping_ = static_cast<const uint32_t*>(mapWholeFile(wordFileName_, words.descriptor(), wordFileSize_));
  mapValidFile(valid.descriptor());
}

// Maps the .vld file (the .2bpb one is mapped) and sets the four pointers.
void FileReader::mapValidFile(int validDescriptor) {
  validMapping_ = static_cast<const unsigned char*>(mapWholeFile(validFileName_, validDescriptor, validFileSize_));
  pWord_ = wordMapping_;
  pLastWord_ = wordMapping_ + wordFileSize_ / sizeof(uint32_t);

  // The regions follow the line feed that ends the comment line, at any byte
  // offset; ValidRegion is packed, so reading them unaligned is sound.
  const unsigned char* validEnd = validMapping_ + validFileSize_;
  const void* lineFeed = std::memchr(validMapping_, '\n', static_cast<size_t>(validFileSize_));
  if (!lineFeed) fatal("Error in FileReader: no line feed ends the comment line of file " + validFileName_);
  const unsigned char* regions = static_cast<const unsigned char*>(lineFeed) + 1;
  logProgress("Comment: " + std::string(reinterpret_cast<const char*>(validMapping_), regions - 1 - validMapping_));
  pValid_ = reinterpret_cast<const ValidRegion*>(regions);
  pLastValid_ = pValid_ + (validEnd - regions) / sizeof(ValidRegion);
  logProgress("finished making FileReader");
}

FileReader::~FileReader() {
  unmap(wordMapping_, wordFileSize_);
  unmap(validMapping_, validFileSize_);
}
