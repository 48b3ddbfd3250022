#include "WholeReadWindows.h"

#include <algorithm>
#include <cstring>

int windowsFor(int maxMismatches) { return maxMismatches / 3 + 1; }

int shortestReadFor(int maxMismatches) { return windowsFor(maxMismatches) * shortestWindowLength; }

WindowLayout windowLayout(int readLength, int maxMismatches) {
  WindowLayout layout;
  layout.count = windowsFor(maxMismatches);
  layout.stride = readLength / layout.count;
  layout.length = std::min(longestWindowLength, layout.stride);
  checkInternal(layout.length>=shortestWindowLength);
  return layout;
}

WholeReadBatch::WholeReadBatch(OligoSource& source, int maxMismatches, uint64_t readsBefore,
                               const std::string& readsFile)
    : maxMismatches_(maxMismatches), windowsPerRead_(windowsFor(maxMismatches)) {
  source.rewind();
  uint64_t number = readsBefore;
  while (const char* read = source.getNextOligo()) addRead(read, ++number, source.getLastName(), readsFile);
  codes_.resize(codes_.size() + 9, 0);
}

void WholeReadBatch::addRead(const char* read, uint64_t number, const char* name, const std::string& readsFile) {
  const size_t length = std::strlen(read);
  const int shortest = shortestReadFor(maxMismatches_);
  if (length < static_cast<size_t>(shortest)) {
    const int windows = windowsFor(maxMismatches_);
    fatal("Error: read " + std::to_string(number) + " (" + (name == nullptr ? "" : name) + ") of " +
          (readsFile == "-" ? std::string("standard input") : readsFile) + " has " + std::to_string(length) +
          " bases: -v " + std::to_string(maxMismatches_) + " aligns reads of at least " + std::to_string(shortest) +
          " bases (" + std::to_string(windows) + (windows == 1 ? " window" : " windows") + " of at least " +
          std::to_string(shortestWindowLength) + ")");
  }
  const uint64_t codeStart = codes_.size() * 4;
  if (numReads() % (uint32_t(1) << codeBlockBits) == 0) blockCodeStart_.push_back(codeStart);
  checkInternal(codeStart-blockCodeStart_.back()<=UINT32_MAX);
  codeOffset_.push_back(static_cast<uint32_t>(codeStart - blockCodeStart_.back()));
  length_.push_back(static_cast<uint16_t>(length));
  codes_.resize(codes_.size() + (length + 3) / 4, 0);
  uint8_t* const codes = codes_.data() + codeStart / 4;
  int numNs = 0;
  for (size_t j = 0; j < length; ++j) {
    const int code = whichBaseOf(read[j]);
    if (code == notABase) {
      ++numNs;
      nPositions_.push_back(static_cast<uint16_t>(j));
      continue;
    }
    codes[j / 4] = static_cast<uint8_t>(codes[j / 4] | code << (2 * (3 - j % 4)));
  }
  if (numNs > 0) {
    readsWithN_.push_back(numReads());
    nStart_.push_back(static_cast<uint32_t>(nPositions_.size()));
  }
  // More N's than mismatches allowed: no alignment can exist.
  qualityFailed_.push_back(numNs > maxMismatches_);
  checkInternal(uint64_t(numReads())*windowsPerRead_<=maxReadsPerBatch);
}

WholeReadBatch::NPositions WholeReadBatch::nPositionsOf(uint32_t read) const {
  const auto found = std::lower_bound(readsWithN_.begin(), readsWithN_.end(), read);
  if (found == readsWithN_.end() || *found != read) return {nullptr, nullptr};
  const size_t k = static_cast<size_t>(found - readsWithN_.begin());
  return {nPositions_.data() + nStart_[k], nPositions_.data() + nStart_[k + 1]};
}

void WholeReadBatch::windowText(uint32_t window, std::string& text) const {
  const uint32_t read = readOfWindow(window);
  const WindowLayout layout = layoutOf(read);
  const int first = layout.offset(windowIndex(window));
  text.assign(static_cast<size_t>(layout.length), 'N');
  if (isQualityFailed(read)) return;
  for (int j = 0; j < layout.length; ++j) text[static_cast<size_t>(j)] = baseNames[baseAt(read, first + j)];
  const NPositions ns = nPositionsOf(read);
  for (const uint16_t* n = ns.first; n != ns.last; ++n)
    if (*n >= first && *n < first + layout.length) text[static_cast<size_t>(*n - first)] = 'N';
}

const char* WindowSource::getNextOligo() {
  if (next_ > batch_.numReads()) return nullptr;
  batch_.windowText(batch_.windowOf(next_++, index_), text_);
  return text_.c_str();
}
