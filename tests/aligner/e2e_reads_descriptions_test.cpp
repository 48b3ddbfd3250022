// Reads as sequence archives write them: FASTA headers and FASTQ headers
// with a description after the name, and FASTA sequences wrapped over
// several lines. korva must read each record as one read named by the
// header's first word, and align every read as bowtie -v 2 -a aligns the
// same reads given with one-word names on one line each.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "PeerFixtures.h"
#include "TestSupport.h"

namespace {

using alignerfixtures::PeerAlignment;

constexpr int numReadPairs = 2100;  // about 2,000 reads without N

// The reads of reads.fa again, as an archive writes them: reads.sra.fa with
// "SRR001666.N <description> length=25" headers and the sequence wrapped
// after 20 bases, reads.sra.fq with the same headers.
testing::AssertionResult writeArchiveStyleReads(const std::string& d) {
  const std::string header = "SRR001666.\" n \" 071112_SLXA-EAS1_s_7:5:1:817:\" 300 + n \" length=\" length($0)";
  const std::string script =
      "awk 'NR % 2 == 0 { n++; print \">" + header + "; print substr($0, 1, 20); print substr($0, 21) }' " + d +
      "reads.fa > " + d + "reads.sra.fa && awk 'NR % 2 == 0 { n++; q = $0; gsub(/./, \"I\", q); print \"@" +
      header + "; print; print \"+\"; print q }' " + d + "reads.fa > " + d + "reads.sra.fq";
  if (alignerfixtures::shell(script) != 0) return testing::AssertionFailure() << "failed: " << script;
  return testing::AssertionSuccess();
}

// The one alignment at the best level of a read, when bowtie finds exactly
// one there and no other alignment one position beside it.
const PeerAlignment* uniqueBest(const std::vector<PeerAlignment>& alignments) {
  const PeerAlignment* best = nullptr;
  int count = 0;
  for (const PeerAlignment& a : alignments) {
    if (best == nullptr || a.numMismatches < best->numMismatches) {
      best = &a;
      count = 1;
    } else if (a.numMismatches == best->numMismatches) {
      ++count;
    }
  }
  if (count != 1) return nullptr;
  for (const PeerAlignment& a : alignments)
    if (&a != best && std::labs(a.offset - best->offset) <= 1) return nullptr;
  return best;
}

TEST(KorvaArchiveStyleReads, DescriptionsAndWrappedRecordsAlignAsBowtieAlignsThePlainReads) {
  const testsupport::TempDir dir;
  const std::string d = dir.path() + "/";
  ASSERT_TRUE(alignerfixtures::prepareEcoliRun(d, numReadPairs, 7));
  ASSERT_TRUE(writeArchiveStyleReads(d));
  ASSERT_EQ(0, testsupport::run({KORVA_PATH, d + "reads.fa", d + "genome", d + "plain.txt"}).status);
  const auto plain = alignerfixtures::linesOf(d + "plain.txt");
  const auto peer = alignerfixtures::readPeerAlignments(d + "peer.txt", plain.size());
  ASSERT_GT(plain.size(), 1900u);

  for (const char* format : {"fa", "fq"}) {
    const std::string reads = d + "reads.sra." + format;
    const testsupport::RunResult run = testsupport::run({KORVA_PATH, reads, d + "genome", d + "sra.txt"});
    ASSERT_EQ(0, run.status) << format << "\n" << run.err;
    const auto lines = alignerfixtures::linesOf(d + "sra.txt");
    ASSERT_EQ(plain.size(), lines.size()) << format;
    int unique = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string number = std::to_string(i + 1);
      const std::vector<std::string>& line = lines[i];
      ASSERT_EQ((format[1] == 'a' ? ">" : "@") + std::string("SRR001666.") + number, line.at(0)) << format;
      // Apart from the name, the line of the plain read; RB lines name the
      // same earlier read.
      ASSERT_EQ(std::vector<std::string>(plain[i].begin() + 1, plain[i].end()),
                std::vector<std::string>(line.begin() + 1, line.end()))
          << format << " read " << number;
      const PeerAlignment* best = uniqueBest(peer[i + 1]);
      if (best == nullptr || line.at(2) == "RB") continue;
      ++unique;
      EXPECT_EQ("U" + std::to_string(best->numMismatches), line.at(2)) << format << " read " << number;
      EXPECT_EQ(std::to_string(best->offset + 1), line.at(7)) << format << " read " << number;
      EXPECT_EQ(best->strand == '+' ? "F" : "R", line.at(8)) << format << " read " << number;
    }
    EXPECT_GT(unique, static_cast<int>(lines.size()) / 2) << format;
  }

  // SAM: one primary record per read, its QNAME the header's first word
  // without the '@'.
  const testsupport::RunResult sam =
      testsupport::run({"/bin/sh", "-c",
                        KORVA_PATH " " + d + "reads.sra.fq " + d + "genome " + d + "sra.sam 2>/dev/null && "
                        "samtools view -F 256 " + d + "sra.sam | cut -f 1"});
  ASSERT_EQ(0, sam.status) << sam.err;
  std::string expected;
  for (size_t i = 1; i <= plain.size(); ++i) expected += "SRR001666." + std::to_string(i) + "\n";
  EXPECT_EQ(expected, sam.out);
}

}  // namespace
