// The limits of korva's search engine, and the settings of its tables and
// scan, chosen by measurement (bench/RESULTS.md).
#pragma once

#include <cstdint>

#include "ReadNumbers.h"

constexpr int maxIndexBits = 25;  // widest bucket index of a hash table
// A batch holds fewer reads than this: the figure the banner names.
constexpr uint32_t maxNumOligos = maxReadsPerBatch + 1;
constexpr int maxNumErrors = 2;  // mismatches per alignment

constexpr int entriesPerBucketBits = 1;  // 2 entries per bucket: see bucketIndexBits
constexpr int maxBucketIndexBits = 22;   // at most 16 MB of bucket bounds per table
constexpr uint32_t entryLookAhead = 8;   // entries of a bucket counted without a branch
constexpr long scanStageDistance = 2;    // words between two stages of the scan's pipeline

// The scan on several threads: a file's windows go to the threads in chunks
// of about a file's share per thread divided by chunksPerThread (so that a
// slow thread holds up little), within these bounds: a chunk's pipeline is
// started and drained once, and the alignments of the chunks in flight (two
// per thread) wait in memory until they are handed on in order.
constexpr uint32_t chunksPerThread = 8;
constexpr uint32_t minScanChunkBases = uint32_t(1) << 12;
constexpr uint32_t maxScanChunkBases = uint32_t(1) << 16;
constexpr uint32_t scanSlotsPerThread = 2;
