#include "WholeReadAlignment.h"

#include <algorithm>
#include <cstring>

#include "Log.h"
#include "WholeReadTable.h"
#include "WholeReadVerification.h"
#include "WholeReadWindows.h"

WholeReadRun::WholeReadRun(const std::string& outputFile, int maxMismatches, const int (&hitLimits)[3], bool multi,
                           const OutputSettings& settings)
    : maxMismatches_(maxMismatches), settings_(settings) {
  checkInternal(maxMismatches>=0&&maxMismatches<=maxWholeReadMismatches);
  for (int level = 0; level <= maxMismatches; ++level) limits_.push_back(hitLimits[std::min(level, 2)]);
  writer_ = makeWholeReadWriter(outputFile, multi, settings);
}

uint32_t WholeReadRun::batchSizeFor(uint32_t batchSize, int maxMismatches) {
  return std::min<uint32_t>(batchSize, maxReadsPerBatch / static_cast<uint32_t>(windowsFor(maxMismatches)));
}

RunSummary WholeReadRun::alignBatch(OligoSourceBatch& batch, const PassRunner& runPasses) {
  const PackedGenome& genome = *settings_.genome;
  const WholeReadBatch reads(batch, maxMismatches_, batch.readsBefore(), settings_.readsFile);
  logProgress("Searching " + std::to_string(reads.numWindows()) + " windows of " + std::to_string(reads.numReads()) +
              " reads with at most " + std::to_string(maxMismatches_) + " mismatches");
  WholeReadVerifier verifier(genome, reads);
  WholeReadResults results(reads, limits_, writer_->listsAlignments());
  // One search per window number, so that the engine's tables hold one
  // window of each read at a time.
  for (int index = 0; index < reads.windowsPerRead(); ++index) {
    WindowHitTable windowHits(verifier, results, reads, index);
    WindowSource windows(reads, index);
    runPasses(windows, windowHits);
    windowHits.flush();
  }
  const std::vector<KeptAlignment> kept = results.keptAlignments();

  MatchPositionTranslator translator(genome.chromNames(), genome.plannedBlockStarts());
  translator.getContigName_ = genome.contigNameFinders();
  writer_->startBatch(batch.readsBefore());
  batch.rewind();
  const KeptAlignment* first = kept.data();
  const KeptAlignment* const end = kept.data() + kept.size();
  for (uint32_t read = 1; read <= reads.numReads(); ++read) {
    const char* sequence = batch.getNextOligo();
    if (sequence == nullptr) fatal("OligoInfo: unexpectedly ran out of names!");
    // The writers place the read as it was aligned.
    if (std::strlen(sequence) != static_cast<size_t>(reads.lengthOf(read)))
      fatal("Error: read " + std::to_string(batch.readsBefore() + read) + " of " + settings_.readsFile +
            " changed while korva read it: its results would be wrong; run korva again");
    const KeptAlignment* last = first;
    while (last != end && last->read == read) ++last;
    const char* name = batch.getLastName();
    const WholeReadLine line{batch.readsBefore() + read, read, name != nullptr ? name : "", sequence,
                             batch.getLastQuality(), first, last};
    writer_->writeRead(line, results, translator);
    first = last;
  }
  return results.summarize();
}
