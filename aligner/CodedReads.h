// The reads of a batch, each coded once into 64 bits by pass 0 and taken
// from here by every later sweep.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "EngineSettings.h"
#include "GlobalUtilities.h"
#include "QueryCoding.h"

// Pass 0 reads the source once and keeps the forward query of every read;
// the later passes and the sweeps of each build take the queries from here,
// and only the output reads the text again.
//
// A read's record, 64 bits: bits 0-49 the 25 positions of its forward query
// (b0 in bits 49-48: bits 26-49 hold part 2, bits 0-25 part 1), bits 50-63
// its state: the index of its N mask in the list of masks (0 for no N), or
// noQuery, or duplicate.
class CodedReads {
 public:
  static constexpr uint32_t noQuery = 0x3FFF;    // the read gives no query: QC
  static constexpr uint32_t duplicate = 0x3FFE;  // repeats an earlier read: RB, never hashed again

  // Rewinds source and codes all its reads, numbered from 1. Fails with
  // status 1 when the source holds more than maxReadsPerBatch reads: read
  // numbers travel in 24 bits next to the strand bit.
  void code(OligoSource& source) {
    records_.clear();
    masks_.assign(1, 0);
    maskIndex_.clear();
    source.rewind();
    while (const char* read = source.getNextOligo()) {
      if (records_.size() >= maxReadsPerBatch)
        fatal("Error: the read source holds more than " + std::to_string(maxReadsPerBatch) +
                  " oligos, the most that one batch can hold; split it into smaller batches",
              1);
      records_.push_back(codeRead(read));
    }
    isCoded_ = true;
  }

  bool isCoded() const { return isCoded_; }
  uint32_t size() const { return static_cast<uint32_t>(records_.size()); }
  uint32_t stateOf(uint32_t readNumber) const {
    return static_cast<uint32_t>(records_[readNumber - 1] >> stateShift);
  }
  // The forward query of a read with a query, and its N mask.
  Oligo queryOf(uint32_t readNumber) const { return toOligo(records_[readNumber - 1] & queryBits); }
  Oligo maskOf(uint32_t readNumber) const { return toOligo(masks_[stateOf(readNumber)]); }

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
    masks_.assign(1, 0);
    maskIndex_.clear();
    isCoded_ = false;
  }

 private:
  static constexpr int stateShift = 2 * OLIGO_LENGTH;
  static_assert(stateShift + 14 == 64 && noQuery < (1u << 14) && duplicate < noQuery,
                "the 14 state bits lie above the query's 50 and hold both codes");

  uint64_t codeRead(const char* read) {
    const QueryGenerator::ForwardQuery q = QueryGenerator::forwardQuery(read);
    if (!q.exists) return uint64_t(noQuery) << stateShift;
    return q.bases | uint64_t(maskIndexOf(q.nBits)) << stateShift;
  }

  // Reads with N's are rare, and a query holds at most four of them among
  // 25 positions: at most 15276 distinct masks, below the two codes.
  uint32_t maskIndexOf(uint64_t nBits) {
    if (nBits == 0) return 0;
    const auto [found, isNew] = maskIndex_.try_emplace(nBits, static_cast<uint32_t>(masks_.size()));
    if (isNew) masks_.push_back(nBits);
    checkInternal(masks_.size()<=duplicate);
    return found->second;
  }

  std::vector<uint64_t> records_;  // read i at index i - 1
  std::vector<uint64_t> masks_{0};  // the distinct N masks, in order of first appearance
  std::unordered_map<uint64_t, uint32_t> maskIndex_;  // mask to its index in masks_
  bool isCoded_ = false;
};
