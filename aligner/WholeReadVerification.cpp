/*
 * Turns a window hit into a whole-read candidate, compares the read with the packed genome there,
 * and accepts it only if the hit came through the first window able to find it. The comparison
 * leaves one bit per position in mismatchBits_ and invalidBits_, and the later steps count from
 * those bits, so compare must run on a candidate before them. Each comparison overwrites these
 * members, so a verifier handles one candidate at a time. A separate function lists the mismatches
 * of a known alignment as read positions.
 */
#include "WholeReadVerification.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// The record of records holding position (within its packed file), or null.
const GenomeRecord* recordHolding(const std::vector<GenomeRecord>& records, int64_t position) {
  // The first record that starts after position; only the one before it can hold position. With
  // records of 100 bases at 0 and at 120, position 110 leads back to the first record, whose end
  // it has passed, so the result is null.
  const auto after = std::upper_bound(records.begin(), records.end(), position, [](int64_t p, const GenomeRecord& r) {
    return p < static_cast<int64_t>(r.start);
  });
  if (after == records.begin()) return nullptr;
  const GenomeRecord& record = *(after - 1);
  return position < static_cast<int64_t>(record.start + record.length) ? &record : nullptr;
}

// Bit vectors of positions along a candidate, 32 positions a word, in the
// placement of 2-bit bases (the first position in the two most significant
// bits): position t is the lower bit of its pair, bit 62 - 2 * (t % 32) of
// word t / 32.
uint64_t positionBit(int t) { return uint64_t(1) << (62 - 2 * (t % 32)); }
bool isSet(const std::vector<uint64_t>& bits, int t) { return (bits[static_cast<size_t>(t / 32)] & positionBit(t)) != 0; }
void set(std::vector<uint64_t>& bits, int t) { bits[static_cast<size_t>(t / 32)] |= positionBit(t); }
void clear(std::vector<uint64_t>& bits, int t) { bits[static_cast<size_t>(t / 32)] &= ~positionBit(t); }

// The position bits of positions first to end - 1 of one word (0 <= first
// < end <= 32).
uint64_t pairBits(int first, int end) {
  // Both masks work on whole pairs, and the final constant keeps the lower bit of each. For first
  // 1 and end 3, from clears the top two bits and to keeps the top six, which leaves bits 60 and
  // 58, the bits of positions 1 and 2.
  const uint64_t from = ~uint64_t(0) >> (2 * first);
  // end 32 is a case of its own because shifting a 64-bit value by 64 is undefined.
  const uint64_t to = end == 32 ? ~uint64_t(0) : ~(~uint64_t(0) >> (2 * end));
  return from & to & 0x5555555555555555u;
}

// The positions set among first .. first + count - 1.
int countInRange(const std::vector<uint64_t>& bits, int first, int count) {
  int numSet = 0;
  // Takes one word per round. For first 30 and count 5, the first round counts positions 30 and 31
  // of word 0, the second positions 0 to 2 of word 1.
  for (int t = first; t < first + count;) {
    const int inWord = t % 32;
    const int end = std::min(32, inWord + (first + count - t));
    numSet += __builtin_popcountll(bits[static_cast<size_t>(t / 32)] & pairBits(inWord, end));
    t += end - inWord;
  }
  return numSet;
}

// count (1..32) bases of the packed words from position p on, the first in
// the two most significant bits, the bits after the last 0; words past
// numWords read as 0.
uint64_t basesOfWords(const uint32_t* words, uint64_t numWords, uint64_t p, int count) {
  const auto word = [&](uint64_t i) -> uint64_t { return i < numWords ? words[i] : 0; };
  const uint64_t i = p / 16;
  const int shift = static_cast<int>(2 * (p % 16));
  const uint64_t high = word(i) << 32 | word(i + 1);
  // 32 bases that start inside a word reach into a third one. For p = 5 the shift is 10: the first
  // five bases drop out at the top, and the top ten bits of word i + 2 fill the gap at the bottom.
  const uint64_t bases = shift == 0 ? high : high << shift | word(i + 2) >> (32 - shift);
  return count == 32 ? bases : bases & ~(~uint64_t(0) >> (2 * count));
}

