// Going on from where a read source stood, in every format and across the
// files of a directory, and the batch view that reads a source a batch at a
// time through those places.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "GlobalUtilities.h"
#include "ReadSourceFixtures.h"
#include "TestSupport.h"

namespace {

using readfixtures::gzipped;
using readfixtures::openSource;
using readfixtures::Read;
using readfixtures::readAll;
using testsupport::TempDir;
using testsupport::writeFile;

// Reads that cross the scanner's 1 MiB buffer: so the places taken lie on
// both sides of a refill.
std::string manyRawReads() {
  std::string text;
  for (int k = 0; k < 50000; ++k) text += std::string(k % 7 == 0 ? "ACGTACGTACGTACGTACGTACGTACGT" : "TTGCA") + (k % 3 ? "\n" : " ");
  return text;
}

// The source at path, read whole with the place before every read; then,
// from every place, the reads after it must come again with the same
// names, numbers and qualities.
void expectEveryPlaceResumes(const std::string& path, const std::string& label, size_t step = 1) {
  const readfixtures::Opened opened = openSource(path);
  OligoSource& source = *opened.source;
  std::vector<ReadPosition> places;
  std::vector<Read> reads;
  for (;;) {
    places.push_back(source.position());
    const char* text = source.getNextOligo();
    if (text == nullptr) break;
    const char* name = source.getLastName();
    const char* quality = source.getLastQuality();
    reads.push_back({name ? name : "(none)", text, quality ? quality : "(none)"});
  }
  ASSERT_GT(reads.size(), 2u) << label;
  testing::internal::CaptureStderr();  // a directory names the format of each file it reaches
  for (size_t k = 0; k < places.size(); k += step) {
    source.resume(places[k]);
    const std::vector<Read> rest = readAll(source);
    EXPECT_EQ(std::vector<Read>(reads.begin() + static_cast<long>(k), reads.end()), rest)
        << label << ", from the place before read " << k + 1;
  }
  // From the first place back to an earlier one: places need not come in order.
  source.resume(places[places.size() / 2]);
  source.resume(places[1]);
  EXPECT_EQ(std::vector<Read>(reads.begin() + 1, reads.end()), readAll(source)) << label;
  testing::internal::GetCapturedStderr();
}

TEST(ReadPosition, EveryFormatGoesOnFromEveryPlace) {
  const struct {
    const char* format;
    std::string bytes;
  } cases[] = {
      {"raw", "ACGTA CCGGN\n\n  tttt\t.A.A\r\nGG"},
      {"fasta, wrapped", ">r1 description\nACGT\nAC\r\n>r2\nGGGG\n>r3\n\nTT\nTT\n>r4\nAC"},
      {"fastq", "@r1 d\nACGTA\n+\nII#!~\n\n@r2\nCC\n+\n@+\n@r3\nN\n+\n5\n"},
      {"old Tabular", "# run\n1 2 3 ACGT\n# more\n4 5 6 GGNN\n7 8 9 TTTT\n"},
      {"quality value", " 5 7 7 3\t5 3 5 7\n-9 9 8 -9\t1 2 3 4\n1 2 3 4\t4 3 2 1\n"},
  };
  for (const auto& c : cases) {
    for (const bool compressed : {false, true}) {
      const TempDir dir;
      const std::string path = dir.file("reads");
      writeFile(path, compressed ? gzipped(c.bytes) : c.bytes);
      expectEveryPlaceResumes(path, std::string(c.format) + (compressed ? ", gzip" : ""));
    }
  }
  const TempDir dir;
  writeFile(dir.file("many"), manyRawReads());
  expectEveryPlaceResumes(dir.file("many"), "raw reads across buffer refills", 997);
}

// A directory's place names its file: going on from it makes that file's
// reader (in any format, a gzip one too) and names the reads as before.
TEST(ReadPosition, ADirectoryGoesOnInTheFileOfThePlace) {
  const TempDir dir;
  const std::string reads = dir.file("reads");
  std::filesystem::create_directories(reads + "/inner");
  writeFile(reads + "/a.txt", "ACGT CCCC\nGGGG\n");
  writeFile(reads + "/inner/b.fa", ">b1\nAAAA\n>b2\nCC\nCC\n");
  writeFile(reads + "/c.fq.gz", gzipped("@c1\nTTTT\n+\nIIII\n@c2\nGGAA\n+\n#II#\n"));
  writeFile(reads + "/d.txt", "TT\n");
  expectEveryPlaceResumes(reads, "directory");
}

// A source that counts what its readers ask of it.
class CountingSource : public OligoSource {
 public:
  explicit CountingSource(OligoSource& source) : source_(source) {}
  const char* getNextOligo() override {
    const char* read = source_.getNextOligo();
    if (read != nullptr) ++readsHandedOut;
    return read;
  }
  const char* getLastOligo() const override { return source_.getLastOligo(); }
  const char* getLastName() override { return source_.getLastName(); }
  void rewind() override {
    ++rewinds;
    source_.rewind();
  }
  bool useAssembleFormat() const override { return source_.useAssembleFormat(); }
  ReadPosition position() const override { return source_.position(); }
  void resume(const ReadPosition& at) override { source_.resume(at); }

