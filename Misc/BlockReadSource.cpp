#include "BlockReadSource.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <typeinfo>

#include "TextInput.h"

namespace {

// Bytes read beyond a block's end, for the record that begins in the block
// and ends after it; a longer one is left to the file reader.
constexpr size_t overhangBytes = 64 * 1024;
// Bytes read before a block's start, to find the blank lines or white space
// that a reader passes over before the block's first record.
constexpr size_t backBytes = 4096;
// The longest line or read that a block parser takes: one shorter than the
// longest that the file readers take, so that every limit is theirs.
constexpr size_t longestTaken = oligoBufferSize - 2;

// The end of a name in a header line: its first blank, tab or carriage
// return, as the file readers cut it, or a NUL byte, where their copy ends.
size_t nameEnd(const char* line, size_t length) {
  for (size_t k = 0; k < length; ++k) {
    const char c = line[k];
    if (c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\0') return k;
  }
  return length;
}

}  // namespace

struct BlockReadSource::Block {
  static constexpr uint32_t none = ~uint32_t{0};
  struct Record {
    uint32_t read;     // offsets in bytes of the terminated texts
    uint32_t name;     // none for raw reads, named by their count
    uint32_t quality;  // none but in FASTQ
    uint32_t end;      // where the reader stands after the record
  };
  enum class Kind {
    records,      // the records from start on, each as the file reader reads it
    transparent,  // no record starts in the block's bytes: nothing to take
    unusable      // where its first record starts is not known
  };

  uint64_t bufferStart = 0;  // the file offset of bytes[0]
  uint64_t nominalEnd = 0;   // records beginning before this belong to the block
  std::vector<char> bytes;   // the text read, and one byte more for a terminator
  Kind kind = Kind::unusable;
  uint64_t start = 0;     // the offset of the first record
  uint64_t gapStart = 0;  // [gapStart, start) holds only what a reader passes over
  bool complete = false;  // every record beginning before nominalEnd is in records
  std::vector<Record> records;
};

namespace {

using Block = BlockReadSource::Block;
using Format = BlockReadSource::Format;

// One block's text parsed as the file reader of format parses it; any
// record that it does not take for certain ends the parse, the records
// before it kept.
class BlockParser {
 public:
  BlockParser(Format format, Block& block, bool atEnd)
      : format_(format), block_(block), b_(block.bytes.data()), n_(block.bytes.size() - 1), atEnd_(atEnd) {}

  // Finds the first record at or after the nominal start (the block's
  // first byte when it starts the reading) and the gap before it.
  void findStart(uint64_t nominalStart, bool startsReading) {
    const size_t from = static_cast<size_t>(nominalStart - block_.bufferStart);
    if (startsReading) {
      setStart(from, from);
      return;
    }
    const size_t limit = std::min(n_, static_cast<size_t>(block_.nominalEnd - block_.bufferStart));
    for (size_t p = from; p < limit; ++p) {
      const int found = isRecordStart(p);
      if (found < 0) return;  // unusable
      if (found > 0) {
        setStart(p, gapBefore(p));
        return;
      }
    }
    block_.kind = Block::Kind::transparent;
    block_.complete = true;
  }

  void parse() {
    if (block_.kind != Block::Kind::records) return;
    size_t scan = static_cast<size_t>(block_.start - block_.bufferStart);
    const uint64_t endOffset = block_.nominalEnd;
    for (;;) {
      size_t q = 0;
      if (!skipGap(scan, q)) return;
      if ((q == n_ && atEnd_) || block_.bufferStart + q >= endOffset) {
        block_.complete = true;
        return;
      }
      Block::Record record{};
      if (!parseRecord(q, record)) return;
      block_.records.push_back(record);
      scan = record.end;
      // A raw read's terminator took the place of the blank after it.
      if (format_ == Format::raw && scan < n_) ++scan;
    }
  }

