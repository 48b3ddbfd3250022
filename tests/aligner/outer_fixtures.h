// Small fixtures for the tests of the match tables and their writers: reads
// held in the test, a two-file genome with an indexed first file, and
// helpers that build hash entries and mismatch bytes.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "KORVA_outer.h"
#include "TestSupport.h"

namespace outertest {

// A read source over (name, sequence) pairs given by the test. Each
// sequence lives in a buffer of its exact size, so that a sanitizer build
// catches any read past its terminator.
class ListSource : public OligoSource {
 public:
  explicit ListSource(const std::vector<std::pair<std::string, std::string>>& reads) {
    for (const auto& [name, sequence] : reads) {
      names_.push_back(name);
      sequences_.emplace_back(new char[sequence.size() + 1]);
      std::memcpy(sequences_.back().get(), sequence.c_str(), sequence.size() + 1);
    }
  }
  const char* getNextOligo() override {
    if (next_ == names_.size()) return nullptr;
    last_ = next_++;
    return sequences_[last_].get();
  }
  const char* getLastOligo() const override { return sequences_[last_].get(); }
  const char* getLastName() override { return names_[last_].c_str(); }
  void rewind() override { next_ = 0; }
  bool useAssembleFormat() const override { return true; }

 private:
  std::vector<std::string> names_;
  std::vector<std::unique_ptr<char[]>> sequences_;
  size_t next_ = 0;
  size_t last_ = 0;
};

// Global positions of the test genome: chr1.fa owns blocks 1 and 2 and has
// the records ctgA (starts 0) and ctgB (starts 1000); chr2.fa owns block 3
// and has no index.
constexpr uint32_t chr1Start = 1u << 24;
constexpr uint32_t chr2Start = 3u << 24;

struct TestGenome {
  std::vector<std::string> chromNames{"", "chr1.fa", "chr2.fa"};
  std::vector<uint32_t> blockStarts{0, chr1Start, chr2Start, 4u << 24};
  ContigNameFinderNull placeholder;
  ContigNameFinderIndex chr1Finder{"chr1.fa.idx", "0\t>ctgA\n1000\t>ctgB\n"};
  ContigNameFinderNull chr2Finder;
  MatchPositionTranslator translator{chromNames, blockStarts};
  TestGenome() { translator.getContigName_ = {&placeholder, &chr1Finder, &chr2Finder}; }
};

inline TableEntry<true> entryFor(uint32_t read, bool reverse = false, uint32_t suffix = 0) {
  return TableEntry<true>{suffix, 0, read | (reverse ? reverseStrandBit : 0)};
}

// Mismatch byte: bits 0-5 the position along the query, bits 6-7 the type.
inline FragmentErrorType mismatchByte(int position, int type) {
  return static_cast<FragmentErrorType>(type << 6 | position);
}

// Prints table with source against the test genome and returns the file.
inline std::string printTable(MatchTable& table, OligoSource& source, TestGenome& genome,
                              const std::string& path) {
  static const SuffixScoreTable scores;
  table.print(source, genome.translator, genome.chromNames, genome.blockStarts, scores,
              OLIGO_LENGTH);
  return testsupport::readFile(path);
}

// A regular expression that matches text literally, for death test messages.
inline std::string literally(const std::string& text) {
  std::string pattern;
  for (char c : text) {
    if (std::string("\\.[](){}*+?|^$").find(c) != std::string::npos) pattern += '\\';
    pattern += c;
  }
  return pattern;
}

// n reads named r1..rn, all with the same sequence.
inline std::vector<std::pair<std::string, std::string>> namedReads(int n, const std::string& sequence) {
  std::vector<std::pair<std::string, std::string>> reads;
  for (int i = 1; i <= n; ++i) reads.emplace_back("r" + std::to_string(i), sequence);
  return reads;
}

}  // namespace outertest
