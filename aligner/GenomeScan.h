// The genome scan: every window of L bases of the valid regions is hashed and
// looked up in both tables of the pass, in a prefetched pipeline over words,
// on the calling thread or in chunks on several threads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "OrderedWork.h"
#include "PassDriver.h"

template <int PASS, int L>
MatchPosition OligoHashTable<PASS, L>::scan(const FileReader& reader, MatchPosition currentBlock) {
  checkInternal((currentBlock&0xF)==0);
  const std::vector<WindowSpan> spans = windowSpansOf(reader);
  if (threads_ == 1) {
    ScanState state;
    ToMatchTable sink{results_};
    for (const WindowSpan& span : spans) scanSpan(reader.pWord_, currentBlock, span, state, sink);
  } else {
    scanOnThreads(reader.pWord_, currentBlock, spans);
  }
  // The position after the last region scanned, in the block after it.
  const MatchPosition end = spans.empty() ? currentBlock : currentBlock + spans.back().lastEnd + 1;
  return (end & 0xFF000000) + 0x1000000;
}

template <int PASS, int L>
auto OligoHashTable<PASS, L>::windowSpansOf(const FileReader& reader) -> std::vector<WindowSpan> {
  std::vector<WindowSpan> spans;
  for (const ValidRegion* region = reader.pValid_; region != reader.pLastValid_; ++region) {
    if (region->last - region->first + 1 < static_cast<uint32_t>(L)) continue;
    spans.push_back({region->first + L - 1, region->last});
  }
  return spans;
}

template <int PASS, int L>
auto OligoHashTable<PASS, L>::chunksOf(const std::vector<WindowSpan>& spans, uint32_t chunkBases)
    -> std::vector<std::vector<WindowSpan>> {
  std::vector<std::vector<WindowSpan>> chunks(1);
  uint64_t filled = 0;
  for (WindowSpan rest : spans) {
    for (;;) {
      const uint64_t nextCut = (uint64_t(rest.firstEnd) / chunkBases + 1) * chunkBases;
      const bool cut = nextCut <= rest.lastEnd;
      const WindowSpan piece{rest.firstEnd, cut ? static_cast<uint32_t>(nextCut - 1) : rest.lastEnd};
      chunks.back().push_back(piece);
      filled += piece.lastEnd - piece.firstEnd + 1;
      if (filled >= chunkBases) {
        chunks.emplace_back();
        filled = 0;
      }
      if (!cut) break;
      rest.firstEnd = static_cast<uint32_t>(nextCut);
    }
  }
  if (chunks.back().empty()) chunks.pop_back();
  return chunks;
}

template <int PASS, int L>
uint32_t OligoHashTable<PASS, L>::scanChunkBases(const std::vector<WindowSpan>& spans) const {
  if (chunkBases_ != 0) return chunkBases_;
  uint64_t windows = 0;
  for (const WindowSpan& span : spans) windows += span.lastEnd - span.firstEnd + 1;
  const uint64_t share = windows / (uint64_t(threads_) * chunksPerThread);
  const uint64_t bounded = std::clamp<uint64_t>(share, minScanChunkBases, maxScanChunkBases);
  return static_cast<uint32_t>(bounded & ~uint64_t(15));
}

// Each chunk is scanned by one of the threads into its slot's list; the
// calling thread hands the lists to the match table chunk after chunk, so
// that the match table sees the alignments in the order of the scan on one
// thread. It prefetches the slots of the reads a little ahead, as the
// pipeline does on one thread.
template <int PASS, int L>
void OligoHashTable<PASS, L>::scanOnThreads(const uint32_t* words, MatchPosition block,
                                         const std::vector<WindowSpan>& spans) const {
  const std::vector<std::vector<WindowSpan>> chunks = chunksOf(spans, scanChunkBases(spans));
  const size_t numSlots = size_t(threads_) * scanSlotsPerThread;
  std::vector<std::vector<FoundMatch>> found(numSlots);
  const auto scanChunk = [&](size_t chunk, size_t slot) {
    ScanState state;
    ToList sink{found[slot]};
    for (const WindowSpan& span : chunks[chunk]) scanSpan(words, block, span, state, sink);
  };
  const auto handOn = [&](size_t, size_t slot) {
    constexpr size_t prefetchDistance = 16;
    const std::vector<FoundMatch>& list = found[slot];
    for (size_t i = 0; i < list.size(); ++i) {
      if (i + prefetchDistance < list.size())
        results_.prefetchSlot(list[i + prefetchDistance].entry.oligoInfo & oligoNumMask);
      const FoundMatch& m = list[i];
      results_.addMatch(m.entry, m.mask, m.position, m.lower, m.upper);
    }
    found[slot].clear();
  };
  const int numThreads = static_cast<int>(std::min<size_t>(threads_, chunks.size()));
  makeInOrder(chunks.size(), numThreads, numSlots, scanChunk, handOn);
}