 private:
  void setStart(size_t start, size_t gapStart) {
    block_.kind = Block::Kind::records;
    block_.start = block_.bufferStart + start;
    block_.gapStart = block_.bufferStart + gapStart;
  }

  // The line at q: its content [q, contentEnd) without the line end (a
  // carriage return before the line feed, or before the end of the file,
  // belongs to it) and the start of the next line. False when the line
  // goes on beyond the bytes read.
  bool line(size_t q, size_t& contentEnd, size_t& next) const {
    const void* lineFeed = std::memchr(b_ + q, '\n', n_ - q);
    size_t end;
    if (lineFeed != nullptr) {
      end = static_cast<size_t>(static_cast<const char*>(lineFeed) - b_);
      next = end + 1;
    } else {
      if (!atEnd_) return false;
      end = next = n_;
    }
    if (end > q && b_[end - 1] == '\r') --end;
    contentEnd = end;
    return true;
  }

  // 1 when a record seems to start at p (a line start or, for raw reads,
  // a word start), 0 when not, -1 when the bytes read cannot tell.
  int isRecordStart(size_t p) const {
    if (p == 0) return -1;
    switch (format_) {
      case Format::raw: return !isTextWhiteSpace(b_[p]) && isTextWhiteSpace(b_[p - 1]) ? 1 : 0;
      case Format::fasta: return b_[p - 1] == '\n' && b_[p] == '>' ? 1 : 0;
      case Format::fastq: {
        if (b_[p - 1] != '\n' || b_[p] != '@') return 0;
        // A quality line may begin with '@' too; a header is followed by the
        // sequence and then the '+' line.
        size_t end = 0, sequence = 0, plus = 0;
        if (!line(p, end, sequence) || sequence >= n_ || !line(sequence, end, plus) || plus >= n_)
          return atEnd_ ? 0 : -1;
        return b_[plus] == '+' ? 1 : 0;
      }
    }
    return -1;
  }

  // Where the white space (raw) or the empty lines (FASTQ) before the
  // record at p begin, as far back as the bytes read go.
  size_t gapBefore(size_t p) const {
    size_t g = p;
    if (format_ == Format::raw) {
      while (g > 0 && isTextWhiteSpace(b_[g - 1])) --g;
    } else if (format_ == Format::fastq) {
      for (;;) {
        if (g >= 2 && b_[g - 1] == '\n' && b_[g - 2] == '\n') {
          --g;
        } else if (g >= 3 && b_[g - 1] == '\n' && b_[g - 2] == '\r' && b_[g - 3] == '\n') {
          g -= 2;
        } else {
          break;
        }
      }
    }
    return g;
  }

  // What the reader passes over before a record, from scan on: white space
  // before a raw read, empty lines before a FASTQ record. False when the
  // bytes read end first but the input does not.
  bool skipGap(size_t scan, size_t& q) const {
    if (format_ == Format::raw) {
      while (scan < n_ && isTextWhiteSpace(b_[scan])) ++scan;
      q = scan;
      return scan < n_ || atEnd_;
    }
    if (format_ == Format::fastq) {
      while (scan < n_) {
        size_t end = 0, next = 0;
        if (!line(scan, end, next)) return false;
        if (end != scan) break;
        scan = next;
      }
    }
    q = scan;
    return scan < n_ || atEnd_;
  }

  bool parseRecord(size_t q, Block::Record& record) {
    switch (format_) {
      case Format::raw: return parseRaw(q, record);
      case Format::fasta: return parseFasta(q, record);
      case Format::fastq: return parseFastq(q, record);
    }
    return false;
  }

  bool parseRaw(size_t q, Block::Record& record) {
    size_t i = q;
    while (i < n_ && !isTextWhiteSpace(b_[i])) {
      if (b_[i] == '\0') return false;
      ++i;
    }
    if ((i == n_ && !atEnd_) || i - q > longestTaken) return false;
    b_[i] = '\0';
    record = {offset(q), Block::none, Block::none, offset(i)};
    return true;
  }

