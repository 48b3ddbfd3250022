// A read-only shared mapping of a whole regular file, for the packer's
// input and for the readers of packed files.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <limits>
#include <string>

class MappedFile {
 public:
  // Opens path read-only and maps all of it. With announce, prints "squash:
  // opened file <path> of size <n> bytes." on standard error first. Ends the
  // process, with messages that begin "Error in <caller>: ", when path
  // cannot be opened or is no regular file ("could not open file <path>:
  // <reason>"), holds sizeLimit bytes or more ("file too large (<limit>
  // bytes or more) <path>"), or cannot be mapped (mapFailure, the path and
  // the reason; an empty file cannot be mapped either).
  static MappedFile open(const std::string& path, const std::string& caller, const std::string& mapFailure,
                         bool announce, off_t sizeLimit = std::numeric_limits<off_t>::max());

  ~MappedFile();
  MappedFile(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  MappedFile& operator=(MappedFile&&) = delete;

  const unsigned char* begin() const { return data_; }
  const unsigned char* end() const { return data_ + size_; }
  size_t size() const { return size_; }

 private:
  MappedFile(const void* data, size_t size);

  const unsigned char* data_;
  size_t size_;
};
