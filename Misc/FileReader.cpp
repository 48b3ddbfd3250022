// The packed genome reader: read-only shared mappings of one .2bpb file and
// its .vld file.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <iostream>

#include "GlobalUtilities.h"

namespace {

// Opens, sizes and maps the whole file read-only and shared, printing its
// size; ends the process with status 1 when any step fails. The descriptor
// is closed again before returning: the mapping outlives it.
const void* mapWholeFile(const std::string& name, int32_t& size) {
  const FileDescriptor descriptor(open(name.c_str(), O_RDONLY));
  if (!descriptor.isOpen()) fatal("Error in FileReader: could not open file " + name);
  const off_t end = lseek(descriptor.get(), 0, SEEK_END);
  if (end < 0) fatal("Error in FileReader: could not memory map file " + name);
  // The sizes are signed 32-bit: a larger file would be misread, not mapped.
  if (end > INT32_MAX) fatal("Error in FileReader: file of 2147483648 bytes or more not supported " + name);
  size = static_cast<int32_t>(end);
  std::cerr << "FileReader: opened file " << name << " of size " << size << " bytes.\n";
  // An empty file cannot be mapped (length 0) and ends here as well.
  void* mapping = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, descriptor.get(), 0);
  if (mapping == MAP_FAILED) fatal("Error in FileReader: could not memory map file " + name);
  return mapping;
}

void unmap(const void* mapping, int32_t size) {
  std::cerr << "FileReader: unmapping " << size << " bytes of memory\n";
  munmap(const_cast<void*>(mapping), static_cast<size_t>(size));
}

}  // namespace

FileReader::FileReader(const std::string& path)
    : wordFileName_(path + ".2bpb"), validFileName_(path + ".vld") {
  wordMapping_ = static_cast<const uint32_t*>(mapWholeFile(wordFileName_, wordFileSize_));
  validMapping_ = static_cast<const unsigned char*>(mapWholeFile(validFileName_, validFileSize_));
  pWord_ = wordMapping_;
  pLastWord_ = wordMapping_ + wordFileSize_ / sizeof(uint32_t);

  // The regions follow the line feed that ends the comment line, at any byte
  // offset; ValidRegion is packed, so reading them unaligned is sound.
  const unsigned char* validEnd = validMapping_ + validFileSize_;
  const void* lineFeed = std::memchr(validMapping_, '\n', static_cast<size_t>(validFileSize_));
  if (!lineFeed) fatal("Error in FileReader: no line feed ends the comment line of file " + validFileName_);
  const unsigned char* regions = static_cast<const unsigned char*>(lineFeed) + 1;
  std::cerr << "Comment: ";
  std::cerr.write(reinterpret_cast<const char*>(validMapping_), regions - 1 - validMapping_);
  std::cerr << '\n';
  pValid_ = reinterpret_cast<const ValidRegion*>(regions);
  pLastValid_ = pValid_ + (validEnd - regions) / sizeof(ValidRegion);
  std::cerr << "finished making FileReader\n";
}

FileReader::~FileReader() {
  unmap(wordMapping_, wordFileSize_);
  unmap(validMapping_, validFileSize_);
}
