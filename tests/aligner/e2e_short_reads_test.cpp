// korva on reads of 16 to 24 bases, aligned whole beside reads of 25 and
// more in one batch: every output format, worked out by hand from the
// genome, and the rules that tell the lengths apart.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "AlignerFixtures.h"
#include "KorvaWorkspace.h"
#include "PeerFixtures.h"
#include "TestSupport.h"

namespace {

using alignerfixtures::KorvaWorkspace;

std::string genomeBases() {
  std::mt19937 random(5);
  return alignerfixtures::randomBases(random, 3000);
}

char otherBase(char base) { return base == 'A' ? 'C' : base == 'C' ? 'G' : base == 'G' ? 'T' : 'A'; }

std::string withChangeAt(std::string bases, size_t index) {
  bases[index] = otherBase(bases[index]);
  return bases;
}

// Eight reads of one batch:
//   1 20 bases at 101; 2 the 25 bases there; 3 30 bases there, whose first
//   25 are read 2's (RB of it); 4 read 1 again (RB); 5 the 21 bases there,
//   of a length of its own (never RB of reads 1 or 2); 6 15 bases (QC);
//   7 18 bases on the reverse strand at 1001, its first base changed (the
//   last of the query); 8 16 bases at 2001 with its first and last changed.
struct ShortReads {
  std::string g = genomeBases();
  std::vector<std::string> reads = {
      g.substr(100, 20),
      g.substr(100, 25),
      g.substr(100, 30),
      g.substr(100, 20),
      g.substr(100, 21),
      g.substr(500, 15),
      withChangeAt(alignerfixtures::reverseComplement(g.substr(1000, 18)), 0),
      withChangeAt(withChangeAt(g.substr(2000, 16), 0), 15),
  };
  KorvaWorkspace w{g, readText()};

  std::string readText() const {
    std::string text;
    for (const std::string& r : reads) text += r + "\n";
    return text;
  }
  std::string name(int k) const { return w.reads + "-" + std::to_string(k); }
  std::string run(const std::string& outName, const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> argv{KORVA_PATH, "-q", w.reads, w.genome, w.dir.file(outName)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    const testsupport::RunResult r = testsupport::run(argv);
    EXPECT_EQ(0, r.status) << r.err;
    return testsupport::readFile(w.dir.file(outName));
  }
};

TEST(ShortReads, EveryLengthIsAlignedWholeInTheAssemblyAndVerboseFormats) {
  const ShortReads s;
  const std::string u0 = "\tU0\t1\t0\t0\tg.fa\t101\tF\t..\n";
  const auto line = [&](int k, const std::string& rest) {
    return s.name(k) + "\t" + s.reads[static_cast<size_t>(k - 1)] + rest;
  };
  const std::string expected =
      line(1, u0) + line(2, u0) + line(3, "\tRB\t2\n") + line(4, "\tRB\t1\n") + line(5, u0) +
      line(6, "\tQC\n") + line(7, "\tU1\t0\t1\t0\tg.fa\t1001\tR\t..\t18" + std::string(1, s.g[1017]) + "\n") +
      line(8, "\tU2\t0\t0\t1\tg.fa\t2001\tF\t..\t1" + std::string(1, s.g[2000]) + "\t16" + std::string(1, s.g[2015]) +
                  "\n");
  EXPECT_EQ(expected, s.run("out.txt"));

  // The verbose format numbers the lines and gives the positions alone.
  std::string verbose;
  const std::vector<std::string> assembly = alignerfixtures::lines(expected);
  for (size_t k = 0; k < assembly.size(); ++k) verbose += std::to_string(k + 1) + "\t" + assembly[k] + "\n";
  const auto positionsOnly = [&](std::string text) {
    for (const std::string& withBase :
         {"\t18" + std::string(1, s.g[1017]), "\t1" + std::string(1, s.g[2000]), "\t16" + std::string(1, s.g[2015])})
      text.replace(text.find(withBase), withBase.size(), withBase.substr(0, withBase.size() - 1));
    return text;
  };
  EXPECT_EQ(positionsOnly(verbose), s.run("out.vmf"));
}

TEST(ShortReads, MultiHitAndSamOutputsTakeEachReadsLength) {
  const ShortReads s;
  const std::vector<std::string> multi = alignerfixtures::lines(s.run("multi.txt", {"--multi"}));
  ASSERT_EQ(8u, multi.size());
  EXPECT_EQ(s.name(1) + "\t" + s.reads[0] + "\t1:0:0\tg.fa:101F0", multi[0]);
  EXPECT_EQ(s.name(5) + "\t" + s.reads[4] + "\t1:0:0\tg.fa:101F0", multi[4]);
  EXPECT_EQ(s.name(7) + "\t" + s.reads[6] + "\t0:1:0\tg.fa:1001R1", multi[6]);
  EXPECT_EQ(s.name(8) + "\t" + s.reads[7] + "\t0:0:1\tg.fa:2001F2", multi[7]);

  std::vector<std::vector<std::string>> records;
  for (const std::string& l : alignerfixtures::lines(s.run("out.sam")))
    if (l[0] != '@') records.push_back(alignerfixtures::fields(l));
  ASSERT_EQ(8u, records.size());
  // FLAG, POS, CIGAR, SEQ, NM and MD of the aligned reads.
  const struct {
    size_t record;
    std::string flag, pos, cigar, seq, nm, md;
  } cases[] = {
      {0, "0", "101", "20M", s.reads[0], "NM:i:0", "MD:Z:20"},
      {1, "0", "101", "25M", s.reads[1], "NM:i:0", "MD:Z:25"},
      {2, "0", "101", "25M5S", s.reads[2], "NM:i:0", "MD:Z:25"},
      {4, "0", "101", "21M", s.reads[4], "NM:i:0", "MD:Z:21"},
      {6, "16", "1001", "18M", alignerfixtures::reverseComplement(s.reads[6]), "NM:i:1",
       "MD:Z:17" + std::string(1, s.g[1017]) + "0"},
      {7, "0", "2001", "16M", s.reads[7], "NM:i:2",
       "MD:Z:0" + std::string(1, s.g[2000]) + "14" + std::string(1, s.g[2015]) + "0"},
  };
  for (const auto& c : cases) {
    const std::vector<std::string>& r = records[c.record];
    ASSERT_GE(r.size(), 13u);
    EXPECT_EQ(c.flag, r[1]) << r[0];
    EXPECT_EQ(c.pos, r[3]) << r[0];
    EXPECT_EQ(c.cigar, r[5]) << r[0];
    EXPECT_EQ(c.seq, r[9]) << r[0];
    EXPECT_EQ(c.nm, r[11]) << r[0];
    EXPECT_EQ(c.md, r[12]) << r[0];
  }
  EXPECT_EQ("4", records[5][1]);  // the 15-base read: unmapped, QC
  EXPECT_EQ("YC:Z:QC", records[5].back());
}

}  // namespace
