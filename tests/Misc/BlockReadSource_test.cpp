// The block reader against the file reader it stands for: every read, name,
// quality and position, and the failure with its place among the reads, at
// block sizes that cut records anywhere, on one to eight threads.
#include "BlockReadSource.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Log.h"
#include "ReadSourceFixtures.h"
#include "TestSupport.h"

namespace {

using readfixtures::gzipped;

// All that a reading of a source shows: per read its text, name, quality
// and the position after it; then how the reading ended.
struct Trace {
  std::vector<std::string> steps;
  std::string ending;
  bool operator==(const Trace& o) const { return steps == o.steps && ending == o.ending; }
};

std::ostream& operator<<(std::ostream& os, const Trace& trace) {
  os << trace.steps.size() << " reads";
  if (!trace.steps.empty()) os << ", the last: " << trace.steps.back();
  return os << "; " << trace.ending;
}

std::string positionText(const ReadPosition& at) {
  return std::to_string(at.offset) + "/" + std::to_string(at.count);
}

// Reads source to its end, or maxReads reads; a batch cannot tell its
// position.
Trace traceOf(OligoSource& source, size_t maxReads = ~size_t{0}, bool withPositions = true) {
  const auto positionOf = [&] { return withPositions ? positionText(source.position()) : std::string(); };
  Trace trace;
  try {
    while (trace.steps.size() < maxReads) {
      const char* read = source.getNextOligo();
      if (read == nullptr) {
        const char* name = source.getLastName();
        trace.ending = "end at " + positionOf() + " named " + (name ? name : "(none)");
        return trace;
      }
      const char* name = source.getLastName();
      const char* quality = source.getLastQuality();
      trace.steps.push_back(std::string(read) + " " + (name ? name : "(none)") + " " +
                            (quality ? quality : "(none)") + " " + positionOf() + " " +
                            source.getLastOligo());
    }
    trace.ending = "stopped at " + positionOf();
  } catch (const Failure& failure) {
    trace.ending = "failure " + std::to_string(failure.status()) + ": " + failure.message();
  }
  return trace;
}

class BlockReadSourceTest : public testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& text) {
    const std::string path = directory_.file(name);
    testsupport::writeFile(path, text);
    return path;
  }

  static std::unique_ptr<OligoSource> open(const std::string& path) {
    testing::internal::CaptureStderr();
    std::unique_ptr<OligoSource> source(OligoSource::getOligoSource(path.c_str()));
    testing::internal::GetCapturedStderr();
    return source;
  }

  // The file read by its file reader, and through block readers of many
  // block sizes and thread counts, each over a reader of its own.
  void expectSameReading(const std::string& path) {
    const std::unique_ptr<OligoSource> serial = open(path);
    const Trace expected = traceOf(*serial);
    for (const size_t blockBytes : {3, 7, 33, 250, 4096, 1 << 20}) {
      for (const int threads : {1, 3, 8}) {
        const std::unique_ptr<OligoSource> file = open(path);
        const std::unique_ptr<BlockReadSource> blocks = BlockReadSource::over(*file, threads, blockBytes);
        ASSERT_NE(blocks, nullptr);
        EXPECT_EQ(traceOf(*blocks), expected) << path << ", blocks of " << blockBytes << ", " << threads << " threads";
      }
    }
  }

  testsupport::TempDir directory_;
};

// Texts of many records with what the readers pass over or cut: wrapped
// and CRLF lines, descriptions, blank lines, quality lines that begin with
// '@' or '+', N's, runs of white space.
std::string fastaText(int records) {
  std::string text;
  for (int k = 0; k < records; ++k) {
    text += ">r" + std::to_string(k) + (k % 3 == 0 ? " some description\t>x" : "") + (k % 5 == 0 ? "\r\n" : "\n");
    const std::string bases = std::string("ACGTNacgt").substr(k % 4) + "GATTACAGATTACA" + std::string(k % 7, 'T');
    if (k % 4 == 0) {
      text += bases.substr(0, 5) + "\n\n" + bases.substr(5) + " \t\n";
    } else if (k % 4 == 1) {
      text += bases + "\r\n";
    } else {
      text += bases + "\n";
    }
  }
  return text;
}

std::string fastqText(int records) {
  std::string text;
  for (int k = 0; k < records; ++k) {
    const std::string bases = "ACGTACGTNNACGT" + std::string(k % 9, 'G');
    std::string quality(bases.size(), 'I');
    quality[0] = k % 2 == 0 ? '@' : '+';
    const char* end = k % 6 == 0 ? "\r\n" : "\n";
    text += "@q" + std::to_string(k) + (k % 4 == 0 ? " desc" : "") + end + bases + end + (k % 3 ? "+" : "+q") + end +
            quality + end;
    if (k % 10 == 0) text += k % 20 == 0 ? "\n" : "\r\n\n";
  }
  return text;
}

std::string rawText(int reads) {
  std::string text;
  for (int k = 0; k < reads; ++k) {
    text += "ACGT" + std::string(k % 11, 'A') + "N";
    text += k % 7 == 0 ? " \t\r\n\n" : (k % 3 == 0 ? " " : "\n");
  }
  return text;
}

