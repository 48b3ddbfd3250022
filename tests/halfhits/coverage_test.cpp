// Coverage from the reads' alignments: the blocks stage places reads by
// their half hits and the chromosome's junctions, the depth stage counts the
// reads covering each position. Expectations are worked out by hand from the
// reads' true positions.
#include <gtest/gtest.h>

#include <random>

#include "TestSupport.h"

namespace {

using testsupport::readFile;
using testsupport::run;
using testsupport::writeFile;

TEST(DepthStage, CountsEachReadOnceWhereItsBlocksLie) {
  const testsupport::TempDir dir;
  // A read spliced from 971-1000 to 5001-5020, one that overlaps it, one
  // whose blocks overlap each other (a tiled read), and a second chromosome.
  writeFile(dir.file("b.tsv"),
            "chrA\t971-1000,5001-5020\t1:1\n"
            "chrA\t991-1010\n"
            "chrB\t10-30,20-40,41-45\t2:7\n"
            "chrA\t5001-5020\n");
  const testsupport::RunResult result =
      run({HALFHITS_PATH, "depth", dir.file("b.tsv"), dir.file("b.bedGraph"), dir.file("introns.tsv")});
  ASSERT_EQ(0, result.status) << result.err;
  EXPECT_EQ("chrA\t970\t990\t1\nchrA\t990\t1000\t2\nchrA\t1000\t1010\t1\nchrA\t5000\t5020\t2\n"
            "chrB\t9\t45\t1\n",
            readFile(dir.file("b.bedGraph")));
  // The one intron between two blocks of a read: 1001-5000, one read, flanks of 30 and 20.
  EXPECT_EQ("chrA\t1001\t5000\t1\t30\t20\n", readFile(dir.file("introns.tsv")));
}

TEST(DepthStage, RefusesLinesThatAreNoBlocksNamingFileAndLine) {
  const testsupport::TempDir dir;
  for (const char* bad : {"chrA\t5-4\n", "chrA\t0-4\n", "chrA\t5-\n", "chrA\t1-2,\n", "chrA 1-2\n", "\t1-2\n",
                          "chrA\t1-2147483648\n"}) {
    writeFile(dir.file("bad.tsv"), std::string("chrA\t1-5\n") + bad);
    const testsupport::RunResult result = run({HALFHITS_PATH, "depth", dir.file("bad.tsv"), dir.file("bad.bg")});
    EXPECT_EQ(1, result.status) << bad;
    EXPECT_NE(std::string::npos, result.err.find(dir.file("bad.tsv") + " line 2 is not a line of aligned blocks"))
        << bad << result.err;
    EXPECT_FALSE(testsupport::fileExists(dir.file("bad.bg"))) << bad;
  }
}

std::string reverseComplement(const std::string& bases) {
  std::string out(bases.rbegin(), bases.rend());
  for (char& c : out) c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : 'A';
  return out;
}

// Positions are 1-based, as in the half-hit files.
std::string basesAt(const std::string& chromosome, long first, long last) {
  return chromosome.substr(first - 1, last - first + 1);
}

TEST(BlocksStage, PlacesReadsAcrossTheChromosomesJunctionsOnEitherStrand) {
  const testsupport::TempDir dir;
  std::mt19937 random(5);
  std::string chromosome(6000, 'A');
  for (char& c : chromosome) c = "ACGT"[random() % 4];
  writeFile(dir.file("c.fa"), ">chrA\n" + chromosome + "\n");
  writeFile(dir.file("junctions.tsv"), "chrA\t1001\t5000\t+\t3\n");
  const std::string spliced = basesAt(chromosome, 971, 1000) + basesAt(chromosome, 5001, 5020);
  std::string withError = basesAt(chromosome, 2001, 2050);
  withError[40] = withError[40] == 'A' ? 'C' : 'A';
  const std::string reads[] = {
      spliced,                                                                 // 1: its first half at 971
      reverseComplement(spliced),                                              // 2: the same on the reverse strand
      basesAt(chromosome, 981, 1000) + basesAt(chromosome, 5001, 5030),        // 3: its second half at 5006
      withError,                                                               // 4: unspliced, one mismatch
      basesAt(chromosome, 3001, 3050),                                         // 5: halves hit several places
      basesAt(chromosome, 4001, 4050),                                         // 6: no hit on this chromosome
  };
  std::string text;
  for (const std::string& read : reads) text += read + "\n";
  writeFile(dir.file("mate1.txt"), text);
  run({"/bin/mkdir", "-p", dir.file("chrA/temp")});
  writeFile(dir.file("chrA/temp/mate1.txt.1,50.seq.1,25.seq.out.t"),
            "1\tU0\tchrA\t971\tF\n"
            "4\tU0\tchrA\t2001\tF\n"
            "5\tR0\tchrA\t3001\tF\n");
  writeFile(dir.file("chrA/temp/mate1.txt.1,50.seq.26,50.seq.out.t"),
            "2\tU0\tchrA\t971\tR\n"
            "3\tU0\tchrA\t5006\tF\n"
            "4\tU1\tchrA\t2026\tF\n"
            "5\tR0\tchrA\t3026\tF\n");
  const testsupport::RunResult result = run({HALFHITS_PATH, "blocks", dir.file("c.fa"), dir.file("junctions.tsv"),
                                             dir.file("chrA"), dir.file("b.tsv"), dir.file("mate1.txt")});
  ASSERT_EQ(0, result.status) << result.err;
  EXPECT_EQ("chrA\t971-1000,5001-5020\t1:1\n"
            "chrA\t971-1000,5001-5020\t1:2\n"
            "chrA\t981-1000,5001-5030\t1:3\n"
            "chrA\t2001-2050\t1:4\n",
            readFile(dir.file("b.tsv")));

  // Out of order, or naming another chromosome: refused, naming the file and line.
  writeFile(dir.file("chrA/temp/mate1.txt.1,50.seq.1,25.seq.out.t"), "4\tU0\tchrA\t2001\tF\n1\tU0\tchrA\t971\tF\n");
  testsupport::RunResult refused = run({HALFHITS_PATH, "blocks", dir.file("c.fa"), dir.file("junctions.tsv"),
                                        dir.file("chrA"), dir.file("b2.tsv"), dir.file("mate1.txt")});
  EXPECT_EQ(1, refused.status);
  EXPECT_NE(std::string::npos, refused.err.find("mate1.txt.1,50.seq.1,25.seq.out.t line 2 lists its reads out of order"))
      << refused.err;
  EXPECT_FALSE(testsupport::fileExists(dir.file("b2.tsv")));
  writeFile(dir.file("junctions.tsv"), "chrB\t1001\t5000\t+\t3\n");
  refused = run({HALFHITS_PATH, "blocks", dir.file("c.fa"), dir.file("junctions.tsv"), dir.file("chrA"),
                 dir.file("b2.tsv"), dir.file("mate1.txt")});
  EXPECT_EQ(1, refused.status);
  EXPECT_NE(std::string::npos, refused.err.find(dir.file("junctions.tsv") + " line 1 is not a junction of chrA"))
      << refused.err;
}

}  // namespace
