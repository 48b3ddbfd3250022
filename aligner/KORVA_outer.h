// korva's result side: hash table entries, the suffix score tables, the match
// tables and their output formats, the position translator and the contig
// name finders. The search engine (KORVA_inner.h) reports into these.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "GlobalUtilities.h"
#include "PackedFormat.h"
#include "PublishedFile.h"
#include "ReadNumbers.h"
#include "TemporaryFile.h"

constexpr int OLIGO_LENGTH = 25;

// The fragments of a read of readLength bases (16 to 25) as the engine cuts
// it (QueryCoding.h): A, B and D of fragmentLengthOf bases, C of the rest.
// The score tables take the same lengths from here.
constexpr int fragmentLengthOf(int readLength) { return (readLength + 1) / 4; }

// Global genome position: blocks of 2^24 positions, the block in the top
// byte; the first genome file starts at block 1. As a read's slot value,
// anything above 0xEFFFFFFF is a code.
typedef uint32_t MatchPosition;
constexpr MatchPosition qualityFailedCode = 0xFFFFFFFF;  // QC
constexpr MatchPosition repeatMaskedCode = 0xFFFFFFFE;   // RM
constexpr MatchPosition sameAsBase = 0xF0000000;         // RB: sameAsBase + j
constexpr MatchPosition lastPositionValue = 0xEFFFFFFF;
constexpr MatchPosition firstBlockStart = 0x1000000;  // block 1: block 0 holds no file

// Whether a slot value marks its read as a duplicate (RB) of another read.
inline bool isSameAsCode(MatchPosition slot) {
  return slot > lastPositionValue && slot != qualityFailedCode && slot != repeatMaskedCode;
}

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

inline uint32_t readNumberOf(const TableEntry<true>& entry) { return entry.oligoInfo & oligoNumMask; }
inline uint32_t strandOf(const TableEntry<true>& entry) { return (entry.oligoInfo >> 24) & 1; }

// Mismatches of an alignment from the descriptions of its two fragments.
inline int countMismatches(FragmentErrorType e1, FragmentErrorType e2) {
  return (e1 != 0) + (e1 > 0xFF) + (e2 != 0) + (e2 > 0xFF);
}

// Per fragment, the table from the XOR difference of two fragments to their
// FragmentErrorType. The difference of a fragment of L bases is 2L bits, its
// first base in the two most significant ones; the table has 4^L entries.
class SuffixScoreTable {
 public:
  // The tables of the fragments of a read of readLength bases (16 to 25):
  // A, B and D of fragmentLengthOf(readLength) bases, C of the rest, in the order A B C D
  // along the read, so that mismatch positions run from 1 to readLength.
  explicit SuffixScoreTable(int readLength = OLIGO_LENGTH);
  int readLength() const { return readLength_; }
  // Fills table for a fragment of length bases whose first base is base
  // number offset (from 0) of the query.
  static void buildScoreTable(std::vector<FragmentErrorType>& table, int length, int offset);

  const FragmentErrorType* fragmentA() const { return tableA_.data(); }
  const FragmentErrorType* fragmentB() const { return tableB_.data(); }
  const FragmentErrorType* fragmentC() const { return tableC_.data(); }
  const FragmentErrorType* fragmentD() const { return tableD_.data(); }

 private:
  int readLength_;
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
  // packed file, and may lower offset to an offset within that contig. The
  // name stays valid as long as the finder lives.
  virtual void operator()(const char*& name, uint32_t& offset) = 0;
  virtual ~ContigNameFinder();
  // Reads directory + fileName + ".idx" into an index finder, or returns a
  // null finder when there is no such file.
  // directory ends in '/'; fileName is a genome file without ".2bpb".
  // An index that cannot be read (a directory included), is malformed, has
  // descending starts or a name longer than maxIndexWordLength
  // (PackedFormat.h) fails with status 1.
  static std::unique_ptr<ContigNameFinder> getContigNameFinder(const std::string& directory,
                                                               const std::string& fileName);
  // The same for the index file at path.
  static std::unique_ptr<ContigNameFinder> getContigNameFinder(const std::string& path);
};

// The finder of a genome file without an index: no contig name, offset kept.
class ContigNameFinderNull : public ContigNameFinder {
 public:
  void operator()(const char*& name, uint32_t& offset) override;

