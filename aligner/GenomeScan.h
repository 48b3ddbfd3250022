// The genome scan: every 25-base window of the valid regions is hashed and
// looked up in both tables of the pass, in a prefetched pipeline over words.
#pragma once

#include <cstdint>
#include <utility>

#include "PassDriver.h"

template <int PASS>
MatchPosition OligoHashTable<PASS>::scan(const FileReader& reader, MatchPosition currentBlock) {
  checkInternal((currentBlock&0xF)==0);
  const uint32_t* const words = reader.pWord_;
  const auto baseAt = [words](uint32_t x) { return (words[x >> 4] >> (30 - 2 * (x & 15))) & 3; };
  Oligo window;
  MatchPosition p = currentBlock;  // global position of the next base to enter
  for (const ValidRegion* region = reader.pValid_; region != reader.pLastValid_; ++region) {
    const uint32_t first = region->first;
    const uint32_t last = region->last;
    if (last - first + 1 < static_cast<uint32_t>(OLIGO_LENGTH)) continue;
    for (uint32_t x = first; x < first + OLIGO_LENGTH - 1; ++x) enterBase(window, baseAt(x));
    p = currentBlock + first + OLIGO_LENGTH - 1;
    const MatchPosition end = currentBlock + last;  // global position of the last base
    // Single bases up to a word boundary; the block start is one, so global
    // and file positions share their word boundaries.
    for (; (p & 15) != 0 && p <= end; ++p) enterAndCheck(window, baseAt(p - currentBlock), p);
    if (p > end) continue;
    const uint32_t* const tailWord = words + (last + 1) / 16;
    p = checkManyOligos(window, words + (p - currentBlock) / 16, tailWord, p);
    const int tailLength = static_cast<int>((last + 1) % 16);
    for (int i = 0; i < tailLength; ++i, ++p) enterAndCheck(window, (*tailWord >> (30 - 2 * i)) & 3, p);
  }
  return (p & 0xFF000000) + 0x1000000;
}

// Software pipeline over words: for word k the 16 windows are hashed and
// the presence bits of their keys prefetched; for word k - d the windows
// whose key is present in a table are listed, in position order and the
// table keyed on part 1 first, and their bucket bounds prefetched; for word
// k - 2d the listed buckets' first entries are prefetched; the listed
// windows of word k - 3d are looked up, and the slots of the reads they
// align prefetched; the alignments found are reported to the match table
// one word later, in the order found. Windows whose key no entry has (most
// of them) cost no branch after the hashing.
template <int PASS>
MatchPosition OligoHashTable<PASS>::checkManyOligos(Oligo& window, const uint32_t* first,
                                                    const uint32_t* last, MatchPosition pos) {
  constexpr long d = scanStageDistance;
  const long numWords = last - first;
  for (long k = 0; k < numWords + 3 * d; ++k) {
    if (k < numWords) hashWord(first[k], window, scanRing_[k % scanRingSize]);
    if (k >= d && k < numWords + d) listPresentKeys(scanRing_[(k - d) % scanRingSize]);
    if (k >= 2 * d && k < numWords + 2 * d)
      prefetchEntries(scanRing_[(k - 2 * d) % scanRingSize]);
    // The alignments found one word ago, whose slots were prefetched then.
    reportFound();
    if (k >= 3 * d) {
      lookUpListed(scanRing_[(k - 3 * d) % scanRingSize], pos - (OLIGO_LENGTH - 2));
      pos += basesPerWord;
    }
    std::swap(found_, foundBefore_);
  }
  reportFound();
  return pos;
}

// The window is one 50-bit value while the word's bases enter it, part 2
// above part 1, so that a base enters with a shift and a mask.
template <int PASS>
void OligoHashTable<PASS>::hashWord(uint32_t bases, Oligo& window, ScanWord& w) const {
  uint64_t current = uint64_t(window.second) << (2 * lengthPart1) | window.first;
  for (int i = 0; i < basesPerWord; ++i, bases <<= 2) {
    current = ((current << 2) | (bases >> 30)) & queryBits;
    Oligo hashed;
    hasher_(toOligo(current), hashed);
    keyedOnPart1_.prefetchPresence(hashed);
    keyedOnPart2_.prefetchPresence(hashed);
    w.hashed[i] = hashed;
  }
  window = toOligo(current);
}

// Without a branch: each window is written to the list, and the list's end
// moves on only if its key is present.
template <int PASS>
void OligoHashTable<PASS>::listPresentKeys(ScanWord& w) const {
  int n = 0;
  for (int i = 0; i < basesPerWord; ++i) {
    w.listed[n] = static_cast<uint8_t>(i << 1);
    n += keyedOnPart1_.isPresent(w.hashed[i]);
    w.listed[n] = static_cast<uint8_t>(i << 1 | 1);
    n += keyedOnPart2_.isPresent(w.hashed[i]);
  }
  w.numListed = n;
  prefetchBounds(w);
}

template <int PASS>
template <typename Visit>
[[gnu::always_inline]] inline void OligoHashTable<PASS>::forEachListed(const ScanWord& w,
                                                                       Visit visit) const {
  for (int j = 0; j < w.numListed; ++j) {
    const int i = w.listed[j] >> 1;
    if (w.listed[j] & 1) {
      visit(keyedOnPart2_, i);
    } else {
      visit(keyedOnPart1_, i);
    }
  }
}

// The visitors of the prefetching stages are always inlined too.
template <int PASS>
[[gnu::always_inline]] inline void OligoHashTable<PASS>::prefetchBounds(
    const ScanWord& w) const {
  forEachListed(w, [&w](const auto& table, int i)
                       __attribute__((always_inline)) { table.prefetchBounds(w.hashed[i]); });
}

template <int PASS>
[[gnu::always_inline]] inline void OligoHashTable<PASS>::prefetchEntries(
    const ScanWord& w) const {
  forEachListed(w, [&w](const auto& table, int i)
                       __attribute__((always_inline)) { table.prefetchEntries(w.hashed[i]); });
}

template <int PASS>
void OligoHashTable<PASS>::lookUpListed(const ScanWord& w, MatchPosition firstWindow) {
  const auto keep = [this](const FoundMatch& m) {
    results_.prefetchSlot(m.entry.oligoInfo & oligoNumMask);
    found_.push_back(m);
  };
  for (int j = 0; j < w.numListed; ++j) {
    const int i = w.listed[j] >> 1;
    if (w.listed[j] & 1) {
      keyedOnPart2_.findMatches(w.hashed[i], firstWindow + i, keep);
    } else {
      keyedOnPart1_.findMatches(w.hashed[i], firstWindow + i, keep);
    }
  }
}