  // The header line, and the lines up to the next line beginning with '>'
  // joined without their white space, moved down in place over the text.
  bool parseFasta(size_t q, Block::Record& record) {
    size_t headerEnd = 0, r = 0;
    if (!line(q, headerEnd, r) || headerEnd - q > longestTaken) return false;
    size_t w = r;
    size_t length = 0;
    while (r < n_ && b_[r] != '>') {
      const void* lineFeed = std::memchr(b_ + r, '\n', n_ - r);
      if (lineFeed == nullptr && !atEnd_) return false;
      const size_t stop = lineFeed ? static_cast<size_t>(static_cast<const char*>(lineFeed) - b_) : n_;
      for (; r < stop; ++r) {
        const char c = b_[r];
        if (isTextWhiteSpace(c)) continue;
        if (c == '\0' || length == longestTaken) return false;
        b_[w++] = c;
        ++length;
      }
      r = lineFeed ? stop + 1 : n_;
    }
    if ((r == n_ && !atEnd_) || length == 0) return false;
    b_[w] = '\0';
    const size_t name = q;
    b_[q + nameEnd(b_ + q, headerEnd - q)] = '\0';
    record = {offset(w - length), offset(name), Block::none, offset(r)};
    return true;
  }

  // Four lines: "@name", the sequence, a line beginning with '+' and a
  // quality line as long as the sequence, of '!' to '~'.
  bool parseFastq(size_t q, Block::Record& record) {
    size_t headerEnd = 0, sequence = 0;
    if (b_[q] != '@' || !line(q, headerEnd, sequence) || headerEnd - q > longestTaken || sequence >= n_)
      return false;
    size_t sequenceEnd = 0, plus = 0;
    if (!line(sequence, sequenceEnd, plus) || plus >= n_ || b_[plus] != '+') return false;
    const size_t length = sequenceEnd - sequence;
    if (length > longestTaken || std::memchr(b_ + sequence, '\0', length) != nullptr) return false;
    size_t plusEnd = 0, quality = 0;
    if (!line(plus, plusEnd, quality) || quality >= n_) return false;
    size_t qualityEnd = 0, next = 0;
    if (!line(quality, qualityEnd, next) || qualityEnd - quality != length) return false;
    for (size_t k = quality; k < qualityEnd; ++k)
      if (b_[k] < '!' || b_[k] > '~') return false;
    b_[q + nameEnd(b_ + q, headerEnd - q)] = '\0';
    b_[sequenceEnd] = '\0';
    b_[qualityEnd] = '\0';
    record = {offset(sequence), offset(q), offset(quality), offset(next)};
    return true;
  }

  static uint32_t offset(size_t index) { return static_cast<uint32_t>(index); }

