/*
 * Turns the window hits of a batch's searches into per-read results: a count for each mismatch
 * level, one primary alignment, and the alignments that may be listed. WindowHitTable buffers the
 * hits a search reports, verifies each for its own window and for the windows joined to it as
 * equal, and passes what holds to WholeReadResults. A search's last hits stay buffered until flush
 * is called, so that call must come before the results are read. Limits are applied twice, on
 * adding and again in keptAlignments, because counts keep growing between the two.
 */
#include "WholeReadTable.h"

#include <algorithm>
#include <utility>

#include "ReadNumbers.h"

namespace {

// Kept word: bits 0-23 read number, bit 24 strand, bits 25-29 mismatches.
constexpr int keptStrandShift = 24;
constexpr int keptMismatchShift = 25;
// Sort key of a kept alignment: read number, position, strand, mismatches
// (bits 38-61, 6-37, 5, 0-4).
constexpr int keyReadShift = 38;
constexpr int keyPositionShift = 6;
constexpr int keyStrandShift = 5;
constexpr uint64_t keyMismatchMask = 31;
// A position fills its 32 bits exactly, so the read number above it and the mismatches below it
// must fit their own fields, or keys would mix and sort wrongly.
static_assert(oligoNumMask < (uint64_t(1) << (64 - keyReadShift)) && maxWholeReadMismatches <= keyMismatchMask &&
              sizeof(MatchPosition) == 4);

}  // namespace

bool KeptAlignment::operator<(const KeptAlignment& o) const {
  if (read != o.read) return read < o.read;
  if (position != o.position) return position < o.position;
  return reverse < o.reverse;
}

WholeReadResults::WholeReadResults(const WholeReadBatch& batch, std::vector<int> limits, bool keepAlignments)
    : batch_(batch),
      limits_(std::move(limits)),
      keepAlignments_(keepAlignments),
      counts_(static_cast<size_t>(batch.numReads()) * static_cast<size_t>(batch.maxMismatches() + 1), 0),
      primaryPosition_(batch.numReads(), 0),
      primaryReverse_(batch.numReads(), 0) {
  checkInternal(limits_.size()==static_cast<size_t>(batch.maxMismatches()+1));
}

// The best level is taken before the count grows; afterwards the new alignment would itself be the
// best and never be seen as an improvement. Counts stop at countCeiling instead of wrapping around
// to zero.
void WholeReadResults::add(uint32_t read, const WholeReadAlignment& alignment) {
  const int best = bestLevel(read);
  uint16_t& count = counts_[index(read, alignment.mismatches)];
  if (count < countCeiling) ++count;
  MatchPosition& position = primaryPosition_[read - 1];
  uint8_t& reverse = primaryReverse_[read - 1];
  const uint8_t alignmentReverse = alignment.reverse ? 1 : 0;
  const bool newBestLevel = best < 0 || alignment.mismatches < best;
  // Ties go to the lowest position, then to the forward strand, so the primary alignment doesn't
  // depend on the order in which hits arrive.
  const bool earlierAtBest = alignment.mismatches == best &&
                             std::make_pair(alignment.position, alignmentReverse) < std::make_pair(position, reverse);
  if (newBestLevel || earlierAtBest) {
    position = alignment.position;
    reverse = alignmentReverse;
  }
  // Counts only grow: an alignment that no output lists now never will be.
  if (!keepAlignments_ || !keeps(read, alignment.mismatches)) return;
  keptWords_.append(read | (alignment.reverse ? 1u : 0u) << keptStrandShift |
                    static_cast<uint32_t>(alignment.mismatches) << keptMismatchShift);
  // The two streams run in parallel: the word and the position of one alignment share an index, so
  // both are appended or neither.
  keptPositions_.append(alignment.position);
}

// Returns -1 for a read without alignments, which callers test before using the level as an index.
int WholeReadResults::bestLevel(uint32_t read) const {
  for (int level = 0; level <= maxMismatches(); ++level)
    if (countAt(read, level) != 0) return level;
  return -1;
}

// Quality failure takes precedence over any counts. Counts 0, 1, 5 give "U1", since only the best
// level decides uniqueness; counts 0, 3, 0 give "R1".
std::string WholeReadResults::code(uint32_t read) const {
  if (batch_.isQualityFailed(read)) return "QC";
  const int best = bestLevel(read);
  if (best < 0) return "NM";
  return (countAt(read, best) == 1 ? "U" : "R") + std::to_string(best);
}

// A level is kept only if it and all better levels are within their limits. With a limit of 2
// everywhere, counts 1, 3, 0 keep level 0 but not levels 1 or 2. A count at the ceiling may stand
// for more, so it fails whatever the limit.
bool WholeReadResults::keeps(uint32_t read, int level) const {
  for (int m = 0; m <= level; ++m)
    if (static_cast<int64_t>(countAt(read, m)) > limitOf(m) || countAt(read, m) >= countCeiling) return false;
  return true;
}

