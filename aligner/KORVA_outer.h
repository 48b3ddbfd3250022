// korva's result side: hash table entries, the suffix score tables, the match
// tables and their output formats, the position translator and the contig
// name finders. The search engine (KORVA_inner.h) reports into these.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "GlobalUtilities.h"

constexpr int OLIGO_LENGTH = 25;

// Global genome position: blocks of 2^24 positions, the block in the top
// byte; the first genome file starts at block 1. As a read's slot value,
// anything above 0xEFFFFFFF is a code.
typedef uint32_t MatchPosition;
constexpr MatchPosition qualityFailedCode = 0xFFFFFFFF;  // QC
constexpr MatchPosition repeatMaskedCode = 0xFFFFFFFE;   // RM
constexpr MatchPosition sameAsBase = 0xF0000000;         // RB: sameAsBase + j
constexpr MatchPosition lastPositionValue = 0xEFFFFFFF;

// Mismatches of one fragment: 0 none; low byte one mismatch byte; high byte
// the earlier and low byte the later of two; 0xFFFF three or more.
// Mismatch byte: bits 0-5 position along the query (1..25), bits 6-7 the
// read code XOR the genome code.
typedef uint16_t FragmentErrorType;
constexpr FragmentErrorType tooManyErrors = 0xFFFF;
constexpr unsigned char ucharErrorTypeMask = 0xC0;

// One 10-byte partition hash table entry, fields packed one after another.
// oligoInfo: bits 0-23 read number, bit 24 strand (1 = reverse complement
// query), bits 25-31 the key bits beyond the bucket index (split prefix).
template <bool useSplitPrefix>
struct __attribute__((packed)) TableEntry {
  uint32_t suffix;     // stored part of the hashed query, right-aligned
  uint16_t maskIndex;  // index of the stored part's N mask in the table's list
  uint32_t oligoInfo;

  bool operator==(const TableEntry& o) const {
    return suffix == o.suffix && maskIndex == o.maskIndex && oligoInfo == o.oligoInfo;
  }
  bool operator!=(const TableEntry& o) const { return !(*this == o); }
  bool operator<(const TableEntry& o) const;
};

// Key bits first, then mask index, suffix and the whole read word.
template <>
inline bool TableEntry<true>::operator<(const TableEntry<true>& o) const {
  const uint32_t keyBits = oligoInfo & 0xFE000000u;
  const uint32_t otherKeyBits = o.oligoInfo & 0xFE000000u;
  if (keyBits != otherKeyBits) return keyBits < otherKeyBits;
  if (maskIndex != o.maskIndex) return maskIndex < o.maskIndex;
  if (suffix != o.suffix) return suffix < o.suffix;
  return oligoInfo < o.oligoInfo;
}

template <>
inline bool TableEntry<false>::operator<(const TableEntry<false>& o) const {
  if (maskIndex != o.maskIndex) return maskIndex < o.maskIndex;
  if (suffix != o.suffix) return suffix < o.suffix;
  return oligoInfo < o.oligoInfo;
}

static_assert(sizeof(TableEntry<true>) == 10, "a table entry is 10 bytes");

constexpr uint32_t oligoNumMask = 0xFFFFFF;  // read number bits of oligoInfo
constexpr uint32_t reverseStrandBit = 0x1000000;

// Per fragment, the table from the XOR difference of two fragments to their
// FragmentErrorType.
class SuffixScoreTable {
 public:
  SuffixScoreTable();
  // Fills table for a fragment of length bases whose first base is base
  // number offset (from 0) of the query.
  static void buildScoreTable(std::vector<FragmentErrorType>& table, int length, int offset);

  const FragmentErrorType* fragmentA() const { return tableA_.data(); }
  const FragmentErrorType* fragmentB() const { return tableB_.data(); }
  const FragmentErrorType* fragmentC() const { return tableC_.data(); }
  const FragmentErrorType* fragmentD() const { return tableD_.data(); }

 private:
  std::vector<FragmentErrorType> tableD_;
  std::vector<FragmentErrorType> tableC_;
  std::vector<FragmentErrorType> tableB_;
  std::vector<FragmentErrorType> tableA_;
};

// ---------------------------------------------------------------------------
// Contig names
// ---------------------------------------------------------------------------

class ContigNameFinder {
 public:
  // Replaces name with the contig holding the 1-based offset within the
  // packed file, and may lower offset to an offset within that contig.
  virtual void operator()(const char*& name, uint32_t& offset) = 0;
  virtual ~ContigNameFinder();
  // directory ends in '/'; fileName is a genome file without ".2bpb".
  static ContigNameFinder* getContigNameFinder(const std::string& directory,
                                               const std::string& fileName);
};

class ContigNameFinderNull : public ContigNameFinder {
 public:
  void operator()(const char*& name, uint32_t& offset) override;

