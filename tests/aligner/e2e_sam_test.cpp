// korva's SAM and BAM output, run as a real program on a small genome whose
// records and planted reads the test knows: every record shape byte for
// byte (worked out from the genome text), the header, the reference names
// of older packings, the names SAM cannot take, BAM read back by samtools
// and NM/MD checked by samtools calmd.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>

#include "AlignerFixtures.h"
#include "KorvaWorkspace.h"
#include "PeerFixtures.h"
#include "SamOutput.h"
#include "TestSupport.h"

namespace {

using alignerfixtures::reverseComplement;
using testsupport::RunResult;

std::string mutated(const std::string& bases, size_t index) {
  std::string out = bases;
  out[index] = bases[index] == 'A' ? 'C' : 'A';
  return out;
}

// Genome file g.fa of two records: chrA (300 random bases with a 25-base
// segment X at 200 and again at 250) and chrB (200 random bases).
struct SamWorkspace {
  testsupport::TempDir dir;
  std::string genome = dir.file("genome");
  std::string reads = dir.file("reads.fa");
  std::string chrA;
  std::string chrB;
  alignerfixtures::GenomeFile file;

  explicit SamWorkspace(bool withManifest = true) {
    std::mt19937 random(7);
    chrA = alignerfixtures::randomBases(random, 300);
    chrB = alignerfixtures::randomBases(random, 200);
    chrA.replace(250, 25, chrA.substr(200, 25));
    file = {"g.fa", {{"chrA", chrA}, {"chrB", chrB}}};
    std::filesystem::create_directory(genome);
    alignerfixtures::writePackedFile(genome, file);
    if (withManifest) alignerfixtures::writeManifest(genome, file);
    testsupport::writeFile(dir.file("genome.fa"), alignerfixtures::fastaText(file));
  }
  RunResult korva(const std::string& out, const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> argv{KORVA_PATH, "-q", reads, genome, out};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return testsupport::run(argv);
  }
};

std::string record(const std::string& name, int flag, const std::string& rname, long pos, int mapq,
                   const std::string& cigar, const std::string& seq, const std::string& tags) {
  return name + "\t" + std::to_string(flag) + "\t" + rname + "\t" + std::to_string(pos) + "\t" +
         std::to_string(mapq) + "\t" + cigar + "\t*\t0\t0\t" + seq + "\t*" + tags + "\n";
}

std::string bodyOf(const std::string& sam) {
  std::string body;
  size_t at = 0;
  while (at < sam.size()) {
    const size_t end = sam.find('\n', at);
    const std::string line = sam.substr(at, end - at + 1);
    if (line[0] != '@') body += line;
    at = end + 1;
  }
  return body;
}

TEST(KorvaSam, EveryRecordShape) {
  SamWorkspace w;
  const std::string& A = w.chrA;
  const std::string& B = w.chrB;
  const std::string u1 = mutated(B.substr(120, 25), 18);  // genome base 138 differs
  const std::string internalN = A.substr(150, 10) + "N" + A.substr(161, 14);
  const std::string listed = B.substr(50, 25);
  struct Read {
    std::string name, sequence, expected;
  };
  // MAPQ (MappingQuality.h): 60 for a unique exact alignment with nothing
  // else within two mismatches, 48 for a unique 1-mismatch one.
  const std::string unique0 = "\tNM:i:0\tMD:Z:25\tX0:i:1\tX1:i:0\tYK:Z:1:0:0\tYC:Z:U0";
  const std::vector<Read> rows = {
      {"u0", A.substr(10, 25), record("u0", 0, "chrA", 11, 60, "25M", A.substr(10, 25), unique0)},
      // The reverse strand: SEQ is the genome strand; MD names the genome base.
      {"u1", reverseComplement(u1), record("u1", 16, "chrB", 121, 48, "25M", u1,
                                           "\tNM:i:1\tMD:Z:18" + B.substr(138, 1) +
                                               "6\tX0:i:1\tX1:i:0\tYK:Z:0:1:0\tYC:Z:U1")},
      // The rest of a longer read is soft-clipped, on its own side.
      {"long", A.substr(50, 30), record("long", 0, "chrA", 51, 60, "25M5S", A.substr(50, 30), unique0)},
      {"longR", reverseComplement(A.substr(100, 30)),
       record("longR", 16, "chrA", 106, 60, "5S25M", A.substr(100, 30), unique0)},
      {"nomatch", "ACGTTGCAACGTTGCAACGTTGCAA",
       "nomatch\t4\t*\t0\t0\t*\t*\t0\t0\tACGTTGCAACGTTGCAACGTTGCAA\t*\tYC:Z:NM\n"},
      {"qc", "ACGTXACGTACGTACGTACGTACGT", "qc\t4\t*\t0\t0\t*\t*\t0\t0\tACGTNACGTACGTACGTACGTACGT\t*\tYC:Z:QC\n"},
      // The same query as read 1: its alignment, and the number of read 1.
      {"again", A.substr(10, 25), record("again", 0, "chrA", 11, 60, "25M", A.substr(10, 25), unique0 + "\tYB:i:1")},
      // Leading N's: the read lies two bases left of the query's window, and
      // its N's count in NM and show the genome bases in MD.
      {"leadN", "NN" + A.substr(12, 23),
       record("leadN", 0, "chrA", 11, 60, "25M", "NN" + A.substr(12, 23),
              "\tNM:i:2\tMD:Z:0" + A.substr(10, 1) + "0" + A.substr(11, 1) +
                  "23\tX0:i:1\tX1:i:0\tYK:Z:1:0:0\tYC:Z:U0")},
      // ... and N's that hang over the start of a record are clipped.
      {"clipN", "NN" + B.substr(0, 23),
       record("clipN", 0, "chrB", 1, 60, "2S23M", "NN" + B.substr(0, 23),
              "\tNM:i:0\tMD:Z:23\tX0:i:1\tX1:i:0\tYK:Z:1:0:0\tYC:Z:U0")},
      {"internalN", internalN,
       record("internalN", 0, "chrA", 151, 60, "25M", internalN,
              "\tNM:i:1\tMD:Z:10" + A.substr(160, 1) + "14\tX0:i:1\tX1:i:0\tYK:Z:1:0:0\tYC:Z:U0")},
      {"listed", listed, "listed\t4\t*\t0\t0\t*\t*\t0\t0\t" + listed + "\t*\tYC:Z:RM\n"},
  };
  std::string fasta;
  for (const Read& r : rows) fasta += ">" + r.name + "\n" + r.sequence + "\n";
  // The repeated segment X, at 201 and 251 of chrA.
  fasta += ">twice\n" + A.substr(200, 25) + "\n";
  testsupport::writeFile(w.reads, fasta);
  testsupport::writeFile(w.dir.file("repeats.txt"), listed + "\n");

  const std::string out = w.dir.file("out.sam");
  const RunResult run = w.korva(out, {w.dir.file("repeats.txt")});
  ASSERT_EQ(0, run.status) << run.err;
  const std::string sam = testsupport::readFile(out);
  EXPECT_EQ(0u, sam.find("@HD\tVN:1.6\tSO:unsorted\n@SQ\tSN:chrA\tLN:300\n@SQ\tSN:chrB\tLN:200\n"
                         "@PG\tID:korva\tPN:korva\tVN:"))
      << sam;
  EXPECT_NE(std::string::npos, sam.find("\tCL:" KORVA_PATH " -q " + w.reads + " " + w.genome + " " + out + " "));

  std::string expected;
  for (const Read& r : rows) expected += r.expected;
  const std::string body = bodyOf(sam);
  ASSERT_EQ(expected, body.substr(0, expected.size()));
  // Two best alignments: the primary record and one secondary (FLAG 256),
  // MAPQ 0, in either order of the two places.
  const std::string rest = body.substr(expected.size());
  const std::string tags = "\tNM:i:0\tMD:Z:25\tX0:i:2\tX1:i:0\tYK:Z:2:0:0\tYC:Z:R0";
  const std::string at201 = "chrA\t201\t0\t25M\t*\t0\t0\t" + A.substr(200, 25) + "\t*" + tags + "\n";
  const std::string at251 = "chrA\t251\t0\t25M\t*\t0\t0\t" + A.substr(250, 25) + "\t*" + tags + "\n";
  EXPECT_TRUE(rest == "twice\t0\t" + at201 + "twice\t256\t" + at251 ||
              rest == "twice\t0\t" + at251 + "twice\t256\t" + at201)
      << rest;

  // With a limit of 1 for exact hits, the R0 read keeps its primary record only.
  const RunResult limited = w.korva(out, {"--multi=1", w.dir.file("repeats.txt")});
  ASSERT_EQ(0, limited.status) << limited.err;
  EXPECT_EQ(std::string::npos, testsupport::readFile(out).find("\t256\t"));
}

// The fields of the primary record of the read called name.
std::vector<std::string> primaryRecord(const std::string& body, const std::string& name) {
  std::istringstream lines(body);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream columns(line);
    for (std::string field; std::getline(columns, field, '\t');) fields.push_back(field);
    if (fields.size() > 4 && fields[0] == name && (std::stoi(fields[1]) & 256) == 0) return fields;
  }
  return {};
}

