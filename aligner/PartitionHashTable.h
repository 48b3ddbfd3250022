// The partition hash table: its memory, its buckets built by counting sort,
// the removal of repeated entries, and the lookup of a genome window.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "EngineSettings.h"
#include "EntryLayout.h"
#include "HugePageMemory.h"
#include "KORVA_outer.h"
#include "Log.h"
#include "OrderedWork.h"

// The memory of one partition hash table, owned by the driver and reused by
// every pass.
struct HashTableDataStore {
  MappedArray<uint32_t> pointers_;  // bucket bounds
  MappedArray<uint64_t> entries_;  // packed entries, laid out as EntryLayout says
  MappedArray<uint64_t> presence_;  // one bit per key: whether an entry has it

  size_t mappedBytes() const {
    return pointers_.mappedBytes() + entries_.mappedBytes() + presence_.mappedBytes();
  }
  size_t hugePageBytes() const {
    return pointers_.hugePageBytes() + entries_.hugePageBytes() + presence_.hugePageBytes();
  }
  // Gives the memory back (after the last pass).
  void clear() {
    pointers_.clear();
    entries_.clear();
    presence_.clear();
  }
};

// A wanted alignment of a table entry with a genome window: what the match
// table's addMatch takes.
struct FoundMatch {
  TableEntry<true> entry;
  Word mask;
  MatchPosition position;
  FragmentErrorType lower;
  FragmentErrorType upper;
};

// The lookup state of a partition hash table.
struct PHTHelperData {
  PHTHelperData(HashTableDataStore& store, MatchTable& matchTable)
      : store_(store), matchTable_(matchTable) {}

  HashTableDataStore& store_;
  // Into store_.pointers_: slot 2 while counting, 1 while filling, 0 after;
  // bucket b is addressed as bounds_[b] throughout.
  uint32_t* bounds_ = nullptr;
  int lowerFragSize_ = 0;
  uint32_t lowerFragMask_ = 0;
  const FragmentErrorType* lowerScores_ = nullptr;
  const FragmentErrorType* upperScores_ = nullptr;
  MatchTable& matchTable_;
  // By the N positions of a stored part's mask (nPositionsOf): non-zero
  // once counted, then the mask's index in maskList_.
  std::vector<uint16_t> maskIndexOf_;
  // Index to N mask, ascending; as long as the mask index field allows, so
  // that any entry's index may be looked up.
  std::vector<uint32_t> maskList_;
  uint32_t splitMask_ = 0;  // the key bits below the bucket index
  int splitBits_ = 0;
};

template <int PASS, bool isFwd, int L = OLIGO_LENGTH>
struct PHTHelper : PHTHelperData {
  using PHTHelperData::PHTHelperData;
  using Layout = EntryLayout<isFwd, L>;

  // The reporting rule: each alignment with at most two mismatches is
  // reported by exactly one table of the three passes (for each query that
  // finds it). lower and upper describe the stored part's two fragments.
  bool wantMatch(FragmentErrorType lower, FragmentErrorType upper, uint32_t mask) const {
    // Bitwise operators: the scan evaluates this for every candidate, and
    // branches on its parts would be mispredicted often.
    const bool atMostTwo = ((lower <= 0xFF) | (upper == 0)) & ((upper <= 0xFF) | (lower == 0));
    if constexpr (PASS == 0) {
      // An exact alignment without N's in the stored part is found by the
      // table keyed on part 1 as well; only that one reports it.
      return atMostTwo & (isFwd | (lower != 0) | (upper != 0) | (mask != 0));
    } else {
      // Alignments with fewer than two mismatched fragments were all found
      // in pass 0, those with mismatches in other fragment pairs are found by
      // the other tables.
      return atMostTwo & ((lower != 0) | ((mask & lowerFragMask_) != 0)) &
             ((upper != 0) | ((mask & ~lowerFragMask_) != 0));
    }
  }

  bool isPresent(uint32_t key) const { return (store_.presence_[key >> 6] >> (key & 63)) & 1; }

  // Reports to the match table every wanted alignment of the entries whose
  // key is the window's. key and other are the two words of the hashed
  // window, p its position.
  void lookup(uint32_t key, uint32_t other, MatchPosition p) const {
    if (!isPresent(key)) return;
    findMatches(key, other, p, [this](const FoundMatch& m) {
      matchTable_.addMatch(m.entry, m.mask, m.position, m.lower, m.upper);
    });
  }

