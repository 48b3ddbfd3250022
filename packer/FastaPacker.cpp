#include "FastaPacker.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace {

// What the packer does with each byte value: 0 to 3 are the codes of the
// base letters (from whichBase), the other values classes of their own.
enum ByteClass : uint8_t { lastBaseCode = 3, nonBase = 4, lineFeed = 5, headerStart = 6, binaryByte = 7 };

const std::array<uint8_t, 256>& byteClasses() {
  static const std::array<uint8_t, 256> table = [] {
    std::array<uint8_t, 256> classes{};
    for (int byte = 0; byte < 256; ++byte) {
      classes[byte] = static_cast<uint8_t>(whichBase[byte] == notABase ? int{nonBase} : whichBase[byte]);
    }
    classes['\n'] = lineFeed;
    classes['>'] = headerStart;
    classes['\0'] = binaryByte;
    return classes;
  }();
  return table;
}

// The .vld file is mapped by the aligner, which takes files below 2^31 bytes.
constexpr uint64_t mappableSizeLimit = uint64_t{1} << 31;

// The white space that the aligner's index reader ends a name at, other
// than the blank (which ends the name here too) and the line feed (which
// ends the header): its name for a message, or null when c is none of it.
const char* otherWhiteSpaceName(unsigned char c) {
  switch (c) {
    case '\t':
      return "a tab";
    case '\r':
      return "a carriage return";
    case '\v':
      return "a vertical tab";
    case '\f':
      return "a form feed";
    default:
      return nullptr;
  }
}

}  // namespace

std::string FastaPacking::indexText() const {
  std::string text;
  for (const FastaRecord& record : records) text += std::to_string(record.start) + '\t' + record.indexWord + '\n';
  return text;
}

std::vector<PackedRecord> FastaPacking::manifestRecords() const {
  std::vector<PackedRecord> list;
  for (size_t k = 0; k < records.size(); ++k) {
    const uint32_t end = k + 1 < records.size() ? records[k + 1].start : positions;
    list.push_back({records[k].start, end - records[k].start, recordNameOf(records[k].indexWord)});
  }
  return list;
}

uint64_t FastaPacking::validFileSize() const {
  return commentLine.size() + 1 + sizeof(ValidRegion) * static_cast<uint64_t>(regions.size());
}

FastaPacker::FastaPacker(std::string path, bool decompressed, size_t sizeHint)
    : path_(std::move(path)), decompressed_(decompressed) {
  packing_.regions.reserve(sizeHint / 1000);
}

void FastaPacker::feed(const unsigned char* text, size_t size) {
  const unsigned char* p = text;
  const unsigned char* const end = text + size;
  if (p == end) return;
  if (state_ == State::beforeText) {
    if (*p == '@') refuse(describeInput() + " is not FASTA: it begins with '@', as a FASTQ file does");
    state_ = State::firstLine;
  }
  if (state_ == State::firstLine) p = readFirstLine(p, end);
  reserveWordsFor(static_cast<size_t>(end - p));
  while (p < end) {
    switch (state_) {
      case State::sequence:
        p = scanSequence(p, end);
        break;
      case State::headerName:
        p = readHeaderName(p, end);
        break;
      case State::headerRest:
        p = skipHeaderRest(p, end);
        break;
      default:
        checkInternal(false);
    }
  }
}

FastaPacking FastaPacker::finish() {
  if (state_ == State::headerName) endHeaderName();
  if (packing_.records.empty()) addFirstRecord();  // the text holds no line feed: line 1 is all of it
  closeRegion();
  // Leaves code 0 in the positions after the last base of a partial word.
  if (positionCount_ % 16 != 0) packing_.words[positionCount_ / 16] <<= 2 * (16 - positionCount_ % 16);
  packing_.words.resize((positionCount_ + 15) / 16);
  packing_.positions = positionCount_;
  if (positionCount_ == 0) {
    refuse(describeInput() +
           " holds no sequence to pack (no position after its first line); the aligner cannot "
           "read an empty packed file");
  }
  if (packing_.validFileSize() >= mappableSizeLimit) {
    refuse("the .vld file of " + describeInput() + " would hold " + std::to_string(packing_.validFileSize()) +
           " bytes (" + std::to_string(packing_.regions.size()) +
           " valid regions); the aligner reads files below 2147483648 bytes");
  }
  return std::move(packing_);
}

