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
  return std::min<uint32_t>(batchSize, maxReadsPerBatch / static_cast<uint32_t>(mostWindowsFor(maxMismatches)));
}

namespace {

// A search's tables cost a few MB whatever its queries: the variants of a
// small batch are searched together.
constexpr uint32_t fewestVariantsPerSearch = uint32_t(1) << 18;
// How many reads ahead of the one written the writer prefetches.
constexpr uint32_t writeAhead = 8;

}  // namespace

RunSummary WholeReadRun::alignBatch(OligoSourceBatch& batch, const PassRunner& runPasses) {
  const PackedGenome& genome = *settings_.genome;
  const WholeReadBatch reads(batch, maxMismatches_, batch.readsBefore(), settings_.readsFile);
  logProgress("Searching " + std::to_string(reads.numWindows()) + " windows of " + std::to_string(reads.numReads()) +
              " reads with at most " + std::to_string(maxMismatches_) + " mismatches");
  WholeReadVerifier verifier(genome, reads);
  WholeReadResults results(reads, limits_, writer_->listsAlignments());
  const auto search = [&](const WindowList& windows) {
    WindowHitTable windowHits(verifier, results, reads, windows);
    WindowSource source(reads, windows);
    runPasses.search(source, windowHits);
    windowHits.flush();
  };
  // One search per window number, so that the engine's tables hold one
  // window of each read at a time; then the variants, as many in a search
  // as the batch has reads (or fewestVariantsPerSearch, for a small batch).
  for (int index = 0; index < reads.windowsPerRead(); ++index) search(WindowList(reads.numReads(), index));
  const uint32_t variantsPerSearch = std::max(reads.numReads(), fewestVariantsPerSearch);
  WindowRef from{1, 0};
  for (WindowList variants = nextVariants(reads, from, variantsPerSearch); variants.size() > 0;
       variants = nextVariants(reads, from, variantsPerSearch))
    search(variants);
  runPasses.release();
  const std::vector<KeptAlignment> kept = results.keptAlignments();

  MatchPositionTranslator translator(genome.chromNames(), genome.plannedBlockStarts());
  translator.getContigName_ = genome.contigNameFinders();
  writer_->startBatch(batch.readsBefore());
  batch.rewind();
  const KeptAlignment* first = kept.data();
  const KeptAlignment* const end = kept.data() + kept.size();
  for (uint32_t read = 1; read <= reads.numReads(); ++read) {
    if (read + writeAhead <= reads.numReads())
      writer_->prefetch(results, read + writeAhead, reads.lengthOf(read + writeAhead));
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
