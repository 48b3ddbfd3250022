// The build of a pass's tables: the reads chosen for the pass are counted
// into both tables, then placed, a prefetched batch of queries at a time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Log.h"
#include "PassDriver.h"

// Collects hashed queries and hands them to apply a batch at a time: each
// query's random accesses are prefetched when it joins the batch and made
// when the batch is full, so that their cache lines are on the way
// meanwhile. Counting and filling are order-independent within a bucket
// (filling is followed by a sort), so batching changes nothing.
template <typename Prefetch, typename Apply>
class QueryBatch {
 public:
  static constexpr int capacity = 64;

  // apply(const HashedQuery* batch, int size)
  QueryBatch(Prefetch prefetch, Apply apply) : prefetch_(prefetch), apply_(apply) {}
  ~QueryBatch() { flush(); }
  QueryBatch(const QueryBatch&) = delete;
  QueryBatch& operator=(const QueryBatch&) = delete;

  void add(const HashedQuery& q) {
    prefetch_(q);
    pending_[size_] = q;
    if (++size_ == capacity) flush();
  }
  void flush() {
    apply_(pending_, size_);
    size_ = 0;
  }

 private:
  Prefetch prefetch_;
  Apply apply_;
  HashedQuery pending_[capacity];
  int size_ = 0;
};

template <int PASS, int L>
bool OligoHashTable<PASS, L>::buildTable(OligoSource& source) {
  // The tables are sized to the batch, so the reads are coded first, once
  // for all passes and lengths.
  if (!reads_.isCoded()) reads_.code(source);
  numOligos_ = static_cast<int>(reads_.size());
  const uint64_t maxEntries = 2 * uint64_t(reads_.size());
  const Hasher<PASS, L>& h = hasher_;
  keyedOnPart1_.setTable(h.getLengthPart1(), h.getLowerFragSizePart2(),
                         h.getLowerFragMaskPart2(), h.getLowerFragScorePart2(scores_),
                         h.getUpperFragScorePart2(scores_), maxEntries);
  keyedOnPart2_.setTable(h.getLengthPart2(), h.getLowerFragSizePart1(),
                         h.getLowerFragMaskPart1(), h.getLowerFragScorePart1(scores_),
                         h.getUpperFragScorePart1(scores_), maxEntries);
  logProgress("counting oligos");
  sizeMatchTable();
  const int numHashed = countQueries();
  LogStream(LogLevel::progress) << "read " << numOligos_ << " oligos from source";
  LogStream(LogLevel::progress) << "Will hash " << numHashed << " oligos";
  if (numHashed == 0) {
    logProgress("No oligos to hash, returning");
    return false;
  }
  logProgress("converting count values to pointer arrays");
  keyedOnPart1_.makePointerArray();
  keyedOnPart2_.reportPlacement();
  // The table keyed on part 1 is filled first: the reads that it finds to
  // repeat an earlier one then need no room in the other table.
  fillTable(keyedOnPart1_);
  std::vector<uint64_t> duplicates;
  keyedOnPart1_.removeRepeatedEntries(duplicates, threads_);
  markDuplicates(duplicates, true);
  duplicates = std::vector<uint64_t>();  // its memory, before the other table takes its own
  keyedOnPart2_.makeBounds();
  fillTable(keyedOnPart2_);
  keyedOnPart2_.removeRepeatedEntries(duplicates, threads_);
  markDuplicates(duplicates, false);
  logProgress("successful table build");
  return true;
}

// The repeat check may have sized the match table before pass 0.
template <int PASS, int L>
void OligoHashTable<PASS, L>::sizeMatchTable() {
  if (results_.size() == 0) {
    results_.resize(numOligos_ + 1);
  } else if (PASS == 0) {
    checkInternal(((int)results_.size())==numOligos_+1);
  }
}

template <int PASS, int L>
bool OligoHashTable<PASS, L>::hashThisRead(uint32_t readNumber, uint32_t state) {
  if (state == CodedReads::noQuery) {
    results_.setQualityFailed__(static_cast<int>(readNumber));
    return false;
  }
  return isChosen(readNumber, state);
}