// The reverse complement of count bases in the placement of basesOfWords.
uint64_t reverseComplement(uint64_t bases, int count) {
  // The complement of a code is 3 - code, so inverting the bits complements every base. Swapping
  // bytes, then half bytes, then pairs reverses the bases while the two bits of each keep their
  // order.
  uint64_t x = ~bases;
  x = __builtin_bswap64(x);
  x = (x >> 4 & 0x0F0F0F0F0F0F0F0Fu) | (x & 0x0F0F0F0F0F0F0F0Fu) << 4;
  x = (x >> 2 & 0x3333333333333333u) | (x & 0x3333333333333333u) << 2;
  // The unused low pairs now lie at the top as ones, and the shift pushes them out. For count 2
  // and codes 0, 1 the result is codes 2, 3.
  return count == 32 ? x : x << (64 - 2 * count);
}

}  // namespace

WholeReadVerifier::WholeReadVerifier(const PackedGenome& genome, const WholeReadBatch& batch)
    : genome_(genome), batch_(batch), blockStarts_(genome.plannedBlockStarts()) {
  // Sequences are numbered from 1 and entry 0 of the names gets no reader, so reader k - 1 serves
  // sequence k throughout.
  for (size_t k = 1; k < genome.chromNames().size(); ++k) readers_.push_back(genome.openReader(k));
}

// Has two ways to the same bits: 32 bases at a time when one valid region covers the candidate,
// else base by base with the invalid positions marked first. start must not be negative, which
// verify ensures by finding its record beforehand.
int WholeReadVerifier::compare(size_t k, int64_t start, uint32_t read, int length, bool reverse) {
  const FileReader& reader = *readers_[k - 1];
  const uint64_t numWords = static_cast<uint64_t>(reader.pLastWord_ - reader.pWord_);
  // The first region that ends at or after start; the regions are
  // ascending and disjoint (checked with the genome).
  const ValidRegion* region = std::lower_bound(
      reader.pValid_, reader.pLastValid_, start,
      [](const ValidRegion& r, int64_t position) { return static_cast<int64_t>(r.last) < position; });
  const int64_t end = start + length;
  const bool allValid = region != reader.pLastValid_ && static_cast<int64_t>(region->first) <= start &&
                        static_cast<int64_t>(region->last) >= end - 1 && end <= static_cast<int64_t>(numWords * 16);
  // Kept for finds and variantMismatches, which can then skip invalidBits_.
  candidateInOneRegion_ = allValid;
  const size_t chunks = static_cast<size_t>(length + 31) / 32;
  mismatchBits_.assign(chunks, 0);
  invalidBits_.assign(chunks, 0);
  if (allValid) {
    for (size_t c = 0; c < chunks; ++c) {
      const int first = static_cast<int>(32 * c);
      const int count = std::min(32, length - first);
      const uint64_t genome = basesOfWords(reader.pWord_, numWords, static_cast<uint64_t>(start + first), count);
      // On the reverse strand the candidate's chunks run from the read's end. With 50 bases, chunk
      // 0 takes read bases 18 to 49 and chunk 1 takes 0 to 17, each reverse complemented.
      const uint64_t bases = reverse ? reverseComplement(batch_.basesAt(read, length - first - count, count), count)
                                     : batch_.basesAt(read, first, count);
      const uint64_t difference = genome ^ bases;
      // Two bases differ if either bit of their pair does, so the upper bit is folded onto the
      // lower. The mask then drops the upper bits, which hold leftovers of the neighbouring pair,
      // and leaves one bit per mismatch.
      mismatchBits_[c] = (difference | difference >> 1) & pairBits(0, count);
    }
  } else {
    markInvalid(reader, region, start, length);
    for (int t = 0; t < length; ++t) {
      if (isSet(invalidBits_, t)) continue;
      const int code = static_cast<int>(batch_.basesAt(read, reverse ? length - 1 - t : t, 1) >> 62);
      const uint64_t p = static_cast<uint64_t>(start + t);
      const int genomeCode = static_cast<int>((reader.pWord_[p / 16] >> (2 * (15 - p % 16))) & 3);
      if ((reverse ? 3 - code : code) != genomeCode) set(mismatchBits_, t);
    }
    // The loop skipped invalid positions, so they become mismatches here.
    for (size_t c = 0; c < chunks; ++c) mismatchBits_[c] |= invalidBits_[c];
  }
  const WholeReadBatch::NPositions ns = batch_.nPositionsOf(read);
  // An N is packed as code 0 and may have matched the genome by chance, so its bit is set whatever
  // the comparison said. An N over an invalid position still counts once, since both set the same
  // bit.
  for (const uint16_t* n = ns.first; n != ns.last; ++n) set(mismatchBits_, reverse ? length - 1 - *n : *n);
  int mismatches = 0;
  for (const uint64_t bits : mismatchBits_) mismatches += __builtin_popcountll(bits);
  return mismatches;
}