// A read whose origin lies one mismatch beyond the search's limit has only
// a hit at the limit elsewhere: its MAPQ says that this can happen, where an
// exact unique read's says it is sure.
TEST(KorvaSam, MapqOfAHitAtTheLimitAllowsForAnOriginBeyondIt) {
  testsupport::TempDir dir;
  std::mt19937 random(19);
  std::string chr = alignerfixtures::randomBases(random, 2000);
  const std::string read = alignerfixtures::randomBases(random, 25);
  chr.replace(300, 25, mutated(mutated(mutated(read, 3), 12), 21));  // the origin, 3 mismatches
  chr.replace(1200, 25, mutated(mutated(read, 7), 17));              // another copy, 2 mismatches
  const alignerfixtures::GenomeFile file{"g.fa", {{"chrM", chr}}};
  const std::string genome = dir.file("genome");
  std::filesystem::create_directory(genome);
  alignerfixtures::writePackedFile(genome, file);
  alignerfixtures::writeManifest(genome, file);
  testsupport::writeFile(dir.file("reads.fa"), ">beyond\n" + read + "\n>exact\n" + chr.substr(600, 25) + "\n");

  const RunResult run = testsupport::run({KORVA_PATH, "-q", dir.file("reads.fa"), genome, dir.file("out.sam")});
  ASSERT_EQ(0, run.status) << run.err;
  const std::string body = bodyOf(testsupport::readFile(dir.file("out.sam")));
  const std::vector<std::string> beyond = primaryRecord(body, "beyond");
  ASSERT_FALSE(beyond.empty()) << body;
  EXPECT_EQ("1201", beyond[3]);  // not its origin, 301
  EXPECT_NE(std::string::npos, body.find("\tYK:Z:0:0:1\tYC:Z:U2"));
  // One place assumed at three mismatches weighs r = 0.0115 / (3 * 0.9885)
  // against the hit: -10 log10(r / (1 + r)) = 24.1.
  EXPECT_EQ("24", beyond[4]);
  const std::vector<std::string> exact = primaryRecord(body, "exact");
  ASSERT_FALSE(exact.empty()) << body;
  EXPECT_EQ("601", exact[3]);
  EXPECT_EQ("60", exact[4]);
}

