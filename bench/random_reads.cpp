// Driver of korva_scan_bench.sh: the memory limit of korva's genome scan.
// Makes LOOKUPS independent reads at pseudo-random places of an array of
// BYTES bytes, each prefetched DISTANCE reads ahead, and prints the
// nanoseconds per read; with two arrays (SECOND_BYTES > 0) every look-up
// reads one place of each, as the scan looks a window up in two tables.
// The arrays are mapped as korva maps its tables, with huge pages asked for
// unless PAGES is "small", and reports how many of their bytes it got.
// With THREADS, that many threads each make LOOKUPS reads of the shared
// arrays (each its own places), and the time is the wall time divided by
// all their reads: the machine's limit at that many threads.
//   random_reads BYTES SECOND_BYTES LOOKUPS DISTANCE huge|small [THREADS]
#include <sys/mman.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t hugePageSize = size_t(1) << 21;

// The AnonHugePages of the mapping holding address, in bytes.
size_t hugePageBytesAt(const void* address) {
  std::ifstream smaps("/proc/self/smaps");
  const auto where = reinterpret_cast<uintptr_t>(address);
  bool inMapping = false;
  for (std::string line; std::getline(smaps, line);) {
    unsigned long low, high, kilobytes;
    if (!line.empty() && (std::isdigit(line[0]) || (line[0] >= 'a' && line[0] <= 'f')) &&
        std::sscanf(line.c_str(), "%lx-%lx", &low, &high) == 2) {
      inMapping = low <= where && where < high;
    } else if (inMapping && std::sscanf(line.c_str(), "AnonHugePages: %lu kB", &kilobytes) == 1) {
      return kilobytes * 1024;
    }
  }
  return 0;
}

// An array of 64-bit words on a 2 MB boundary, touched once so that the
// timed reads pay no page faults.
struct MappedArray {
  MappedArray(size_t bytes, bool hugePages) {
    words = (bytes + 7) / 8;
    mapped = (words * 8 + hugePageSize - 1) / hugePageSize * hugePageSize;
    void* memory = mmap(nullptr, mapped + hugePageSize, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
      std::perror("mmap");
      std::exit(1);
    }
    const uintptr_t aligned =
        (reinterpret_cast<uintptr_t>(memory) + hugePageSize - 1) / hugePageSize * hugePageSize;
    data = reinterpret_cast<uint64_t*>(aligned);
    madvise(data, mapped, hugePages ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
    for (size_t i = 0; i < words; ++i) data[i] = i * 0x9E3779B97F4A7C15u;
  }
  uint64_t* data;
  size_t words;
  size_t mapped;
};

// A place of an array of n words from 32 random bits, without a division.
inline size_t placeIn(uint64_t bits32, size_t n) { return static_cast<size_t>((bits32 * n) >> 32); }

// xorshift64: the places read, the same in every run.
struct Places {
  explicit Places(uint64_t seed) : state(seed) {}
  uint64_t state;
  uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
};

// LOOKUPS reads of the two arrays, each prefetched distance reads ahead;
// returns the sum of the words read.
uint64_t readAtRandom(const MappedArray& first, const MappedArray& second, bool twoArrays,
                      size_t lookups, size_t distance, uint64_t seed) {
  // The places ahead of the one read, in a ring of the prefetch distance.
  size_t ringSize = 1;
  while (ringSize <= distance) ringSize *= 2;
  std::vector<uint64_t> ahead(ringSize);
  const auto slot = [&](size_t i) { return i & (ringSize - 1); };
  Places places(seed);
  for (size_t i = 0; i < distance; ++i) ahead[i] = places.next();
  uint64_t sum = 0;
  for (size_t i = 0; i < lookups; ++i) {
    const uint64_t later = places.next();
    __builtin_prefetch(first.data + placeIn(later >> 32, first.words));
    if (twoArrays) __builtin_prefetch(second.data + placeIn(later & 0xFFFFFFFF, second.words));
    ahead[slot(i + distance)] = later;
    const uint64_t now = ahead[slot(i)];
    sum += first.data[placeIn(now >> 32, first.words)];
    if (twoArrays) sum += second.data[placeIn(now & 0xFFFFFFFF, second.words)];
  }
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) {
    std::fprintf(stderr, "usage: random_reads BYTES SECOND_BYTES LOOKUPS DISTANCE huge|small [THREADS]\n");
    return 1;
  }
  const size_t firstBytes = std::strtoull(argv[1], nullptr, 10);
  const size_t secondBytes = std::strtoull(argv[2], nullptr, 10);
  const size_t lookups = std::strtoull(argv[3], nullptr, 10);
  const size_t distance = std::strtoull(argv[4], nullptr, 10);
  const bool hugePages = std::strcmp(argv[5], "small") != 0;
  const int numThreads = argc == 7 ? std::atoi(argv[6]) : 1;
  if (numThreads < 1) {
    std::fprintf(stderr, "random_reads: THREADS must be a positive number, not %s\n", argv[6]);
    return 1;
  }
  const MappedArray first(firstBytes, hugePages);
  const MappedArray second(secondBytes > 0 ? secondBytes : 8, hugePages);
  const bool twoArrays = secondBytes > 0;

  constexpr uint64_t firstSeed = 0x2545F4914F6CDD1Du;
  std::vector<uint64_t> sums(numThreads);
  const auto start = std::chrono::steady_clock::now();
  if (numThreads == 1) {
    sums[0] = readAtRandom(first, second, twoArrays, lookups, distance, firstSeed);
  } else {
    std::vector<std::thread> threads;
    for (int t = 0; t < numThreads; ++t)
      threads.emplace_back([&, t] {
        sums[t] = readAtRandom(first, second, twoArrays, lookups, distance, firstSeed + 0x9E3779B97F4A7C15u * t);
      });
    for (std::thread& thread : threads) thread.join();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  uint64_t sum = 0;
  for (uint64_t s : sums) sum += s;
  std::printf("ns_per_lookup %.3f\nhuge_page_bytes %zu\nmapped_bytes %zu\nchecksum %llu\n",
              seconds * 1e9 / (static_cast<double>(lookups) * numThreads),
              hugePageBytesAt(first.data) + (twoArrays ? hugePageBytesAt(second.data) : 0),
              first.mapped + (twoArrays ? second.mapped : 0), static_cast<unsigned long long>(sum));
  return 0;
}
