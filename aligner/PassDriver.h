// One pass of the search (OligoHashTable): the two partition hash tables of
// the pass are built from the coded reads, then the genome is scanned past
// them. Its members are defined by job in TableBuild.h, DuplicateMarking.h
// and GenomeScan.h; KORVA_inner.h brings them all.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "CodedReads.h"
#include "EngineSettings.h"
#include "KORVA_outer.h"
#include "Log.h"
#include "PartitionHashTable.h"
#include "PassHashers.h"
#include "QueryCoding.h"

// Range k of numRanges ranges of the read numbers 1 to numReads, [first,
// end), cut at multiples of 64 so that threads that mark the reads of their
// ranges in a std::vector<bool> never share one of its words.
inline IndexRange readRangeOf(uint32_t numReads, uint32_t k, uint32_t numRanges) {
  const uint32_t numWords = numReads / 64 + 1;  // of the bits 0 to numReads
  const IndexRange words = rangeOf(numWords, k, numRanges);
  const uint32_t end = std::min(numReads + 1, words.end * 64);
  return {std::min(end, std::max<uint32_t>(1, words.first * 64)), end};
}

// A query of a read with its N mask, both hashed, and its read-number word.
struct HashedQuery {
  Oligo query;
  Oligo mask;
  uint32_t readWord;
};

// The pass PASS of the search for the reads of L bases (OLIGO_LENGTH: the
// reads of 25 bases or more, by their first 25). The reads of other lengths
// are left out of its tables; their slots in the match table are never
// touched.
template <int PASS, int L = OLIGO_LENGTH>
class OligoHashTable {
 public:
  using Layout = ReadLayout<L>;

  // oligoLength must be L, and scoreTable made for L; the stores, tables
  // and coded reads are not owned. The first pass to build codes the reads
  // into reads; the others take them from there.
  OligoHashTable(int oligoLength, HashTableDataStore& firstStore,
                 HashTableDataStore& secondStore, const SuffixScoreTable& scoreTable,
                 MatchTable& matchTable, CodedReads& reads)
      : oligoLength_(oligoLength),
        scores_(scoreTable),
        results_(matchTable),
        reads_(reads),
        keyedOnPart1_(firstStore, matchTable),
        keyedOnPart2_(secondStore, matchTable) {
    checkInternal(oligoLength_==L&&scoreTable.readLength()==L);
    LogStream(LogLevel::progress) << "made hash table, pointer table sizes = "
                                  << firstStore.pointers_.size() << ", "
                                  << secondStore.pointers_.size();
  }

  // Fills the two tables with the queries of every read that still needs
  // searching. Returns false when no read is to be hashed in this pass.
  bool buildTable(OligoSource& source);

  // The memory of the two tables and how much of it the kernel holds in
  // huge pages, as one line.
  std::string memoryReport() const {
    constexpr size_t megabyte = size_t(1) << 20;
    const size_t bytes = keyedOnPart1_.store().mappedBytes() + keyedOnPart2_.store().mappedBytes();
    const size_t huge =
        keyedOnPart1_.store().hugePageBytes() + keyedOnPart2_.store().hugePageBytes();
    return "hash tables: " + std::to_string(bytes / megabyte) + " MB, of which " +
           std::to_string(huge / megabyte) + " MB in huge pages";
  }

  // The choice and counting of the reads, the filling and sorting of the
  // tables, the removal of repeated entries, the marking of duplicates and
  // the scan run on threads threads (1: on the calling thread, as no thread
  // is started);
  // the scan gives the genome to them in chunks of about chunkBases
  // windows, a multiple of 16, or 0 to choose them by the file's size
  // (scanChunkBases).
  void setThreads(int threads, uint32_t chunkBases = 0) {
    checkInternal(threads>=1&&chunkBases%16==0);
    threads_ = threads;
    chunkBases_ = chunkBases;
  }