// The line feed in [p, end) that ends the line being read, or null when the
// piece ends first; refuses a NUL byte before it.
const unsigned char* FastaPacker::findLineEnd(const unsigned char* p, const unsigned char* end) const {
  const auto* const lineEnd = static_cast<const unsigned char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
  const unsigned char* const partEnd = lineEnd == nullptr ? end : lineEnd;
  if (std::memchr(p, '\0', static_cast<size_t>(partEnd - p)) != nullptr) refuseNulByte();
  return lineEnd;
}

const unsigned char* FastaPacker::readFirstLine(const unsigned char* p, const unsigned char* end) {
  const unsigned char* const lineEnd = findLineEnd(p, end);
  packing_.commentLine.append(p, lineEnd == nullptr ? end : lineEnd);
  if (lineEnd == nullptr) return end;
  const std::string& line1 = packing_.commentLine;
  if (!line1.empty() && line1.back() == '\r') {
    fatal("ERROR: can't squash file " + path_ + " as it's a DOS format text file!!", 255);
  }
  addFirstRecord();
  lineFeeds_ = 1;
  state_ = State::sequence;
  return lineEnd + 1;
}

// Reads the sequence part from p until a header begins or the piece ends:
// line feeds are skipped, any other byte is a position.
const unsigned char* FastaPacker::scanSequence(const unsigned char* p, const unsigned char* end) {
  const uint8_t* const classes = byteClasses().data();
  while (p < end) {
    const uint8_t byteClass = classes[*p];
    if (byteClass <= lastBaseCode) {
      if (!regionOpen_) openRegion();
      p = packRun<true>(p, end);
    } else if (byteClass == nonBase) {
      closeRegion();
      p = packRun<false>(p, end);
    } else if (byteClass == lineFeed) {
      ++lineFeeds_;
      ++p;
    } else if (byteClass == headerStart) {
      // Every header closes the open region, so that no region runs from
      // one record into the next, even when the next begins with a base.
      closeRegion();
      header_ = {positionCount_, lineFeeds_ + 1, ">"};
      state_ = State::headerName;
      return p + 1;
    } else {
      refuseNulByte();
    }
  }
  return p;
}

// Packs the run of positions from p that are all bases (or all not bases),
// skipping and counting line feeds, and returns the byte that ends the run.
//
// Each position shifts the running word left by 2 and ORs its code into
// the two low bits (code 0 for a byte that is no base), and the word is
// stored into the slot of the position, words[position / 16]. After the
// slot's sixteenth position it holds base k of its 16 in bits 31-2k and
// 30-2k, the older codes having left through the top: a packed word.
template <bool bases>
const unsigned char* FastaPacker::packRun(const unsigned char* p, const unsigned char* end) {
  const uint8_t* const classes = byteClasses().data();
  uint32_t* const words = packing_.words.data();
  uint32_t word = word_;
  uint32_t position = positionCount_;
  uint64_t lineFeeds = lineFeeds_;
  for (; p < end; ++p) {
    const uint8_t byteClass = classes[*p];
    if (bases ? byteClass > lastBaseCode : byteClass != nonBase) {
      if (byteClass != lineFeed) break;
      ++lineFeeds;
      continue;
    }
    word = word << 2 | (bases ? byteClass : 0);
    words[position / 16] = word;
    ++position;
  }
  word_ = word;
  positionCount_ = position;
  lineFeeds_ = lineFeeds;
  return p;
}

