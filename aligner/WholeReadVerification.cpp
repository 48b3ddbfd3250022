#include "WholeReadVerification.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// The record of records holding position (within its packed file), or null.
const GenomeRecord* recordHolding(const std::vector<GenomeRecord>& records, int64_t position) {
  const auto after = std::upper_bound(records.begin(), records.end(), position, [](int64_t p, const GenomeRecord& r) {
    return p < static_cast<int64_t>(r.start);
  });
  if (after == records.begin()) return nullptr;
  const GenomeRecord& record = *(after - 1);
  return position < static_cast<int64_t>(record.start + record.length) ? &record : nullptr;
}

}  // namespace

WholeReadVerifier::WholeReadVerifier(const PackedGenome& genome, const WholeReadBatch& batch)
    : genome_(genome), batch_(batch), blockStarts_(genome.plannedBlockStarts()) {
  for (size_t k = 1; k < genome.chromNames().size(); ++k) readers_.push_back(genome.openReader(k));
}

int WholeReadVerifier::compare(size_t k, int64_t start, uint32_t read, int length, bool reverse) {
  const FileReader& reader = *readers_[k - 1];
  const int64_t numPositions = static_cast<int64_t>(reader.pLastWord_ - reader.pWord_) * 16;
  // The first region that ends at or after start; the regions are
  // ascending and disjoint (checked with the genome).
  const ValidRegion* region = std::lower_bound(
      reader.pValid_, reader.pLastValid_, start,
      [](const ValidRegion& r, int64_t position) { return static_cast<int64_t>(r.last) < position; });
  const int64_t end = start + length;
  const bool allValid = region != reader.pLastValid_ && static_cast<int64_t>(region->first) <= start &&
                        static_cast<int64_t>(region->last) >= end - 1 && end <= numPositions;
  invalid_.assign(static_cast<size_t>(length), allValid ? 0 : 1);
  for (; !allValid && region != reader.pLastValid_ && static_cast<int64_t>(region->first) < end; ++region) {
    const int64_t first = std::max<int64_t>(start, region->first);
    const int64_t last = std::min<int64_t>({end - 1, static_cast<int64_t>(region->last), numPositions - 1});
    for (int64_t p = first; p <= last; ++p) invalid_[static_cast<size_t>(p - start)] = 0;
  }

  mismatch_.assign(static_cast<size_t>(length), 0);
  const WholeReadBatch::NPositions ns = batch_.nPositionsOf(read);
  for (const uint16_t* n = ns.first; n != ns.last; ++n) mismatch_[static_cast<size_t>(reverse ? length - 1 - *n : *n)] = 1;
  const uint32_t* const words = reader.pWord_;
  const int maxMismatches = batch_.maxMismatches();
  int mismatches = 0;
  for (int t = 0; t < length && mismatches <= maxMismatches; ++t) {
    uint8_t& mismatch = mismatch_[static_cast<size_t>(t)];
    if (invalid_[static_cast<size_t>(t)] != 0) {
      mismatch = 1;
    } else {
      const uint64_t p = static_cast<uint64_t>(start + t);
      const int genomeCode = static_cast<int>((words[p / 16] >> (2 * (15 - p % 16))) & 3);
      const int code = reverse ? 3 - batch_.baseAt(read, length - 1 - t) : batch_.baseAt(read, t);
      mismatch = static_cast<uint8_t>(mismatch | (code != genomeCode));
    }
    mismatches += mismatch;
  }
  return mismatches;
}

std::optional<WholeReadAlignment> WholeReadVerifier::verify(uint32_t window, bool reverse,
                                                            MatchPosition windowPosition) {
  const uint32_t read = batch_.readOfWindow(window);
  const int length = batch_.lengthOf(read);
  const WindowLayout layout = batch_.layoutOf(read);
  const int offset = layout.offset(batch_.windowIndex(window));
  // Along the candidate (the genome's forward strand), the window starts
  // offset bases from the read's start, or on the reverse strand as far
  // from the read's end.
  const int windowInCandidate = reverse ? length - offset - layout.length : offset;
  // The engine moves a query's leading N's to its end: it reports the
  // window that many bases to the right on the forward strand, to the left
  // on the reverse strand.
  const WholeReadBatch::NPositions ns = batch_.nPositionsOf(read);
  int leading = 0;
  for (const uint16_t* n = std::lower_bound(ns.first, ns.last, offset); n != ns.last && *n == offset + leading; ++n)
    ++leading;
  const int64_t windowStart = static_cast<int64_t>(windowPosition) + (reverse ? leading : -leading);

  const size_t k = static_cast<size_t>(std::upper_bound(blockStarts_.begin(), blockStarts_.end(), windowPosition) -
                                       blockStarts_.begin()) - 1;
  checkInternal(k>=1&&k<genome_.chromNames().size());
  const int64_t start = windowStart - static_cast<int64_t>(blockStarts_[k]) - 1 - windowInCandidate;
  const GenomeRecord* record = recordHolding(genome_.sequence(k).records, start);
  if (record == nullptr || start + length > static_cast<int64_t>(record->start + record->length)) return std::nullopt;

  const int mismatches = compare(k, start, read, length, reverse);
  if (mismatches > batch_.maxMismatches()) return std::nullopt;

  // The first window, in read order, that the engine finds: on valid
  // positions only, with at most two mismatches.
  for (int i = 0; i < layout.count; ++i) {
    const int first = reverse ? length - layout.offset(i) - layout.length : layout.offset(i);
    int inWindow = 0;
    bool valid = true;
    for (int t = first; t < first + layout.length; ++t) {
      inWindow += mismatch_[static_cast<size_t>(t)];
      valid = valid && invalid_[static_cast<size_t>(t)] == 0;
    }
    if (valid && inWindow <= 2) {
      if (first != windowInCandidate) return std::nullopt;
      return WholeReadAlignment{static_cast<MatchPosition>(blockStarts_[k] + start + 1), reverse, mismatches};
    }
  }
  return std::nullopt;
}

std::vector<int> mismatchPositions(const PackedGenome& genome, MatchPosition position, bool reverse, const char* read) {
  const std::vector<uint32_t>& blockStarts = genome.plannedBlockStarts();
  const size_t k = static_cast<size_t>(std::upper_bound(blockStarts.begin(), blockStarts.end(), position) -
                                       blockStarts.begin()) - 1;
  checkInternal(k>=1&&k<genome.chromNames().size());
  const int length = static_cast<int>(std::strlen(read));
  std::string bases(static_cast<size_t>(length), 'N');
  genome.copyBases(k, static_cast<int64_t>(position - blockStarts[k]) - 1, length, bases.data());
  std::vector<int> positions;
  for (int j = 0; j < length; ++j) {
    const int code = whichBaseOf(read[j]);
    const char genomeBase = bases[static_cast<size_t>(reverse ? length - 1 - j : j)];
    const char readBase = code == notABase ? 'N' : baseNames[reverse ? 3 - code : code];
    if (readBase == 'N' || genomeBase == 'N' || readBase != genomeBase) positions.push_back(j + 1);
  }
  return positions;
}