  const Format format_;
  Block& block_;
  char* b_;
  const size_t n_;
  const bool atEnd_;
};

}  // namespace

std::unique_ptr<BlockReadSource> BlockReadSource::over(OligoSource& source, int threads, size_t blockBytes) {
  checkInternal(threads>=1&&blockBytes>0&&blockBytes<(size_t{1}<<30));
  // The exact classes: the quality value reader is a raw reader too.
  const std::type_info& type = typeid(source);
  Format format;
  if (type == typeid(OligoSourceFasta)) {
    format = Format::fasta;
  } else if (type == typeid(OligoSourceFastq)) {
    format = Format::fastq;
  } else if (type == typeid(OligoSourceRaw)) {
    format = Format::raw;
  } else {
    return nullptr;
  }
  return std::unique_ptr<BlockReadSource>(
      new BlockReadSource(static_cast<OligoSourceFile&>(source), format, threads, blockBytes));
}

BlockReadSource::BlockReadSource(OligoSourceFile& source, Format format, int threads, size_t blockBytes)
    : file_(source), format_(format), threads_(threads), blockBytes_(blockBytes) {
  // Two blocks per parser: one being parsed while the other waits its turn.
  const size_t numSlots = 2 * static_cast<size_t>(threads) + 2;
  for (size_t k = 0; k < numSlots; ++k) slots_.push_back(std::make_unique<Block>());
  madeIndex_.assign(numSlots, 0);
  rawName_ = source.path() + "-";
  rawNumberAt_ = rawName_.size();
  startFrom(file_.position());
}

BlockReadSource::~BlockReadSource() { stopParsers(); }

void BlockReadSource::rewind() {
  stopParsers();
  file_.rewind();
  startFrom(file_.position());
}

void BlockReadSource::resume(const ReadPosition& at) {
  stopParsers();
  file_.resume(at);
  startFrom(file_.position());
}

ReadPosition BlockReadSource::position() const { return position_; }

bool BlockReadSource::useAssembleFormat() const { return file_.useAssembleFormat(); }

// The reading starts again at at; the parsers start with the first read
// asked for, so that a rewind or resume without reading costs nothing.
void BlockReadSource::startFrom(const ReadPosition& at) {
  position_ = at;
  start_ = at.offset;
  end_ = file_.textInput().length();
  numBlocks_ = start_ < end_ ? (end_ - start_ + blockBytes_ - 1) / blockBytes_ : 0;
  nextBlock_ = 0;
  current_ = nullptr;
  fromFileReader_ = false;
  lastFromFileReader_ = true;
}

void BlockReadSource::startParsers() {
  nextToParse_ = 0;
  released_ = 0;
  stopping_ = false;
  std::fill(madeIndex_.begin(), madeIndex_.end(), 0);
  for (int k = 0; k < threads_; ++k) parsers_.emplace_back([this] { parseBlocks(); });
  parsersStarted_ = true;
}

void BlockReadSource::stopParsers() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }
  for (std::thread& parser : parsers_) parser.join();
  parsers_.clear();
  parsersStarted_ = false;
  current_ = nullptr;
}

void BlockReadSource::parseBlocks() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] {
      return stopping_ || nextToParse_ >= numBlocks_ || nextToParse_ < released_ + slots_.size();
    });
    if (stopping_ || nextToParse_ >= numBlocks_) return;
    const uint64_t index = nextToParse_++;
    const size_t slot = index % slots_.size();
    Block& block = *slots_[slot];
    lock.unlock();
    const uint64_t nominalStart = start_ + index * blockBytes_;
    block.nominalEnd = std::min(end_, nominalStart + blockBytes_);
    block.kind = Block::Kind::unusable;
    block.complete = false;
    block.records.clear();
    try {
      block.bufferStart = index == 0 ? start_ : std::max(start_, nominalStart - std::min<uint64_t>(nominalStart, backBytes));
      const uint64_t bufferEnd = std::min(end_, block.nominalEnd + overhangBytes);
      const size_t size = static_cast<size_t>(bufferEnd - block.bufferStart);
      block.bytes.resize(size + 1);
      const size_t got = file_.textInput().readAt(block.bytes.data(), size, block.bufferStart);
      block.bytes.resize(got + 1);
      // A short read (the file shrank) is no end: its last record is then
      // left to the file reader, which tells what happened.
      BlockParser parser(format_, block, got == size && bufferEnd == end_);
      parser.findStart(nominalStart, index == 0);
      parser.parse();
    } catch (...) {
      // The file reader reads the block, and fails there if it must.
      block.kind = Block::Kind::unusable;
      block.records.clear();
    }
    lock.lock();
    madeIndex_[slot] = index + 1;
    changed_.notify_all();
  }
}

const BlockReadSource::Block& BlockReadSource::waitForBlock(uint64_t index) {
  const size_t slot = index % slots_.size();
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return madeIndex_[slot] == index + 1; });
  return *slots_[slot];
}

