// The read source read ahead on a thread: every read and name in order
// across its chunks, again after a rewind, and a failure of the source
// thrown after the reads before it.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ExpectFailure.h"
#include "ReadAhead.h"
#include "outer_fixtures.h"

namespace {

// The reads r1, r2, ... of a ListSource; read failAt (from 1) fails, as a
// file that changed during the run does.
class FailingSource : public outertest::ListSource {
 public:
  FailingSource(const std::vector<std::pair<std::string, std::string>>& reads, size_t failAt)
      : ListSource(reads), failAt_(failAt) {}
  const char* getNextOligo() override {
    if (++handedOut_ == failAt_) fatal("Error: reads file changed during the run", 1);
    return ListSource::getNextOligo();
  }
  void rewind() override {
    handedOut_ = 0;
    ListSource::rewind();
  }

 private:
  size_t failAt_;
  size_t handedOut_ = 0;
};

std::vector<std::pair<std::string, std::string>> numberedReads(size_t count) {
  std::vector<std::pair<std::string, std::string>> reads;
  for (size_t k = 1; k <= count; ++k) reads.emplace_back("r" + std::to_string(k), std::string(25 + k % 7, "ACGT"[k % 4]));
  return reads;
}

// The reads handed out, names and sequences, up to the end.
std::vector<std::pair<std::string, std::string>> readAll(OligoSource& source) {
  std::vector<std::pair<std::string, std::string>> got;
  source.rewind();
  while (const char* read = source.getNextOligo()) got.emplace_back(source.getLastName(), read);
  return got;
}

TEST(ReadAhead, HandsOutEveryReadInOrderAcrossChunksAndAfterARewind) {
  // None, fewer than a chunk, exactly two chunks, and a few more.
  for (const size_t count : {size_t{0}, size_t{5}, size_t{16384}, size_t{40000}}) {
    const auto reads = numberedReads(count);
    outertest::ListSource list(reads);
    ReadAheadSource source(list);
    EXPECT_EQ(reads, readAll(source)) << count;
    EXPECT_EQ(nullptr, source.getNextOligo()) << count;
    EXPECT_EQ(reads, readAll(source)) << count << ", read again";
  }
}

TEST(ReadAhead, AFailureOfTheSourceComesAfterTheReadsBeforeIt) {
  for (const size_t failAt : {size_t{1}, size_t{8192}, size_t{20001}}) {
    FailingSource failing(numberedReads(30000), failAt);
    ReadAheadSource source(failing);
    source.rewind();
    size_t handedOut = 0;
    EXPECT_FAILURE(
        {
          while (source.getNextOligo() != nullptr) ++handedOut;
        },
        1, "reads file changed during the run");
    EXPECT_EQ(failAt - 1, handedOut) << failAt;
  }
}

// A consumer that stops early leaves the reader waiting for room: the
// source stops it.
TEST(ReadAhead, AConsumerThatStopsEarlyStopsTheReader) {
  outertest::ListSource list(numberedReads(100000));
  ReadAheadSource source(list);
  source.rewind();
  ASSERT_NE(nullptr, source.getNextOligo());
  EXPECT_EQ(std::string("r1"), source.getLastName());
}

}  // namespace
