// korva's SAM and BAM writer: one more match table, chosen by getMatchTable
// for an output name ending in ".sam" or ".bam", or "-" (SAM on standard
// output). The records go through htslib.
//
// It keeps the best alignment and the counts of every read as the assembly
// writer does, and, as --multi does, spools the alignments at each read's
// best level within the hit limits, so that a read with several best
// alignments (code R) gets all of them: the one the tab formats would name
// as the primary record, the others as secondary records (FLAG 256).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KORVA_outer.h"

struct htsFile;
struct bam1_t;
struct sam_hdr_t;

// One reference sequence of the header (@SQ): a record of a packed
// sequence that holds at least one position.
struct SamReference {
  std::string name;
  uint64_t length;
  size_t sequence;  // 1-based, as in chromNames
  uint64_t start;   // first position within the packed sequence
};

// The references of genome in scanning order. Ends the process with status
// 1 when a record name cannot be a SAM reference name (empty, holding white
// space or a control character, beginning with '*' or '='), when two
// records share a name, or when an index leaves positions of its file
// outside every record.
std::vector<SamReference> samReferencesOf(const PackedGenome& genome);

// The read name as SAM's QNAME: the marker of its format dropped (a FASTA
// name's leading '>', and a FASTQ name's leading '@', told by fastq), cut at
// the first white space or control character; "*" when nothing is left.
std::string samReadName(const char* name, bool fastq = false);

// Why qname cannot stand in a SAM record, or empty when it can: a name that
// still begins with '@' (a FASTQ header "@@r1") would turn its record into
// a header line, and SAM read names hold at most 254 characters. Such a
// read is refused rather than renamed, so that no two reads are given one
// name and no name differs from the reads file's.
std::string samReadNameProblem(const std::string& qname);

// The BAM type that htslib gives a new integer tag of value, the smallest
// that holds it (code and size in bytes); size 0 for a value that no BAM
// integer holds.
struct IntegerTagType {
  char code;
  size_t size;
};
IntegerTagType integerTagType(int64_t value);
// Appends the header of a tag of the type with size bytes of value to the
// record's data and returns where the value goes, when the record's memory
// holds it; else null, and the record is unchanged. The tags that korva
// adds are each new to their record, so no search for an earlier one is
// needed.
uint8_t* reserveTag(bam1_t* record, const char* tag, char type, size_t size);

// Frees htslib's handles: each unique_ptr below owns one.
struct HtslibDeleter {
  void operator()(htsFile* file) const;
  void operator()(sam_hdr_t* header) const;
  void operator()(bam1_t* record) const;
};

// One record of a whole read (korva -v): its leftmost base at start
// (0-based within packed sequence k, 1-based as in chromNames) on the strand.
struct WholeReadPlacement {
  size_t sequence;
  int64_t start;
  bool reverse;
};

// The records of a whole read: its placements, the primary one first (none
// for an unmapped read), and the tags that every record carries.
struct WholeReadRecords {
  std::vector<WholeReadPlacement> placements;
  std::string code;    // YC
  std::string counts;  // YK: the counts of levels 0..K joined by ':'
  uint32_t bestCount = 0;  // X0
  uint32_t nextCount = 0;  // X1
  uint8_t mappingQuality = 0;
};

class MatchTableSam : public MatchTable {
 public:
  // Checks the genome's references (samReferencesOf), then creates the
  // table for fileName: BAM for a name ending in ".bam" (any case), else
  // SAM. settings.genome must outlive the table.
  static std::unique_ptr<MatchTableSam> create(const std::string& fileName, const OutputSettings& settings);
  ~MatchTableSam() override;

  // The base bookkeeping, and the alignment spooled when it lies at the
  // read's best level and the level's count is within its limit.
  void addMatch(const TableEntry<true>& entry, Word nMask, MatchPosition pos, FragmentErrorType e1,
                FragmentErrorType e2) override;
  void startBatch(uint64_t readsBefore) override;
  // The header (before the first batch only), then per read its primary
  // record and its secondary ones.
  void printBatch(OligoSource& source, MatchPositionTranslator& translator, const std::vector<std::string>& chromNames,
                  const std::vector<uint32_t>& blockStarts, const SuffixScoreTable& scores,
                  int oligoLength) override;
  // Ends the SAM or BAM stream and publishes the output. On several
  // threads (setThreads), BAM's blocks are compressed on them too.
  void finish() override;
  // The bases of all references: the genome size that MAPQ weighs chance
  // matches by.
  uint64_t genomeLength() const { return genomeLength_; }
  // korva -v: writes read i of the batch (the header first, before the
  // first read), named as the source names it, with its records: the
  // whole read aligned (CIGAR <L>M, NM and MD), or unmapped without
  // placements.
  void writeWholeRead(uint i, const char* sourceName, const char* read, const char* quality,
                      const WholeReadRecords& records);
  // Opens the SAM or BAM stream on the output and writes the header, once.
  void startOutputOnce() {
    if (!out_) startOutput();
  }

