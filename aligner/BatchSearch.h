// The search of one batch of reads: the reads coded once, then for each
// read length present the three passes of the engine, each building its
// tables and scanning every genome file; every alignment goes to the match
// table by the read's number in the batch. The driver runs it per batch;
// anything that makes a read source of its own (of reads of 16 bases or
// more, of any lengths mixed) may run it the same way.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "CodedReads.h"
#include "GlobalUtilities.h"
#include "KORVA_inner.h"
#include "KORVA_outer.h"
#include "Log.h"
#include "PackedGenome.h"

// One pass for the reads of L bases: builds the pass's tables and scans
// every genome file, each from the files that the genome holds (a file
// changed since it was checked is refused). The first pass to scan records
// where each file starts in the position space; the later ones, of this
// length or a longer one, place the files there.
template <int PASS, int L>
void scanAll(OligoSource& source, const PackedGenome& genome, std::vector<uint32_t>& blockStarts,
             OligoHashTable<PASS, L>& table, Timer& timer) {
  const std::vector<std::string>& chromNames = genome.chromNames();
  logProgress("About to build hash tables for pass " + std::to_string(PASS) + ": " + timerText(timer));
  if (!table.buildTable(source)) {
    logProgress("No oligos to hash, returning");
    return;
  }
  logProgress("Built hash tables: " + timerText(timer));
  // The report reads /proc/self/smaps: only when it is printed.
  if (isLogged(LogLevel::progress)) logProgress(table.memoryReport());
  const bool recording = blockStarts.size() == 1;
  MatchPosition block = firstBlockStart;
  for (size_t k = 1; k < chromNames.size(); ++k) {
    if (recording) {
      blockStarts.push_back(block);
    } else {
      block = blockStarts[k];
    }
    const std::string path = genome.prefix() + chromNames[k];
    logProgress("Scanning file " + path + ": " + timerText(timer));
    logProgress("Starting block: " + std::to_string(block >> 24));
    const std::unique_ptr<FileReader> reader = genome.openReader(k);
    block = table.scan(*reader, block);
    logProgress("Finishing block: " + std::to_string(block >> 24));
    logProgress("... done " + timerText(timer));
  }
  if (recording) blockStarts.push_back(block);
  checkInternal(blockStarts.size()==chromNames.size()+1);
}

// What the passes of one batch share.
struct BatchSearch {
  OligoSource& batch;  // rewound by every pass
  OligoSource& coded;  // the same reads as the coding reads them (a read-ahead of batch on several threads)
  const PackedGenome& genome;
  std::vector<uint32_t>& blockStarts;
  HashTableDataStore& firstStore;
  HashTableDataStore& secondStore;
  CodedReads& reads;
  MatchTable& matchTable;
  int threads;
  Timer& timer;
};

template <int PASS, int L>
void runPass(BatchSearch& search, const SuffixScoreTable& scores) {
  OligoHashTable<PASS, L> table(L, search.firstStore, search.secondStore, scores, search.matchTable,
                                search.reads);
  table.setThreads(search.threads);
  scanAll<PASS, L>(search.batch, search.genome, search.blockStarts, table, search.timer);
}

// The three passes over the reads of L bases.
template <int L>
void searchLength(BatchSearch& search) {
  const SuffixScoreTable scores(L);
  runPass<0, L>(search, scores);
  runPass<1, L>(search, scores);
  runPass<2, L>(search, scores);
}

// Codes the batch's reads and runs the passes for each length present, the
// shortest first: its windows are the most, so the block starts it records
// hold every longer length's. A batch of reads of 25 bases or more only is
// searched as it always was, with the same messages. A batch with nothing
// to hash scans nothing; the block starts are then the genome's planned
// ones, so that the translator still has a start for every file.
inline void searchBatch(BatchSearch& search) {
  search.reads.code(search.coded, search.threads);
  const std::vector<int> lengths = search.reads.lengthsPresent();
  if (lengths.empty() || lengths == std::vector<int>{OLIGO_LENGTH}) {
    searchLength<OLIGO_LENGTH>(search);
  } else {
    for (const int length : lengths) {
      logProgress("Searching the reads of " + std::to_string(length) + " bases" +
                  (length == OLIGO_LENGTH ? " or more" : "") + ": " + timerText(search.timer));
      withReadLength(length, [&](auto l) { searchLength<decltype(l)::value>(search); });
    }
  }
  if (search.blockStarts.size() == 1) search.blockStarts = search.genome.plannedBlockStarts();
}
