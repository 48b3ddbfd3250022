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
