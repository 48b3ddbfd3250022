/*
 * Splits reads into the windows that the engine searches as queries, and packs the reads of a
 * batch. Each read's length decides its layout; adding a read stores its codes, its N positions
 * and its layout. A window is named by read and index: indexes below windowsPerRead_ belong to
 * layouts, those from it on to variants, windows with one base replaced. shapeOf turns an index
 * into a place in the read, windowCodes turns that into a query, and WindowSource hands the
 * queries out. Variant indexes count from windowsPerRead_, so they hold only once the batch is
 * complete.
 */
#include "WholeReadWindows.h"

#include <algorithm>
#include <cstring>

// Enough windows that one of them has at most two mismatches. For 5 mismatches there are 2
// windows: three in each would need 6.
int windowsFor(int maxMismatches) { return maxMismatches / 3 + 1; }

// Enough windows that one of them has at most one mismatch, which the first pass alone finds. For
// 5 mismatches there are 3 windows: two in each would need 6.
int firstPassWindowsFor(int maxMismatches) { return maxMismatches / 2 + 1; }

int mostWindowsFor(int maxMismatches) {
  return std::max(windowsFor(maxMismatches), firstPassWindowsFor(maxMismatches));
}

int shortestReadFor(int maxMismatches) {
  return maxMismatches == overlappingWindowsMismatches ? shortestOverlappingRead
                                                       : windowsFor(maxMismatches) * shortestWindowLength;
}

// Reads too short for two separate windows of the shortest length, at the one mismatch count that
// lets windows overlap.
bool overlappingLayoutFits(int readLength, int maxMismatches) {
  return maxMismatches == overlappingWindowsMismatches && readLength >= shortestOverlappingRead &&
         readLength < 2 * shortestWindowLength;
}

namespace {

// count windows spread evenly over the read, each at most
// longestWindowLength bases.
WindowLayout evenWindows(int readLength, int count, bool firstPassOnly) {
  WindowLayout layout;
  layout.count = count;
  // The division rounds down: 100 bases in 3 windows give a stride of 33, and the last base lies
  // in no window. Such bases are still compared when a hit is verified.
  layout.stride = readLength / count;
  layout.length = std::min(longestWindowLength, layout.stride);
  layout.firstPassOnly = firstPassOnly;
  return layout;
}

}  // namespace

WindowLayout windowLayout(int readLength, int maxMismatches) {
  if (overlappingLayoutFits(readLength, maxMismatches)) {
    WindowLayout layout;
    layout.count = windowsFor(maxMismatches);
    layout.length = shortestWindowLength;
    // Puts the second window flush with the read's end, so the two windows cover the read and
    // share 2 * shortestWindowLength - readLength bases.
    layout.stride = readLength - shortestWindowLength;
    return layout;
  }
  const WindowLayout allPasses = evenWindows(readLength, windowsFor(maxMismatches), false);
  const WindowLayout firstPass = evenWindows(readLength, firstPassWindowsFor(maxMismatches), true);
  // Prefers more windows and a single pass, unless that makes the windows too short: they must
  // reach the shortest length allowed, and either the length of the three-pass windows or
  // shortestFirstPassWindow.
  if (firstPass.length >= shortestWindowLength &&
      firstPass.length >= std::min(allPasses.length, shortestFirstPassWindow))
    return firstPass;
  checkInternal(allPasses.length>=shortestWindowLength);
  return allPasses;
}

// Three mismatches inside the shared bases O give both windows three, more than the passes find.
// Correcting one of them leaves two. The leftmost of three mismatches in O lies among its first
// |O| - 2 positions, so only those need variants: with 6 shared bases, the first 4.
int variantPositionsFor(int readLength, int maxMismatches) {
  if (!overlappingLayoutFits(readLength, maxMismatches)) return 0;
  // |O| - 2 positions of the shared bases O, none from 30 bases on.
  return std::max(0, 2 * shortestWindowLength - readLength - 2);
}

// The shared bases begin where the second window does; j counts from there.
int variantPosition(int readLength, int j) { return readLength - shortestWindowLength + j; }

int variantWindowLength(int readLength) { return std::min(readLength, longestWindowLength); }

WholeReadBatch::WholeReadBatch(OligoSource& source, int maxMismatches, uint64_t readsBefore,
                               const std::string& readsFile)
    : maxMismatches_(maxMismatches), windowsPerRead_(windowsFor(maxMismatches)) {
  // Only -v 3 has variants, and all its layouts have windowsFor(3)
  // windows: windowsPerRead_, the variants' first index, grows below in
  // batches without variants only.
  source.rewind();
  uint64_t number = readsBefore;
  while (const char* read = source.getNextOligo()) addRead(read, ++number, source.getLastName(), readsFile);
  // Must follow the last addRead, which takes the end of codes_ as the start of the next read.
  codes_.resize(codes_.size() + 9, 0);
}

