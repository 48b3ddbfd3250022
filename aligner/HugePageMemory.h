// Memory for the hash tables on huge pages: MappedArray, and the parser of
// /proc/self/smaps that tells how much of a mapping the kernel backs with
// huge pages.
#pragma once

#include <sys/mman.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "GlobalUtilities.h"

// The bytes of the mapping that holds address which the kernel backs with
// huge pages (AnonHugePages in /proc/self/smaps); 0 when it cannot tell.
inline size_t hugePageBytesAt(const void* address) {
  std::ifstream smaps("/proc/self/smaps");
  const auto where = reinterpret_cast<uintptr_t>(address);
  bool inMapping = false;
  for (std::string line; std::getline(smaps, line);) {
    unsigned long low, high;
    // A mapping's header line begins with its address range in lower-case
    // hexadecimal; its fields begin with a capitalised name.
    const bool isHeader = !line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
                          !std::isupper(static_cast<unsigned char>(line[0])) &&
                          std::sscanf(line.c_str(), "%lx-%lx", &low, &high) == 2;
    if (isHeader) {
      inMapping = low <= where && where < high;
      continue;
    }
    unsigned long kilobytes;
    if (inMapping && std::sscanf(line.c_str(), "AnonHugePages: %lu kB", &kilobytes) == 1)
      return kilobytes * 1024;
  }
  return 0;
}

// An array in an anonymous mapping of its own, on 2 MB boundaries, for which
// the kernel is asked for huge pages: the pointer arrays, presence bits and
// entries are read and written at random by the build and the scan, and
// with 4 kB pages nearly every such access would also miss the address
// translation cache. The mapping is kept while it is large enough, so that
// each pass reuses the pages the previous one touched.
template <typename T>
class MappedArray {
 public:
  static constexpr size_t hugePageSize = size_t(1) << 21;

  MappedArray() = default;
  ~MappedArray() { unmap(); }
  MappedArray(const MappedArray&) = delete;
  MappedArray& operator=(const MappedArray&) = delete;

  // n elements of undefined value: the caller writes each before reading it.
  void resizeUninitialised(size_t n) {
    if (n * sizeof(T) > mappedBytes_) map(n * sizeof(T));
    size_ = n;
  }
  // n elements, all zero.
  void assignZero(size_t n) {
    const bool isNewMapping = n * sizeof(T) > mappedBytes_;
    resizeUninitialised(n);
    if (!isNewMapping) std::memset(data_, 0, n * sizeof(T));  // a new mapping reads as zero
  }
  // Keeps the first n elements (n <= size()) and gives the whole pages
  // after them back to the system.
  void shrink(size_t n) {
    constexpr size_t pageSize = 4096;
    const size_t kept = (n * sizeof(T) + pageSize - 1) / pageSize * pageSize;
    if (kept < mappedBytes_)
      madvise(reinterpret_cast<char*>(data_) + kept, mappedBytes_ - kept, MADV_DONTNEED);
    size_ = n;
  }
  void clear() { unmap(); }

  size_t size() const { return size_; }
  size_t mappedBytes() const { return mappedBytes_; }
  size_t hugePageBytes() const { return data_ == nullptr ? 0 : hugePageBytesAt(data_); }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }

 private:
  void map(size_t bytes) {
    unmap();
    const size_t mapped = (bytes + hugePageSize - 1) / hugePageSize * hugePageSize;
    // One huge page more than needed, so that a 2 MB boundary lies inside.
    const size_t reserved = mapped + hugePageSize;
    void* const memory =
        mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
      fatal("Error: could not allocate " + std::to_string(mapped) + " bytes for the hash tables",
            1);
    char* const start = static_cast<char*>(memory);
    char* const aligned = reinterpret_cast<char*>(
        (reinterpret_cast<uintptr_t>(start) + hugePageSize - 1) / hugePageSize * hugePageSize);
    if (aligned != start) munmap(start, static_cast<size_t>(aligned - start));
    const size_t after = static_cast<size_t>(start + reserved - (aligned + mapped));
    if (after != 0) munmap(aligned + mapped, after);
#ifdef MADV_HUGEPAGE
    madvise(aligned, mapped, MADV_HUGEPAGE);
#endif
    data_ = reinterpret_cast<T*>(aligned);
    mappedBytes_ = mapped;
  }
  void unmap() {
    if (data_ != nullptr) munmap(data_, mappedBytes_);
    data_ = nullptr;
    mappedBytes_ = 0;
    size_ = 0;
  }

  T* data_ = nullptr;
  size_t size_ = 0;
  size_t mappedBytes_ = 0;
};