// Reads only the read's own slot of the match table: the threads may choose
// the reads of their ranges at once.
template <int PASS, int L>
bool OligoHashTable<PASS, L>::isChosen(uint32_t readNumber, uint32_t state) {
  // A duplicate's line carries only the earlier read's number: nothing that
  // a later pass finds for it is printed.
  if (state == CodedReads::duplicate) return false;
  if (reads_.lengthOf(readNumber) != L) return false;  // searched in the run of its length
  return results_.isInterested__(static_cast<int>(readNumber), PASS, state != 0);
}

template <int PASS, int L>
void OligoHashTable<PASS, L>::hashedQueriesOf(uint32_t readNumber, HashedQuery (&queries)[2]) const {
  const Oligo forward = reads_.template queryOf<L>(readNumber);
  hasher_(forward, queries[0].query);
  hasher_(generator_.reverseQuery(forward), queries[1].query);
  queries[0].readWord = readNumber;
  queries[1].readWord = readNumber | reverseStrandBit;
  if (reads_.stateOf(readNumber) == 0) {
    queries[0].mask = queries[1].mask = Oligo{};
    return;
  }
  const Oligo forwardMask = reads_.template maskOf<L>(readNumber);
  hasher_(forwardMask, queries[0].mask);
  hasher_(generator_.reverseMask(forwardMask), queries[1].mask);
}

template <int PASS, int L>
int OligoHashTable<PASS, L>::countQueries() {
  if (threads_ > 1) return countQueriesOnThreads();
  isHashed_.assign(static_cast<size_t>(numOligos_) + 1, false);
  int numHashed = 0;
  QueryBatch counting(
      [this](const HashedQuery& q) { prefetchCounters(q); },
      [this](const HashedQuery* batch, int size) {
        for (const HashedQuery* q = batch; q != batch + size; ++q) {
          if (keyedOnPart1_.takes(q->mask)) keyedOnPart1_.countQuery(q->query, q->mask);
          if (keyedOnPart2_.takes(q->mask)) keyedOnPart2_.countQuery(q->query, q->mask);
        }
      });
  for (uint32_t i = 1; i <= static_cast<uint32_t>(numOligos_); ++i) {
    if (!hashThisRead(i, reads_.stateOf(i))) continue;
    isHashed_[i] = true;
    ++numHashed;
    HashedQuery queries[2];
    hashedQueriesOf(i, queries);
    for (const HashedQuery& q : queries) counting.add(q);
  }
  return numHashed;
}

// On several threads each thread chooses the reads of one range and counts
// their queries into the tables' buckets, an atomic increment each: a
// bucket's count does not depend on the order of the increments. The
// calling thread then takes the ranges in read order, marks the reads
// without a query as failing the quality check and counts the masks, so
// that the match table is only read on the threads, each thread its own
// reads' slots.
template <int PASS, int L>
int OligoHashTable<PASS, L>::countQueriesOnThreads() {
  isHashed_.assign(static_cast<size_t>(numOligos_) + 1, false);
  const auto numRanges = static_cast<uint32_t>(threads_);
  std::vector<RangeChoice> choices(numRanges);
  const auto chooseRange = [&](size_t range, size_t) {
    choices[range] = chooseAndCountRange(readRangeOf(static_cast<uint32_t>(numOligos_), static_cast<uint32_t>(range), numRanges));
  };
  int numHashed = 0;
  const auto takeRange = [&](size_t range, size_t) {
    RangeChoice& choice = choices[range];
    for (const uint32_t read : choice.withoutQuery) results_.setQualityFailed__(static_cast<int>(read));
    numHashed += static_cast<int>(choice.numChosen);
    countPlainMasks(choice.numChosen - choice.withNs.size());
    for (const uint32_t read : choice.withNs) countMasksOf(read);
    choice = RangeChoice();
  };
  makeInOrder(numRanges, threads_, numRanges, chooseRange, takeRange);
  return numHashed;
}