 private:
  MatchTableSam(const std::string& fileName, bool bam, const OutputSettings& settings,
                std::vector<SamReference> references);

  // An alignment of a read to be written: its global window start (the
  // genome base under the query's first base) and strand.
  struct Hit {
    uint32_t read;
    MatchPosition position;
    bool reverse;
    bool operator<(const Hit& o) const;
    bool operator==(const Hit& o) const;
  };
  // The count of read d's alignments at level (0 below the best level).
  static uint32_t countAt(const MatchDescriptor& d, int level);
  // Whether the read in slot i has several best alignments that are all
  // written: within the limit of their level, and not so many that the
  // count stopped at its ceiling of 255, which is past every limit.
  bool listsAllBest(uint i) const;
  // The secondary hits of every read that lists them, sorted by read and
  // position: the spooled best-level hits without the primary one (and
  // those within one position of it, which the counts leave out too).
  std::vector<Hit> collectSecondaryHits();
  // The read whose result read i carries: i, or the read it repeats.
  uint resultRead(uint i) const;
  std::string headerText() const;
  // Opens the SAM or BAM stream on the output and writes the header.
  void startOutput();

  // The records of one chunk of reads, made on a thread (SamOutput.cpp).
  class RecordChunk;

  // The genome file (1-based, as in chromNames) that holds a global position.
  size_t genomeFileOf(MatchPosition position, const std::vector<uint32_t>& blockStarts) const;
  // Opens the genome files that the records take bases from, in the order
  // of the first record of each, as writing them on one thread would.
  void openGenomeFilesInOrderOfUse(const std::vector<Hit>& secondaries,
                                   const std::vector<uint32_t>& blockStarts) const;

  // The records of read k of chunk, into records.
  void writeRead(const ReadChunk& chunk, uint k, const std::vector<Hit>& secondaries,
                 const std::vector<uint32_t>& blockStarts, RecordChunk& records) const;
  // The SAM name of read i of the batch, refused when it cannot stand in a
  // record or its quality string is not as long as the read.
  std::string checkedReadName(uint i, const char* sourceName, const char* read, const char* quality) const;
  // Where a record places its read: spanLength bases from spanStart
  // (0-based within packed sequence k) on the strand, in the reference
  // that holds the anchor; the read's other bases are soft-clipped.
  struct Placement {
    size_t sequence;
    int64_t anchor;
    int64_t spanStart;
    int spanLength;
    bool reverse;
    bool secondary;
  };
  // Makes the next record of records, the placed read with its NM and MD
  // tags, and returns it; the caller adds the other tags and keeps it.
  bam1_t* placeRecord(const char* name, const char* read, const char* quality, const Placement& placement,
                      uint8_t mapq, RecordChunk& records) const;
  void writeUnmapped(const char* name, const char* read, const char* quality, const char* code, uint sameAs,
                     RecordChunk& records) const;
  void writeAlignment(const char* name, const char* read, const char* quality, const Hit& hit, bool secondary,
                      uint resultOf, uint sameAs, const std::vector<uint32_t>& blockStarts,
                      RecordChunk& records) const;
  // The korva tags of every record: YC (result code), YK (counts), X0/X1,
  // YB (the read repeated, for RB reads).
  void addResultTags(bam1_t* record, uint resultOf, uint sameAs) const;
  // Tags of the record being made; a failure names its read.
  void addTextTag(bam1_t* record, const char* tag, const std::string& value) const;
  void addIntegerTag(bam1_t* record, const char* tag, int64_t value) const;
  // Adds the read group tag RG, if any, to the record being made and keeps
  // it: BAM records as they are, SAM ones as their text.
  void keepRecord(RecordChunk& records) const;
  // Writes the kept records of a chunk to the output, in their order.
  void writeRecords(RecordChunk& records);
  // Refuses the read in slot i when its name cannot be a SAM read name.
  void checkReadName(uint i, const std::string& name) const;

  bool bam_;
  OutputSettings settings_;
  const PackedGenome& genome_;
  std::vector<SamReference> references_;
  std::vector<size_t> firstReference_;  // by sequence: its first entry of references_
  uint64_t genomeLength_ = 0;           // bases of all references, for MAPQ
  // Spooled hit k is word k of both: its HitWord (HitWord.h), and its
  // global window start.
  WordSpool hitWords_;
  WordSpool hitPositions_;
  std::unique_ptr<htsFile, HtslibDeleter> out_;
  std::unique_ptr<sam_hdr_t, HtslibDeleter> header_;
  std::unique_ptr<RecordChunk> wholeReadRecords_;  // korva -v: a read's records, made and written one read at a time
};