TEST(KorvaSam, BamAndStandardOutputHoldTheSameRecords) {
  SamWorkspace w;
  std::string fasta;
  for (int start : {0, 40, 90, 200, 310, 420})
    fasta += ">r" + std::to_string(start) + "\n" + (w.chrA + w.chrB).substr(start, 25) + "\n";
  testsupport::writeFile(w.reads, fasta);
  ASSERT_EQ(0, w.korva(w.dir.file("out.sam")).status);
  const RunResult bam = w.korva(w.dir.file("out.bam"));
  ASSERT_EQ(0, bam.status) << bam.err;
  const RunResult toStdout = w.korva("-");
  ASSERT_EQ(0, toStdout.status) << toStdout.err;
  const std::string sam = testsupport::readFile(w.dir.file("out.sam"));
  EXPECT_EQ(bodyOf(sam), bodyOf(toStdout.out));
  const std::string d = w.dir.path() + "/";
  ASSERT_EQ(0, alignerfixtures::shell("samtools quickcheck " + d + "out.bam && samtools view -h " + d +
                                      "out.bam > " + d + "back.sam"));
  EXPECT_EQ(bodyOf(sam), bodyOf(testsupport::readFile(d + "back.sam")));
  // NM and MD as samtools computes them from the FASTA text.
  ASSERT_EQ(0, alignerfixtures::shell("samtools calmd " + d + "out.bam " + d + "genome.fa > /dev/null 2> " + d +
                                      "calmd.txt"));
  EXPECT_EQ("", testsupport::readFile(d + "calmd.txt"));
}

