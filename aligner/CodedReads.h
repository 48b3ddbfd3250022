// The reads of a batch, each coded once into 64 bits before the first pass
// and taken from here by every later sweep.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "EngineSettings.h"
#include "GlobalUtilities.h"
#include "OrderedWork.h"
#include "QueryCoding.h"

// A read source whose reads the coding can take without their text: for
// each read in order, from the first after a rewind, its length (16 to
// OLIGO_LENGTH) and its L positions coded as QueryCoder<L>::forwardQueryOf
// takes them.
class CodedReadSource {
 public:
  virtual ~CodedReadSource() = default;
  // False after the last read.
  virtual bool nextCoded(int& length, uint64_t& bases, uint64_t& nBits, int& numNs) = 0;
};

// The source is read once and the forward query of every read kept; the
// passes and the sweeps of each build take the queries from here, and only
// the output reads the text again.
//
// A read's record, 64 bits: bits 0 to 2L-1 the L positions of its forward
// query (b0 in the top two of them: part 2 above part 1), bits 50-63 its
// state: the index of its N mask in the list of masks of its length (0 for
// no N), or noQuery, or duplicate. Its length L (16 to 25: the read's own,
// or 25 for a longer read) is kept beside the records: the engine searches
// the reads of each length in a run of its own.
class CodedReads {
 public:
  static constexpr uint32_t noQuery = 0x3FFF;    // the read gives no query: QC
  static constexpr uint32_t duplicate = 0x3FFE;  // repeats an earlier read: RB, never hashed again

  CodedReads() { clear(); }

  // Rewinds source and codes all its reads, numbered from 1. Fails with
  // status 1 when the source holds more than maxReadsPerBatch reads: read
  // numbers travel in 24 bits next to the strand bit. On several threads the
  // calling thread reads the source while the threads code the reads read
  // before; the records are the same.
  void code(OligoSource& source, int threads = 1) {
    clear();
    source.rewind();
    if (auto* const coded = dynamic_cast<CodedReadSource*>(&source)) {
      codeFromCodes(*coded);
    } else if (threads > 1) {
      codeOnThreads(source, threads);
    } else {
      while (const char* read = source.getNextOligo()) {
        checkRoomFor(records_.size());
        add(queryOf(read));
      }
    }
    isCoded_ = true;
  }

  bool isCoded() const { return isCoded_; }
  uint32_t size() const { return static_cast<uint32_t>(records_.size()); }
  uint32_t stateOf(uint32_t readNumber) const {
    return static_cast<uint32_t>(records_[readNumber - 1] >> stateShift);
  }
  // The length by which a read with a query is aligned.
  int lengthOf(uint32_t readNumber) const { return lengths_[readNumber - 1]; }
  // The lengths of the reads that give a query, ascending.
  std::vector<int> lengthsPresent() const {
    std::vector<int> lengths;
    for (int length = minReadLength; length <= OLIGO_LENGTH; ++length)
      if (numWithLength_[length - minReadLength] > 0) lengths.push_back(length);
    return lengths;
  }
  // The forward query of a read of L bases with a query, and its N mask.
  template <int L = OLIGO_LENGTH>
  Oligo queryOf(uint32_t readNumber) const {
    return ReadLayout<L>::toOligo(records_[readNumber - 1] & ReadLayout<L>::queryBits);
  }
  template <int L = OLIGO_LENGTH>
  Oligo maskOf(uint32_t readNumber) const {
    return ReadLayout<L>::toOligo(masks_[L - minReadLength][stateOf(readNumber)]);
  }

  // Always inlined, as the prefetching functions of the tables are.
  [[gnu::always_inline]] void prefetchRecord(uint32_t readNumber) const {
    __builtin_prefetch(&records_[readNumber - 1]);
  }
  void markDuplicate(uint32_t readNumber) {
    uint64_t& record = records_[readNumber - 1];
    record = (record & queryBits) | uint64_t(duplicate) << stateShift;
  }
  void clear() {
    std::vector<uint64_t>().swap(records_);
    std::vector<uint8_t>().swap(lengths_);
    for (std::vector<uint64_t>& masks : masks_) masks.assign(1, 0);
    for (auto& index : maskIndex_) index.clear();
    numWithLength_.fill(0);
    isCoded_ = false;
  }

 private:
  static constexpr int numLengths = OLIGO_LENGTH - minReadLength + 1;
  static constexpr int stateShift = 2 * OLIGO_LENGTH;
  static_assert(stateShift + 14 == 64 && noQuery < (1u << 14) && duplicate < noQuery,
                "the 14 state bits lie above the query's 50 and hold both codes");

  // What a read gives, from its first OLIGO_LENGTH characters alone.
  struct Query {
    uint64_t bases = 0;
    uint64_t nBits = 0;
    uint8_t length = 0;  // the aligned length
    bool exists = false;
  };
  static Query queryOf(const char* read) {
    Query query;
    query.length = static_cast<uint8_t>(alignedLengthOf(read));
    if (query.length < minReadLength) return query;
    withReadLength(query.length, [&](auto l) {
      const auto q = QueryCoder<decltype(l)::value>::forwardQuery(read);
      query.bases = q.bases;
      query.nBits = q.nBits;
      query.exists = q.exists;
    });
    return query;
  }

