// Gzipped FASTA: packed while it is decompressed, to exactly the files that
// the plain text gives, whatever the piece boundaries of the decompression.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "PackerTestSupport.h"

namespace {

using packertest::gzipOf;
using packertest::runPackRef;
using testsupport::fileExists;
using testsupport::readFile;
using testsupport::run;
using testsupport::TempDir;
using testsupport::writeFile;

// The decompressor hands the packer pieces of 2^20 bytes.
constexpr size_t pieceSize = size_t{1} << 20;

// Sequence lines of 60 from a small random alphabet with N runs.
std::string sequenceText(size_t length, unsigned seed) {
  std::mt19937 random(seed);
  const std::string alphabet = "ACGTacgtNN";
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    text += alphabet[random() % alphabet.size()];
    if (i % 60 == 59) text += '\n';
  }
  return text + "\n";
}

// A text of several records in which the byte at the first piece boundary
// is inside a long header name, the next boundary inside a run of bases.
std::string textAcrossPieces() {
  std::string text = ">first record\n" + sequenceText(1000, 1);
  text += std::string(pieceSize - 10 - text.size(), 'A');  // one long line of bases
  text += "\n>" + std::string(40, 'n') + " description\n";
  text += sequenceText(pieceSize, 2);
  return text + ">last\nACGT\n";
}

struct GzipCase {
  const char* name;
  std::string text;
  std::string (*compress)(const std::string& text);
};

std::string oneMember(const std::string& text) { return gzipOf(text); }

// Several members one after another, split inside a header line.
std::string threeMembers(const std::string& text) {
  const size_t third = text.size() / 3;
  return gzipOf(text.substr(0, third)) + gzipOf(text.substr(third, third)) + gzipOf(text.substr(2 * third));
}

// Block-compressed by bgzip, with its empty end-of-file member.
std::string blockCompressed(const std::string& text) {
  const auto result = run({"/bin/sh", "-c", "bgzip -c"}, "", text);
  if (result.status != 0) throw std::runtime_error("bgzip failed: " + result.err);
  return result.out;
}

const std::vector<GzipCase> gzipCases = {
    {"singleRecord", ">chr1 first\n" + sequenceText(5000, 3), oneMember},
    {"severalRecords", ">a\n" + sequenceText(300, 4) + ">b x\n>c\n" + sequenceText(700, 5), oneMember},
    {"firstLineOnlyAfterManyBytes", ">" + std::string(100000, 'h') + "\nACGT\n", oneMember},
    {"acrossPieceBoundaries", textAcrossPieces(), oneMember},
    {"concatenatedMembers", textAcrossPieces(), threeMembers},
    {"blockCompressed", textAcrossPieces(), blockCompressed},
};

TEST(Gzip, PacksToTheFilesOfThePlainText) {
  const bool haveBgzip = run({"/bin/sh", "-c", "command -v bgzip"}).status == 0;
  for (const GzipCase& c : gzipCases) {
    SCOPED_TRACE(c.name);
    if (c.compress == blockCompressed && !haveBgzip) continue;
    TempDir dir;
    writeFile(dir.file("plain.fa"), c.text);
    writeFile(dir.file("packed.fa"), c.compress(c.text));  // the magic bytes tell, not the name
    const auto plain = runPackRef({dir.path(), dir.file("plain.fa")});
    ASSERT_EQ(plain.status, 0) << plain.err;
    const auto packed = runPackRef({dir.path(), dir.file("packed.fa")});
    ASSERT_EQ(packed.status, 0) << packed.err;
    EXPECT_NE(packed.err.find("squash: file " + dir.file("packed.fa") +
                              " is gzip-compressed; decompressing it while packing\n"),
              std::string::npos)
        << packed.err;
    for (const char* suffix : {".2bpb", ".vld", ".idx", ".manifest"}) {
      SCOPED_TRACE(suffix);
      ASSERT_EQ(fileExists(dir.file("plain.fa") + suffix), fileExists(dir.file("packed.fa") + suffix));
      if (fileExists(dir.file("plain.fa") + suffix)) {
        EXPECT_TRUE(readFile(dir.file("plain.fa") + suffix) == readFile(dir.file("packed.fa") + suffix));
      }
    }
    // The summary counts the same positions.
    const std::string summary = plain.err.substr(plain.err.find("\n", plain.err.find("finished file ")));
    EXPECT_NE(packed.err.find(summary.substr(0, summary.find("\nUser: "))), std::string::npos);
  }
}

TEST(Gzip, CommentLineIsTheDecompressedFirstLine) {
  TempDir dir;
  writeFile(dir.file("genome.fa.gz"), gzipOf(">chr1 the first line\nACGTN\n"));
  const auto result = runPackRef({dir.path(), dir.file("genome.fa.gz")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(readFile(dir.file("genome.fa.gz.vld")), packertest::validFile(">chr1 the first line", {{0, 3}}));
  EXPECT_EQ(readFile(dir.file("genome.fa.gz.2bpb")), packertest::littleEndian({0x1B000000}));
}

// A plain text that merely begins like gzip is no gzip file.
TEST(Gzip, OneMagicByteIsNotEnough) {
  TempDir dir;
  writeFile(dir.file("odd.fa"), "\x1f header\nACGT\n");
  const auto result = runPackRef({dir.path(), dir.file("odd.fa")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(readFile(dir.file("odd.fa.vld")), packertest::validFile("\x1f header", {{0, 3}}));
}

}  // namespace