// Without a manifest the reference names come from the index, the last
// record ends at its last valid base; a file without index is named after
// itself.
TEST(KorvaSam, ReferencesOfOlderPackings) {
  SamWorkspace w(false);
  alignerfixtures::writePackedFile(w.genome, {"one.fa", {{"chrC", w.chrB.substr(0, 100) + "NNNN"}}});
  testsupport::writeFile(w.reads, ">r\n" + w.chrB.substr(10, 25) + "\n");
  const RunResult run = w.korva(w.dir.file("out.sam"));
  ASSERT_EQ(0, run.status) << run.err;
  const std::string sam = testsupport::readFile(w.dir.file("out.sam"));
  EXPECT_NE(std::string::npos, sam.find("@SQ\tSN:chrA\tLN:300\n@SQ\tSN:chrB\tLN:200\n"));
  EXPECT_NE(std::string::npos, sam.find("@SQ\tSN:one.fa\tLN:100\n"));
  EXPECT_NE(std::string::npos, sam.find("\tchrB\t11\t"));
}

TEST(KorvaSam, RecordNamesThatSamCannotTakeAreRefusedBeforeAnyWork) {
  struct Case {
    std::string what;
    std::vector<alignerfixtures::GenomeFile> files;
    std::string message;
  };
  const std::string bases(60, 'A');
  const std::vector<Case> cases = {
      {"a name used twice", {{"a.fa", {{"chr1", bases}, {"x", bases}}}, {"b.fa", {{"chr1", bases}, {"y", bases}}}},
       "record name 'chr1' of genome file "},
      {"a name beginning with '*'", {{"a.fa", {{"*x", bases}, {"y", bases}}}}, "record name '*x' of genome file "},
  };
  for (const Case& c : cases) {
    SamWorkspace w;
    std::filesystem::remove_all(w.genome);
    std::filesystem::create_directory(w.genome);
    for (const auto& file : c.files) alignerfixtures::writePackedFile(w.genome, file);
    testsupport::writeFile(w.reads, ">r\n" + bases.substr(0, 25) + "\n");
    const RunResult run = w.korva(w.dir.file("out.sam"));
    EXPECT_EQ(1, run.status) << c.what;
    EXPECT_NE(std::string::npos, run.err.find("Error: SAM output: " + c.message)) << c.what << run.err;
    EXPECT_FALSE(testsupport::fileExists(w.dir.file("out.sam"))) << c.what;
  }
}

// FASTQ text of the reads, each with its own quality string.
std::string fastqOf(const std::vector<std::pair<std::string, std::string>>& reads) {
  std::string text;
  for (const auto& read : reads) {
    std::string quality;
    for (size_t k = 0; k < read.second.size(); ++k) quality += static_cast<char>('#' + k % 40);
    text += "@" + read.first + " description\n" + read.second + "\n+\n" + quality + "\n";
  }
  return text;
}

// Reads of every record shape: unique on both strands, longer than 25,
// two best places (a secondary record), no match, QC, clipped N's.
std::string everyShapeFastq(const SamWorkspace& w) {
  const std::string& A = w.chrA;
  return fastqOf({{"u0", A.substr(10, 25)},
                  {"rev", reverseComplement(w.chrB.substr(120, 30))},
                  {"twice", A.substr(200, 25)},
                  {"nomatch", "ACGTTGCAACGTTGCAACGTTGCAA"},
                  {"qc", "NNNNNNACGTACGTACGTACGTACG"},
                  {"clipN", "NN" + w.chrB.substr(0, 23)}});
}