 private:
  char empty_[1] = {'\0'};
};

class ContigNameFinderIndex : public ContigNameFinder {
 public:
  // Parses the text of the index file path by the rules of
  // parseRecordIndex (PackedFormat.h), reporting each entry at progress
  // level. A text that breaks them fails with status 1, naming path, the
  // line and why.
  ContigNameFinderIndex(const std::string& path, const std::string& text);
  // An offset at or before the first record start (or any offset when the
  // index holds no record) lies in no listed record: it keeps its value and
  // gets no contig name, as under the null finder.
  void operator()(const char*& name, uint32_t& offset) override;

  // The records as parsed: starts, and names with their '>' replaced by '/'.
  const std::vector<uint32_t>& starts() const { return offsets_; }
  const std::vector<std::string>& names() const { return names_; }

 private:
  std::vector<uint32_t> offsets_;   // record starts, in the order of the file
  std::vector<std::string> names_;  // "/" + record name without its '>'
};

// ---------------------------------------------------------------------------
// Position translation
// ---------------------------------------------------------------------------

class MatchPositionTranslator {
 public:
  // chromNames: entry 0 an empty placeholder, then the genome files in
  // scanning order. blockStarts: one entry more, blockStarts[k] the first
  // position of file k (a multiple of 2^24), the last one the end of the
  // last file. Blocks that no file owns, block 0 among them, belong to the
  // placeholder at block start 0: a position there translates to the empty
  // file name, no contig and the global position itself as its offset.
  MatchPositionTranslator(const std::vector<std::string>& chromNames,
                          const std::vector<uint32_t>& blockStarts);
  // pos to genome file name, contig name ("" or "/name") and 1-based offset.
  // getContigName_ must hold one finder per entry of chromNames.
  void operator()(MatchPosition pos, const char*& chromName, const char*& contigName,
                  uint32_t& offset);

  const std::vector<std::string>& chromNames;
  int32_t blockChrom_[256];
  uint32_t blockStart_[256];
  std::vector<ContigNameFinder*> getContigName_;  // filled by the driver; the genome owns them
};

// ---------------------------------------------------------------------------
// Match tables
// ---------------------------------------------------------------------------

// The 4-byte per-read record: byte 0 bits 0-1 numErrors, bits 2-6 nCode,
// bit 7 isReverse; then r[0..2]. r[k] counts the k-mismatch alignments for
// k >= numErrors and holds a mismatch byte of the best alignment for
// k < numErrors. Counts stop at 255.
struct MatchDescriptor {
  uint8_t numErrors : 2;
  uint8_t nCode : 5;   // N interpretation of the best alignment, 0..3
  uint8_t isReverse : 1;
  uint8_t r[3];
};
static_assert(sizeof(MatchDescriptor) == 4, "a match descriptor is 4 bytes");

class PackedGenome;  // PackedGenome.h: the checked genome directory

// The read group of every record of a SAM or BAM output: the @RG line holds
// ID:id and then the fields, each TAG:VALUE, in their order; every record
// gets the tag RG:Z:id. No read group when id is empty.
struct ReadGroup {
  std::string id;
  std::vector<std::string> fields;
};

// What the SAM and BAM writer needs beyond the output name; the tab-separated
// writers do not use it.
struct OutputSettings {
  const PackedGenome* genome = nullptr;  // checked, outlives the table
  std::string commandLine;               // for the @PG header line
  std::string readsFile;                 // the reads' file or directory, for messages
  ReadGroup readGroup;
  // Per mismatch level, the most best alignments of one read that are all
  // written: the --multi limits N0, N1, N2.
  int hitLimits[3] = {10, 10, 10};
};

// The reads of a finished batch or run by result code, for the closing
// summary; a run's is the sum of its batches'.
struct RunSummary {
  uint64_t reads = 0;
  uint64_t unique = 0;         // U0, U1, U2
  uint64_t repeated = 0;       // R0, R1, R2
  uint64_t noMatch = 0;        // NM
  uint64_t qualityFailed = 0;  // QC
  uint64_t repeatMasked = 0;   // RM
  uint64_t sameAsEarlier = 0;  // RB
  RunSummary& operator+=(const RunSummary& batch);
};

