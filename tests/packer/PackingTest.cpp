// Packing FASTA files: packed bytes against the file format worked out by
// hand, the messages and summary, and what every failure leaves behind.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "PackedManifest.h"
#include "PackerTestSupport.h"

namespace {

using packertest::littleEndian;
using packertest::Region;
using packertest::runPackRef;
using packertest::validFile;
using testsupport::fileExists;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// Splits a sequence into lines of width characters.
std::string inLines(const std::string& sequence, size_t width) {
  std::string text;
  // The last line takes what is left, so 1000 bases at width 60 give 16 full lines and one of 40.
  // An empty sequence gives an empty text, and a width of 0 would loop forever on any other
  // sequence.
  for (size_t i = 0; i < sequence.size(); i += width) text += sequence.substr(i, width) + "\n";
  return text;
}

// One input with all that packing it must produce. Words and regions are numbers that littleEndian
// and validFile turn into bytes; the other expectations are literal text. expectedManifest derives
// sizes, checksums and the position count from the same fields, so a changed row must stay
// consistent in itself: in recordsTouchAtTheirBoundary the summary's 4 bases are the 2 + 2 of its
// record lines.
struct PackingCase {
  const char* name;
  std::string fasta;
  std::string comment;          // line 1 of the .vld file
  std::vector<uint32_t> words;  // the .2bpb file
  std::vector<Region> regions;  // the rest of the .vld file
  // Being empty also drops the idx line from the expected manifest and demands that the summary
  // has no entries line.
  std::string index;            // the .idx file; empty when there must be none
  // Must begin with the number of positions and a blank, because expectedManifest cuts the count
  // out of it.
  std::string summary;          // the summary lines after "finished file <path>"
  // Tab-separated start, length and name. The name has neither the first character of the header
  // line nor anything from the first white space on.
  std::string records;          // the record lines of the manifest
};

// Word values by hand: base k of a word in bits 31-2k and 30-2k, A=0 C=1 G=2 T=3.
const std::vector<PackingCase> packingCases = {
    {"lowerCaseAndNs", ">s desc\nACGTN\nNNacg\n", ">s desc", {0x1B006000}, {{0, 3}, {7, 9}}, "",
     "10 bases\n7 valid bases (70%)\n2 valid regions\n", "record\t0\t10\ts\n"},
    {"sixteenBasesFillOneWord", ">s\nACGTACGTACGTACGT\n", ">s", {0x1B1B1B1B}, {{0, 15}}, "",
     "16 bases\n16 valid bases (100%)\n1 valid regions\n", "record\t0\t16\ts\n"},
    {"seventeenthBaseStartsASecondWord", ">s\nACGTACGTACGTACGTG\n", ">s", {0x1B1B1B1B, 0x80000000}, {{0, 16}}, "",
     "17 bases\n17 valid bases (100%)\n1 valid regions\n", "record\t0\t17\ts\n"},
    {"thirtyThreeBasesOverLines", ">s\nTTTTTTTTTT\nTTTTTTCCCC\nCCCCCCCCCC\nCCG\n", ">s",
     {0xFFFFFFFF, 0x55555555, 0x80000000}, {{0, 32}}, "", "33 bases\n33 valid bases (100%)\n1 valid regions\n",
     "record\t0\t33\ts\n"},
    {"recordsTouchAtTheirBoundary", ">a\nAC\n>b x\nGT\n", ">a", {0x1B000000}, {{0, 1}, {2, 3}}, "0\t>a\n2\t>b\n",
     "4 bases\n4 valid bases (100%)\n2 valid regions\n2 entries\n", "record\t0\t2\ta\nrecord\t2\t2\tb\n"},
    {"firstRecordOfAThousand", ">chr1 some\ttext\n" + inLines(std::string(1000, 'A'), 60) + ">chr2 desc\nACGT\n",
     ">chr1 some\ttext", [] {
       // 62 words of 16 bases cover positions 0 to 991, all of them A and therefore zero bits.
       std::vector<uint32_t> words(62, 0);
       // Position 1000 is base 8 of this word, so ACGT fills bits 15 to 8: 00 01 10 11 is 0x1B,
       // followed by a zero byte for the unused positions.
       words.push_back(0x00001B00);  // positions 992..1007: A x8, then ACGT at 1000..1003
       return words;
     }(),
     {{0, 999}, {1000, 1003}}, "0\t>chr1\n1000\t>chr2\n",
     "1004 bases\n1004 valid bases (100%)\n2 valid regions\n2 entries\n",
     "record\t0\t1000\tchr1\nrecord\t1000\t4\tchr2\n"},
    {"emptyRecordBetweenHeaders", ">a\nAC\n>b\n>c\nGT\n", ">a", {0x1B000000}, {{0, 1}, {2, 3}},
     "0\t>a\n2\t>b\n2\t>c\n", "4 bases\n4 valid bases (100%)\n2 valid regions\n3 entries\n",
     "record\t0\t2\ta\nrecord\t2\t0\tb\nrecord\t2\t2\tc\n"},
    {"recordOfNsOnly", ">a\nNNNN\n>b\nAC\n", ">a", {0x00100000}, {{4, 5}}, "0\t>a\n4\t>b\n",
     "6 bases\n2 valid bases (33.3333%)\n1 valid regions\n2 entries\n", "record\t0\t4\ta\nrecord\t4\t2\tb\n"},
    {"onlyRecordWithoutBases", ">s\nNNNN\n", ">s", {0}, {}, "", "4 bases\n0 valid bases (0%)\n0 valid regions\n",
     "record\t0\t4\ts\n"},
    {"blankLinesAddNoPositions", ">s\n\nAC\n\n\nGT\n\n", ">s", {0x1B000000}, {{0, 3}}, "",
     "4 bases\n4 valid bases (100%)\n1 valid regions\n", "record\t0\t4\ts\n"},
    {"headerInMidLine", ">s\nACG>x y\nTT\n", ">s", {0x1BC00000}, {{0, 2}, {3, 4}}, "0\t>s\n3\t>x\n",
     "5 bases\n5 valid bases (100%)\n2 valid regions\n2 entries\n", "record\t0\t3\ts\nrecord\t3\t2\tx\n"},
    {"laterCarriageReturnsAreNs", ">s\nAC\r\nGT\r\n", ">s", {0x12C00000}, {{0, 1}, {3, 4}}, "",
     "6 bases\n4 valid bases (66.6667%)\n2 valid regions\n", "record\t0\t6\ts\n"},
    {"otherLettersAreNotBases", ">s\nRYKM-*n.\n", ">s", {0}, {}, "", "8 bases\n0 valid bases (0%)\n0 valid regions\n",
     "record\t0\t8\ts\n"},
    {"lastRecordWithoutLineFeed", ">a\nA\n>b\nC", ">a", {0x10000000}, {{0, 0}, {1, 1}}, "0\t>a\n1\t>b\n",
     "2 bases\n2 valid bases (100%)\n2 valid regions\n2 entries\n", "record\t0\t1\ta\nrecord\t1\t1\tb\n"},
    // A single record has no .idx file: its header may hold a tab, and its
    // name in the manifest ends at the first white space.
    {"tabInTheHeaderOfASingleRecord", ">chr1\tsome text\nACGT\n", ">chr1\tsome text", {0x1B000000}, {{0, 3}}, "",
     "4 bases\n4 valid bases (100%)\n1 valid regions\n", "record\t0\t4\tchr1\n"},
    // Line 1 is the header whatever it holds; its first character is
    // dropped from the name as a '>' would be.
    {"firstLineWithoutHeaderMark", "ACGT\nACGT\n", "ACGT", {0x1B000000}, {{0, 3}}, "",
     "4 bases\n4 valid bases (100%)\n1 valid regions\n", "record\t0\t4\tCGT\n"},
};

// The manifest of a case, from the bytes of its files: every line covered
// by the checksum of the last one.
std::string expectedManifest(const PackingCase& c) {
  // Gives a checksum as 16 lower-case hex digits with leading zeros. The value comes from calling
  // packedChecksum, not from a number worked out by hand, so these tests check what the checksum
  // covers and how it is written.
  const auto hex = [](const std::string& bytes) {
    // 16 digits and the terminating NUL.
    char checksum[17];
    std::snprintf(checksum, sizeof checksum, "%016llx",
                  static_cast<unsigned long long>(packedChecksum(bytes.data(), bytes.size())));
    return std::string(checksum);
  };
  // Builds one manifest line for a packed file: suffix without its dot, size in bytes, checksum.
  // For a single packed word the line begins with file, 2bpb and 4, separated by tabs.
  const auto fileLine = [&hex](const char* suffix, const std::string& bytes) {
    return std::string("file\t") + suffix + "\t" + std::to_string(bytes.size()) + "\t" + hex(bytes) + "\n";
  };
  // The text up to the first blank: "10 bases..." gives 10. N and other characters that are not
  // bases count as positions too, so this is not the number of valid bases.
  const std::string positions = c.summary.substr(0, c.summary.find(' '));
  // The order is part of the expectation, since the manifest is compared as one string: version,
  // positions, the lines of the 2bpb, vld and perhaps idx files, then the records.
  const std::string covered = "packRef manifest\t2\npositions\t" + positions + "\n" +
                              fileLine("2bpb", littleEndian(c.words)) + fileLine("vld", validFile(c.comment, c.regions)) +
                              (c.index.empty() ? "" : fileLine("idx", c.index)) + c.records;
  // The checksum runs over all the text before this line, including the line feed that ends the
  // last record line, but not over the word checksum itself.
  return covered + "checksum\t" + hex(covered) + "\n";
}

// Packs each row and compares whole files, so a surplus byte at the end fails as well as a wrong
// one.
TEST(Packing, PackedFilesMatchTheFormat) {
  for (const PackingCase& c : packingCases) {
    SCOPED_TRACE(c.name);
    // A new directory for each row, so that an .idx left by a row of several records cannot be
    // taken for the output of a later single-record row.
    TempDir dir;
    const std::string fasta = dir.file("genome.fa");
    writeFile(fasta, c.fasta);
    // The directory of the input is also the target. The outputs add a suffix to the full input
    // name, giving genome.fa.2bpb and so on, and so lie beside the input without replacing it.
    const auto result = runPackRef({dir.path(), fasta});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(readFile(dir.file("genome.fa.2bpb")), littleEndian(c.words));
    EXPECT_EQ(readFile(dir.file("genome.fa.vld")), validFile(c.comment, c.regions));
    if (c.index.empty()) {
      EXPECT_FALSE(fileExists(dir.file("genome.fa.idx")));
    } else {
      EXPECT_EQ(readFile(dir.file("genome.fa.idx")), c.index);
    }
    EXPECT_NE(result.err.find("finished file " + fasta + "\n" + c.summary), std::string::npos) << result.err;
    // The search above accepts further text after the expected summary. This check catches an
    // entries line printed for a single record, where the row has no index.
    EXPECT_EQ(result.err.find(" entries\n") != std::string::npos, !c.index.empty());
    EXPECT_EQ(readFile(dir.file("genome.fa.manifest")), expectedManifest(c));
  }
}

// Compares the whole message text, so a new, missing or reordered message fails here even if the
// packed files are right.
TEST(Packing, MessagesOfAMultiRecordFileComeInOrder) {
  TempDir dir;
  // 9 + 6 + 3 + 3 bytes make the 21 that the messages report. The N is a position but no valid
  // base, hence 6 of 7, or 85.7143%.
  writeFile(dir.file("two.fa"), ">a first\nACGTN\n>b\nGG\n");
  // The target ends in a slash and the input is named relative to the working directory. The
  // messages must repeat both as given, which is why the expected target path holds two slashes.
  const auto result = runPackRef({dir.path() + "/", "two.fa"}, dir.path());
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string target = dir.path() + "//two.fa";
  // The timer lines hold measured times that differ from run to run, so they are taken out here
  // and looked for separately below.
  EXPECT_EQ(packertest::withoutTimerLines(result.err),
            "Full file path: two.fa\n"
            "Extracted file name:two.fa\n" +
                target + ".2bpb " + target + ".vld\n" +
                "squash: opened file two.fa of size 21 bytes.\n"
                "Opened file " +
                target + ".idx\n" +
                "Adding entry\n"
                "Adding entry\n"
                "finished file two.fa\n"
                "7 bases\n"
                "6 valid bases (85.7143%)\n"
                "2 valid regions\n"
                "2 entries\n");
  // One timer line opens the text. The next check needs a line feed before its match, so it cannot
  // find this first line again and proves that a second one follows.
  EXPECT_EQ(result.err.rfind("User: ", 0), 0u);
  EXPECT_NE(result.err.find("\nUser: "), std::string::npos);
  EXPECT_EQ(result.out, "");
}

// A stale .idx beside a single-record packing would describe records that the new files no longer
// hold, so packing again under the same name has to delete it.
TEST(Packing, SingleRecordFileRemovesTheIndexOfAnEarlierPacking) {
  TempDir dir;
  writeFile(dir.file("genome.fa"), ">a\nAC\n>b\nGT\n");
  ASSERT_EQ(runPackRef({dir.path(), dir.file("genome.fa")}).status, 0);
  // Without this check the test would also pass if the first packing had written no index at all.
  ASSERT_TRUE(fileExists(dir.file("genome.fa.idx")));
  writeFile(dir.file("genome.fa"), ">a\nTTTT\n");
  ASSERT_EQ(runPackRef({dir.path(), dir.file("genome.fa")}).status, 0);
  EXPECT_FALSE(fileExists(dir.file("genome.fa.idx")));
  // T is 3, so four of them set the top 8 bits of the word. The shorter result also shows that the
  // old contents were replaced, not added to.
  EXPECT_EQ(readFile(dir.file("genome.fa.2bpb")), littleEndian({0xFF000000}));
  EXPECT_EQ(readFile(dir.file("genome.fa.vld")), validFile(">a", {{0, 3}}));
}

TEST(Packing, UsageWithoutArguments) {
  const auto result = runPackRef({});
  EXPECT_EQ(result.status, 1);
  const std::string& program = packertest::packRef;
  // The usage text names the program by the path it was started with, which runPackRef passes as
  // the first element of argv.
  EXPECT_EQ(result.err, "syntax:\n" + program + " fileToUnsquash\n" +
                            "  - unsquash file to standard output\n" + program + " squashDirectory\n" +
                            "  - output sizes of squashed files to standard output in XML\n" + program +
                            " targetDirectory fileToSquash1 fileToSquash2 ...\n" +
                            "  - squash files and place in targetDirectory\n");
  EXPECT_EQ(result.out, "");
}

// A directory holding an earlier packing of a two-record genome.fa.
class EarlierPacking : public ::testing::Test {
 protected:
  // Two records make the packing include an .idx, so the failure tests can watch that file as well
  // as the others. The snapshot has to come after the packing, and a fatal failure here keeps
  // googletest from running the test body.
  void SetUp() override {
    writeFile(sources.file("genome.fa"), ">a\nACGT\n>b\nTTNN\n");
    ASSERT_EQ(runPackRef({target.path(), sources.file("genome.fa")}).status, 0);
    before = snapshot();
  }