// The @RG line stands after the @SQ lines, its ID first and then the
// fields in the order given, and every record, mapped or not, ends with
// RG:Z: and the ID; nothing else changes.
TEST(KorvaSam, ReadGroups) {
  SamWorkspace w;
  testsupport::writeFile(w.reads, everyShapeFastq(w));
  const std::string plain = w.dir.file("plain.sam");
  const std::string grouped = w.dir.file("grouped.sam");
  ASSERT_EQ(0, w.korva(plain).status);
  const RunResult run = w.korva(grouped, {"--rg-id", "lane1", "--rg", "SM:sample 1", "--rg=PL:ILLUMINA"});
  ASSERT_EQ(0, run.status) << run.err;
  const std::string sam = testsupport::readFile(grouped);
  EXPECT_NE(std::string::npos,
            sam.find("@SQ\tSN:chrB\tLN:200\n@RG\tID:lane1\tSM:sample 1\tPL:ILLUMINA\n@PG\tID:korva\t"))
      << sam;
  std::string expected;
  for (const std::string& line : alignerfixtures::lines(bodyOf(testsupport::readFile(plain))))
    expected += line + "\tRG:Z:lane1\n";
  EXPECT_EQ(expected, bodyOf(sam));
  EXPECT_EQ(7u, alignerfixtures::lines(expected).size());  // the six reads and one secondary record
}

// Read group options that SAM cannot hold are refused before any work; the
// tab formats have no place for a read group and warn that they leave it out.
TEST(KorvaSam, ReadGroupsThatCannotBeWritten) {
  SamWorkspace w;
  testsupport::writeFile(w.reads, everyShapeFastq(w));
  const std::string out = w.dir.file("out.sam");
  const struct {
    std::vector<std::string> options;
    std::string message;
  } cases[] = {
      {{"--rg", "SM:x"}, "Error: --rg SM:x needs --rg-id: the fields of a read group belong to the ID that --rg-id gives\n"},
      {{"--rg-id", ""}, "Error: --rg-id: the read group ID is empty\n"},
      {{"--rg-id", "a\tb"}, "Error: --rg-id: the read group ID holds a tab, a line end or another control character\n"},
      {{"--rg-id", "s1", "--rg", "SM:a\nb"},
       "Error: --rg SM:...: the value holds a tab, a line end or another control character\n"},
      {{"--rg-id", "s1", "--rg", "sample"},
       "Error: --rg sample: a read group field is TAG:VALUE, a two-character tag (such as SM), a colon and a value\n"},
      {{"--rg-id", "s1", "--rg", "SM:"}, "Error: --rg SM:: a read group field is TAG:VALUE"},
      {{"--rg-id", "s1", "--rg", "ID:s2"}, "Error: --rg ID:s2: the read group ID is given with --rg-id\n"},
  };
  for (const auto& c : cases) {
    const RunResult r = w.korva(out, c.options);
    EXPECT_EQ(1, r.status) << c.message;
    EXPECT_EQ(0u, r.err.find(c.message)) << r.err;
    EXPECT_FALSE(testsupport::fileExists(out)) << c.message;
  }
  const std::string tab = w.dir.file("out.txt");
  ASSERT_EQ(0, w.korva(tab).status);
  const std::string withoutGroup = testsupport::readFile(tab);
  const RunResult warned = w.korva(tab, {"--rg-id", "s1", "--rg", "SM:x"});
  ASSERT_EQ(0, warned.status) << warned.err;
  EXPECT_EQ(0u, warned.err.find("Warning: --rg-id and --rg are written in SAM and BAM output only: " + tab +
                                " gets no read group\n"))
      << warned.err;
  EXPECT_EQ(withoutGroup, testsupport::readFile(tab));
}