void WholeReadBatch::addRead(const char* read, uint64_t number, const char* name, const std::string& readsFile) {
  const size_t length = std::strlen(read);
  const int shortest = shortestReadFor(maxMismatches_);
  if (length < static_cast<size_t>(shortest)) {
    const int windows = windowsFor(maxMismatches_);
    const std::string overlapping = maxMismatches_ == overlappingWindowsMismatches
                                        ? ", overlapping in reads shorter than " +
                                              std::to_string(windows * shortestWindowLength)
                                        : "";
    fatal("Error: read " + std::to_string(number) + " (" + (name == nullptr ? "" : name) + ") of " +
          (readsFile == "-" ? std::string("standard input") : readsFile) + " has " + std::to_string(length) +
          " bases: -v " + std::to_string(maxMismatches_) + " aligns reads of at least " + std::to_string(shortest) +
          " bases (" + std::to_string(windows) + (windows == 1 ? " window" : " windows") + " of at least " +
          std::to_string(shortestWindowLength) + overlapping + ")");
  }
  const uint64_t codeStart = codes_.size() * 4;
  // A read's start is kept as a 32-bit offset from its block's 64-bit start, so a block's first
  // read has to record that start before any offset is taken.
  if (numReads() % (uint32_t(1) << codeBlockBits) == 0) blockCodeStart_.push_back(codeStart);
  checkInternal(codeStart-blockCodeStart_.back()<=UINT32_MAX);
  codeOffset_.push_back(static_cast<uint32_t>(codeStart - blockCodeStart_.back()));
  length_.push_back(static_cast<uint16_t>(length));
  if (layoutByLength_.size() <= length) layoutByLength_.resize(length + 1);
  // Layouts are worked out once per length; a count of 0 marks a length not met before. The length
  // check above ensures that windowLayout finds windows long enough.
  if (layoutByLength_[length].count == 0)
    layoutByLength_[length] = windowLayout(static_cast<int>(length), maxMismatches_);
  codes_.resize(codes_.size() + (length + 3) / 4, 0);
  uint8_t* const codes = codes_.data() + codeStart / 4;
  int numNs = 0;
  // Each byte of four codes is put together in a register and stored once:
  // or-ing the codes into memory one by one makes every base wait for the
  // store of the one before.
  unsigned byte = 0;
  for (size_t j = 0; j < length; ++j) {
    const int code = whichBaseOf(read[j]);
    if (code == notABase) {
      ++numNs;
      nPositions_.push_back(static_cast<uint16_t>(j));
    } else {
      // The first of four bases takes the top two bits. An N adds nothing, so its code stays 0 and
      // only nPositions_ tells it from a real base.
      byte |= static_cast<unsigned>(code) << (2 * (3 - j % 4));
    }
    if (j % 4 == 3 || j + 1 == length) {
      codes[j / 4] = static_cast<uint8_t>(byte);
      byte = 0;
    }
  }
  if (numNs > 0) {
    readsWithN_.push_back(numReads());
    // Pushed after the read's positions, so it marks the end of this read's N's and the start of
    // the next such read's.
    nStart_.push_back(static_cast<uint32_t>(nPositions_.size()));
  }
  // More N's than mismatches allowed: no alignment can exist.
  qualityFailed_.push_back(numNs > maxMismatches_);
  const uint32_t added = numReads();
  // Raised before the variants are counted, because windowIndexEnd and isVariant count from it.
  // They also need the quality flag pushed just above.
  windowsPerRead_ = std::max(windowsPerRead_, layoutOf(added).count);
  for (int index = windowsPerRead_; index < windowIndexEnd(added); ++index) numVariants_ += isVariant(added, index);
  checkInternal(uint64_t(numReads())*static_cast<uint64_t>(mostWindowsFor(maxMismatches_))<=maxReadsPerBatch);
}

WholeReadBatch::NPositions WholeReadBatch::nPositionsOf(uint32_t read) const {
  // Reads are added in ascending order, so readsWithN_ is sorted. A read without N's gets an empty
  // range, which callers can loop over as it is.
  const auto found = std::lower_bound(readsWithN_.begin(), readsWithN_.end(), read);
  if (found == readsWithN_.end() || *found != read) return {nullptr, nullptr};
  const size_t k = static_cast<size_t>(found - readsWithN_.begin());
  return {nPositions_.data() + nStart_[k], nPositions_.data() + nStart_[k + 1]};
}

int WholeReadBatch::windowIndexEnd(uint32_t read) const {
  if (isQualityFailed(read)) return windowsPerRead_;
  return windowsPerRead_ + 4 * variantPositionsFor(lengthOf(read), maxMismatches_);
}