void WholeReadVerifier::markInvalid(const FileReader& reader, const ValidRegion* region, int64_t start, int length) {
  const int64_t end = start + length;
  const int64_t numPositions = static_cast<int64_t>(reader.pLastWord_ - reader.pWord_) * 16;
  // Starts with every position invalid and clears those inside regions, so gaps need no handling
  // of their own. For start 100, length 10 and regions 95-102 and 107-120, positions 3 to 6 stay
  // marked.
  for (int t = 0; t < length; ++t) set(invalidBits_, t);
  for (; region != reader.pLastValid_ && static_cast<int64_t>(region->first) < end; ++region) {
    const int64_t first = std::max<int64_t>(start, region->first);
    const int64_t last = std::min<int64_t>({end - 1, static_cast<int64_t>(region->last), numPositions - 1});
    for (int64_t p = first; p <= last; ++p) clear(invalidBits_, static_cast<int>(p - start));
  }
}

// Runs the tests in a fixed order: the record first, so that compare never gets a start outside
// the sequence, then the mismatch count, and last the choice of window, which reads the bits that
// compare has just left.
std::optional<WholeReadAlignment> WholeReadVerifier::verify(WindowRef window, bool reverse,
                                                            MatchPosition windowPosition) {
  const uint32_t read = window.read;
  const int length = batch_.lengthOf(read);
  const WindowShape shape = batch_.shapeOf(window);
  // Along the candidate (the genome's forward strand), the window starts
  // offset bases from the read's start, or on the reverse strand as far
  // from the read's end.
  const int windowInCandidate = reverse ? length - shape.offset - shape.length : shape.offset;
  // The engine moves a query's leading N's to its end: it reports the
  // window that many bases to the right on the forward strand, to the left
  // on the reverse strand.
  const int leading = leadingNs(read, shape);
  const int64_t windowStart = static_cast<int64_t>(windowPosition) + (reverse ? leading : -leading);

  // The last sequence whose block starts at or before the hit. The hit's own position is looked
  // up, not the read's start, which may fall before the block.
  const size_t k = static_cast<size_t>(std::upper_bound(blockStarts_.begin(), blockStarts_.end(), windowPosition) -
                                       blockStarts_.begin()) - 1;
  checkInternal(k>=1&&k<genome_.chromNames().size());
  // Global positions are 1-based within their block, start is 0-based. With a block start of 1000,
  // a forward hit at 1041 without leading N's and a window at offset 30, start is 10. It turns
  // negative when the read would hang over the sequence's beginning; no record holds it then.
  const int64_t start = windowStart - static_cast<int64_t>(blockStarts_[k]) - 1 - windowInCandidate;
  const GenomeRecord* record = recordHolding(genome_.sequence(k).records, start);
  if (record == nullptr || start + length > static_cast<int64_t>(record->start + record->length)) return std::nullopt;

  const int mismatches = compare(k, start, read, length, reverse);
  if (mismatches > batch_.maxMismatches()) return std::nullopt;
  // If windows 0 and 2 both hit this alignment, only the call for window 0 returns it, so the
  // read's counts do not grow twice.
  if (firstFindingWindow(k, start, read, reverse) != window.index) return std::nullopt;
  return WholeReadAlignment{static_cast<MatchPosition>(blockStarts_[k] + start + 1), reverse, mismatches};
}