// A count stops at 255, which may stand for any number of alignments: such
// a read is past every limit, 255 and more included, and has its primary
// record only, with X0 255 (a poly-A read on a poly-A genome).
TEST(KorvaSam, ASaturatedCountIsPastEveryLimit) {
  alignerfixtures::KorvaWorkspace w(std::string(2000, 'A'), std::string(25, 'A') + "\n");
  w.out = w.dir.file("out.sam");
  for (const char* limits : {"--multi=255", "--multi=255,255,255", "--multi=1000"}) {
    const RunResult r = w.korva({limits});
    ASSERT_EQ(0, r.status) << limits << r.err;
    const std::vector<std::string> records = alignerfixtures::lines(bodyOf(testsupport::readFile(w.out)));
    ASSERT_EQ(1u, records.size()) << limits;
    const std::vector<std::string> fields = alignerfixtures::fields(records[0]);
    EXPECT_EQ("0", fields.at(1)) << limits;
    EXPECT_NE(std::string::npos, records[0].find("\tX0:i:255\tX1:i:0\tYK:Z:255:0:0\tYC:Z:R0")) << records[0];
  }
}

// A FASTQ read named "@r1" (header "@@r1") or with a name over 254
// characters is refused, naming the read and the file, and no output is
// published. '@' inside a name, and 254 characters, are valid SAM: samtools
// takes the file.
TEST(KorvaSam, ReadNamesThatSamCannotTakeAreRefused) {
  SamWorkspace w;
  w.reads = w.dir.file("reads.fq");
  const std::string sequence = w.chrA.substr(10, 25);
  const std::string out = w.dir.file("out.sam");
  const std::string longName(255, 'x');
  const struct {
    std::string name;
    std::string message;
  } refused[] = {
      {"@r1", "Error in MatchTableSam: read 2 of " + w.reads +
                  " cannot be written as SAM: its name @r1 begins with '@' (after the header's own marker), and a "
                  "SAM line that begins with '@' is a header line; rename the read\n"},
      {longName, "Error in MatchTableSam: read 2 of " + w.reads + " cannot be written as SAM: its name " +
                     longName.substr(0, 60) + "... has 255 characters, and SAM read names hold at most 254; "
                     "rename the read\n"},
  };
  for (const auto& c : refused) {
    testsupport::writeFile(w.reads, fastqOf({{"ok", sequence}, {c.name, sequence}}));
    const RunResult r = w.korva(out);
    EXPECT_EQ(1, r.status) << c.name;
    EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
    EXPECT_FALSE(testsupport::fileExists(out)) << c.name;
  }
  testsupport::writeFile(w.reads, fastqOf({{"r@1", sequence}, {longName.substr(1), sequence}}));
  ASSERT_EQ(0, w.korva(out).status);
  const std::vector<std::string> records = alignerfixtures::lines(bodyOf(testsupport::readFile(out)));
  ASSERT_EQ(2u, records.size());
  EXPECT_EQ(0u, records[0].find("r@1\t0\tchrA\t11\t"));
  EXPECT_EQ(0u, records[1].find(longName.substr(1) + "\t0\tchrA\t11\t"));
  EXPECT_EQ(0, alignerfixtures::shell("samtools view " + out + " > /dev/null"));
}

TEST(SamReadName, TheFirstWordWithoutItsMarker) {
  const std::string longName(300, 'x');
  const struct {
    const char* name;
    bool fastq;
    std::string expected;
  } cases[] = {{">r1", false, "r1"},     {"r1 description", false, "r1"}, {">r1\tmore", false, "r1"},
               {">", false, "*"},        {"", false, "*"},                {nullptr, false, "*"},
               {"@r1", true, "r1"},      {"@@r1", true, "@r1"},           {">r1", true, ">r1"},
               {longName.c_str(), false, longName}};
  for (const auto& c : cases)
    EXPECT_EQ(c.expected, samReadName(c.name, c.fastq)) << (c.name ? c.name : "null") << c.fastq;
}

// A name that would begin its line with '@' or is longer than SAM allows is
// refused; '@' inside a name and a name of 254 characters are taken.
TEST(SamReadName, NamesThatSamCannotTake) {
  const struct {
    std::string qname;
    std::string problem;  // a piece of the reason; empty when the name is taken
  } cases[] = {{"r1", ""},
               {"r@1", ""},
               {std::string(254, 'x'), ""},
               {"@r1", "its name @r1 begins with '@'"},
               {"@", "its name @ begins with '@'"},
               {std::string(255, 'x'), std::string(60, 'x') + "... has 255 characters, and SAM read names hold at most 254"}};
  for (const auto& c : cases) {
    const std::string problem = samReadNameProblem(c.qname);
    if (c.problem.empty()) {
      EXPECT_EQ("", problem) << c.qname;
    } else {
      EXPECT_NE(std::string::npos, problem.find(c.problem)) << problem;
    }
  }
}

}  // namespace

