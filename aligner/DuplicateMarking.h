// Reads that repeat an earlier read's query: found by a table's removal of
// repeated entries, reported to the match table once, and left out of every
// later sweep.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "PassDriver.h"

// The pairs come in bucket order, at random by read: they are applied a
// batch at a time, after the records and match slots of the batch's reads
// are prefetched. A duplicate appears once for each of its queries that
// found it; only the first counts.
template <int PASS, int L>
void OligoHashTable<PASS, L>::markDuplicates(const std::vector<uint64_t>& duplicates,
                                          bool leaveOutOfPart2) {
  if (threads_ > 1) {
    markDuplicatesOnThreads(duplicates, leaveOutOfPart2);
    return;
  }
  constexpr size_t batchSize = 32;
  for (size_t start = 0; start < duplicates.size(); start += batchSize) {
    const size_t end = std::min(start + batchSize, duplicates.size());
    for (size_t i = start; i < end; ++i) {
      reads_.prefetchRecord(static_cast<uint32_t>(duplicates[i] >> 32));
      results_.prefetchSlot(static_cast<uint32_t>(duplicates[i] >> 32));
      results_.prefetchSlot(static_cast<uint32_t>(duplicates[i]));
    }
    for (size_t i = start; i < end; ++i) {
      const auto duplicate = static_cast<uint32_t>(duplicates[i] >> 32);
      markDuplicate(duplicate, static_cast<uint32_t>(duplicates[i]), leaveOutOfPart2);
    }
  }
}

template <int PASS, int L>
void OligoHashTable<PASS, L>::markDuplicate(uint32_t duplicate, uint32_t kept, bool leaveOutOfPart2) {
  if (reads_.stateOf(duplicate) == CodedReads::duplicate) return;
  if (leaveOutOfPart2) {
    HashedQuery queries[2];
    hashedQueriesOf(duplicate, queries);
    for (const HashedQuery& q : queries)
      if (keyedOnPart2_.takes(q.mask)) keyedOnPart2_.leaveOutQuery(q.query);
  }
  results_.setSameAs__(duplicate, kept);
  reads_.markDuplicate(duplicate);
}

// On several threads each thread takes the pairs whose duplicate lies in
// one range of reads: it marks the read at the first pair that names it
// and, with leaveOutOfPart2, takes its queries back from the counts (an
// atomic decrement each). The calling thread then reports the first pair
// of every duplicate to the match table in the list's order, as one thread
// does: the match table may ignore a pair because of an earlier one (two
// reads never point at each other).
template <int PASS, int L>
void OligoHashTable<PASS, L>::markDuplicatesOnThreads(const std::vector<uint64_t>& duplicates,
                                                   bool leaveOutOfPart2) {
  std::vector<uint64_t> isFirst((duplicates.size() + 63) / 64);  // a bit per pair
  const auto numRanges = static_cast<uint32_t>(threads_);
  const auto markRange = [&](size_t range, size_t) {
    const IndexRange reads = rangeOf(static_cast<uint32_t>(numOligos_) + 1, static_cast<uint32_t>(range), numRanges);
    markFirstNamings(duplicates, reads, leaveOutOfPart2, isFirst);
  };
  makeInOrder(numRanges, threads_, numRanges, markRange, [](size_t, size_t) {});
  constexpr size_t batchSize = 32;
  size_t pending[batchSize];
  size_t numPending = 0;
  const auto report = [&] {
    for (size_t k = 0; k < numPending; ++k)
      results_.setSameAs__(static_cast<uint32_t>(duplicates[pending[k]] >> 32),
                           static_cast<uint32_t>(duplicates[pending[k]]));
    numPending = 0;
  };
  for (size_t i = 0; i < duplicates.size(); ++i) {
    if (((isFirst[i / 64] >> (i % 64)) & 1) == 0) continue;
    results_.prefetchSlot(static_cast<uint32_t>(duplicates[i] >> 32));
    results_.prefetchSlot(static_cast<uint32_t>(duplicates[i]));
    pending[numPending++] = i;
    if (numPending == batchSize) report();
  }
  report();
}

// Marks the duplicates among reads, in batches whose records are
// prefetched, and then the buckets of their queries, before they are used.
template <int PASS, int L>
void OligoHashTable<PASS, L>::markFirstNamings(const std::vector<uint64_t>& duplicates, IndexRange reads,
                                            bool leaveOutOfPart2, std::vector<uint64_t>& isFirst) {
  constexpr size_t batchSize = 32;
  size_t pending[batchSize];
  HashedQuery queries[batchSize][2];
  size_t numPending = 0;
  const auto mark = [&] {
    if (leaveOutOfPart2) {
      for (size_t k = 0; k < numPending; ++k) {
        // A read marked before this batch has no mask index left to hash.
        const auto duplicate = static_cast<uint32_t>(duplicates[pending[k]] >> 32);
        if (reads_.stateOf(duplicate) == CodedReads::duplicate) continue;
        hashedQueriesOf(duplicate, queries[k]);
        for (const HashedQuery& q : queries[k]) keyedOnPart2_.prefetchCounter(q.query);
      }
    }
    for (size_t k = 0; k < numPending; ++k) {
      const auto duplicate = static_cast<uint32_t>(duplicates[pending[k]] >> 32);
      if (reads_.stateOf(duplicate) == CodedReads::duplicate) continue;
      if (leaveOutOfPart2)
        for (const HashedQuery& q : queries[k])
          if (keyedOnPart2_.takes(q.mask)) keyedOnPart2_.leaveOutQueryAtomically(q.query);
      reads_.markDuplicate(duplicate);
      __atomic_fetch_or(&isFirst[pending[k] / 64], uint64_t(1) << (pending[k] % 64), __ATOMIC_RELAXED);
    }
    numPending = 0;
  };
  for (size_t i = 0; i < duplicates.size(); ++i) {
    const auto duplicate = static_cast<uint32_t>(duplicates[i] >> 32);
    if (duplicate < reads.first || duplicate >= reads.end) continue;
    reads_.prefetchRecord(duplicate);
    pending[numPending++] = i;
    if (numPending == batchSize) mark();
  }
  mark();
}