  // Looks up every window of L bases inside the reader's valid regions, the
  // file starting at global position currentBlock (a block boundary), and
  // hands the alignments found to the match table in the order of the
  // regions, the windows and the tables, whatever the number of threads.
  // Expects every region to lie inside the packed words. Returns the first
  // block boundary after the positions the file used.
  MatchPosition scan(const FileReader& reader, MatchPosition currentBlock);

 private:
  void sizeMatchTable();
  // Chooses the reads to hash in this pass and counts their queries in both
  // tables; returns how many it chose. A read without query is marked as
  // failing the quality check.
  int countQueries();
  int countQueriesOnThreads();
  // Brings the bucket counters of both tables that the query counts in
  // towards the cache, ahead of the counting.
  void prefetchCounters(const HashedQuery& q) {
    keyedOnPart1_.prefetchCounter(q.query);
    keyedOnPart2_.prefetchCounter(q.query);
  }
  // What one thread's choice of a range of reads leaves to the calling
  // thread: the reads without a query, and the masks to count.
  struct RangeChoice {
    uint32_t numChosen = 0;
    std::vector<uint32_t> withoutQuery;
    std::vector<uint32_t> withNs;  // chosen reads with N's
  };
  RangeChoice chooseAndCountRange(IndexRange reads);
  // The masks of numReads chosen reads without N, or of one chosen read,
  // counted in both tables.
  void countPlainMasks(uint64_t numReads);
  void countMasksOf(uint32_t readNumber);
  bool hashThisRead(uint32_t readNumber, uint32_t state);
  bool isChosen(uint32_t readNumber, uint32_t state);
  template <typename Table>
  void fillTable(Table& table);
  // Places the queries counted of the reads numbered reads.first to
  // reads.end - 1; onThreads when other threads fill the same table.
  template <bool onThreads, typename Table>
  void fillReads(Table& table, IndexRange reads) const;
  // Reports the duplicates found by a table ((duplicate << 32 | kept) each)
  // to the match table, and leaves them out of every later sweep; with
  // leaveOutOfPart2 their queries are also taken back from the counts of the
  // table keyed on part 2.
  void markDuplicates(const std::vector<uint64_t>& duplicates, bool leaveOutOfPart2);
  void markDuplicate(uint32_t duplicate, uint32_t kept, bool leaveOutOfPart2);
  void markDuplicatesOnThreads(const std::vector<uint64_t>& duplicates, bool leaveOutOfPart2);
  // The pairs of duplicates whose duplicate is numbered reads.first to
  // reads.end - 1: marks each such read at the first pair that names it,
  // that pair's bit set in isFirst.
  void markFirstNamings(const std::vector<uint64_t>& duplicates, IndexRange reads, bool leaveOutOfPart2,
                        std::vector<uint64_t>& isFirst);
  // The two hashed queries of a read with a query: forward, then reverse.
  void hashedQueriesOf(uint32_t readNumber, HashedQuery (&queries)[2]) const;

  // The scan's pipeline (checkManyOligos): one word's windows on their way
  // through it. listed holds the windows whose key is present in a table, in
  // the order of lookup: window << 1, plus 1 for the table keyed on part 2.
  static constexpr int basesPerWord = 16;
  struct ScanWord {
    Oligo hashed[basesPerWord];
    uint8_t listed[2 * basesPerWord];
    int numListed = 0;
  };
  static constexpr long scanRingSize = 3 * scanStageDistance + 1;
  // What one thread's scan keeps: its pipeline, and the alignments not
  // reported yet: those found in this step of the pipeline, and those of the
  // step before.
  struct ScanState {
    ScanWord ring[scanRingSize];
    std::vector<FoundMatch> found;
    std::vector<FoundMatch> foundBefore;
  };
  // The windows ending at file positions firstEnd to lastEnd, all inside
  // one valid region.
  struct WindowSpan {
    uint32_t firstEnd;
    uint32_t lastEnd;
  };
  // Where a scan hands its alignments: to the match table (the scan on the
  // calling thread), or to a list that the calling thread hands on.
  struct ToMatchTable {
    MatchTable& table;
    void prefetch(uint32_t readNumber) const { table.prefetchSlot(readNumber); }
    void add(const FoundMatch& m) const { table.addMatch(m.entry, m.mask, m.position, m.lower, m.upper); }
  };
  struct ToList {
    std::vector<FoundMatch>& list;
    void prefetch(uint32_t) const {}
    void add(const FoundMatch& m) const { list.push_back(m); }
  };