void WholeReadVerifier::prefetchCandidate(uint32_t read, MatchPosition windowPosition) const {
  const size_t k = static_cast<size_t>(std::upper_bound(blockStarts_.begin(), blockStarts_.end(), windowPosition) -
                                       blockStarts_.begin()) - 1;
  // A position outside the sequences just ends the call, since a prefetch is only a hint; verify
  // checks the same condition itself.
  if (k < 1 || k > readers_.size()) return;
  const FileReader& reader = *readers_[k - 1];
  const int64_t numWords = reader.pLastWord_ - reader.pWord_;
  const int64_t position = static_cast<int64_t>(windowPosition - blockStarts_[k]) - 1;
  const int64_t length = batch_.lengthOf(read);
  const int64_t first = std::max<int64_t>(0, position - length) / 16;
  const int64_t last = std::min<int64_t>(numWords - 1, (position + length) / 16);
  constexpr int64_t wordsPerLine = 64 / static_cast<int64_t>(sizeof(uint32_t));
  for (int64_t word = first; word <= last; word += wordsPerLine) __builtin_prefetch(reader.pWord_ + word);
  // Steps of one line from the middle of a line can pass over the last one. With lines beginning
  // at multiples of 16 words, first 15 and last 33 visit words 15 and 31 but not the line of 33.
  if (first <= last) __builtin_prefetch(reader.pWord_ + last);
}

// Repeats the engine's search on paper: tries the read's windows in index order and returns the
// first whose mismatches are few enough and whose genome bases are valid. It must agree with what
// the engine really finds; if it named a window that never hits, the alignment would be lost.
int WholeReadVerifier::firstFindingWindow(size_t k, int64_t start, uint32_t read, bool reverse) {
  const int length = batch_.lengthOf(read);
  const auto firstInCandidate = [&](const WindowShape& shape) {
    return reverse ? length - shape.offset - shape.length : shape.offset;
  };
  const WindowLayout layout = batch_.layoutOf(read);
  const int most = layout.windowMismatches();
  for (int i = 0; i < layout.count; ++i) {
    const WindowShape shape = batch_.shapeOf({read, i});
    if (finds(k, start, read, reverse, shape, countInRange(mismatchBits_, firstInCandidate(shape), shape.length),
              most))
      return i;
  }
  // A variant compares the candidate's bases as its window does, but for
  // its replaced position.
  for (int index = batch_.windowsPerRead(); index < batch_.windowIndexEnd(read); ++index) {
    if (!batch_.isVariant(read, index)) continue;
    const WindowShape shape = batch_.shapeOf({read, index});
    const int replaced = reverse ? length - 1 - shape.replaced : shape.replaced;
    // Takes out the read's own base at the replaced position and puts in the variant's. A window
    // with three mismatches, one of them there, comes down to two if the variant carries the
    // genome's base.
    const int mismatches = countInRange(mismatchBits_, firstInCandidate(shape), shape.length) -
                           (isSet(mismatchBits_, replaced) ? 1 : 0) +
                           (variantMismatches(k, start, read, reverse, shape) ? 1 : 0);
    if (finds(k, start, read, reverse, shape, mismatches, most)) return index;
  }
  return -1;
}