  // Every file of the target directory with its contents.
  std::vector<std::pair<std::string, std::string>> snapshot() const {
    std::vector<std::pair<std::string, std::string>> files;
    // The names come sorted, so two snapshots of the same files compare equal whatever order the
    // directory lists them in. Since names are compared too, a partial or temporary file left
    // behind shows as a difference.
    for (const std::string& name : packertest::directoryEntries(target.path())) {
      files.emplace_back(name, readFile(target.file(name)));
    }
    return files;
  }

  // The failed run ended with message alone: later files were not packed,
  // no final timer line was printed and the earlier packing is intact.
  void expectFailureLeftEarlierPacking(const testsupport::RunResult& result, int status,
                                       const std::string& message) const {
    EXPECT_EQ(result.status, status);
    // Guards the subtraction below: for a shorter text the unsigned difference would wrap and
    // substr would throw. The assertion leaves this helper alone, so a calling loop goes on with
    // its next case.
    ASSERT_GE(result.err.size(), message.size() + 1) << result.err;
    // Only the end is compared, because the run prints its first timer line and progress messages
    // before it fails.
    EXPECT_EQ(result.err.substr(result.err.size() - message.size() - 1), message + "\n") << result.err;
    // The timer line at the very start has no line feed before it and is allowed; one further on
    // would mean that the run went on to its normal end.
    EXPECT_EQ(result.err.find("\nUser: "), std::string::npos) << result.err;
    EXPECT_EQ(snapshot(), before);
  }

