/*
 * Maps a regular file read-only and unmaps it when the owning object ends. Every refusal in open
 * goes through fatal before an object exists, so one it returns covers at least one byte. Moving
 * hands over the duty to unmap.
 */
#include "MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <utility>

#include "GlobalUtilities.h"
#include "PublishedFile.h"

MappedFile MappedFile::open(const std::string& path, const std::string& caller, const std::string& mapFailure,
                            bool announce, off_t sizeLimit) {
  const std::string failure = "Error in " + caller + ": ";
  const auto cannotOpen = [&](const std::string& reason) {
    fatal(failure + "could not open file " + path + ": " + reason);
  };
  // Non-blocking, so that a FIFO is refused instead of waiting for a writer.
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK));
  struct stat status;
  // fstat asks the descriptor, not the path, so the checks concern the very file that is mapped.
  if (!file.isOpen() || fstat(file.get(), &status) != 0) cannotOpen(errorText());
  // Opening a directory read-only succeeds, so errno holds no reason and EISDIR is named here.
  if (S_ISDIR(status.st_mode)) cannotOpen(std::strerror(EISDIR));
  if (!S_ISREG(status.st_mode)) cannotOpen("no regular file (a pipe, socket or device cannot be mapped)");
  const off_t size = status.st_size;
  if (announce) LogStream(LogLevel::progress) << "squash: opened file " << path << " of size " << size << " bytes.";
  if (size >= sizeLimit) {
    fatal(failure + "file too large (" + std::to_string(sizeLimit) + " bytes or more) " + path);
  }
  // mmap rejects length 0 with a vague EINVAL.
  if (size == 0) fatal(failure + mapFailure + path + ": the file is empty");
  void* const data = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, file.get(), 0);
  if (data == MAP_FAILED) fatal(failure + mapFailure + path + ": " + errorText());
  // Only a read-ahead hint, so its result is ignored.
  posix_madvise(data, static_cast<size_t>(size), POSIX_MADV_SEQUENTIAL);
  return MappedFile(data, static_cast<size_t>(size));
}

MappedFile::MappedFile(const void* data, size_t size) : data_(static_cast<const unsigned char*>(data)), size_(size) {}

MappedFile::~MappedFile() {
  // Null marks a moved-from object, whose mapping now belongs to another.
  if (data_ != nullptr) munmap(const_cast<unsigned char*>(data_), size_);
}

MappedFile::MappedFile(MappedFile&& other) noexcept : data_(std::exchange(other.data_, nullptr)), size_(other.size_) {}