// The name runs from the '>' to the first blank or line feed; a tab does
// not end it. In a file of several records it must suit the aligner's
// index reader, which holds at most maxIndexWordLength characters.
const unsigned char* FastaPacker::readHeaderName(const unsigned char* p, const unsigned char* end) {
  std::string& name = header_.indexWord;
  for (; p < end; ++p) {
    const unsigned char c = *p;
    if (c == ' ' || c == '\n') {
      endHeaderName();
      state_ = c == ' ' ? State::headerRest : State::sequence;
      if (c == '\n') ++lineFeeds_;
      return p + 1;
    }
    if (c == '\0') refuseNulByte();
    name.push_back(static_cast<char>(c));
    if (name.size() > maxIndexWordLength) checkIndexWord(header_);
  }
  return p;
}

// The rest of a header line, after the blank that ended its name, is not
// kept.
const unsigned char* FastaPacker::skipHeaderRest(const unsigned char* p, const unsigned char* end) {
  const unsigned char* const lineEnd = findLineEnd(p, end);
  if (lineEnd == nullptr) return end;
  ++lineFeeds_;
  state_ = State::sequence;
  return lineEnd + 1;
}

// Every packed position needs its word slot before the hot loop stores
// into it: a piece of n bytes adds at most n positions.
void FastaPacker::reserveWordsFor(size_t bytes) {
  std::vector<uint32_t>& words = packing_.words;
  const size_t needed = (static_cast<size_t>(positionCount_) + bytes) / 16 + 1;
  if (words.size() < needed) words.resize(std::max(needed, 2 * words.size()));
}

// The header of the first record is line 1 itself, whatever it holds; its
// word runs from the first byte of the text to the first blank.
void FastaPacker::addFirstRecord() {
  const std::string& line1 = packing_.commentLine;
  packing_.records.push_back({0, 1, line1.substr(0, line1.find(' '))});
}

void FastaPacker::openRegion() {
  regionFirst_ = positionCount_;
  regionOpen_ = true;
}

void FastaPacker::closeRegion() {
  if (!regionOpen_) return;
  packing_.regions.push_back({regionFirst_, positionCount_ - 1});
  packing_.validCount += positionCount_ - regionFirst_;
  regionOpen_ = false;
}

// A second header makes the file one of several records: from then on
// every name goes into the .idx file, the first record's included.
void FastaPacker::endHeaderName() {
  std::vector<FastaRecord>& records = packing_.records;
  if (records.size() == 1) checkIndexWord(records.front());
  checkIndexWord(header_);
  records.push_back(std::move(header_));
  header_ = FastaRecord{};
}

void FastaPacker::checkIndexWord(const FastaRecord& record) const {
  const std::string& word = record.indexWord;
  const std::string where = "the record name on line " + std::to_string(record.headerLine) + " of " + describeInput();
  if (word.empty()) {
    refuse(where +
           " is empty (line 1 is empty or begins with a blank); the aligner's index reader needs a name "
           "for every record of a file of several records");
  }
  if (word.size() > maxIndexWordLength) {
    refuse(where + " is longer than " + std::to_string(maxIndexWordLength) +
           " characters, the most that the aligner's index reader takes");
  }
  for (const char c : word) {
    if (const char* const space = otherWhiteSpaceName(static_cast<unsigned char>(c))) {
      refuse(where + " holds " + space +
             "; in a file of several records a name ends at the first blank and may hold no other white space, "
             "which the aligner's index reader would take for the end of the name");
    }
  }
}

// On the line being read, lineFeeds_ + 1.
void FastaPacker::refuseNulByte() const {
  refuse(describeInput() + " is not FASTA: it holds a NUL byte on line " + std::to_string(lineFeeds_ + 1) +
         ", as a binary file does");
}

void FastaPacker::refuse(const std::string& reason) const { fatal("Error in squash: " + reason); }

std::string FastaPacker::describeInput() const {
  return (decompressed_ ? "the decompressed text of file " : "file ") + path_;
}
