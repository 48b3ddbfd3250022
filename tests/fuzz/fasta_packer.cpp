// The FASTA packer on arbitrary text, handed over in pieces of a size that
// the first byte chooses, so that every state of the scan meets a piece
// boundary. A plain decoding of the text, written here from the format,
// says what the packing must hold and which texts must be refused: the
// packer refuses exactly those, and of every other text
//   - the regions are ascending, disjoint, never empty and within the positions,
//     and their lengths add up to the valid count;
//   - every position outside them holds code 0 in the words;
//   - unpacking the words gives back the decoded sequence;
//   - the records start at 0, ascend, name what the headers name, and their
//     lengths add up to the positions;
//   - every .idx line is one that the aligner's index reader takes.
#include <cstdint>
#include <string>
#include <vector>

#include "FastaPacker.h"
#include "FuzzSupport.h"
#include "SequenceDecoder.h"

namespace {

using fuzzsupport::require;

// What the format says of a text, decoded byte by byte.
struct PlainDecoding {
  std::string line1;
  std::string sequence;  // one letter per position: the base in upper case, or 'N'
  std::vector<uint32_t> recordStarts{0};
  std::vector<std::string> indexWords;  // the first from line 1
  bool refused = false;
};

bool isOtherWhiteSpace(char c) { return c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

bool suitsTheIndexReader(const std::string& word) {
  if (word.empty() || word.size() > maxIndexWordLength) return false;
  for (const char c : word) {
    if (isOtherWhiteSpace(c)) return false;
  }
  return true;
}

PlainDecoding decode(const std::string& text) {
  PlainDecoding plain;
  const size_t lineEnd = text.find('\n');
  plain.line1 = text.substr(0, lineEnd);
  plain.indexWords.push_back(plain.line1.substr(0, plain.line1.find(' ')));
  size_t i = lineEnd == std::string::npos ? text.size() : lineEnd + 1;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\n') {
      ++i;
    } else if (c == '>') {
      const size_t headerEnd = std::min(text.find('\n', i), text.size());
      const std::string header = text.substr(i, headerEnd - i);
      plain.indexWords.push_back(header.substr(0, header.find(' ')));
      plain.recordStarts.push_back(static_cast<uint32_t>(plain.sequence.size()));
      i = headerEnd;
    } else {
      const std::string bases = "ACGTacgt";
      const size_t code = bases.find(c);
      plain.sequence += code == std::string::npos ? 'N' : bases[code % 4];
      ++i;
    }
  }
  const bool dos = lineEnd != std::string::npos && !plain.line1.empty() && plain.line1.back() == '\r';
  bool badNames = false;
  if (plain.indexWords.size() >= 2) {
    for (const std::string& word : plain.indexWords) badNames = badNames || !suitsTheIndexReader(word);
  }
  plain.refused = (!text.empty() && text[0] == '@') || text.find('\0') != std::string::npos || dos ||
                  plain.sequence.empty() || badNames;
  return plain;
}

void checkRegions(const FastaPacking& packing) {
  uint64_t next = 0;
  uint64_t valid = 0;
  for (const ValidRegion region : packing.regions) {
    require(region.first >= next && region.first <= region.last && region.last < packing.positions);
    valid += region.last - region.first + 1;
    for (uint64_t p = next; p < region.first; ++p)
      require(getNextBase(packing.words.data(), static_cast<uint32_t>(p)) == 0);
    next = uint64_t{region.last} + 1;
  }
  for (uint64_t p = next; p < 16 * packing.words.size(); ++p) {
    require(getNextBase(packing.words.data(), static_cast<uint32_t>(p)) == 0);
  }
  require(valid == packing.validCount);
}

void checkRecords(const FastaPacking& packing, const PlainDecoding& plain) {
  require(packing.records.size() == plain.recordStarts.size());
  uint64_t total = 0;
  const std::vector<PackedRecord> listed = packing.manifestRecords();
  for (size_t k = 0; k < packing.records.size(); ++k) {
    require(packing.records[k].start == plain.recordStarts[k] && packing.records[k].indexWord == plain.indexWords[k]);
    require(listed[k].start == total);
    total += listed[k].length;
  }
  require(total == packing.positions);
  if (!packing.hasIndex()) return;
  const std::string index = packing.indexText();
  size_t line = 0;
  for (size_t k = 0; k < packing.records.size(); ++k) {
    const std::string expected = std::to_string(plain.recordStarts[k]) + '\t' + plain.indexWords[k] + '\n';
    require(index.compare(line, expected.size(), expected) == 0 && suitsTheIndexReader(plain.indexWords[k]));
    line += expected.size();
  }
  require(line == index.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t pieceSize = data[0] == 0 ? size : data[0];
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const PlainDecoding plain = decode(text);
  FastaPacking packing;
  try {
    FastaPacker packer("fuzz.fa", false, text.size());
    for (size_t at = 0; at < text.size(); at += pieceSize) {
      packer.feed(reinterpret_cast<const unsigned char*>(text.data()) + at, std::min(pieceSize, text.size() - at));
    }
    packing = packer.finish();
  } catch (const Failure&) {
    require(plain.refused);
    return 0;
  }
  require(!plain.refused);
  require(packing.commentLine == plain.line1 && packing.positions == plain.sequence.size());
  require(packing.words.size() == (packing.positions + 15) / 16);
  checkRegions(packing);
  std::string unpacked(packing.positions, '?');
  decodeLetters({packing.words.data(), packing.regions.data(), packing.regions.size()}, 0, packing.positions,
                unpacked.data());
  require(unpacked == plain.sequence);
  checkRecords(packing, plain);
  return 0;
}