  // Calls found(match) for every wanted alignment of the entries with the
  // window's key, which must be present, in the entries' order. The
  // entries of a bucket are sorted by key bits: the key's run begins after
  // the entries below it, counted without a branch among the few entries of
  // a usual bucket.
  template <typename Found>
  void findMatches(uint32_t key, uint32_t other, MatchPosition p, Found found) const {
    const uint32_t bucket = key >> splitBits_;
    const uint32_t split = key & splitMask_;
    const uint64_t* const entries = store_.entries_.data() + bounds_[bucket];
    const uint32_t size = bounds_[bucket + 1] - bounds_[bucket];
    uint32_t below = 0, upTo = 0;
    if (size <= entryLookAhead) {
      countAround<entryLookAhead>(entries, size, split, below, upTo);
    } else if (size <= 2 * entryLookAhead) {
      countAround<2 * entryLookAhead>(entries, size, split, below, upTo);
    } else {
      while (Layout::splitOf(entries[below]) < split) ++below;
      upTo = below + 1;
      while (upTo < size && Layout::splitOf(entries[upTo]) == split) ++upTo;
    }
    // The key is present, so its run holds one entry at least, and mostly
    // just that one.
    score(entries[below], other, p, found);
    for (uint32_t i = below + 1; i < upTo; ++i) score(entries[i], other, p, found);
  }

 private:
  // Counts, among the size (at most n) entries of a bucket, those whose key
  // bits are below split (below) and at most split (upTo), without a
  // branch. Slots past the bucket read its last entry again, whose line the
  // scan prefetched, and count for nothing.
  template <uint32_t n>
  static void countAround(const uint64_t* entries, uint32_t size, uint32_t split, uint32_t& below,
                          uint32_t& upTo) {
    for (uint32_t j = 0; j < n; ++j) {
      const uint32_t entrySplit = Layout::splitOf(entries[std::min(j, size - 1)]);
      below += (j < size) & (entrySplit < split);
      upTo += (j < size) & (entrySplit <= split);
    }
  }

  // Compares the stored part of entry with other and hands the alignment
  // to found if it is wanted.
  template <typename Found>
  void score(uint64_t entry, uint32_t other, MatchPosition p, Found found) const {
    const uint32_t mask = maskList_[Layout::maskIndexOf(entry)];
    const uint32_t diff = (other ^ Layout::storedOf(entry)) & ~mask;
    const FragmentErrorType lower = lowerScores_[diff & lowerFragMask_];
    const FragmentErrorType upper = upperScores_[diff >> (2 * lowerFragSize_)];
    // Most candidates differ in three or more bases: no branch until the
    // alignment is known to be wanted.
    const bool wanted =
        (lower != tooManyErrors) & (upper != tooManyErrors) & wantMatch(lower, upper, mask);
    if (wanted) found(FoundMatch{Layout::unpack(entry), mask, p, lower, upper});
  }
};

// The hashed queries of one pass keyed on part 1 (isFwd, 26 key bits for 25
// bases, part 2 stored) or on part 2 (24 key bits, part 1 stored), of reads
// of L bases, in buckets built by
// counting sort, with one presence bit per key in front of them. Per pass:
// setTable, countQuery for every query (and leaveOutQuery for those that
// turn out not to be needed), makePointerArray, insertQuery for the queries
// counted, removeRepeatedEntries, then lookups.
// The key bits below the bucket index go into the entry (split prefix).
template <int PASS, bool isFwd, int L = OLIGO_LENGTH>
class PartitionHashTable {
 public:
  using Layout = EntryLayout<isFwd, L>;

  PartitionHashTable(HashTableDataStore& store, MatchTable& matchTable)
      : store_(store), sps_(store, matchTable) {}

  static uint32_t keyOf(const Oligo& hashed) { return isFwd ? hashed.first : hashed.second; }
  static uint32_t otherOf(const Oligo& hashed) { return isFwd ? hashed.second : hashed.first; }
  // A query goes into this table only when its key holds no N.
  static bool takes(const Oligo& hashedMask) { return keyOf(hashedMask) == 0; }
  static TableEntry<true> unpack(uint64_t entry) { return Layout::unpack(entry); }
  const HashTableDataStore& store() const { return store_; }