  long readsHandedOut = 0;
  long rewinds = 0;

 private:
  OligoSource& source_;
};

// The batches one after another give the source's reads once each, whatever
// the batch size; each batch reads again from its own first read; and the
// source is read from its start only for the first batch, so the work grows
// with the reads and not with the reads times the batches.
TEST(OligoSourceBatch, GivesTheSourceABatchAtATime) {
  const TempDir dir;
  const std::string path = dir.file("reads");
  std::string text;
  for (int k = 0; k < 10; ++k) text += std::string(k % 2 ? "ACGT" : "GGCC") + std::to_string(k) + "\n";
  writeFile(path, text);
  const std::vector<Read> whole = readAll(*openSource(path).source);
  ASSERT_EQ(10u, whole.size());

  for (const uint32_t batchSize : {1u, 3u, 5u, 10u, 11u}) {
    SCOPED_TRACE("batches of " + std::to_string(batchSize));
    const readfixtures::Opened opened = openSource(path);
    CountingSource counting(*opened.source);
    OligoSourceBatch batch(counting, batchSize);
    std::vector<Read> joined;
    std::vector<uint64_t> firsts;
    do {
      firsts.push_back(batch.readsBefore());
      batch.rewind();
      const std::vector<Read> first = readAll(batch);
      EXPECT_FALSE(first.empty());
      EXPECT_LE(first.size(), batchSize);
      batch.rewind();
      EXPECT_EQ(first, readAll(batch)) << "read again after rewind";
      batch.rewind();
      joined.insert(joined.end(), first.begin(), first.end());
    } while (batch.next());
    EXPECT_EQ(whole, joined);
    const size_t numBatches = (whole.size() + batchSize - 1) / batchSize;
    ASSERT_EQ(numBatches, firsts.size());
    for (size_t b = 0; b < numBatches; ++b) EXPECT_EQ(b * batchSize, firsts[b]);
    EXPECT_TRUE(batch.isLast());
    EXPECT_EQ(3, counting.rewinds);  // the first batch's, only
    // Two readings of every read, and one look at the first read of every
    // batch but the first, to tell that the batch before is not the last.
    EXPECT_EQ(static_cast<long>(2 * whole.size() + numBatches - 1), counting.readsHandedOut);
  }
}

TEST(OligoSourceBatch, AnEmptySourceIsOneEmptyBatch) {
  const TempDir dir;
  writeFile(dir.file("reads"), "# comments only\n");
  const readfixtures::Opened opened = openSource(dir.file("reads"));
  OligoSourceBatch batch(*opened.source, 4);
  EXPECT_EQ(nullptr, batch.getNextOligo());
  EXPECT_TRUE(batch.isLast());
  EXPECT_FALSE(batch.next());
  EXPECT_EQ(0u, batch.readsBefore());
}

}  // namespace