TEST_F(BlockReadSourceTest, ReadsEveryFormatAsItsFileReaderCutAnywhere) {
  for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
           {"reads.fa", fastaText(300)},
           {"reads.fq", fastqText(300)},
           {"reads.raw", rawText(300)},
           // no line end at the end of the file, a carriage return there
           {"open.fa", fastaText(20) + ">last\nACGTACGTACGTACGTACGTA"},
           {"open.fq", fastqText(20) + "@last\nACGT\n+\nIIII\r"},
           {"open.raw", rawText(20) + "ACGTTTTTTTTTTTTTTTTTTTTTT"},
           {"one.fa", ">only\nACGTACGTACGTACGTACGTACGTA\n"},
           // what the block parsers leave to the file reader, which reads
           // on until a later block starts where it stands: a line that
           // begins with a NUL byte (passed over as empty), a '+' line
           // longer than a block's overhang
           {"handed.fq", fastqText(100) + std::string(1, '\0') + "\n" + fastqText(100) + "@long\nACGT\n+" +
                             std::string(70000, 'x') + "\nIIII\n" + fastqText(100)},
       }) {
    expectSameReading(write(name, text));
  }
}

// Bad records after many good ones: the same reads come first, then the
// file reader's own message for the first bad record.
TEST_F(BlockReadSourceTest, FailsAtTheFirstBadRecordAsItsFileReader) {
  const std::string longRead(9000, 'A');
  for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
           {"noSequence.fa", fastaText(200) + ">empty\n>next\nACGT\n" + fastaText(50)},
           {"long.fa", fastaText(200) + ">long\n" + longRead + "\n" + fastaText(50)},
           {"shortQuality.fq", fastqText(200) + "@bad\nACGT\n+\nIII\n" + fastqText(50)},
           {"noPlus.fq", fastqText(200) + "@bad\nACGT\nACGT\nIIII\n" + fastqText(50)},
           {"badQuality.fq", fastqText(200) + "@bad\nACGT\n+\nII I\n" + fastqText(50)},
           {"noAt.fq", fastqText(200) + "bad\nACGT\n+\nIIII\n" + fastqText(50)},
           {"nul.fq", fastqText(200) + "@bad\nAC" + std::string(1, '\0') + "T\n+\nIIII\n" + fastqText(50)},
           {"cut.fq", fastqText(200) + "@cut\nACGT\n+\n"},
           {"long.raw", rawText(200) + longRead + " " + rawText(50)},
       }) {
    expectSameReading(write(name, text));
  }
}

// Resumed where a reading stood, as batches do, and read in batches.
TEST_F(BlockReadSourceTest, ResumesAndReadsInBatchesAsItsFileReader) {
  for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
           {"reads.fa", fastaText(400)}, {"reads.fq", fastqText(400)}, {"reads.raw", rawText(400)}}) {
    const std::string path = write(name, text);
    const std::unique_ptr<OligoSource> serial = open(path);
    const std::unique_ptr<OligoSource> file = open(path);
    const std::unique_ptr<BlockReadSource> blocks = BlockReadSource::over(*file, 4, 61);
    EXPECT_EQ(traceOf(*blocks, 137), traceOf(*serial, 137)) << path;
    const ReadPosition at = serial->position();
    EXPECT_EQ(positionText(blocks->position()), positionText(at));
    EXPECT_EQ(traceOf(*blocks, 10), traceOf(*serial, 10)) << path;
    serial->resume(at);
    blocks->resume(at);
    EXPECT_EQ(traceOf(*blocks), traceOf(*serial)) << path;
    serial->rewind();
    blocks->rewind();
    EXPECT_EQ(traceOf(*blocks), traceOf(*serial)) << path;

    std::vector<Trace> expected, got;
    OligoSourceBatch serialBatch(*serial, 97);
    OligoSourceBatch blockBatch(*blocks, 97);
    do {
      serialBatch.rewind();
      expected.push_back(traceOf(serialBatch, ~size_t{0}, false));
    } while (serialBatch.next());
    do {
      blockBatch.rewind();
      got.push_back(traceOf(blockBatch, ~size_t{0}, false));
      blockBatch.rewind();
      got.push_back(traceOf(blockBatch, ~size_t{0}, false));
    } while (blockBatch.next());
    ASSERT_EQ(got.size(), 2 * expected.size()) << path;
    for (size_t k = 0; k < expected.size(); ++k) {
      EXPECT_EQ(got[2 * k], expected[k]) << path << " batch " << k;
      EXPECT_EQ(got[2 * k + 1], expected[k]) << path << " batch " << k << " again";
    }
  }
}

// A gzip file is read from its spool; the other formats and directories
// have no block reader.
TEST_F(BlockReadSourceTest, ReadsSpooledInputAndRefusesOtherSources) {
  expectSameReading(write("reads.fq.gz", gzipped(fastqText(300))));
  expectSameReading(write("reads.fa.gz", gzipped(fastaText(300))));
  const std::unique_ptr<OligoSource> quality = open(write("reads.qv", " 1 2 3 4\t5 6 7 8\n"));
  EXPECT_EQ(BlockReadSource::over(*quality, 2), nullptr);
  const std::unique_ptr<OligoSource> tabular = open(write("reads.tab", "1 2 3 ACGT\n"));
  EXPECT_EQ(BlockReadSource::over(*tabular, 2), nullptr);
}

}  // namespace