 private:
  char empty_[1] = {'\0'};
};

class ContigNameFinderIndex : public ContigNameFinder {
 public:
  void operator()(const char*& name, uint32_t& offset) override;

  std::vector<uint32_t> offsets_;  // record starts, ascending, from the .idx file
  std::vector<std::string> names_; // "/" + record name without its '>'
};

// ---------------------------------------------------------------------------
// Position translation
// ---------------------------------------------------------------------------

class MatchPositionTranslator {
 public:
  MatchPositionTranslator(const std::vector<std::string>& chromNames,
                          const std::vector<uint32_t>& blockStarts);
  // pos to genome file name, contig name ("" or "/name") and 1-based offset.
  void operator()(MatchPosition pos, const char*& chromName, const char*& contigName,
                  uint32_t& offset);

  const std::vector<std::string>& chromNames;
  int32_t blockChrom_[256];
  uint32_t blockStart_[256];
  std::vector<ContigNameFinder*> getContigName_;  // filled and owned by the driver
};

// ---------------------------------------------------------------------------
// Match tables
// ---------------------------------------------------------------------------

// The 4-byte per-read record. r[k] counts the k-mismatch alignments for
// k >= numErrors and holds a mismatch byte of the best alignment for k < numErrors.
struct MatchDescriptor {
  uint8_t numErrors : 2;
  uint8_t nCode : 5;
  uint8_t isReverse : 1;
  uint8_t r[3];
};
static_assert(sizeof(MatchDescriptor) == 4, "a match descriptor is 4 bytes");

class MatchTable {
 public:
  explicit MatchTable(const char* fileName);  // opens the output ("w") or ends with status 1
  virtual ~MatchTable();
  virtual void addMatch(const TableEntry<true>& entry, Word nMask, MatchPosition pos,
                        FragmentErrorType e1, FragmentErrorType e2);
  virtual void print(OligoSource& source, MatchPositionTranslator& translator,
                     const std::vector<std::string>& chromNames,
                     const std::vector<uint32_t>& blockStarts, const SuffixScoreTable& scores,
                     int oligoLength) = 0;
  virtual void resize(int n);
  virtual void setQualityFailed__(int i);
  virtual void setRepeatMasked__(int i);
  virtual bool isRepeatMasked__(int i) const;
  virtual bool hasQualityFailed__(int i) const;
  virtual bool isInterested__(int i, int pass, bool hasNs);
  virtual void setSameAs__(uint i, uint j);
  uint size() const;

  // The assembly writer, or the verbose one for a name ending in ".vmf".
  static MatchTable* getMatchTable(const char* fileName);

  static void adjustMatchPos(const char* read, char dirChar, char& firstN, char& secondN,
                             uint32_t& offset);

 protected:
  std::vector<MatchPosition> matchPosition_;
  std::vector<MatchDescriptor> matchType_;
  FILE* outFile_;
  std::string outFileName_;
};

class MatchTableAssembly : public MatchTable {
 public:
  using MatchTable::MatchTable;
  void print(OligoSource& source, MatchPositionTranslator& translator,
             const std::vector<std::string>& chromNames, const std::vector<uint32_t>& blockStarts,
             const SuffixScoreTable& scores, int oligoLength) override;
};

class MatchTableVerbose : public MatchTable {
 public:
  using MatchTable::MatchTable;
  void print(OligoSource& source, MatchPositionTranslator& translator,
             const std::vector<std::string>& chromNames, const std::vector<uint32_t>& blockStarts,
             const SuffixScoreTable& scores, int oligoLength) override;
};

// One kept hit of the multi-hit table, packed in five bytes.
// type: bits 0-1 mismatches, bit 7 reverse strand.
struct __attribute__((packed)) MultiMatch {
  uint32_t position;
  uint8_t type;
  bool operator<(const MultiMatch& o) const { return position < o.position; }
};

class MatchTableMulti : public MatchTable {
 public:
  MatchTableMulti(const char* fileName, int maxExact = 10, int maxOneMismatch = 10,
                  int maxTwoMismatches = 10);
  ~MatchTableMulti() override;
  void addMatch(const TableEntry<true>& entry, Word nMask, MatchPosition pos,
                FragmentErrorType e1, FragmentErrorType e2) override;
  void print(OligoSource& source, MatchPositionTranslator& translator,
             const std::vector<std::string>& chromNames, const std::vector<uint32_t>& blockStarts,
             const SuffixScoreTable& scores, int oligoLength) override;

 private:
  void initialize();

  int32_t maxMatches_[3];
  uint32_t numMatchesStored_;
  FILE* oligoNumFile_;
  FILE* matchPosFile_;
  std::vector<std::vector<MultiMatch>> multiMatch_;
};