  // Sizes the buckets for at most maxEntries entries (two per read of the
  // batch), as described at bucketIndexBits.
  void setTable(int keyLength, int lowerFragSize, uint32_t lowerFragMask,
                const FragmentErrorType* lowerScores, const FragmentErrorType* upperScores,
                uint64_t maxEntries) {
    checkInternal(2*keyLength==Layout::keyBits);
    indexBits_ = bucketIndexBits(maxEntries);
    sps_.splitBits_ = Layout::keyBits - indexBits_;
    sps_.splitMask_ = (1u << sps_.splitBits_) - 1;
    LogStream(LogLevel::progress) << "partition hash table will run in split prefix mode, split is "
                                  << indexBits_ << "/" << sps_.splitBits_;
    store_.pointers_.assignZero(numBuckets() + 2);
    store_.presence_.assignZero(numKeys / 64);
    sps_.lowerFragSize_ = lowerFragSize;
    sps_.lowerFragMask_ = lowerFragMask;
    sps_.lowerScores_ = lowerScores;
    sps_.upperScores_ = upperScores;
    sps_.bounds_ = store_.pointers_.data() + 2;
    sps_.maskIndexOf_.assign(size_t(1) << (Layout::storedBits / 2), 0);
    sps_.maskList_.clear();
    numCounted_ = 0;
    LogStream(LogLevel::progress) << "Setting partition hash table size to " << indexBits_
                                  << " bits";
  }

  // About 2^entriesPerBucketBits entries per bucket when every read is
  // hashed, so that the pointer array of a small batch stays in the caches;
  // no fewer buckets than the entry's key bits allow, and no more than
  // 2^maxBucketIndexBits (16 MB of bounds) for a large batch.
  static int bucketIndexBits(uint64_t maxEntries) {
    int bits = 0;
    while (bits < 63 && (uint64_t(1) << bits) < maxEntries) ++bits;
    return std::clamp(bits - entriesPerBucketBits, Layout::minIndexBits, Layout::maxBucketBits);
  }

  uint32_t bucketOf(const Oligo& hashed) const { return keyOf(hashed) >> sps_.splitBits_; }
  uint32_t numBuckets() const { return uint32_t(1) << indexBits_; }

  // Counts one query (q and m hashed) whose key holds no N.
  void countQuery(const Oligo& q, const Oligo& m) {
    countMask(m);
    ++sps_.bounds_[bucketOf(q)];
  }
  // countQuery in two halves, so that threads can count the buckets while
  // one thread counts the masks: times queries with the mask m,
  void countMask(const Oligo& m, uint64_t times = 1) {
    if (times == 0) return;
    sps_.maskIndexOf_[nPositionsOf(otherOf(m))] = 1;
    numCounted_ += times;
  }
  // and one query in the bucket of q, among other threads that count.
  void countQueryAtomically(const Oligo& q) { __atomic_fetch_add(sps_.bounds_ + bucketOf(q), 1, __ATOMIC_RELAXED); }
  // Takes back the count of a query that will not be inserted (its read
  // repeats an earlier one). It still counts in the messages, as the table's
  // share of the batch.
  void leaveOutQuery(const Oligo& q) { --sps_.bounds_[bucketOf(q)]; }
  // leaveOutQuery among other threads that leave queries out.
  void leaveOutQueryAtomically(const Oligo& q) { __atomic_fetch_sub(sps_.bounds_ + bucketOf(q), 1, __ATOMIC_RELAXED); }

  void reportPlacement() const {
    LogStream(LogLevel::progress) << "will place " << numCounted_ << " entries in table";
  }
  // Turns the counts into bucket bounds, sizes the entries and numbers the
  // masks counted in ascending order.
  void makeBounds() {
    MappedArray<uint32_t>& pointers = store_.pointers_;
    for (size_t slot = 3; slot < pointers.size(); ++slot) pointers[slot] += pointers[slot - 1];
    store_.entries_.resizeUninitialised(pointers[pointers.size() - 1]);
    --sps_.bounds_;
    uint32_t numMasks = 0;
    sps_.maskList_.assign(size_t(1) << Layout::maskIndexBits, 0);
    for (uint32_t positions = 0; positions < sps_.maskIndexOf_.size(); ++positions) {
      if (sps_.maskIndexOf_[positions] == 0) continue;
      checkInternal(numMasks<(1u<<Layout::maskIndexBits));
      sps_.maskIndexOf_[positions] = static_cast<uint16_t>(numMasks);
      sps_.maskList_[numMasks++] = expandedMask(positions);
    }
  }
  void makePointerArray() {
    reportPlacement();
    makeBounds();
  }

