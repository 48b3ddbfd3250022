// A read source read ahead on a thread of its own: while its consumer works
// on one chunk of reads, the thread parses (and decompresses) the next ones.
#pragma once

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "GlobalUtilities.h"
#include "KORVA_outer.h"

class ReadAheadSource : public OligoSource {
 public:
  // Hands out the reads of source, which the reader thread alone reads from
  // rewind() until its end (or a failure). Names are kept, qualities not.
  explicit ReadAheadSource(OligoSource& source) : source_(source), chunks_(numChunks) {}
  ~ReadAheadSource() override { stopReader(); }
  ReadAheadSource(const ReadAheadSource&) = delete;
  ReadAheadSource& operator=(const ReadAheadSource&) = delete;

  // The next read; null at the end of the source. A failure of the reader
  // is thrown here, after the reads before it were handed out.
  const char* getNextOligo() override {
    for (;;) {
      if (current_ != nullptr && next_ < current_->size()) {
        last_ = next_++;
        return current_->read(last_);
      }
      std::unique_lock<std::mutex> lock(mutex_);
      if (current_ != nullptr) {
        current_ = nullptr;
        ++consumed_;
        changed_.notify_all();
      }
      changed_.wait(lock, [&] { return produced_ > consumed_ || readerDone_; });
      if (produced_ > consumed_) {
        current_ = &chunks_[consumed_ % numChunks];
        next_ = 0;
        continue;
      }
      lock.unlock();
      stopReader();
      if (failure_) std::rethrow_exception(failure_);
      return nullptr;
    }
  }
  const char* getLastOligo() const override { return current_ == nullptr ? nullptr : current_->read(last_); }
  const char* getLastName() override { return current_ == nullptr ? nullptr : current_->name(last_); }
  // Rewinds the source and starts the reader thread on it.
  void rewind() override {
    stopReader();
    source_.rewind();
    current_ = nullptr;
    produced_ = consumed_ = 0;
    readerDone_ = stopping_ = false;
    failure_ = nullptr;
    reader_ = std::thread([this] { readAhead(); });
  }
  bool useAssembleFormat() const override { return source_.useAssembleFormat(); }

 private:
  static constexpr size_t numChunks = 4;
  static constexpr uint chunkReads = 8192;

  void readAhead() {
    for (bool ended = false; !ended;) {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || produced_ - consumed_ < numChunks; });
      if (stopping_) break;
      ReadChunk& chunk = chunks_[produced_ % numChunks];
      lock.unlock();
      std::exception_ptr failure;
      try {
        ended = chunk.fill(source_, 0, chunkReads, false) < chunkReads;
      } catch (...) {
        failure = std::current_exception();
        ended = true;
      }
      lock.lock();
      failure_ = failure;
      ++produced_;
      changed_.notify_all();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    readerDone_ = true;
    changed_.notify_all();
  }

  void stopReader() {
    if (!reader_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      changed_.notify_all();
    }
    reader_.join();
  }

  OligoSource& source_;
  std::vector<ReadChunk> chunks_;  // a ring: chunk k in chunks_[k % numChunks]
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t produced_ = 0;  // chunks the reader filled
  size_t consumed_ = 0;  // chunks the consumer is done with
  bool readerDone_ = false;
  bool stopping_ = false;
  std::exception_ptr failure_;  // of the reader, with its last chunk
  std::thread reader_;
  const ReadChunk* current_ = nullptr;  // the chunk being handed out
  uint next_ = 0;                       // its next read
  uint last_ = 0;                       // its read handed out last
};