// The window is warmed with the L - 1 bases before the span's first end.
template <int PASS, int L>
template <typename Sink>
void OligoHashTable<PASS, L>::scanSpan(const uint32_t* words, MatchPosition block, WindowSpan span,
                                    ScanState& state, Sink& sink) const {
  const auto baseAt = [words](uint32_t x) { return (words[x >> 4] >> (30 - 2 * (x & 15))) & 3; };
  Oligo window;
  for (uint32_t x = span.firstEnd - (L - 1); x < span.firstEnd; ++x)
    Layout::enterBase(window, baseAt(x));
  MatchPosition p = block + span.firstEnd;  // global position of the next base to enter
  const MatchPosition end = block + span.lastEnd;  // global position of the last base
  // Single bases up to a word boundary; the block start is one, so global
  // and file positions share their word boundaries.
  for (; (p & 15) != 0 && p <= end; ++p) enterAndCheck(window, baseAt(p - block), p, sink);
  if (p > end) return;
  const uint32_t* const tailWord = words + (span.lastEnd + 1) / 16;
  p = checkManyOligos(window, words + (p - block) / 16, tailWord, p, state, sink);
  const int tailLength = static_cast<int>((span.lastEnd + 1) % 16);
  for (int i = 0; i < tailLength; ++i, ++p)
    enterAndCheck(window, (*tailWord >> (30 - 2 * i)) & 3, p, sink);
}

// Software pipeline over words: for word k the 16 windows are hashed and
// the presence bits of their keys prefetched; for word k - d the windows
// whose key is present in a table are listed, in position order and the
// table keyed on part 1 first, and their bucket bounds prefetched; for word
// k - 2d the listed buckets' first entries are prefetched; the listed
// windows of word k - 3d are looked up, and the slots of the reads they
// align prefetched; the alignments found are reported to the sink one word
// later, in the order found. Windows whose key no entry has (most of them)
// cost no branch after the hashing.
template <int PASS, int L>
template <typename Sink>
MatchPosition OligoHashTable<PASS, L>::checkManyOligos(Oligo& window, const uint32_t* first,
                                                    const uint32_t* last, MatchPosition pos,
                                                    ScanState& state, Sink& sink) const {
  constexpr long d = scanStageDistance;
  ScanWord* const ring = state.ring;
  const long numWords = last - first;
  for (long k = 0; k < numWords + 3 * d; ++k) {
    if (k < numWords) hashWord(first[k], window, ring[k % scanRingSize]);
    if (k >= d && k < numWords + d) listPresentKeys(ring[(k - d) % scanRingSize]);
    if (k >= 2 * d && k < numWords + 2 * d) prefetchEntries(ring[(k - 2 * d) % scanRingSize]);
    // The alignments found one word ago, whose slots were prefetched then.
    reportFound(state, sink);
    if (k >= 3 * d) {
      lookUpListed(ring[(k - 3 * d) % scanRingSize], pos - (L - 2), state, sink);
      pos += basesPerWord;
    }
    std::swap(state.found, state.foundBefore);
  }
  reportFound(state, sink);
  return pos;
}

// The window is one value of 2L bits while the word's bases enter it, part 2
// above part 1, so that a base enters with a shift and a mask.
template <int PASS, int L>
void OligoHashTable<PASS, L>::hashWord(uint32_t bases, Oligo& window, ScanWord& w) const {
  uint64_t current = Layout::toBases(window);
  for (int i = 0; i < basesPerWord; ++i, bases <<= 2) {
    current = ((current << 2) | (bases >> 30)) & Layout::queryBits;
    Oligo hashed;
    hasher_(Layout::toOligo(current), hashed);
    keyedOnPart1_.prefetchPresence(hashed);
    keyedOnPart2_.prefetchPresence(hashed);
    w.hashed[i] = hashed;
  }
  window = Layout::toOligo(current);
}

// Without a branch: each window is written to the list, and the list's end
// moves on only if its key is present.
template <int PASS, int L>
void OligoHashTable<PASS, L>::listPresentKeys(ScanWord& w) const {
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

template <int PASS, int L>
template <typename Visit>
[[gnu::always_inline]] inline void OligoHashTable<PASS, L>::forEachListed(const ScanWord& w,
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
template <int PASS, int L>
[[gnu::always_inline]] inline void OligoHashTable<PASS, L>::prefetchBounds(
    const ScanWord& w) const {
  forEachListed(w, [&w](const auto& table, int i)
                       __attribute__((always_inline)) { table.prefetchBounds(w.hashed[i]); });
}

template <int PASS, int L>
[[gnu::always_inline]] inline void OligoHashTable<PASS, L>::prefetchEntries(
    const ScanWord& w) const {
  forEachListed(w, [&w](const auto& table, int i)
                       __attribute__((always_inline)) { table.prefetchEntries(w.hashed[i]); });
}

template <int PASS, int L>
template <typename Sink>
void OligoHashTable<PASS, L>::lookUpListed(const ScanWord& w, MatchPosition firstWindow,
                                        ScanState& state, Sink& sink) const {
  const auto keep = [&state, &sink](const FoundMatch& m) {
    sink.prefetch(m.entry.oligoInfo & oligoNumMask);
    state.found.push_back(m);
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