  // Places one query (q and m hashed, w its read-number word) that was
  // counted before.
  void insertQuery(const Oligo& q, const Oligo& m, uint32_t w) {
    placeQuery(reserveSlot(q), q, m, w);
  }
  // insertQuery in two steps, so that the slot's cache line can come while
  // other queries are placed: the next slot of q's bucket, and the entry
  // written into it.
  uint32_t reserveSlot(const Oligo& q) {
    const uint32_t slot = sps_.bounds_[bucketOf(q)]++;
    __builtin_prefetch(store_.entries_.data() + slot, 1);
    return slot;
  }
  // reserveSlot among other threads that reserve slots of the same table.
  uint32_t reserveSlotAtomically(const Oligo& q) {
    const uint32_t slot = __atomic_fetch_add(sps_.bounds_ + bucketOf(q), 1, __ATOMIC_RELAXED);
    __builtin_prefetch(store_.entries_.data() + slot, 1);
    return slot;
  }
  void placeQuery(uint32_t slot, const Oligo& q, const Oligo& m, uint32_t w) {
    const uint32_t maskIndex = sps_.maskIndexOf_[nPositionsOf(otherOf(m))];
    store_.entries_[slot] = Layout::pack(keyOf(q) & sps_.splitMask_, maskIndex, otherOf(q), w);
  }

  // Sorts every bucket (on threads threads) and drops the entries that
  // repeat an earlier read's (same stored part, N positions, key bits and
  // strand), appending (dropped read << 32 | kept read) to duplicates for
  // each, in bucket order, and sets the presence bit of every key that an
  // entry kept has. The entries' pages beyond the kept ones go back to the
  // system.
  void removeRepeatedEntries(std::vector<uint64_t>& duplicates, int threads = 1) {
    --sps_.bounds_;
    const uint32_t numBuckets = this->numBuckets();
    uint32_t numKept;
    if (threads == 1) {
      numKept = compactBuckets(0, numBuckets, sps_.bounds_[numBuckets], duplicates);
    } else {
      numKept = compactBucketsOnThreads(duplicates, threads);
    }
    LogStream(LogLevel::progress) << numCounted_ << " entries reduced to " << numKept << " entries";
    sps_.bounds_[numBuckets] = numKept;
    store_.entries_.shrink(numKept);
  }
  // The functions that only prefetch are always inlined: the compiler sees
  // no effect in them that it must keep, and may drop a call to one.

  // Build support: bring the bucket's count (while counting) or cursor
  // (while filling) towards the cache.
  [[gnu::always_inline]] void prefetchCounter(const Oligo& q) const {
    __builtin_prefetch(sps_.bounds_ + bucketOf(q));
  }

  // Scan support, in the order the scan calls it for a window: bring its
  // presence bit towards the cache, test it, and for a key that is present
  // bring the bucket bounds, then the bucket's first entries, and look it up.
  [[gnu::always_inline]] void prefetchPresence(const Oligo& hashed) const {
    __builtin_prefetch(store_.presence_.data() + (keyOf(hashed) >> 6));
  }
  bool isPresent(const Oligo& hashed) const { return sps_.isPresent(keyOf(hashed)); }
  [[gnu::always_inline]] void prefetchBounds(const Oligo& hashed) const {
    __builtin_prefetch(sps_.bounds_ + bucketOf(hashed));
  }
  // The bucket's entries up to the first 2 * entryLookAhead, which lie in
  // one to three cache lines.
  [[gnu::always_inline]] void prefetchEntries(const Oligo& hashed) const {
    const uint32_t* const bounds = sps_.bounds_ + bucketOf(hashed);
    const uint64_t* const first = store_.entries_.data() + bounds[0];
    const uint32_t size = bounds[1] - bounds[0];
    __builtin_prefetch(first);
    __builtin_prefetch(first + std::min(size, entryLookAhead) - 1);
    __builtin_prefetch(first + std::min(size, 2 * entryLookAhead) - 1);
  }
  template <typename Found>
  void findMatches(const Oligo& hashed, MatchPosition p, Found found) const {
    sps_.findMatches(keyOf(hashed), otherOf(hashed), p, found);
  }
  void lookup(const Oligo& hashed, MatchPosition p) const {
    sps_.lookup(keyOf(hashed), otherOf(hashed), p);
  }

 private:
  static constexpr uint32_t numKeys = uint32_t(1) << Layout::keyBits;

