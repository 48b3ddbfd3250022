// The reads of a batch, each coded once into 64 bits before the first pass
// and taken from here by every later sweep.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "EngineSettings.h"
#include "GlobalUtilities.h"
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
  // numbers travel in 24 bits next to the strand bit.
  void code(OligoSource& source) {
    clear();
    source.rewind();
    if (auto* const coded = dynamic_cast<CodedReadSource*>(&source)) {
      int length, numNs;
      uint64_t bases, nBits;
      while (coded->nextCoded(length, bases, nBits, numNs)) {
        checkBatchRoom();
        withReadLength(length, [&](auto l) {
          addRecord(length, QueryCoder<decltype(l)::value>::forwardQueryOf(bases, nBits, numNs));
        });
      }
    } else {
      while (const char* read = source.getNextOligo()) {
        checkBatchRoom();
        codeRead(read);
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

  void codeRead(const char* read) {
    const int length = alignedLengthOf(read);
    if (length < minReadLength) {
      lengths_.push_back(static_cast<uint8_t>(length));
      records_.push_back(uint64_t(noQuery) << stateShift);
      return;
    }
    withReadLength(length, [&](auto l) { addRecord(length, QueryCoder<decltype(l)::value>::forwardQuery(read)); });
  }

  // Read numbers travel in 24 bits next to the strand bit.
  void checkBatchRoom() const {
    if (records_.size() >= maxReadsPerBatch)
      fatal("Error: the read source holds more than " + std::to_string(maxReadsPerBatch) +
                " oligos, the most that one batch can hold; split it into smaller batches",
            1);
  }

  // The record of a read of length bases (16 to OLIGO_LENGTH) with the
  // query q, which may not exist.
  template <typename ForwardQuery>
  void addRecord(int length, const ForwardQuery& q) {
    lengths_.push_back(static_cast<uint8_t>(length));
    if (!q.exists) {
      records_.push_back(uint64_t(noQuery) << stateShift);
      return;
    }
    ++numWithLength_[length - minReadLength];
    records_.push_back(q.bases | uint64_t(maskIndexOf(length, q.nBits)) << stateShift);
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
