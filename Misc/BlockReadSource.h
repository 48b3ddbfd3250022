// A FASTA, FASTQ or raw read file parsed in blocks on several threads, its
// reads handed out in file order: what the aligner reads its batches through
// when it runs on several threads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "GlobalUtilities.h"

// Reads exactly what its file reader reads, and answers every call as it
// would: the same reads, names, qualities, positions and failures, in the
// same order. The file is cut into blocks of about blockBytes bytes at
// places that look like the start of a record; each block is parsed on a
// thread, and its reads are taken only when the block before it ended
// exactly where this one starts. Whatever a block's parser does not take
// for certain (a bad record, a record too long, an odd line end, a cut
// inside a record) is read by the file reader itself, from the last read
// taken on, until a later block starts where it stands; the end of the file
// is always reached through the file reader. So every message comes from
// the file reader, at the place in the reads where it would come.
class BlockReadSource : public OligoSource {
 public:
  static constexpr size_t defaultBlockBytes = size_t{1} << 20;

  // A block reader over source when it is a FASTA, FASTQ or raw file
  // reader (read in place or spooled), else null. source must outlive it,
  // and is read only through it while it exists.
  static std::unique_ptr<BlockReadSource> over(OligoSource& source, int threads,
                                               size_t blockBytes = defaultBlockBytes);
  ~BlockReadSource() override;
  BlockReadSource(const BlockReadSource&) = delete;
  BlockReadSource& operator=(const BlockReadSource&) = delete;

  const char* getNextOligo() override;
  const char* getLastOligo() const override;
  const char* getLastName() override;
  const char* getLastQuality() override;
  void rewind() override;
  bool useAssembleFormat() const override;
  ReadPosition position() const override;
  void resume(const ReadPosition& at) override;

  enum class Format { fasta, fastq, raw };
  struct Block;

 private:
  BlockReadSource(OligoSourceFile& source, Format format, int threads, size_t blockBytes);

  void startFrom(const ReadPosition& at);
  void startParsers();
  void stopParsers();
  void parseBlocks();
  const Block& waitForBlock(uint64_t index);
  void releaseBlock();
  bool startsWhereWeStand(const Block& block) const;
  const char* nextFromBlocks();
  const char* nextFromFileReader();
  void readOnFromFileReader();
  void passBlocksBehind();

  OligoSourceFile& file_;
  const Format format_;
  const int threads_;
  const size_t blockBytes_;

  // The region being read: from start_ (where the reading was rewound or
  // resumed to) to the end of the input, in numBlocks_ blocks.
  uint64_t start_ = 0;
  uint64_t end_ = 0;
  uint64_t numBlocks_ = 0;
  bool parsersStarted_ = false;

  // The parsers' ring of blocks: block k in slots_[k % slots_.size()].
  std::vector<std::unique_ptr<Block>> slots_;
  std::vector<uint64_t> madeIndex_;  // per slot, 1 + the index of the block made there, 0 for none
  std::vector<std::thread> parsers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t nextToParse_ = 0;
  uint64_t released_ = 0;  // blocks before this one are done with
  bool stopping_ = false;

  // The reading: where it stands after the last read taken, and whence the
  // next read comes.
  ReadPosition position_;
  uint64_t nextBlock_ = 0;           // the next block not yet taken or passed
  const Block* current_ = nullptr;   // the block whose reads are being taken
  size_t nextRecord_ = 0;            // its next read
  bool fromFileReader_ = false;      // the file reader reads, the blocks wait
  bool lastFromFileReader_ = false;  // the last read came from the file reader
  const char* lastRead_ = nullptr;
  const char* lastName_ = nullptr;
  const char* lastQuality_ = nullptr;
  // Copies of the last read taken from a block, once the block is let go.
  std::string heldRead_;
  std::string heldName_;
  std::string heldQuality_;
  std::string rawName_;  // a raw read's name: the path, '-' and the count
  size_t rawNumberAt_ = 0;
};