  // Holds the good input of the first packing. The failing inputs go to a directory of their own,
  // so target contains nothing but what packRef puts there.
  TempDir sources;
  TempDir target;
  TempDir inputs;
  std::vector<std::pair<std::string, std::string>> before;
};

// make creates the input at the given path, or leaves it missing. It is a plain function pointer,
// so the lambdas of the table can capture nothing, and it returns void, which the ASSERT macros
// inside some of them require.
struct BadInput {
  const char* name;
  void (*make)(const std::string& path);
  int status;
  std::string message;  // "@" stands for the input's path
};

const std::vector<BadInput> badInputs = {
    {"missing", [](const std::string&) {}, 1, "Error in squash: could not open file @: No such file or directory"},
    {"directory", [](const std::string& path) { std::filesystem::create_directory(path); }, 1,
     "Error in squash: could not open file @: Is a directory"},
    {"fifo", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, 1,
     "Error in squash: could not open file @: no regular file (a pipe, socket or device cannot be mapped)"},
    {"empty", [](const std::string& path) { writeFile(path, ""); }, 1,
     "Error in squash: could not perform memory mapping of file @: the file is empty"},
    {"dosFormat", [](const std::string& path) { writeFile(path, ">s\r\nACGT\r\n"); }, 255,
     "ERROR: can't squash file @ as it's a DOS format text file!!"},
    {"fastq", [](const std::string& path) { writeFile(path, "@r1\nACGT\n+\nIIII\n"); }, 1,
     "Error in squash: file @ is not FASTA: it begins with '@', as a FASTQ file does"},
    {"nulInFirstLine", [](const std::string& path) { writeFile(path, std::string(">s\0x\nAC\n", 8)); }, 1,
     "Error in squash: file @ is not FASTA: it holds a NUL byte on line 1, as a binary file does"},
    {"nulInSequence", [](const std::string& path) { writeFile(path, std::string(">s\nAC\nG\0T\n", 10)); }, 1,
     "Error in squash: file @ is not FASTA: it holds a NUL byte on line 3, as a binary file does"},
    {"nulInLaterHeader", [](const std::string& path) { writeFile(path, std::string(">a\nAC\n>b x\0y\nGT\n", 16)); },
     1, "Error in squash: file @ is not FASTA: it holds a NUL byte on line 3, as a binary file does"},
    {"withoutPositions", [](const std::string& path) { writeFile(path, ">only a header"); }, 1,
     "Error in squash: file @ holds no sequence to pack (no position after its first line); the aligner cannot read "
     "an empty packed file"},
    {"headersOnly", [](const std::string& path) { writeFile(path, ">a\n>b\n"); }, 1,
     "Error in squash: file @ holds no sequence to pack (no position after its first line); the aligner cannot read "
     "an empty packed file"},
    {"tabInALaterName", [](const std::string& path) { writeFile(path, ">a\nAC\n>b\tx\nGT\n"); }, 1,
     "Error in squash: the record name on line 3 of file @ holds a tab; in a file of several records a name ends at "
     "the first blank and may hold no other white space, which the aligner's index reader would take for the end of "
     "the name"},
    {"tabInTheFirstName", [](const std::string& path) { writeFile(path, ">a\tx\nAC\n>b\nGT\n"); }, 1,
     "Error in squash: the record name on line 1 of file @ holds a tab; in a file of several records a name ends at "
     "the first blank and may hold no other white space, which the aligner's index reader would take for the end of "
     "the name"},
    {"carriageReturnInALaterName", [](const std::string& path) { writeFile(path, ">a\nAC\n>b\r\nGT\r\n"); }, 1,
     "Error in squash: the record name on line 3 of file @ holds a carriage return; in a file of several records a "
     "name ends at the first blank and may hold no other white space, which the aligner's index reader would take "
     "for the end of the name"},
    {"nameLongerThanTheAlignerTakes",
     [](const std::string& path) { writeFile(path, ">a\nAC\n>" + std::string(2047, 'x') + " d\nGT\n"); }, 1,
     "Error in squash: the record name on line 3 of file @ is longer than 2047 characters, the most that the "
     "aligner's index reader takes"},
    {"emptyFirstName", [](const std::string& path) { writeFile(path, " a\nAC\n>b\nGT\n"); }, 1,
     "Error in squash: the record name on line 1 of file @ is empty (line 1 is empty or begins with a blank); the "
     "aligner's index reader needs a name for every record of a file of several records"},
    {"gzippedFastq", [](const std::string& path) { writeFile(path, packertest::gzipOf("@r1\nACGT\n+\nIIII\n")); }, 1,
     "Error in squash: the decompressed text of file @ is not FASTA: it begins with '@', as a FASTQ file does"},
    {"gzippedDosFormat", [](const std::string& path) { writeFile(path, packertest::gzipOf(">s\r\nACGT\r\n")); }, 255,
     "ERROR: can't squash file @ as it's a DOS format text file!!"},
    {"truncatedGzip",
     [](const std::string& path) {
       const std::string compressed = packertest::gzipOf(">s\n" + std::string(5000, 'A') + "\n");
       // The gzip trailer is 8 bytes, so dropping 5 leaves the compressed data whole and cuts the
       // trailer short. Decompression yields all the text and still must be refused.
       writeFile(path, compressed.substr(0, compressed.size() - 5));
     },
     1, "Error in squash: could not decompress file @: the gzip data ends before its stream does (a truncated file)"},
    {"gzipWithWrongChecksum",
     [](const std::string& path) {
       std::string compressed = packertest::gzipOf(">s\nACGT\n");
       // The last 8 bytes are the CRC-32 and then the length, so this is the first byte of the
       // CRC. One flipped bit leaves the compressed data readable and makes just the final
       // comparison fail.
       compressed[compressed.size() - 8] ^= 1;  // the CRC-32 of the trailer
       writeFile(path, compressed);
     },
     1, "Error in squash: could not decompress file @: damaged gzip data (incorrect data check)"},
    {"gzipFollowedByOtherBytes",
     [](const std::string& path) { writeFile(path, packertest::gzipOf(">s\nACGT\n") + ">t\nACGT\n"); }, 1,
     "Error in squash: could not decompress file @: bytes that are no gzip data follow the end of the compressed "
     "stream"},
    {"twoGigabytes",
     [](const std::string& path) {
       writeFile(path, ">s\n");
       // 1 << 31 is 2147483648, the first size refused; the cast comes before the shift because
       // the value does not fit a 32-bit int. The added bytes read as NUL, yet the message must be
       // about the size, not about a binary file.
       ASSERT_EQ(truncate(path.c_str(), off_t{1} << 31), 0);  // sparse: costs no disk space
     },
     1, "Error in squash: file too large (2147483648 bytes or more) @"},
};

TEST_F(EarlierPacking, BadInputIsRefusedBeforeAnyOutputIsTouched) {
  // A good second input. If the run went on after the refusal, its outputs would appear in the
  // target and change the snapshot.
  writeFile(inputs.file("later.fa"), ">later\nACGT\n");
  for (const BadInput& bad : badInputs) {
    SCOPED_TRACE(bad.name);
    // The same file name as in the earlier packing, so any output opened too early would be one of
    // the files under watch.
    const std::string path = inputs.file("genome.fa");
    // The previous case may have left a directory or a FIFO here, which writeFile could not simply
    // overwrite, and the missing case needs the path to be free.
    std::filesystem::remove_all(path);
    bad.make(path);
    std::string message = bad.message;
    // Replaces the first @ alone. The FASTQ messages hold a second one, the quoted character that
    // the file begins with, which must stay.
    if (const size_t at = message.find('@'); at != std::string::npos) message.replace(at, 1, path);
    const auto result = runPackRef({target.path(), path, inputs.file("later.fa")});
    expectFailureLeftEarlierPacking(result, bad.status, message);
  }
}

TEST_F(EarlierPacking, TargetThatIsNoDirectoryCannotTakeTheOutputs) {
  writeFile(inputs.file("plain"), "");
  // The plain file makes the system report that a path component is no directory; the missing path
  // makes it report that nothing is there.
  const std::pair<std::string, std::string> targets[] = {{inputs.file("plain"), "Not a directory"},
                                                          {inputs.file("missing"), "No such file or directory"}};
  for (const auto& [notADirectory, reason] : targets) {
    const auto result = runPackRef({notADirectory, sources.file("genome.fa")});
    EXPECT_EQ(result.status, 1);
    // The .2bpb file is the one named, so it must be the first output whose opening fails.
    EXPECT_NE(result.err.find("Error in squash: could not open file " + notADirectory + "/genome.fa.2bpb: " +
                              reason + "\n"),
              std::string::npos)
        << result.err;
  }
  // The missing target must not have been created, nor any file put beside the plain one.
  EXPECT_EQ(packertest::directoryEntries(inputs.path()), std::vector<std::string>{"plain"});
}

// The name of an output and an input that makes it too large. The outputs are expected to fail in
// the order .2bpb, .vld, .idx, .manifest, so those before the tested one must stay within the
// limit.
struct OversizedOutput {
  const char* extension;
  std::string fasta;  // makes that output, and no earlier one, exceed 2048 bytes
};

const std::vector<OversizedOutput> oversizedOutputs = {
    {".2bpb", ">s\n" + inLines(std::string(20000, 'A'), 60)},
    {".vld", [] {
       std::string fasta = ">s\n";
       // Every A stands alone between Ns and is a region of 8 bytes, 8000 in all, while the 2000
       // positions need just 125 words, or 500 bytes.
       for (int i = 0; i < 1000; ++i) fasta += "AN\n";
       return fasta;
     }()},
    {".idx", [] {
       std::string fasta;
       // An index line here takes 305 bytes: a one-digit start, a tab, the '>', 301 name
       // characters and a line feed. Ten of them make 3050, while the .vld holds one name and 80
       // bytes of regions.
       for (int i = 0; i < 10; ++i) fasta += ">" + std::string(300, 'n') + std::to_string(i) + "\nA\n";
       return fasta;
     }()},
    {".manifest", [] {  // 65 record lines of about 34 bytes, .idx lines of about 25
       std::string fasta;
       // Adding 10 keeps all numbers at two digits and the names at 20 characters. The record
       // lines then come to 2135 bytes, just over the limit, and the .idx to 1615, below it; a few
       // records fewer would let the manifest fit.
       for (int i = 0; i < 65; ++i) fasta += ">" + std::string(18, 'r') + std::to_string(10 + i) + "\nA\n";
       return fasta;
     }()},
};

// A file size limit of 2048 bytes makes writing the oversized output fail,
// as on a full disk.
TEST_F(EarlierPacking, WriteErrorIsReportedAndLeavesTheEarlierPacking) {
  for (const OversizedOutput& oversized : oversizedOutputs) {
    SCOPED_TRACE(oversized.extension);
    writeFile(inputs.file("genome.fa"), oversized.fasta);
    // ulimit counts blocks of 512 bytes, so 4 means 2048. Ignoring XFSZ is needed because that
    // signal would otherwise kill the process at the limit; an ignored signal stays ignored across
    // exec, and the write fails with an error instead. The exec makes the exit status that of
    // packRef itself.
    const auto result = packertest::runPackRefInShell("ulimit -f 4; trap '' XFSZ; exec \"$0\" \"$@\"",
                                                      {target.path(), inputs.file("genome.fa")});
    expectFailureLeftEarlierPacking(
        result, 1,
        "Error in squash: could not write file " + target.file("genome.fa") + oversized.extension + ": File too large");
  }
}

}  // namespace