std::vector<KeptAlignment> WholeReadResults::keptAlignments() {
  keptWords_.flush();
  keptPositions_.flush();
  keptWords_.rewind();
  keptPositions_.rewind();
  // Sorted as one key each, in the order of KeptAlignment's operator<
  // (the mismatches, in the lowest bits, follow from the rest): integers
  // sort faster than the structures.
  std::vector<uint64_t> keys;
  const uint32_t* words;
  const uint32_t* positions;
  for (size_t n; (n = keptWords_.readChunk(words)) > 0;) {
    // The positions are loaded by the call inside the check, and chunks of equal length keep words
    // and positions paired.
    checkInternal(keptPositions_.readChunk(positions)==n);
    for (size_t k = 0; k < n; ++k) {
      const uint32_t read = words[k] & oligoNumMask;
      const auto mismatches = static_cast<uint8_t>(words[k] >> keptMismatchShift);
      // Tests the final counts: with a limit of 2, the first two alignments of a level were stored
      // before a third exceeded it, and both are dropped here.
      if (!keeps(read, mismatches)) continue;
      // For example, read 1 at position 100, reverse, with 2 mismatches gives 2^38 + 6400 + 32 +
      // 2.
      keys.push_back(uint64_t(read) << keyReadShift | uint64_t(positions[k]) << keyPositionShift |
                     uint64_t((words[k] >> keptStrandShift) & 1) << keyStrandShift | mismatches);
    }
  }
  // The order also groups each read's alignments together, which alignBatch relies on when it
  // walks the list once alongside the reads.
  std::sort(keys.begin(), keys.end());
  std::vector<KeptAlignment> kept;
  kept.reserve(keys.size());
  for (const uint64_t key : keys)
    kept.push_back({static_cast<uint32_t>(key >> keyReadShift), static_cast<MatchPosition>(key >> keyPositionShift),
                    ((key >> keyStrandShift) & 1) != 0, static_cast<uint8_t>(key & keyMismatchMask)});
  return kept;
}

RunSummary WholeReadResults::summarize() const {
  RunSummary summary;
  for (uint32_t read = 1; read <= batch_.numReads(); ++read) {
    ++summary.reads;
    const std::string c = code(read);
    if (c == "QC") ++summary.qualityFailed;
    else if (c == "NM") ++summary.noMatch;
    else if (c[0] == 'U') ++summary.unique;
    else ++summary.repeated;
  }
  return summary;
}

WindowHitTable::WindowHitTable(WholeReadVerifier& verifier, WholeReadResults& results, const WholeReadBatch& batch,
                               const WindowList& windows)
    : MatchTable(), verifier_(verifier), results_(results), batch_(batch), windows_(windows) {}

// Verification waits until the buffer is full, which gives the prefetched memory time to arrive.
void WindowHitTable::addMatch(const TableEntry<true>& entry, Word, MatchPosition pos, FragmentErrorType,
                              FragmentErrorType) {
  const uint32_t query = readNumberOf(entry);
  const uint32_t read = windows_.at(query).read;
  batch_.prefetchRead(read);
  results_.prefetchRead(read);
  pending_[numPending_++] = Hit{query, strandOf(entry) != 0, pos};
  if (numPending_ == pendingCapacity) flush();
}

void WindowHitTable::flush() {
  // The codes and genome words of the hit a few ahead load while the
  // current one is verified; more prefetches at once than the processor
  // tracks would wait in line.
  constexpr size_t ahead = 8;
  const auto prefetch = [&](const Hit& hit) {
    const uint32_t read = windows_.at(hit.query).read;
    batch_.prefetchCodes(read);
    verifier_.prefetchCandidate(read, hit.position);
  };
  // With 20 hits pending, this loads hits 0 to 7; verifying hit 0 then loads hit 8, and from hit
  // 12 on nothing is left to load.
  for (size_t i = 0; i < std::min(ahead, numPending_); ++i) prefetch(pending_[i]);
  for (size_t i = 0; i < numPending_; ++i) {
    if (i + ahead < numPending_) prefetch(pending_[i + ahead]);
    verify(pending_[i]);
  }
  numPending_ = 0;
}

// Equal windows form a ring and one hit counts for them all, so each is verified against its own
// read. A window without equals is its own successor and is verified once.
void WindowHitTable::verify(const Hit& hit) {
  uint32_t query = hit.query;
  do {
    const WindowRef window = windows_.at(query);
    if (const std::optional<WholeReadAlignment> alignment = verifier_.verify(window, hit.reverse, hit.position))
      results_.add(window.read, *alignment);
    query = nextSame(query);
  } while (query != hit.query);
}

bool WindowHitTable::isInterested__(int i, int pass, bool) {
  if (pass > 0 && !laterPassesWanted(static_cast<uint32_t>(i))) return false;
  return size() == 0 || !hasQualityFailed__(i);
}

// One window that needs the later passes is enough to keep them for its whole ring.
bool WindowHitTable::laterPassesWanted(uint32_t query) const {
  uint32_t same = query;
  do {
    if (!batch_.layoutOf(windows_.at(same).read).firstPassOnly) return true;
    same = nextSame(same);
  } while (same != query);
  return false;
}

void WindowHitTable::setSameAs__(uint i, uint j) {
  // Joins the two rings; i is marked once, and never while in j's ring.
  const uint32_t afterI = nextSame(i);
  // Exchanging the successors of two separate rings makes them one: with 4→7→4 and 9 alone,
  // joining 9 to 4 gives 4→9→7→4. Within a single ring the same exchange would split it. Both
  // successors are read before either is overwritten, and a stored 0 means that an entry follows
  // itself.
  const uint32_t afterJ = nextSame(j);
  matchPosition_[i] = afterJ == i ? 0 : afterJ;
  matchPosition_[j] = afterI == j ? 0 : afterI;
}

void WindowHitTable::printBatch(OligoSource&, MatchPositionTranslator&, const std::vector<std::string>&,
                                const std::vector<uint32_t>&, const SuffixScoreTable&, int) {
  // The negated text is false, so the check fails on any call.
  checkInternal(!"the windows' table prints nothing");
}