  // The windows of every region long enough for one, in the regions' order.
  static std::vector<WindowSpan> windowSpansOf(const FileReader& reader);
  // The spans cut at every multiple of chunkBases and gathered into chunks
  // of at least chunkBases windows (the last may hold fewer), in order.
  static std::vector<std::vector<WindowSpan>> chunksOf(const std::vector<WindowSpan>& spans,
                                                       uint32_t chunkBases);
  uint32_t scanChunkBases(const std::vector<WindowSpan>& spans) const;
  void scanOnThreads(const uint32_t* words, MatchPosition block,
                     const std::vector<WindowSpan>& spans) const;
  template <typename Sink>
  void scanSpan(const uint32_t* words, MatchPosition block, WindowSpan span, ScanState& state,
                Sink& sink) const;
  // Enters all 16 bases of every word in [first, last) into the window and
  // checks each window; pos is the global position of the next base to
  // enter. Returns the position after the last base entered.
  template <typename Sink>
  MatchPosition checkManyOligos(Oligo& window, const uint32_t* first, const uint32_t* last,
                                MatchPosition pos, ScanState& state, Sink& sink) const;
  void hashWord(uint32_t bases, Oligo& window, ScanWord& w) const;
  void listPresentKeys(ScanWord& w) const;
  // Calls visit(table, i) for every listed window i of w, in the list's
  // order, with the table in which its key is present.
  template <typename Visit>
  [[gnu::always_inline]] void forEachListed(const ScanWord& w, Visit visit) const;
  // Always inlined, as the prefetching functions of the tables are.
  [[gnu::always_inline]] void prefetchBounds(const ScanWord& w) const;
  [[gnu::always_inline]] void prefetchEntries(const ScanWord& w) const;
  template <typename Sink>
  void lookUpListed(const ScanWord& w, MatchPosition firstWindow, ScanState& state,
                    Sink& sink) const;
  // Hands the alignments found in the previous step of the pipeline on, in
  // the order found.
  template <typename Sink>
  static void reportFound(ScanState& state, Sink& sink) {
    for (const FoundMatch& m : state.foundBefore) sink.add(m);
    state.foundBefore.clear();
  }

  template <typename Table, typename Sink>
  static void checkWindow(const Table& table, const Oligo& hashed, MatchPosition p, Sink& sink) {
    if (table.isPresent(hashed)) table.findMatches(hashed, p, [&sink](const FoundMatch& m) { sink.add(m); });
  }
  template <typename Sink>
  void enterAndCheck(Oligo& window, uint32_t code, MatchPosition p, Sink& sink) const {
    Layout::enterBase(window, code);
    Oligo hashed;
    hasher_(window, hashed);
    checkWindow(keyedOnPart1_, hashed, p - (L - 2), sink);
    checkWindow(keyedOnPart2_, hashed, p - (L - 2), sink);
  }

  int numOligos_ = -1;
  int oligoLength_;
  const SuffixScoreTable& scores_;
  MatchTable& results_;
  CodedReads& reads_;
  PartitionHashTable<PASS, true, L> keyedOnPart1_;
  PartitionHashTable<PASS, false, L> keyedOnPart2_;
  Hasher<PASS, L> hasher_;
  QueryCoder<L> generator_;
  std::vector<bool> isHashed_;  // by read number: chosen in this pass
  int threads_ = 1;
  uint32_t chunkBases_ = 0;
};
