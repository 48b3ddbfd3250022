// The one way the toolkit makes a temporary file that nobody else needs to
// see: the read spool and the hit spools of the multi-hit and SAM output.
// The file lies in the directory TMPDIR names (/tmp when it is unset or
// empty), so a user who points TMPDIR at a large disk keeps a small /tmp
// free. It has no name from the start (or loses it at once where the file
// system cannot make unnamed files), so the system removes it when the
// process ends in any way, kill -9 included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "GlobalUtilities.h"

// TMPDIR, or /tmp when it is unset or empty.
std::string temporaryDirectory();

class TemporaryFile {
 public:
  // Makes the file in temporaryDirectory(); isOpen() tells whether that
  // worked, and errno says why not. The caller words the refusal, naming
  // directory().
  TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  bool isOpen() const { return fd_.isOpen(); }
  const std::string& directory() const { return directory_; }
  // Bytes written so far; the file only grows at its end.
  uint64_t size() const { return size_; }

  // Appends all size bytes; false (errno set) when they could not all be
  // written, a full disk for example.
  bool append(const void* bytes, size_t size);
  // Up to size bytes at offset into dest: the number read, 0 at the end, -1
  // (errno set) on a read error.
  ssize_t readAt(void* dest, size_t size, uint64_t offset) const;

 private:
  std::string directory_;
  FileDescriptor fd_;
  uint64_t size_ = 0;
};