// The reads of one stretch of a batch, copied out of the read source so that
// the writers can format them on several threads.
class ReadChunk {
 public:
  // The next count reads of source, the batch's reads first to first +
  // count - 1, with their qualities when withQuality; fewer when the source
  // runs out first. Returns their number. The reads taken before a failure
  // stay in the chunk.
  uint fill(OligoSource& source, uint first, uint count, bool withQuality);
  uint first() const { return first_; }
  uint size() const { return static_cast<uint>(reads_.size()); }
  // Read k of the chunk (k < size()) and its name and quality, null when
  // the source gave none.
  const char* read(uint k) const { return text_.data() + reads_[k].read; }
  const char* name(uint k) const { return at(reads_[k].name); }
  const char* quality(uint k) const { return at(reads_[k].quality); }

 private:
  static constexpr size_t none = ~size_t{0};
  struct Offsets {
    size_t read;
    size_t name;
    size_t quality;
  };
  const char* at(size_t offset) const { return offset == none ? nullptr : text_.data() + offset; }
  size_t append(const char* text);  // with its terminator; none for null

  uint first_ = 0;
  std::string text_;
  std::vector<Offsets> reads_;
};

class MatchTable {
 public:
  // Creates the output: for "-" standard output, otherwise a temporary file
  // beside fileName that print publishes under that name when it has
  // written everything (an existing file of the name is untouched until
  // then). Ends the process with status 1 when it cannot be created.
  explicit MatchTable(const char* fileName);
  // An output that print did not publish is removed.
  virtual ~MatchTable();
  MatchTable(const MatchTable&) = delete;
  MatchTable& operator=(const MatchTable&) = delete;

  // Makes the table ready for the next batch of a run: no read slot, no
  // spooled hit, and the batch's reads numbered in the output from
  // readsBefore + 1 on (its read i is the source's read readsBefore + i).
  // The output stays open; the lines of the batches follow one another.
  virtual void startBatch(uint64_t readsBefore);
  uint64_t readsBefore() const { return readsBefore_; }

  // Records one alignment of the read in entry.oligoInfo at global position
  // pos, with the mismatches e1 and e2 of its two compared fragments and the
  // N mask of the stored part. The table must be sized for the read.
  virtual void addMatch(const TableEntry<true>& entry, Word nMask, MatchPosition pos,
                        FragmentErrorType e1, FragmentErrorType e2);
  // Rewinds source (the batch's reads), writes one line per read slot 1 to
  // size() - 1 after those of the batches before; a write error ends the
  // process with status 1 and leaves no output behind.
  virtual void printBatch(OligoSource& source, MatchPositionTranslator& translator,
                          const std::vector<std::string>& chromNames,
                          const std::vector<uint32_t>& blockStarts, const SuffixScoreTable& scores,
                          int oligoLength) = 0;
  // Publishes the output once every batch is written; a write error ends
  // the process with status 1 and leaves no output behind.
  virtual void finish();
  // The threads that printBatch formats the lines on (default 1, on the
  // calling thread); the output does not depend on their number.
  void setThreads(int threads);
  // The whole output of a run of one batch: printBatch, then finish.
  void print(OligoSource& source, MatchPositionTranslator& translator,
             const std::vector<std::string>& chromNames, const std::vector<uint32_t>& blockStarts,
             const SuffixScoreTable& scores, int oligoLength);
  virtual void resize(int n);
  virtual void setQualityFailed__(int i);
  virtual void setRepeatMasked__(int i);
  virtual bool isRepeatMasked__(int i) const;
  virtual bool hasQualityFailed__(int i) const;
  virtual bool isInterested__(int i, int pass, bool hasNs);
  virtual void setSameAs__(uint i, uint j);
  uint size() const;

  // What the table holds for read i (i < size()).
  MatchPosition matchPosition(uint i) const { return matchPosition_[i]; }
  MatchDescriptor matchType(uint i) const { return matchType_[i]; }
  // The result code of read i (0 < i < size()) as the outputs name it: U0,
  // U1, U2, R0, R1, R2, NM, QC, RM or RB (static text).
  virtual const char* resultCode(uint i) const;
  // Reads 1 to size() - 1 counted by their result codes, on the table's
  // threads.
  RunSummary summarize() const;

