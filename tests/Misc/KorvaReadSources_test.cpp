// korva run as a program on one batch of reads given in every way a user
// has them: a plain FASTA file, the same text through a pipe, standard
// input, /dev/stdin, a FIFO and process substitution, gzipped, as FASTQ
// (plain and gzipped), with DOS line ends, and with descriptions in the
// headers and the sequences wrapped over several lines. Every run must give
// the plain FASTA run's output line for line, byte for byte, apart from the
// '>' or '@' that FASTA and FASTQ names keep.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ReadSourceFixtures.h"
#include "TestSupport.h"

using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

const char* const bases = "ACGT";

std::string randomBases(std::mt19937& random, size_t length) {
  std::string text;
  for (size_t k = 0; k < length; ++k) text += bases[random() & 3];
  return text;
}

std::string reverseComplement(const std::string& text) {
  std::string reverse(text.rbegin(), text.rend());
  for (char& c : reverse) c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : c == 'T' ? 'A' : c;
  return reverse;
}

// Reads of 25 to 36 bases: windows of the genome on either strand with up
// to two changed bases or an N, windows of the stretch that the genome holds
// twice, reads that align nowhere, reads of too many N's, and a read given
// twice.
std::vector<std::string> sampleReads(std::mt19937& random, const std::string& genome, size_t repeatStart, int count) {
  std::vector<std::string> reads;
  for (int k = 0; k < count; ++k) {
    const size_t length = k == 0 ? 25 : 25 + random() % 12;
    const size_t start = k % 23 == 0 ? repeatStart + random() % 20 : random() % (genome.size() - length);
    std::string read = genome.substr(start, length);
    if (random() & 1) read = reverseComplement(read);
    for (unsigned change = random() % 3; change > 0; --change) read[random() % 25] = bases[random() & 3];
    if (k % 17 == 0) read[random() % 25] = 'N';
    if (k % 13 == 0) read = randomBases(random, length);
    if (k % 29 == 0) read.replace(1, 6, "NNNNNN");
    reads.push_back(read);
  }
  reads.push_back(reads[5]);
  return reads;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The line without the first character of its name (the '>' or '@').
std::string withoutNameMarker(const std::string& line) { return line.substr(1); }

class KorvaReadSources : public testing::Test {
 protected:
  void SetUp() override {
    std::mt19937 random(11);
    const std::string chrA = randomBases(random, 20000);
    const size_t repeatStart = 1000;  // chrB holds these 60 bases of chrA again
    const std::string chrB = randomBases(random, 4000) + chrA.substr(repeatStart, 60) + randomBases(random, 5000);
    writeFile(dir_.file("genome.fa"), ">chrA\n" + chrA + "\n>chrB\n" + chrB + "\n");
    ASSERT_EQ(shell("mkdir genome && '" PACKREF_PATH "' genome genome.fa 2>/dev/null"), 0);
    std::string fasta, fastq;
    const std::vector<std::string> reads = sampleReads(random, chrA + chrB, repeatStart, 300);
    for (size_t k = 0; k < reads.size(); ++k) {
      std::string quality;
      for (size_t i = 0; i < reads[k].size(); ++i) quality += static_cast<char>('!' + random() % 94);
      fasta += ">r" + std::to_string(k + 1) + "\n" + reads[k] + "\n";
      fastq += "@r" + std::to_string(k + 1) + " sample read\n" + reads[k] + "\n+\n" + quality + "\n";
    }
    numReads_ = reads.size();
    writeFile(dir_.file("reads.fa"), fasta);
    writeFile(dir_.file("reads.fq"), fastq);
    // The FASTA reads again with descriptions and wrapped after 10 bases.
    ASSERT_EQ(shell("awk '/^>/ { print $0 \" length=\" n; next } { while (length($0) > 10) { print substr($0, 1, 10); "
                    "$0 = substr($0, 11) } print }' reads.fa > wrapped.fa"),
              0);
    ASSERT_EQ(shell("gzip -c reads.fa > reads.fa.gz && gzip -c reads.fq > reads.fq.gz && "
                    "sed 's/$/\\r/' reads.fa > dos.fa && sed 's/$/\\r/' reads.fq > dos.fq"),
              0);
  }

  // Runs script with bash in the scratch directory, $KORVA naming korva.
  RunResult shellRun(const std::string& script) const {
    return testsupport::run({"/bin/bash", "-c", "KORVA='" KORVA_PATH "'; " + script}, dir_.path());
  }
  int shell(const std::string& script) const { return shellRun(script).status; }
  std::string output(const std::string& name) const { return testsupport::readFile(dir_.file(name)); }

  TempDir dir_;
  size_t numReads_ = 0;
};

TEST_F(KorvaReadSources, EveryWayOfGivingTheReadsAlignsThemAsThePlainFile) {
  const struct {
    const char* way;
    const char* script;  // writes out.txt
    bool fastq;          // names begin with '@' instead of '>'
  } ways[] = {
      {"a pipe on standard input, as -", "cat reads.fa | $KORVA - genome out.txt", false},
      {"gzip data on standard input, as -", "gzip -c reads.fa | $KORVA - genome out.txt", false},
      {"a file redirected to standard input, as -", "$KORVA - genome out.txt < reads.fa", false},
      {"a pipe as /dev/stdin", "cat reads.fa | $KORVA /dev/stdin genome out.txt", false},
      {"process substitution", "$KORVA <(cat reads.fa) genome out.txt", false},
      {"a FIFO given by name", "mkfifo fifo && { cat reads.fa > fifo & } && $KORVA fifo genome out.txt", false},
      {"a gzipped FASTA file", "$KORVA reads.fa.gz genome out.txt", false},
      {"FASTA with DOS line ends", "$KORVA dos.fa genome out.txt", false},
      {"FASTA with descriptions and wrapped records", "$KORVA wrapped.fa genome out.txt", false},
      {"the same, gzipped on standard input", "gzip -c wrapped.fa | $KORVA - genome out.txt", false},
      {"a FASTQ file", "$KORVA reads.fq genome out.txt", true},
      {"a gzipped FASTQ file", "$KORVA reads.fq.gz genome out.txt", true},
      {"gzipped FASTQ on standard input", "gzip -c reads.fq | $KORVA - genome out.txt", true},
      {"FASTQ with DOS line ends", "$KORVA dos.fq genome out.txt", true},
  };
  ASSERT_EQ(shell("$KORVA reads.fa genome plain.txt"), 0);
  const std::vector<std::string> plain = linesOf(output("plain.txt"));
  ASSERT_EQ(plain.size(), numReads_);
  for (const auto& way : ways) {
    shell("rm -f out.txt fifo");
    const RunResult run = shellRun(way.script);
    ASSERT_EQ(run.status, 0) << way.way << "\n" << run.err;
    EXPECT_EQ(run.err.find("WARNING: there do not appear to be any sequences"), std::string::npos) << way.way;
    const std::vector<std::string> lines = linesOf(output("out.txt"));
    ASSERT_EQ(lines.size(), plain.size()) << way.way;
    for (size_t k = 0; k < lines.size(); ++k) {
      if (way.fastq) {
        ASSERT_EQ(lines[k][0], '@') << way.way << ", line " << k + 1;
        ASSERT_EQ(withoutNameMarker(lines[k]), withoutNameMarker(plain[k])) << way.way << ", line " << k + 1;
      } else {
        ASSERT_EQ(lines[k], plain[k]) << way.way << ", line " << k + 1;
      }
    }
  }
}

// The multi-hit table rewinds the source in its own way; a gzipped FASTQ
// file and a pipe give it the plain run's lines too.
TEST_F(KorvaReadSources, TheMultiHitOutputOfSpooledReadsIsThePlainFilesOutput) {
  ASSERT_EQ(shell("$KORVA reads.fa genome plain.txt --multi"), 0);
  ASSERT_EQ(shell("$KORVA reads.fq.gz genome fastq.txt --multi && cat reads.fa | $KORVA - genome pipe.txt --multi"), 0);
  const std::vector<std::string> plain = linesOf(output("plain.txt"));
  const std::vector<std::string> fastq = linesOf(output("fastq.txt"));
  ASSERT_EQ(plain.size(), numReads_);
  ASSERT_EQ(fastq.size(), plain.size());
  for (size_t k = 0; k < plain.size(); ++k) EXPECT_EQ(withoutNameMarker(fastq[k]), withoutNameMarker(plain[k]));
  EXPECT_EQ(output("pipe.txt"), output("plain.txt"));
}

}  // namespace