// The reads numbered range.first to range.end - 1 chosen (isHashed_) and
// their queries counted, on a thread of their own.
template <int PASS, int L>
typename OligoHashTable<PASS, L>::RangeChoice OligoHashTable<PASS, L>::chooseAndCountRange(IndexRange range) {
  RangeChoice choice;
  QueryBatch counting(
      [this](const HashedQuery& q) { prefetchCounters(q); },
      [this](const HashedQuery* batch, int size) {
        for (const HashedQuery* q = batch; q != batch + size; ++q) {
          if (keyedOnPart1_.takes(q->mask)) keyedOnPart1_.countQueryAtomically(q->query);
          if (keyedOnPart2_.takes(q->mask)) keyedOnPart2_.countQueryAtomically(q->query);
        }
      });
  for (uint32_t i = range.first; i < range.end; ++i) {
    const uint32_t state = reads_.stateOf(i);
    if (state == CodedReads::noQuery) {
      choice.withoutQuery.push_back(i);
      continue;
    }
    if (!isChosen(i, state)) continue;
    isHashed_[i] = true;
    ++choice.numChosen;
    if (state != 0) choice.withNs.push_back(i);
    HashedQuery queries[2];
    hashedQueriesOf(i, queries);
    for (const HashedQuery& q : queries) counting.add(q);
  }
  counting.flush();
  return choice;
}

// A read without N has the empty mask on both strands, which both tables
// take: numReads such reads count it twice in each table.
template <int PASS, int L>
void OligoHashTable<PASS, L>::countPlainMasks(uint64_t numReads) {
  keyedOnPart1_.countMask(Oligo{}, 2 * numReads);
  keyedOnPart2_.countMask(Oligo{}, 2 * numReads);
}

// A read without N has the empty mask on both strands: only a read with
// N's needs its masks hashed.
template <int PASS, int L>
void OligoHashTable<PASS, L>::countMasksOf(uint32_t readNumber) {
  HashedQuery queries[2];
  if (reads_.stateOf(readNumber) == 0) {
    queries[0].mask = queries[1].mask = Oligo{};
  } else {
    hashedQueriesOf(readNumber, queries);
  }
  for (const HashedQuery& q : queries) {
    if (keyedOnPart1_.takes(q.mask)) keyedOnPart1_.countMask(q.mask);
    if (keyedOnPart2_.takes(q.mask)) keyedOnPart2_.countMask(q.mask);
  }
}

// On several threads each thread places the queries of one range of reads,
// reserving each slot with an atomic increment of its bucket's cursor: the
// entries of a bucket then come in an order that depends on the threads'
// timing, but the removal of repeated entries sorts every bucket, and no
// two entries are equal (each holds its read's number and strand), so the
// table is the one that one thread makes.
template <int PASS, int L>
template <typename Table>
void OligoHashTable<PASS, L>::fillTable(Table& table) {
  const auto numReads = static_cast<uint32_t>(numOligos_);
  if (threads_ == 1) {
    fillReads<false>(table, {1, numReads + 1});
    return;
  }
  const auto numRanges = static_cast<uint32_t>(threads_);
  const auto fillRange = [&](size_t range, size_t) {
    fillReads<true>(table, readRangeOf(numReads, static_cast<uint32_t>(range), numRanges));
  };
  makeInOrder(numRanges, threads_, numRanges, fillRange, [](size_t, size_t) {});
}

template <int PASS, int L>
template <bool onThreads, typename Table>
void OligoHashTable<PASS, L>::fillReads(Table& table, IndexRange reads) const {
  // All slots of a batch are reserved, and their lines prefetched, before
  // the first entry is written.
  const auto place = [&table](const HashedQuery* batch, int size) {
    uint32_t slots[QueryBatch<int, int>::capacity];
    for (int i = 0; i < size; ++i)
      slots[i] = onThreads ? table.reserveSlotAtomically(batch[i].query) : table.reserveSlot(batch[i].query);
    for (int i = 0; i < size; ++i)
      table.placeQuery(slots[i], batch[i].query, batch[i].mask, batch[i].readWord);
  };
  QueryBatch filling([&table](const HashedQuery& q) { table.prefetchCounter(q.query); }, place);
  for (uint32_t i = reads.first; i < reads.end; ++i) {
    if (!isHashed_[i] || reads_.stateOf(i) == CodedReads::duplicate) continue;
    HashedQuery queries[2];
    hashedQueriesOf(i, queries);
    for (const HashedQuery& q : queries)
      if (table.takes(q.mask)) filling.add(q);
  }
}