namespace {

// The fields of a SAM body line and its tags by name.
struct SamLine {
  std::vector<std::string> fields;
  std::map<std::string, std::string> tags;
  int flag() const { return std::stoi(fields.at(1)); }
};

std::vector<SamLine> samLinesOf(const std::string& path) {
  std::vector<SamLine> lines;
  for (const std::vector<std::string>& f : alignerfixtures::linesOf(path)) {
    if (f.empty() || f[0][0] == '@') continue;
    SamLine line{f, {}};
    for (size_t k = 11; k < f.size(); ++k) line.tags[f[k].substr(0, 2)] = f[k].substr(5);
    lines.push_back(line);
  }
  return lines;
}

// The manifest that the packer keeps beside a packed FASTA file, so that the
// reference names are the record names as the peer prints them.
void addManifest(const std::string& genome, const std::string& fastaPath) {
  alignerfixtures::GenomeFile file{"ecoli.fa", {}};
  std::istringstream text(testsupport::readFile(fastaPath));
  for (std::string line; std::getline(text, line);) {
    if (line[0] == '>') {
      file.records.push_back({line.substr(1, line.find(' ') - 1), ""});
    } else {
      file.records.back().sequence += line;
    }
  }
  if (!testsupport::fileExists(genome + "/ecoli.fa.manifest")) alignerfixtures::writeManifest(genome, file);
}

// Reads -> korva -> BAM -> samtools, in the directory that prepareEcoliRun
// filled; readFile is any read file korva takes.
void checkRoundTrip(const std::string& d, const std::string& readFile, size_t numReads) {
  const RunResult run = testsupport::run({KORVA_PATH, "-q", readFile, d + "genome", d + "out.bam"});
  ASSERT_EQ(0, run.status) << run.err;
  ASSERT_EQ(0, alignerfixtures::shell("samtools quickcheck " + d + "out.bam"));
  ASSERT_EQ(0, alignerfixtures::shell("samtools view " + d + "out.bam > " + d + "out.sam"));
  ASSERT_EQ(0, alignerfixtures::shell("samtools sort -o " + d + "sorted.bam " + d + "out.bam 2>/dev/null && samtools index " +
                                      d + "sorted.bam"));
  ASSERT_EQ(0, alignerfixtures::shell("samtools calmd " + d + "out.bam " + d + "ecoli.fa > /dev/null 2> " + d +
                                      "calmd.txt"));
  EXPECT_EQ("", testsupport::readFile(d + "calmd.txt")) << "NM or MD differ from samtools calmd";
  size_t primary = 0;
  for (const SamLine& line : samLinesOf(d + "out.sam")) primary += (line.flag() & 256) == 0;
  EXPECT_EQ(numReads, primary);
}

TEST(KorvaSamAgainstBowtie, RoundTripAndUniqueAlignmentsAgree) {
  const testsupport::TempDir dir;
  const std::string d = dir.path() + "/";
  ASSERT_TRUE(alignerfixtures::prepareEcoliRun(d, 20000, 5));
  addManifest(d + "genome", d + "ecoli.fa");
  const size_t numReads = alignerfixtures::linesOf(d + "reads.fa").size() / 2;
  checkRoundTrip(d, d + "reads.fa", numReads);

  // Reads that both align uniquely: bowtie with -m 1 --best --strata
  // reports a read only when its best stratum holds one alignment.
  ASSERT_EQ(0, alignerfixtures::shell("bowtie -p 2 -v 2 -m 1 --best --strata -S -f " + d + "ecoli " + d +
                                      "reads.fa > " + d + "peer.sam 2>/dev/null"));
  std::map<std::string, SamLine> peer;
  for (const SamLine& line : samLinesOf(d + "peer.sam"))
    if ((line.flag() & 4) == 0) peer.emplace(line.fields[0], line);
  size_t compared = 0;
  for (const SamLine& k : samLinesOf(d + "out.sam")) {
    if ((k.flag() & 256) != 0 || k.tags.count("X0") == 0 || k.tags.at("X0") != "1") continue;
    const auto p = peer.find(k.fields[0]);
    if (p == peer.end()) continue;
    ++compared;
    const SamLine& b = p->second;
    EXPECT_EQ(b.fields[1] + " " + b.fields[2] + " " + b.fields[3] + " " + b.tags.at("NM") + " " + b.tags.at("MD"),
              k.fields[1] + " " + k.fields[2] + " " + k.fields[3] + " " + k.tags.at("NM") + " " + k.tags.at("MD"))
        << k.fields[0];
  }
  EXPECT_GT(compared, numReads * 9 / 10);
}

// picard's ValidateSamFile finds no error in korva's SAM and BAM from FASTQ
// input with a read group. Without one it reports the missing read group,
// so the check does look at every record.
TEST(KorvaSamAgainstPicard, NoErrorsInSamAndBamFromFastq) {
  if (alignerfixtures::shell("command -v PicardCommandLine > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "picard-tools is not installed";
  SamWorkspace w;
  testsupport::writeFile(w.reads, everyShapeFastq(w));
  const auto validate = [&](const std::string& file) {
    const std::string report = w.dir.file("report.txt");
    const int status = alignerfixtures::shell("PicardCommandLine ValidateSamFile I=" + file + " MODE=VERBOSE > " +
                                              report + " 2>&1");
    return std::make_pair(status, testsupport::readFile(report));
  };
  for (const char* name : {"out.sam", "out.bam"}) {
    const std::string out = w.dir.file(name);
    ASSERT_EQ(0, w.korva(out, {"--rg-id", "lane1", "--rg", "SM:sample1", "--rg", "PL:ILLUMINA"}).status);
    const auto [status, report] = validate(out);
    EXPECT_EQ(0, status) << report;
    EXPECT_NE(std::string::npos, report.find("No errors found")) << report;
  }
  const std::string ungrouped = w.dir.file("ungrouped.sam");
  ASSERT_EQ(0, w.korva(ungrouped).status);
  const auto [status, report] = validate(ungrouped);
  EXPECT_NE(0, status);
  EXPECT_NE(std::string::npos, report.find("MISSING_READ_GROUP")) << report;
}

// The same round trip from gzipped FASTQ, every read of the simulation (N's
// included): QUAL carries the read's qualities, reversed with the read on
// the reverse strand, and QNAME the FASTQ name without its '@'.
TEST(KorvaSamAgainstBowtie, GzippedFastqRoundTripCarriesTheQualities) {
  const testsupport::TempDir dir;
  const std::string d = dir.path() + "/";
  ASSERT_TRUE(alignerfixtures::prepareEcoliRun(d, 5000, 7));
  addManifest(d + "genome", d + "ecoli.fa");
  ASSERT_EQ(0, alignerfixtures::shell("gzip -c " + d + "r1.fq > " + d + "r1.fq.gz"));
  std::map<std::string, std::string> qualities;
  std::istringstream fastq(testsupport::readFile(d + "r1.fq"));
  for (std::string header, sequence, plus, quality; std::getline(fastq, header) && std::getline(fastq, sequence) &&
                                                    std::getline(fastq, plus) && std::getline(fastq, quality);)
    qualities[header.substr(1, header.find_first_of(" \t") - 1)] = quality;
  checkRoundTrip(d, d + "r1.fq.gz", qualities.size());
  size_t reverse = 0;
  for (const SamLine& line : samLinesOf(d + "out.sam")) {
    ASSERT_EQ(1u, qualities.count(line.fields[0])) << line.fields[0];
    std::string expected = qualities.at(line.fields[0]);
    if ((line.flag() & 16) != 0) {
      std::reverse(expected.begin(), expected.end());
      ++reverse;
    }
    EXPECT_EQ(expected, line.fields[10]) << line.fields[0];
  }
  EXPECT_GT(reverse, qualities.size() / 4);
}

}  // namespace