  // Brings read i's slot towards the cache: the scan calls it a little
  // before it reports an alignment of the read (i < size()). Always inlined:
  // a call to a function that only prefetches may be dropped.
  [[gnu::always_inline]] void prefetchSlot(uint i) const {
    __builtin_prefetch(&matchPosition_[i], 1);
    __builtin_prefetch(&matchType_[i], 1);
  }

  // Whether an output of this name is SAM or BAM: a name ending in ".sam"
  // or ".bam" in any case (".SAM", ".Bam"), or "-" (SAM on standard output).
  static bool writesSam(const std::string& fileName);
  // Whether such an output is BAM: a name ending in ".bam" in any case.
  static bool writesBam(const std::string& fileName);
  // The writer that the output name chooses: SAM or BAM (writesSam; needs
  // settings.genome), the verbose one for a name whose first ".vmf" ends it,
  // else the assembly writer.
  static std::unique_ptr<MatchTable> getMatchTable(const char* fileName,
                                                   const OutputSettings& settings = OutputSettings());

  // Corrects the N letters and the offset of a unique alignment by the N's
  // among the first 25 characters of read; never reads past its terminator.
  static void adjustMatchPos(const char* read, char dirChar, char& firstN, char& secondN,
                             uint32_t& offset);

 protected:
  // A table that writes no output: the engine's store for queries that
  // are not the reads of the output (the windows of korva -v).
  MatchTable();
  // Writes the lines of the assembly format, or with verbose of the ".vmf"
  // format.
  void printSingleHits(OligoSource& source, MatchPositionTranslator& translator, bool verbose);
  // Rewinds source and hands the batch's reads, slots 1 to size() - 1, in
  // chunks of chunkReads to format(chunk, slot), on the table's threads
  // and in any order, and then slot by slot to write(slot), on the calling
  // thread in read order. A chunk's result lives in slot (0 to
  // outputSlots() - 1) until write has had it. The first failure in read
  // order ends the printing after write has had everything before it.
  void printInChunks(OligoSource& source, bool withQuality,
                     const std::function<void(const ReadChunk& chunk, size_t slot)>& format,
                     const std::function<void(size_t slot)>& write);
  size_t outputSlots() const;
  static constexpr uint chunkReads = 8192;
  // Flushes and publishes the output; a write error ends the process with
  // status 1 (and a file output is then removed).
  void finishOutput();
  // The message of a failed write of the output, with errno's reason.
  std::string writeFailure() const;
  // The reads of slots first to end - 1 counted by their result codes.
  RunSummary summarizeSlots(uint first, uint end) const;
  // The code of a read slot holding QC, RM or RB, else null.
  static const char* codeOfSlot(MatchPosition slot);

  std::vector<MatchPosition> matchPosition_;
  std::vector<MatchDescriptor> matchType_;
  PublishedFile output_;  // not open for standard output
  FILE* outFile_;
  std::string outFileName_;
  uint64_t readsBefore_ = 0;  // of the source, before the batch in the slots
  int threads_ = 1;
};

class MatchTableAssembly : public MatchTable {
 public:
  using MatchTable::MatchTable;
  void printBatch(OligoSource& source, MatchPositionTranslator& translator,
                  const std::vector<std::string>& chromNames, const std::vector<uint32_t>& blockStarts,
                  const SuffixScoreTable& scores, int oligoLength) override;
  // The position (1..L, L the query's length, bits 0-5) of a mismatch byte
  // of a unique alignment of read on strand dirChar, and the genome base
  // there on the forward strand: the byte's type XOR the query's own base at that position
  // (complemented for 'R'), or 'A' when that character is no base. The
  // query starts at the read's first called base, so the read character is
  // taken that many N's further on. Never reads past the read's terminator.
  static void parseErrorInfo(const char* read, unsigned char errorByte, char dirChar,
                             uint32_t& position, char& genomeBase);
};

class MatchTableVerbose : public MatchTable {
 public:
  using MatchTable::MatchTable;
  void printBatch(OligoSource& source, MatchPositionTranslator& translator,
                  const std::vector<std::string>& chromNames, const std::vector<uint32_t>& blockStarts,
                  const SuffixScoreTable& scores, int oligoLength) override;
};

// ---------------------------------------------------------------------------
// Multi-hit table
// ---------------------------------------------------------------------------