bool WholeReadVerifier::finds(size_t k, int64_t start, uint32_t read, bool reverse, const WindowShape& shape,
                              int mismatches, int mostMismatches) const {
  if (mismatches > mostMismatches) return false;
  const int first = reverse ? batch_.lengthOf(read) - shape.offset - shape.length : shape.offset;
  // The genome bases that the window's query is compared with: the
  // window's own, shifted by its leading N's.
  const int shift = leadingNs(read, shape);
  // The query's N's went to its end but its length stayed, so the genome stretch moves as a whole.
  // Two leading N's move it two bases right on the forward strand, two left on the reverse.
  const int64_t looked = start + first + (reverse ? -shift : shift);
  // The moved stretch can reach beyond the candidate, where invalidBits_ has no positions, so it
  // is looked up in the regions instead.
  return shift == 0 ? candidateInOneRegion_ || countInRange(invalidBits_, first, shape.length) == 0
                    : oneRegionHolds(k, looked, looked + shape.length);
}

bool WholeReadVerifier::variantMismatches(size_t k, int64_t start, uint32_t read, bool reverse,
                                          const WindowShape& shape) const {
  const int t = reverse ? batch_.lengthOf(read) - 1 - shape.replaced : shape.replaced;
  // Must come before the genome word is read, since an invalid position may lie past the last
  // word.
  if (!candidateInOneRegion_ && isSet(invalidBits_, t)) return true;
  const FileReader& reader = *readers_[k - 1];
  const uint64_t p = static_cast<uint64_t>(start + t);
  const int genomeCode = static_cast<int>((reader.pWord_[p / 16] >> (2 * (15 - p % 16))) & 3);
  return (reverse ? 3 - shape.base : shape.base) != genomeCode;
}

int WholeReadVerifier::leadingNs(uint32_t read, const WindowShape& shape) const {
  const WholeReadBatch::NPositions ns = batch_.nPositionsOf(read);
  int leading = 0;
  // Counts the unbroken run of N's from the window's first base: N's at offset, offset + 1 and
  // offset + 3 give 2. A replaced N ends the run, because the variant has a base there.
  for (const uint16_t* n = std::lower_bound(ns.first, ns.last, shape.offset);
       n != ns.last && *n == shape.offset + leading && *n != shape.replaced && leading < shape.length; ++n)
    ++leading;
  return leading;
}

bool WholeReadVerifier::oneRegionHolds(size_t k, int64_t first, int64_t end) const {
  const FileReader& reader = *readers_[k - 1];
  const ValidRegion* region = std::lower_bound(
      reader.pValid_, reader.pLastValid_, first,
      [](const ValidRegion& r, int64_t position) { return static_cast<int64_t>(r.last) < position; });
  // first can be negative here, as moving the window left may pass the sequence's beginning.
  return first >= 0 && region != reader.pLastValid_ && static_cast<int64_t>(region->first) <= first &&
         end - 1 <= static_cast<int64_t>(region->last) &&
         end <= static_cast<int64_t>(reader.pLastWord_ - reader.pWord_) * 16;
}

void mismatchPositions(const PackedGenome& genome, MatchPosition position, bool reverse, const char* read,
                       std::string& genomeBases, std::vector<int>& positions) {
  const std::vector<uint32_t>& blockStarts = genome.plannedBlockStarts();
  const size_t k = static_cast<size_t>(std::upper_bound(blockStarts.begin(), blockStarts.end(), position) -
                                       blockStarts.begin()) - 1;
  checkInternal(k>=1&&k<genome.chromNames().size());
  const int length = static_cast<int>(std::strlen(read));
  genomeBases.assign(static_cast<size_t>(length), 'N');
  genome.copyBases(k, static_cast<int64_t>(position - blockStarts[k]) - 1, length, genomeBases.data());
  positions.clear();
  // Walks the read in its own order, so the positions ascend on both strands. On the reverse
  // strand read base 0 faces the last genome base, and the read's base is complemented rather than
  // the genome's.
  for (int j = 0; j < length; ++j) {
    const int code = whichBaseOf(read[j]);
    const char genomeBase = genomeBases[static_cast<size_t>(reverse ? length - 1 - j : j)];
    const char readBase = code == notABase ? 'N' : baseNames[reverse ? 3 - code : code];
    if (readBase == 'N' || genomeBase == 'N' || readBase != genomeBase) positions.push_back(j + 1);
  }
}
