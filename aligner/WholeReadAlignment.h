// korva -v K: every read aligned over its whole length with at most K
// mismatches, batch after batch: the batch's reads cut into windows, the
// windows searched by the engine's passes, every window hit verified over
// its whole read, and the reads written in order.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KORVA_outer.h"
#include "PackedGenome.h"
#include "WholeReadOutput.h"

class WholeReadRun {
 public:
  // search runs the engine's three passes over the source's reads (the
  // windows) into the table; release frees what the searches of a batch
  // shared, after its last one.
  struct PassRunner {
    std::function<void(OligoSource& source, MatchTable& table)> search;
    std::function<void()> release;
  };

  // hitLimits: the --multi limits N0, N1, N2 (N2 also for the levels above
  // 2). Creates the output (settings.genome must outlive the run).
  WholeReadRun(const std::string& outputFile, int maxMismatches, const int (&hitLimits)[3], bool multi,
               const OutputSettings& settings);

  // The most reads of a batch: at most batchSize, and few enough that their
  // windows fit into one search.
  static uint32_t batchSizeFor(uint32_t batchSize, int maxMismatches);

  // Aligns and writes the batch; returns its reads by result code.
  RunSummary alignBatch(OligoSourceBatch& batch, const PassRunner& runPasses);
  // Publishes the output.
  void finish() { writer_->finish(); }

 private:
  int maxMismatches_;
  std::vector<int> limits_;  // by level 0..K
  OutputSettings settings_;
  std::unique_ptr<WholeReadWriter> writer_;
};