// One kept hit of the multi-hit table, packed in five bytes.
// type: bits 0-6 mismatches (0 to 2, up to 31 with korva -v), bit 7
// reverse strand.
struct __attribute__((packed)) MultiMatch {
  uint32_t position;
  uint8_t type;
  bool operator<(const MultiMatch& o) const { return position < o.position; }

  static constexpr uint8_t reverseBit = 0x80;
  static uint8_t typeOf(uint32_t mismatches, bool reverse) {
    return static_cast<uint8_t>(mismatches | (reverse ? reverseBit : 0u));
  }
  uint32_t mismatches() const { return type & static_cast<uint8_t>(~reverseBit); }
  bool isReverse() const { return (type & reverseBit) != 0; }
};
static_assert(sizeof(MultiMatch) == 5, "a kept hit is 5 bytes");

// The hits, in their order, as the multi-hit format lists them after a
// read's counts: a tab, then the hits grouped by file and contig
// ("\tf.fa/chr2:1007F0,22043R1,g.fa:300F1"); empty without hits.
std::string multiHitsText(const MultiMatch* hit, const MultiMatch* end, MatchPositionTranslator& translator);

// An unnamed temporary file (TemporaryFile.h) of 32-bit words in the
// machine's byte order, written through a buffer of its own and read back in
// chunks. Creation failure ends the process with status 1, naming the
// directory and the reason.
class WordSpool {
 public:
  WordSpool();
  WordSpool(const WordSpool&) = delete;
  WordSpool& operator=(const WordSpool&) = delete;

  void append(uint32_t word) {
    if (buffered_ == buffer_.size()) writeBuffer();  // the buffer never changes its size
    buffer_[buffered_++] = word;
  }
  // Writes what is buffered; a write error ends the process with status 1.
  void flush();
  // Drops every word: the file is replaced by an empty one.
  void clear();
  long sizeInBytes() const;  // of the file, after flush()
  void rewind();             // flush() first
  // Reads back the next chunk of words: points words at them and returns
  // their number, 0 at the end of the file. A read error ends the process.
  size_t readChunk(const uint32_t*& words);

 private:
  void writeBuffer();
  [[noreturn]] void refuse(const char* what) const;  // "open", "write" or "read"

  std::unique_ptr<TemporaryFile> file_;
  std::vector<uint32_t> buffer_;
  size_t buffered_ = 0;
  uint64_t readOffset_ = 0;
};

// Counts every alignment per read and mismatch level and spools the hits
// that may pass the limits; print writes the hits that pass with the final
// counts, grouped by file and contig.
class MatchTableMulti : public MatchTable {
 public:
  MatchTableMulti(const char* fileName, int maxExact = 10, int maxOneMismatch = 10,
                  int maxTwoMismatches = 10);
  void startBatch(uint64_t readsBefore) override;
  void addMatch(const TableEntry<true>& entry, Word nMask, MatchPosition pos,
                FragmentErrorType e1, FragmentErrorType e2) override;
  void printBatch(OligoSource& source, MatchPositionTranslator& translator,
                  const std::vector<std::string>& chromNames, const std::vector<uint32_t>& blockStarts,
                  const SuffixScoreTable& scores, int oligoLength) override;
  // U or R by the count of the lowest level that holds hits.
  const char* resultCode(uint i) const override;

 private:
  // Whether a hit with numErrors mismatches passes the limits given the
  // read's counts (a hit word of level 3 never passes).
  bool isKept(const MatchDescriptor& d, uint32_t numErrors) const;
  // Reads the spooled hits back into multiMatch_, read by read, keeping
  // those that pass with the final counts.
  void collectKeptHits();
  // Per chunk of the printing, where the hits of its first read begin in
  // multiMatch_ (after collectKeptHits).
  std::vector<uint32_t> firstHitOfEveryChunk() const;

  int32_t maxMatches_[3];
  uint32_t numMatchesStored_;
  // Hit k is word k of both files: oligoNumFile_ holds its HitWord
  // (HitWord.h).
  WordSpool oligoNumFile_;
  WordSpool matchPosFile_;  // the hit's global MatchPosition
  // The kept hits of all reads, read by read, filled by print only. While
  // print runs, the slot of every read without a code holds the end of its
  // hits in multiMatch_ instead of 0 (a code read keeps no hit); print puts
  // the zeros back.
  std::vector<MultiMatch> multiMatch_;
};