bool WholeReadBatch::isVariant(uint32_t read, int index) const {
  // Four indexes per position, one for each base: v = 6 is position 1 with base 2. The read's own
  // base is left out, as it would change nothing; at an N all four remain.
  const int v = index - windowsPerRead_;
  const int position = variantPosition(lengthOf(read), v / 4);
  return isN(read, position) || baseAt(read, position) != v % 4;
}

bool WholeReadBatch::isBeyondLayout(WindowRef window) const {
  return window.index >= layoutOf(window.read).count && window.index < windowsPerRead_;
}

bool WholeReadBatch::isN(uint32_t read, int position) const {
  const NPositions ns = nPositionsOf(read);
  return std::binary_search(ns.first, ns.last, position);
}

WindowShape WholeReadBatch::shapeOf(WindowRef window) const {
  const WindowLayout layout = layoutOf(window.read);
  if (window.index < layout.count) return {layout.offset(window.index), layout.length, -1, 0};
  // The read has fewer windows than the batch's largest layout. The index still gets a shape,
  // which windowCodes fills with N's.
  if (isBeyondLayout(window)) return {0, layout.length, -1, 0};
  const int v = window.index - windowsPerRead_;
  return {0, variantWindowLength(lengthOf(window.read)), variantPosition(lengthOf(window.read), v / 4), v % 4};
}

WholeReadBatch::WindowCodes WholeReadBatch::windowCodes(WindowRef window) const {
  const uint32_t read = window.read;
  const WindowShape shape = shapeOf(window);
  const int length = shape.length;
  // The last base takes the lowest two bits. For length 20 and offset 5, read position 5 is
  // shifted by 38 and position 24 by 0.
  checkInternal(length<=longestWindowLength);  // the engine's longest query, within one word
  // The two bits of read position p in the window's codes.
  const auto shiftOf = [&](int p) { return 2 * (length - 1 - (p - shape.offset)); };
  const uint64_t allBits = ~uint64_t(0) >> (64 - 2 * length);
  if (isQualityFailed(read) || isBeyondLayout(window)) return {length, 0, allBits, length};
  WindowCodes codes{length, basesAt(read, shape.offset, length) >> (64 - 2 * length), 0, 0};
  const NPositions ns = nPositionsOf(read);
  for (const uint16_t* n = ns.first; n != ns.last; ++n) {
    if (*n < shape.offset || *n >= shape.offset + length) continue;
    codes.nBits |= uint64_t(3) << shiftOf(*n);
    ++codes.numNs;
  }
  if (shape.replaced >= 0) {
    const uint64_t replaced = uint64_t(3) << shiftOf(shape.replaced);
    // The N count is corrected before the N bits are cleared, as they tell whether the replaced
    // base was an N.
    if ((codes.nBits & replaced) != 0) --codes.numNs;
    codes.nBits &= ~replaced;
    codes.bases = (codes.bases & ~replaced) | uint64_t(shape.base) << shiftOf(shape.replaced);
  }
  return codes;
}

void WholeReadBatch::windowText(WindowRef window, std::string& text) const {
  const WindowCodes codes = windowCodes(window);
  text.resize(static_cast<size_t>(codes.length));
  for (int j = 0; j < codes.length; ++j) {
    const int shift = 2 * (codes.length - 1 - j);
    text[static_cast<size_t>(j)] = (codes.nBits >> shift & 3) != 0 ? 'N' : baseNames[codes.bases >> shift & 3];
  }
}

WindowList nextVariants(const WholeReadBatch& batch, WindowRef& from, uint32_t maxQueries) {
  std::vector<uint32_t> listed;
  for (; from.read <= batch.numReads(); ++from.read, from.index = 0) {
    const int end = batch.windowIndexEnd(from.read);
    for (from.index = std::max(from.index, batch.windowsPerRead()); from.index < end; ++from.index) {
      // Returns before moving on, so from stays at the first index not yet looked at and the next
      // call resumes there. That index may turn out to be no variant, so an empty list can follow
      // a full one.
      if (listed.size() == maxQueries) return WindowList(std::move(listed));
      if (batch.isVariant(from.read, from.index)) listed.push_back(WindowList::packed(from));
    }
  }
  return WindowList(std::move(listed));
}

const char* WindowSource::getNextOligo() {
  if (next_ > windows_.size()) return nullptr;
  // next_ counts from 1. The returned text lives in text_ and lasts until the next call.
  batch_.windowText(windows_.at(next_++), text_);
  return text_.c_str();
}

// Shares next_ with getNextOligo, so each window is handed out once, by whichever of the two is
// called. At the end the outputs are left untouched.
bool WindowSource::nextCoded(int& length, uint64_t& bases, uint64_t& nBits, int& numNs) {
  if (next_ > windows_.size()) return false;
  const WholeReadBatch::WindowCodes codes = batch_.windowCodes(windows_.at(next_++));
  length = codes.length;
  bases = codes.bases;
  nBits = codes.nBits;
  numNs = codes.numNs;
  return true;
}