  // Sorts the buckets firstBucket to endBucket - 1, whose entries end at
  // entriesEnd, and keeps the first entry of every run of repeated ones,
  // moving the kept entries down to the bucket range's first entry; a
  // bucket's bound becomes the first of its kept entries. Returns the end
  // of the kept entries.
  uint32_t compactBuckets(uint32_t firstBucket, uint32_t endBucket, uint32_t entriesEnd,
                          std::vector<uint64_t>& duplicates) {
    uint32_t* const bounds = sps_.bounds_;
    uint64_t* const entries = store_.entries_.data();
    const uint32_t splitBits = sps_.splitBits_;  // locals: the loop stores through pointers
    uint32_t out = bounds[firstBucket];
    uint32_t start = out;
    for (uint32_t b = firstBucket; b < endBucket; ++b) {
      const uint32_t end = b + 1 < endBucket ? bounds[b + 1] : entriesEnd;
      bounds[b] = out;
      if (end - start > 1) std::sort(entries + start, entries + end);
      for (uint32_t i = start; i < end; ++i) {
        const uint64_t kept = out != bounds[b] ? entries[out - 1] : 0;
        const bool repeats =
            out != bounds[b] && Layout::queryPartOf(entries[i]) == Layout::queryPartOf(kept);
        if (repeats) {
          duplicates.push_back((entries[i] & oligoNumMask) << 32 | (kept & oligoNumMask));
        } else {
          markPresent(b << splitBits | Layout::splitOf(entries[i]));
          entries[out++] = entries[i];
        }
      }
      start = end;
    }
    return out;
  }

  // compactBuckets on threads threads, by ranges of buckets; then the
  // calling thread moves each range's kept entries down after the ranges
  // before it, and the ranges' duplicates are joined in bucket order. A
  // range holds a multiple of 64 buckets, so that no two threads mark keys
  // in the same word of presence bits.
  uint32_t compactBucketsOnThreads(std::vector<uint64_t>& duplicates, int threads) {
    uint32_t* const bounds = sps_.bounds_;
    const uint32_t numBuckets = this->numBuckets();
    const uint32_t numRanges = std::max<uint32_t>(1, std::min<uint32_t>(numBuckets / 64, uint32_t(threads) * 8));
    const uint32_t perRange = (numBuckets / numRanges + 63) / 64 * 64;
    const auto bucketsOf = [&](uint32_t range) {
      const uint32_t first = std::min(numBuckets, range * perRange);
      return IndexRange{first, std::min(numBuckets, first + perRange)};
    };
    // Each range's first entry, and the end of the last, before any range
    // moves its bounds.
    std::vector<uint32_t> starts(numRanges + 1);
    for (uint32_t range = 0; range < numRanges; ++range) starts[range] = bounds[bucketsOf(range).first];
    starts[numRanges] = bounds[numBuckets];
    std::vector<uint32_t> keptEnds(numRanges);
    std::vector<std::vector<uint64_t>> rangeDuplicates(numRanges);
    const auto compactRange = [&](size_t range, size_t) {
      const IndexRange buckets = bucketsOf(static_cast<uint32_t>(range));
      keptEnds[range] = buckets.first == buckets.end
                            ? starts[range]
                            : compactBuckets(buckets.first, buckets.end, starts[range + 1], rangeDuplicates[range]);
    };
    makeInOrder(numRanges, threads, numRanges, compactRange, [](size_t, size_t) {});
    uint64_t* const entries = store_.entries_.data();
    uint32_t out = 0;
    for (uint32_t range = 0; range < numRanges; ++range) {
      const uint32_t numKept = keptEnds[range] - starts[range];
      const uint32_t shift = starts[range] - out;
      if (shift != 0) {
        std::memmove(entries + out, entries + starts[range], size_t(numKept) * sizeof(uint64_t));
        const IndexRange buckets = bucketsOf(range);
        for (uint32_t b = buckets.first; b < buckets.end; ++b) bounds[b] -= shift;
      }
      out += numKept;
      duplicates.insert(duplicates.end(), rangeDuplicates[range].begin(), rangeDuplicates[range].end());
      std::vector<uint64_t>().swap(rangeDuplicates[range]);
    }
    return out;
  }

  // The mask of a stored part with N's at the given positions (one bit each).
  static uint32_t expandedMask(uint32_t positions) {
    uint32_t mask = 0;
    for (int i = 0; positions != 0; ++i, positions >>= 1) mask |= (positions & 1) * (3u << (2 * i));
    return mask;
  }

  // Called in ascending key order, so the presence bits are written one
  // word after the other.
  void markPresent(uint32_t key) { store_.presence_[key >> 6] |= uint64_t(1) << (key & 63); }

  int indexBits_ = 0;
  HashTableDataStore& store_;
  PHTHelper<PASS, isFwd, L> sps_;
  uint64_t numCounted_ = 0;  // queries counted, left-out ones included
};