// Every block before nextBlock_ is done with; what was read last is kept
// in copies of its own first.
void BlockReadSource::releaseBlock() {
  if (current_ != nullptr && !lastFromFileReader_) {
    heldRead_ = lastRead_;
    lastRead_ = heldRead_.c_str();
    if (lastName_ != nullptr) {
      heldName_ = lastName_;
      lastName_ = heldName_.c_str();
    }
    if (lastQuality_ != nullptr) {
      heldQuality_ = lastQuality_;
      lastQuality_ = heldQuality_.c_str();
    }
  }
  current_ = nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  released_ = nextBlock_;
  changed_.notify_all();
}

// A block's records are what the file reader would read from here when it
// starts where the reading stands, or passes over only white space or empty
// lines to get there.
bool BlockReadSource::startsWhereWeStand(const Block& block) const {
  if (block.kind != Block::Kind::records) return false;
  if (position_.offset < block.gapStart || position_.offset > block.start) return false;
  // The raw reader refuses a count beyond 32 bits itself.
  return format_ != Format::raw || position_.count + static_cast<long>(block.records.size()) < INT32_MAX;
}

const char* BlockReadSource::getNextOligo() {
  if (!parsersStarted_) startParsers();
  for (;;) {
    if (fromFileReader_) return nextFromFileReader();
    if (current_ != nullptr) {
      if (nextRecord_ < current_->records.size()) return nextFromBlocks();
      const bool complete = current_->complete;
      ++nextBlock_;
      releaseBlock();
      if (!complete) {
        readOnFromFileReader();
        continue;
      }
    }
    if (nextBlock_ == numBlocks_) {
      readOnFromFileReader();
      continue;
    }
    const Block& block = waitForBlock(nextBlock_);
    if (block.kind == Block::Kind::transparent) {
      ++nextBlock_;
      releaseBlock();
      continue;
    }
    if (!startsWhereWeStand(block)) {
      readOnFromFileReader();
      continue;
    }
    current_ = &block;
    nextRecord_ = 0;
  }
}

const char* BlockReadSource::nextFromBlocks() {
  const Block::Record& record = current_->records[nextRecord_++];
  const char* bytes = current_->bytes.data();
  lastRead_ = bytes + record.read;
  lastName_ = record.name == Block::none ? nullptr : bytes + record.name;
  lastQuality_ = record.quality == Block::none ? nullptr : bytes + record.quality;
  lastFromFileReader_ = false;
  position_.offset = current_->bufferStart + record.end;
  ++position_.count;
  return lastRead_;
}

// The file reader goes on from where the reading stands.
void BlockReadSource::readOnFromFileReader() {
  fromFileReader_ = true;
  file_.resume(position_);
}

const char* BlockReadSource::nextFromFileReader() {
  const char* read = file_.getNextOligo();
  position_ = file_.position();
  if (read == nullptr) return nullptr;
  lastFromFileReader_ = true;
  passBlocksBehind();
  return read;
}

// The blocks that the file reader has read past are done with; the blocks
// take over again at the first one that starts where the reading stands.
void BlockReadSource::passBlocksBehind() {
  while (nextBlock_ < numBlocks_) {
    const Block& block = waitForBlock(nextBlock_);
    if (block.kind == Block::Kind::records) {
      if (startsWhereWeStand(block)) {
        fromFileReader_ = false;
        return;
      }
      if (position_.offset < block.start) return;
    } else if (block.kind == Block::Kind::unusable && position_.offset < block.nominalEnd) {
      return;
    }
    ++nextBlock_;
    releaseBlock();
  }
}

const char* BlockReadSource::getLastOligo() const {
  return lastFromFileReader_ ? file_.getLastOligo() : lastRead_;
}

const char* BlockReadSource::getLastName() {
  if (format_ == Format::raw) {
    // As the raw reader names its reads: the path, '-' and the count.
    rawName_.resize(rawNumberAt_);
    rawName_ += std::to_string(static_cast<int>(position_.count));
    return rawName_.c_str();
  }
  return lastFromFileReader_ ? file_.getLastName() : lastName_;
}

const char* BlockReadSource::getLastQuality() {
  return lastFromFileReader_ ? file_.getLastQuality() : lastQuality_;
}