  // The reads of a source that codes them itself.
  void codeFromCodes(CodedReadSource& coded) {
    int length, numNs;
    uint64_t bases, nBits;
    while (coded.nextCoded(length, bases, nBits, numNs)) {
      checkRoomFor(records_.size());
      Query query;
      query.length = static_cast<uint8_t>(length);
      withReadLength(length, [&](auto l) {
        const auto q = QueryCoder<decltype(l)::value>::forwardQueryOf(bases, nBits, numNs);
        query.bases = q.bases;
        query.nBits = q.nBits;
        query.exists = q.exists;
      });
      add(query);
    }
  }

  // The next read's record, in read order (its N mask numbered here).
  void add(const Query& query) {
    lengths_.push_back(query.length);
    if (!query.exists) {
      records_.push_back(uint64_t(noQuery) << stateShift);
      return;
    }
    ++numWithLength_[query.length - minReadLength];
    records_.push_back(query.bases | uint64_t(maskIndexOf(query.length, query.nBits)) << stateShift);
  }

  static void checkRoomFor(size_t readsBefore) {
    if (readsBefore >= maxReadsPerBatch)
      fatal("Error: the read source holds more than " + std::to_string(maxReadsPerBatch) +
                " oligos, the most that one batch can hold; split it into smaller batches",
            1);
  }

  // Reads in chunks: the first OLIGO_LENGTH characters of each, all that
  // its coding looks at, in a slot of its own, and what they give.
  static constexpr size_t chunkReads = size_t{1} << 17;
  static constexpr size_t slotBytes = OLIGO_LENGTH + 1;
  struct Chunk {
    std::vector<char> prefixes;
    std::vector<Query> queries;
    size_t size = 0;
  };

  // The next reads of source into chunk, failing as code does; whether the
  // chunk is full, so that more may follow.
  bool readChunk(OligoSource& source, Chunk& chunk, size_t readsBefore) {
    chunk.prefixes.resize(chunkReads * slotBytes);
    chunk.size = 0;
    while (chunk.size < chunkReads) {
      const char* read = source.getNextOligo();
      if (read == nullptr) return false;
      checkRoomFor(readsBefore + chunk.size);
      char* slot = chunk.prefixes.data() + chunk.size * slotBytes;
      const size_t length = alignedLengthOf(read);
      std::memcpy(slot, read, length);
      slot[length] = '\0';
      ++chunk.size;
    }
    return true;
  }

  static void codeChunk(Chunk& chunk, int threads, std::vector<std::thread>& coders) {
    chunk.queries.resize(chunk.size);
    for (int k = 0; k < threads; ++k) {
      const IndexRange range = rangeOf(static_cast<uint32_t>(chunk.size), k, threads);
      coders.emplace_back([&chunk, range] {
        for (uint32_t i = range.first; i < range.end; ++i)
          chunk.queries[i] = queryOf(chunk.prefixes.data() + i * slotBytes);
      });
    }
  }

  // Each chunk is coded on the threads while the next one is read; the
  // records are added in read order.
  void codeOnThreads(OligoSource& source, int threads) {
    std::array<Chunk, 2> chunks;
    std::vector<std::thread> coders;
    struct JoinAll {
      std::vector<std::thread>& threads;
      ~JoinAll() { join(threads); }
      static void join(std::vector<std::thread>& threads) {
        for (std::thread& thread : threads) thread.join();
        threads.clear();
      }
    } joinAll{coders};
    size_t current = 0;
    bool more = readChunk(source, chunks[current], 0);
    for (;;) {
      codeChunk(chunks[current], threads, coders);
      const bool hadMore = more;
      if (hadMore) more = readChunk(source, chunks[1 - current], records_.size() + chunks[current].size);
      JoinAll::join(coders);
      for (size_t k = 0; k < chunks[current].size; ++k) add(chunks[current].queries[k]);
      if (!hadMore) return;
      current = 1 - current;
    }
  }

  // Reads with N's are rare, and a query holds at most four of them among
  // 25 positions: at most 15276 distinct masks per length, below the two
  // codes.
  uint32_t maskIndexOf(int length, uint64_t nBits) {
    if (nBits == 0) return 0;
    std::vector<uint64_t>& masks = masks_[length - minReadLength];
    const auto [found, isNew] = maskIndex_[length - minReadLength].try_emplace(
        nBits, static_cast<uint32_t>(masks.size()));
    if (isNew) masks.push_back(nBits);
    checkInternal(masks.size()<=duplicate);
    return found->second;
  }

  std::vector<uint64_t> records_;  // read i at index i - 1
  std::vector<uint8_t> lengths_;   // read i's aligned length at index i - 1
  // Per length, the distinct N masks, in order of first appearance, and
  // each mask's index among them.
  std::array<std::vector<uint64_t>, numLengths> masks_{};
  std::array<std::unordered_map<uint64_t, uint32_t>, numLengths> maskIndex_{};
  std::array<uint32_t, numLengths> numWithLength_{};  // reads with a query, by length
  bool isCoded_ = false;
};