namespace {

// The aligner's index reader takes a name of 2047 characters with its '>';
// a single record has no index, so its header may be longer.
TEST(Packing, NamesUpToTheAlignersLimitPack) {
  TempDir dir;
  // 2046 characters and the '>' make 2047. The table of bad inputs has the other side of the
  // limit, 2047 characters and the '>'.
  const std::string longest = ">" + std::string(2046, 'x');
  // The description does not count towards the limit, as the name ends at the first blank.
  writeFile(dir.file("two.fa"), ">a\nAC\n" + longest + " description\nGT\n");
  auto result = runPackRef({dir.path(), dir.file("two.fa")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(readFile(dir.file("two.fa.idx")), "0\t>a\n2\t" + longest + "\n");

  writeFile(dir.file("one.fa"), ">" + std::string(5000, 'y') + "\nACGT\n");
  result = runPackRef({dir.path(), dir.file("one.fa")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_FALSE(fileExists(dir.file("one.fa.idx")));
}

// A symbolic link in the target directory that names the input would make
// the packing replace the input.
TEST(Packing, OutputThatIsTheInputIsRefused) {
  for (const char* suffix : {".2bpb", ".vld", ".idx", ".manifest"}) {
    SCOPED_TRACE(suffix);
    // Separate directories, so that the target holds the link and nothing else when the run
    // starts.
    TempDir sources, target;
    const std::string input = sources.file("genome.fa");
    // Two records, so that the .idx is among the files to be written and its link matters.
    const std::string fasta = ">a\nACGT\n>b\nGG\n";
    writeFile(input, fasta);
    ASSERT_EQ(symlink(input.c_str(), (target.file("genome.fa") + suffix).c_str()), 0);
    const auto result = runPackRef({target.path(), input});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("Error in squash: output file " + target.file("genome.fa") + suffix +
                              " is the input file " + input + " itself; packing would replace the input\n"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(readFile(input), fasta);
    // The link itself is the one entry. The refusal must leave none of the other outputs behind,
    // whichever of the four names the link has.
    EXPECT_EQ(packertest::directoryEntries(target.path()).size(), 1u);
  }
}

}  // namespace
