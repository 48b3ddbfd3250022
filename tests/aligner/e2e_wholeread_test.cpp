// korva -v K end to end: every read aligned over its whole length, checked
// against a brute-force Hamming aligner written here on small generated
// genomes (repeats, palindromes, N runs, record ends, several files), and
// the SAM tags worked out by hand.
#include <gtest/gtest.h>
#include <htslib/sam.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <tuple>

#include "AlignerFixtures.h"
#include "KorvaWorkspace.h"
#include "PeerFixtures.h"
#include "SamOutput.h"
#include "TestSupport.h"

namespace {

using alignerfixtures::GenomeFile;
using alignerfixtures::Record;
using alignerfixtures::lines;
using alignerfixtures::randomBases;
using alignerfixtures::reverseComplement;

std::vector<std::string> tabFields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string f; std::getline(in, f, '\t');) fields.push_back(f);
  return fields;
}

bool isBase(char c) { return std::string("ACGTacgt").find(c) != std::string::npos; }
char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// One alignment as the multi-hit format names it: file and contig,
// 1-based offset in the contig, strand, mismatches.
using Placed = std::tuple<std::string, long, char, int>;

// Every alignment of a read with at most K mismatches: every record, every
// leftmost position with the whole read inside the record, both strands; a
// read character that is no base and a genome position that holds no base
// each count as a mismatch. crossesInvalid tells whether any of them lies
// on a genome position without a base.
struct BruteForce {
  std::vector<Placed> alignments;
  bool crossesInvalid = false;
};

BruteForce bruteForce(const std::vector<GenomeFile>& files, const std::string& read, int maxMismatches) {
  BruteForce result;
  const std::string strands[2] = {read, reverseComplement(read)};
  for (const GenomeFile& file : files) {
    for (const Record& record : file.records) {
      const std::string& g = record.sequence;
      if (g.size() < read.size()) continue;
      for (size_t start = 0; start + read.size() <= g.size(); ++start) {
        for (int s = 0; s < 2; ++s) {
          int mismatches = 0;
          bool invalid = false;
          for (size_t j = 0; j < read.size() && mismatches <= maxMismatches; ++j) {
            const char r = strands[s][j];
            const char b = g[start + j];
            invalid = invalid || !isBase(b);
            if (!isBase(r) || !isBase(b) || upper(r) != upper(b)) ++mismatches;
          }
          if (mismatches > maxMismatches) continue;
          const std::string contig = file.records.size() > 1 ? file.fileName + "/" + record.name : file.fileName;
          result.alignments.emplace_back(contig, static_cast<long>(start) + 1, s == 0 ? 'F' : 'R', mismatches);
          result.crossesInvalid = result.crossesInvalid || invalid;
        }
      }
    }
  }
  std::sort(result.alignments.begin(), result.alignments.end());
  return result;
}

// The hits of a whole-read multi-hit line ("f.fa/c:6F0,140R2,g.fa:3R1").
std::vector<Placed> parseHits(const std::string& text) {
  std::vector<Placed> hits;
  std::string group;
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    const size_t colon = item.find(':');
    if (colon != std::string::npos) {
      group = item.substr(0, colon);
      item = item.substr(colon + 1);
    }
    const size_t strand = item.find_first_of("FR");
    hits.emplace_back(group, std::stol(item.substr(0, strand)), item[strand], std::stoi(item.substr(strand + 1)));
  }
  std::sort(hits.begin(), hits.end());
  return hits;
}

std::string mutated(std::mt19937& random, std::string bases, int changes) {
  const std::string alphabet = "ACGT";
  std::set<size_t> changed;
  while (static_cast<int>(changed.size()) < changes) {
    const size_t at = random() % bases.size();
    if (!changed.insert(at).second) continue;
    const size_t code = alphabet.find(upper(bases[at]));
    bases[at] = code == std::string::npos ? 'A' : alphabet[(code + 1 + random() % 3) % 4];
  }
  return bases;
}

// Two files: one of three records (an N run, a long N run, a segment
// repeated exactly and with changes, a palindrome, a record shorter than
// most reads), one of a single record with lower-case bases and a tandem
// repeat.
std::vector<GenomeFile> makeGenome(std::mt19937& random) {
  const std::string segment = randomBases(random, 320);
  const std::string half = randomBases(random, 60);
  const std::string palindrome = half + reverseComplement(half);
  std::string tandem;
  for (int i = 0; i < 40; ++i) tandem += "ACGTTGCA";
  std::string lower = randomBases(random, 900);
  for (size_t i = 100; i < 400; ++i) lower[i] = static_cast<char>(std::tolower(lower[i]));
  return {
      {"alpha.fa",
       {{"chrA", randomBases(random, 700) + segment + randomBases(random, 30) + std::string(3, 'N') +
                     randomBases(random, 400) + palindrome + randomBases(random, 200) + mutated(random, segment, 4) +
                     std::string(60, 'N') + randomBases(random, 500)},
        {"chrB", segment + randomBases(random, 300) + "N" + randomBases(random, 400)},
        {"chrS", randomBases(random, 40)}}},
      {"beta.fa", {{"chrC", lower + tandem + randomBases(random, 600) + segment}}},
  };
}

// Reads of many lengths drawn from the genome on either strand, with up to
// K + 1 changes, N's and IUPAC codes, some across N runs and record ends,
// duplicates and random reads.
std::vector<std::string> makeReads(std::mt19937& random, const std::vector<GenomeFile>& files, int maxMismatches,
                                   int shortest, int longest, size_t count) {
  std::vector<std::string> reads;
  while (reads.size() < count) {
    const int kind = static_cast<int>(random() % 12);
    const int length = shortest + static_cast<int>(random() % static_cast<unsigned>(longest + 1 - shortest));
    if (kind == 0 && !reads.empty()) {
      reads.push_back(reads[random() % reads.size()]);
      continue;
    }
    if (kind == 1) {
      reads.push_back(randomBases(random, static_cast<size_t>(length)));
      continue;
    }
    const GenomeFile& file = files[random() % files.size()];
    const Record& record = file.records[random() % file.records.size()];
    if (record.sequence.size() < static_cast<size_t>(length)) continue;
    std::string read = record.sequence.substr(random() % (record.sequence.size() - length + 1), length);
    for (char& c : read)
      if (!isBase(c)) c = "ACGT"[random() % 4];
    read = mutated(random, read, static_cast<int>(random() % (maxMismatches + 2)));
    if (kind == 2) read[random() % read.size()] = 'N';
    if (kind == 3) read[random() % read.size()] = "RYKMSWN"[random() % 7];
    if (kind == 4) read[0] = 'N';
    if (random() % 2) read = reverseComplement(read);
    reads.push_back(read);
  }
  return reads;
}

struct Workspace {
  testsupport::TempDir dir;
  std::string genome = dir.file("genome");
  std::string reads = dir.file("reads.txt");

  explicit Workspace(const std::vector<GenomeFile>& files) {
    std::filesystem::create_directory(genome);
    for (const GenomeFile& file : files) {
      alignerfixtures::writePackedFile(genome, file);
      alignerfixtures::writeManifest(genome, file);
    }
  }
  void writeReads(const std::vector<std::string>& sequences) const {
    std::string text;
    for (const std::string& r : sequences) text += r + "\n";
    testsupport::writeFile(reads, text);
  }
  // korva reads genome out, then the extra arguments; the output's lines.
  std::vector<std::string> korva(const std::string& out, const std::vector<std::string>& extra) const {
    std::vector<std::string> argv{KORVA_PATH, reads, genome, dir.file(out)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    const testsupport::RunResult run = testsupport::run(argv);
    EXPECT_EQ(0, run.status) << run.err;
    return lines(testsupport::readFile(dir.file(out)));
  }
};

// The counts of levels 0..K of the brute force's alignments, as korva
// joins them.
std::string countsOf(const std::vector<Placed>& alignments, int maxMismatches) {
  std::vector<int> counts(static_cast<size_t>(maxMismatches + 1), 0);
  for (const Placed& a : alignments) ++counts[static_cast<size_t>(std::get<3>(a))];
  std::string text;
  for (size_t l = 0; l < counts.size(); ++l) text += (l ? ":" : "") + std::to_string(counts[l]);
  return text;
}

int numNs(const std::string& read) {
  return static_cast<int>(std::count_if(read.begin(), read.end(), [](char c) { return !isBase(c); }));
}

// A limit K and the read lengths aligned with it.
struct WholeReadCase {
  int k;
  int shortest;
  int longest;
  const char* name;
};

// Every read's alignments (multi-hit format, no limit) and its counts, code
// and primary alignment (whole-read format) against the brute force. A
// read with an alignment across positions without a base may lose it (only
// the windows on valid positions are searched): korva's alignments are
// then some of the brute force's. Returns the reads with alignments.
int expectAgreesWithBruteForce(const std::vector<GenomeFile>& files, const Workspace& work,
                               const std::vector<std::string>& reads, int k) {
  work.writeReads(reads);
  const std::string kText = std::to_string(k);
  const std::vector<std::string> multi = work.korva("out.multi", {"-v", kText, "--multi=100000"});
  const std::vector<std::string> tab = work.korva("out.tab", {"-v", kText});
  EXPECT_EQ(reads.size(), multi.size());
  EXPECT_EQ(reads.size(), tab.size());
  if (reads.size() != multi.size() || reads.size() != tab.size()) return 0;

  int withAlignments = 0;
  for (size_t i = 0; i < reads.size(); ++i) {
    SCOPED_TRACE("read " + std::to_string(i + 1) + " " + reads[i]);
    const std::vector<std::string> m = tabFields(multi[i]);
    const std::vector<std::string> t = tabFields(tab[i]);
    EXPECT_EQ(std::to_string(i + 1), t.at(0));
    if (numNs(reads[i]) > k) {
      EXPECT_EQ("QC", m.at(2));
      EXPECT_EQ("QC", t.at(3));
      continue;
    }
    const BruteForce expected = bruteForce(files, reads[i], k);
    const std::vector<Placed> found = m.size() > 3 ? parseHits(m[3]) : std::vector<Placed>();
    if (expected.crossesInvalid) {
      EXPECT_TRUE(std::includes(expected.alignments.begin(), expected.alignments.end(), found.begin(), found.end()));
      continue;
    }
    withAlignments += !expected.alignments.empty();
    EXPECT_EQ(expected.alignments, found);
    const std::string counts = countsOf(expected.alignments, k);
    EXPECT_EQ(expected.alignments.empty() ? "NM" : counts, m.at(2));
    EXPECT_EQ(counts, t.at(4));
    if (expected.alignments.empty()) {
      EXPECT_EQ("NM", t.at(3));
      continue;
    }
    int best = k + 1;
    for (const Placed& a : expected.alignments) best = std::min(best, std::get<3>(a));
    std::vector<Placed> bests;
    for (const Placed& a : expected.alignments)
      if (std::get<3>(a) == best) bests.push_back(a);
    EXPECT_EQ((bests.size() == 1 ? "U" : "R") + std::to_string(best), t.at(3));
    if (bests.size() == 1 && t.size() == 9) {
      EXPECT_EQ(std::get<0>(bests[0]), t[5]);
      EXPECT_EQ(std::to_string(std::get<1>(bests[0])), t[6]);
      EXPECT_EQ(std::string(1, std::get<2>(bests[0])), t[7]);
    } else {
      EXPECT_NE(1u, bests.size()) << "a unique read lacks its place: " << tab[i];
    }
  }
  return withAlignments;
}

class WholeReadBruteForce : public testing::TestWithParam<WholeReadCase> {};

TEST_P(WholeReadBruteForce, EveryAlignmentOfEveryReadIsFoundAndCounted) {
  const WholeReadCase c = GetParam();
  std::mt19937 random(1000 + static_cast<unsigned>(c.k) + static_cast<unsigned>(c.shortest));
  const std::vector<GenomeFile> files = makeGenome(random);
  const Workspace work(files);
  const std::vector<std::string> reads = makeReads(random, files, c.k, c.shortest, c.longest, 400);
  EXPECT_GT(expectAgreesWithBruteForce(files, work, reads, c.k), 80);
}

// The shortest read of each K: ceil((K + 1) / 3) windows of 16 bases, the
// shortest reads the engine searches, and for K = 3 reads from 25 bases
// (two overlapping windows, and variants below 30 bases). The short cases
// are the lengths where the windows are shorter than 25 bases. The first
// pass alone searches the windows at K = 0 and 1, at K = 3 from 32 bases,
// and from 25 * (K / 2 + 1) bases at the other K: the long cases mix reads
// of both layouts in one batch.
INSTANTIATE_TEST_SUITE_P(Limits, WholeReadBruteForce,
                         testing::Values(WholeReadCase{0, 16, 250, "K0"}, WholeReadCase{1, 16, 250, "K1"},
                                         WholeReadCase{1, 16, 24, "K1Short"}, WholeReadCase{2, 16, 250, "K2"},
                                         WholeReadCase{3, 32, 250, "K3"}, WholeReadCase{3, 25, 34, "K3Overlapping"},
                                         WholeReadCase{4, 32, 250, "K4"}, WholeReadCase{5, 32, 250, "K5"},
                                         WholeReadCase{7, 48, 250, "K7"},
                                         WholeReadCase{8, 48, 250, "K8"}, WholeReadCase{2, 16, 24, "K2Short"},
                                         WholeReadCase{3, 32, 49, "K3Short"}, WholeReadCase{5, 32, 74, "K5Short"}),
                         [](const testing::TestParamInfo<WholeReadCase>& info) { return info.param.name; });

// Reads of 25 to 31 bases at K = 3 whose changes all lie in or beside the
// bases that both windows hold (read bases L - 16 to 15, from 0): three
// mismatches there, which neither window finds below 30 bases; N's among
// them; four changes, one too many. Drawn from the valid bases of the
// brute-force genome (its repeats included), on either strand.
TEST(WholeReadOverlappingWindows, ChangesInsideTheSharedBasesAreFound) {
  std::mt19937 random(31);
  const std::vector<GenomeFile> files = makeGenome(random);
  const Workspace work(files);
  const char* const kinds[] = {"xxx", "Nxx", "NNx", "NNN", "xxxx"};  // x a changed base
  std::vector<std::string> reads;
  for (int length = 25; length <= 31; ++length) {
    const int shared = 32 - length;
    const int from = length - 16 - (length >= 30 ? 2 : 0);
    const int span = std::max(shared, 4) + (length >= 30 ? 2 : 0);
    for (int n = 0; n < 40; ++n) {
      const Record& record = files[n % 2].records[0];
      std::string read = record.sequence.substr(random() % (record.sequence.size() - length), length);
      if (numNs(read) > 0) continue;
      const std::string kind = kinds[n % 5];
      std::set<int> positions;
      while (positions.size() < std::min<size_t>(kind.size(), static_cast<size_t>(span)))
        positions.insert(from + static_cast<int>(random() % static_cast<unsigned>(span)));
      size_t c = 0;
      for (const int p : positions) {
        const char genome = upper(read[static_cast<size_t>(p)]);
        read[static_cast<size_t>(p)] = kind[c++] == 'N' ? 'N' : "ACGT"[(std::string("ACGT").find(genome) + 1 + random() % 3) % 4];
      }
      reads.push_back(random() % 2 ? reverseComplement(read) : read);
    }
  }
  EXPECT_GT(expectAgreesWithBruteForce(files, work, reads, 3), 150);
}

// The genome of the hand-worked cases: one record "chr" holding a
// segment twice.
struct HandWorked {
  std::mt19937 random{7};
  std::string segment = randomBases(random, 60);
  std::string chr = randomBases(random, 200) + segment + randomBases(random, 140) + segment + randomBases(random, 100);
  std::vector<GenomeFile> files{{"g.fa", {{"chr", chr}}}};
  Workspace work{files};
};

std::string changedAt(std::string bases, size_t at) {
  bases[at] = bases[at] == 'A' ? 'C' : 'A';
  return bases;
}

// Records worked out from the genome text: POS, CIGAR, NM, MD (the genome's
// base at each mismatch, in the order of the forward strand), X0, X1, YK,
// the secondary record of a read with two best places, and the --multi
// limit that leaves the primary record alone.
TEST(WholeReadSam, RecordsAndTagsWorkedOutByHand) {
  HandWorked h;
  const std::string unique = changedAt(h.chr.substr(100, 80), 7);  // bases 101-180, base 108 changed
  std::string twice = changedAt(h.segment, 10);                  // at 201 and 401, base 11 changed
  twice[30] = 'N';
  const std::string reverse = reverseComplement(changedAt(h.chr.substr(500, 50), 49));  // 501-550, 550 changed
  h.work.writeReads({unique, twice, reverse});
  const std::vector<std::string> sam = h.work.korva("out.sam", {"-v", "5"});
  std::vector<std::vector<std::string>> records;
  for (const std::string& line : sam)
    if (line[0] != '@') records.push_back(tabFields(line));
  ASSERT_EQ(4u, records.size());
  const auto expectRecord = [](const std::vector<std::string>& r, const std::string& flag, const std::string& pos,
                               const std::string& cigar, const std::vector<std::string>& tags) {
    EXPECT_EQ(flag, r.at(1));
    EXPECT_EQ("chr", r.at(2));
    EXPECT_EQ(pos, r.at(3));
    EXPECT_EQ(cigar, r.at(5));
    EXPECT_EQ(tags, std::vector<std::string>(r.begin() + 11, r.end()));
  };
  expectRecord(records[0], "0", "101", "80M",
               {"NM:i:1", "MD:Z:7" + h.chr.substr(107, 1) + "72", "X0:i:1", "X1:i:0", "YK:Z:0:1:0:0:0:0",
                "YC:Z:U1"});
  const std::string twiceMd = "MD:Z:10" + h.segment.substr(10, 1) + "19" + h.segment.substr(30, 1) + "29";
  const std::vector<std::string> twiceTags{"NM:i:2", twiceMd, "X0:i:2", "X1:i:0", "YK:Z:0:0:2:0:0:0", "YC:Z:R2"};
  expectRecord(records[1], "0", "201", "60M", twiceTags);
  EXPECT_EQ("0", records[1].at(4));  // MAPQ of several best places
  expectRecord(records[2], "256", "401", "60M", twiceTags);
  expectRecord(records[3], "16", "501", "50M",
               {"NM:i:1", "MD:Z:49" + h.chr.substr(549, 1) + "0", "X0:i:1", "X1:i:0", "YK:Z:0:1:0:0:0:0", "YC:Z:U1"});
  EXPECT_EQ(h.chr.substr(500, 49), records[3].at(9).substr(0, 49));  // SEQ on the forward strand

  std::vector<std::string> limited;
  for (const std::string& line : h.work.korva("limited.sam", {"-v", "5", "--multi=1"}))
    if (line[0] != '@') limited.push_back(line);
  EXPECT_EQ(3u, limited.size());  // past the limit of 1, the primary record alone
}

// The tags that the records write into their own memory are byte for byte
// those that htslib appends: an integer gets the type htslib gives it (the
// smallest that holds it, 255 and 65535 included, where htslib moves to the
// wider type), and a record without room is left unchanged.
TEST(WholeReadSam, TagsWrittenInPlaceAreHtslibsBytes) {
  const auto made = [](size_t room) {
    bam1_t* record = bam_init1();
    EXPECT_GE(bam_set1(record, 1, "r", 4, -1, -1, 0, 0, nullptr, -1, -1, 0, 4, "ACGT", nullptr, room), 0);
    return std::unique_ptr<bam1_t, HtslibDeleter>(record);
  };
  const auto data = [](const bam1_t* record) {
    return std::string(reinterpret_cast<const char*>(record->data), static_cast<size_t>(record->l_data));
  };
  for (const int64_t value : std::vector<int64_t>{INT32_MIN, INT16_MIN - 1, INT16_MIN, INT8_MIN - 1, INT8_MIN, -1, 0,
                                                  1, 254, 255, 256, 65534, 65535, 65536, int64_t(UINT32_MAX)}) {
    SCOPED_TRACE(value);
    const auto byHtslib = made(0);
    ASSERT_EQ(0, bam_aux_update_int(byHtslib.get(), "X0", value));
    const auto inPlace = made(16);
    const IntegerTagType type = integerTagType(value);
    uint8_t* const field = reserveTag(inPlace.get(), "X0", type.code, type.size);
    ASSERT_NE(nullptr, field);
    for (size_t b = 0; b < type.size; ++b) field[b] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * b));
    EXPECT_EQ(data(byHtslib.get()), data(inPlace.get()));
  }
  EXPECT_EQ(0u, integerTagType(int64_t(UINT32_MAX) + 1).size);
  EXPECT_EQ(0u, integerTagType(int64_t(INT32_MIN) - 1).size);

  const auto byHtslib = made(0);
  ASSERT_EQ(0, bam_aux_append(byHtslib.get(), "YC", 'Z', 3, reinterpret_cast<const uint8_t*>("U1")));
  const auto inPlace = made(8);
  std::memcpy(reserveTag(inPlace.get(), "YC", 'Z', 3), "U1", 3);
  EXPECT_EQ(data(byHtslib.get()), data(inPlace.get()));

  bam1_t* const full = made(0).release();
  const std::unique_ptr<bam1_t, HtslibDeleter> owned(full);
  const std::string before = data(full);
  full->m_data = static_cast<decltype(full->m_data)>(full->l_data + 5);  // room for 5 bytes, a text tag needs 6
  EXPECT_EQ(nullptr, reserveTag(full, "YC", 'Z', 3));
  EXPECT_EQ(before, data(full));
}

// On the brute-force genome: samtools calmd finds NM and MD as korva wrote
// them, and picard's ValidateSamFile finds no error (reads without
// qualities give it warnings only).
TEST(WholeReadSam, CalmdAgreesAndPicardFindsNoError) {
  std::mt19937 random(77);
  const std::vector<GenomeFile> files = makeGenome(random);
  const Workspace work(files);
  work.writeReads(makeReads(random, files, 8, 75, 250, 300));
  std::string fasta;
  for (const GenomeFile& file : files) fasta += alignerfixtures::fastaText(file);
  testsupport::writeFile(work.dir.file("genome.fa"), fasta);
  work.korva("out.sam", {"-v", "8", "--rg-id", "lane1", "--rg", "SM:s1", "--rg", "PL:ILLUMINA"});
  const std::string d = work.dir.path() + "/";
  ASSERT_EQ(0, alignerfixtures::shell("samtools calmd " + d + "out.sam " + d + "genome.fa > /dev/null 2> " + d +
                                      "calmd.txt"));
  EXPECT_EQ("", testsupport::readFile(d + "calmd.txt"));
  if (alignerfixtures::shell("command -v PicardCommandLine > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "picard-tools is not installed";
  const int status = alignerfixtures::shell("PicardCommandLine ValidateSamFile I=" + d +
                                            "out.sam MODE=VERBOSE IGNORE_WARNINGS=true > " + d + "report.txt 2>&1");
  const std::string report = testsupport::readFile(d + "report.txt");
  EXPECT_EQ(0, status) << report;
  EXPECT_NE(std::string::npos, report.find("No errors found"));
}

// Threads and batches change nothing: -p 3 writes what -p 1 writes, and
// batches of 7 reads what one batch writes (read numbers going on).
TEST(WholeReadRuns, OutputIndependentOfThreadsAndBatches) {
  std::mt19937 random(5);
  const std::vector<GenomeFile> files = makeGenome(random);
  const Workspace work(files);
  work.writeReads(makeReads(random, files, 5, 50, 250, 60));
  // The lines without the header, whose @PG line holds the command line.
  const auto body = [&work](const std::string& out, const std::vector<std::string>& extra) {
    std::vector<std::string> records = work.korva(out, extra);
    records.erase(std::remove_if(records.begin(), records.end(), [](const std::string& l) { return l[0] == '@'; }),
                  records.end());
    return records;
  };
  for (const char* out : {"out.tab", "out.sam"}) {
    SCOPED_TRACE(out);
    const std::vector<std::string> one = body(out, {"-v", "5"});
    EXPECT_EQ(one, body(out, {"-v", "5", "-p", "3"}));
    EXPECT_EQ(one, body(out, {"-v", "5", "--batch-size", "7"}));
  }
  const std::vector<std::string> multi = work.korva("out.multi", {"-v", "5", "--multi"});
  EXPECT_EQ(multi, work.korva("out.multi", {"--batch-size=7", "-v", "5", "-p", "3", "--multi"}));
}

// What -v refuses, each before any output is created.
TEST(WholeReadRuns, RefusalsNameTheProblem) {
  HandWorked h;
  h.work.writeReads({h.chr.substr(0, 60), h.chr.substr(0, 40), h.chr.substr(0, 24)});
  testsupport::writeFile(h.work.dir.file("repeats.txt"), "AAAAAAAAAAAAAAAAAAAAAAAAA\n");
  const struct {
    std::vector<std::string> extra;
    std::string message;
  } cases[] = {
      {{"-v", "x"}, "korva: option -v/--mismatches needs a whole number of mismatches from 0 to 31, not 'x'"},
      {{"-v", "32"}, "from 0 to 31, not '32'"},
      {{"--mismatches=-1"}, "not '-1'"},
      {{"-v"}, "korva: option -v needs a value"},
      {{"-v", "12"}, "has 60 bases: -v 12 aligns reads of at least 80 bases (5 windows of at least 16)"},
      {{"-v", "3"},
       "read 3 (" + h.work.reads + "-3) of " + h.work.reads +
           " has 24 bases: -v 3 aligns reads of at least 25 bases (2 windows of at least 16, overlapping in reads "
           "shorter than 32)"},
      {{"-v", "4"}, "has 24 bases: -v 4 aligns reads of at least 32 bases (2 windows of at least 16)"},
      {{h.work.dir.file("repeats.txt"), "-v", "1"}, "-v aligns whole reads and takes no repeat list"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{KORVA_PATH, h.work.reads, h.work.genome, h.work.dir.file("out.txt")};
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    const testsupport::RunResult run = testsupport::run(argv);
    EXPECT_EQ(1, run.status) << c.extra.back();
    EXPECT_NE(std::string::npos, run.err.find(c.message)) << run.err;
    EXPECT_FALSE(std::filesystem::exists(h.work.dir.file("out.txt")));
  }
}

// A read equal to its own reverse complement has two alignments at each
// place, one on each strand.
TEST(WholeReadRuns, PalindromeHasTwoAlignmentsAtOnePlace) {
  HandWorked h;
  const std::string half = h.chr.substr(20, 30);
  const std::string palindrome = half + reverseComplement(half);
  h.files[0].records[0].sequence = h.chr + palindrome + "ACGT";
  const Workspace work(h.files);
  work.writeReads({palindrome});
  const std::vector<std::string> out = work.korva("out.multi", {"-v", "2", "--multi"});
  const std::string at = std::to_string(h.chr.size() + 1);
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ(palindrome + "\t2:0:0\tg.fa:" + at + "F0," + at + "R0", out[0].substr(out[0].find('\t') + 1));
}

// The engine looks a window with leading N's up shifted by its N's. Read
// base 1 is an N and read base 26 lies on the genome's invalid position:
// the first window's own bases are valid, its shifted look-up is not, so
// the alignment (two mismatches) is found through the second window.
TEST(WholeReadRuns, AWindowWhoseLookUpMeetsAnInvalidPositionLeavesItToTheNext) {
  std::mt19937 random(3);
  const std::string left = randomBases(random, 200);
  const std::string right = randomBases(random, 200);
  const Workspace work({{"g.fa", {{"chr", left + "N" + right}}}});
  const std::string read = "N" + left.substr(176, 24) + "A" + right.substr(0, 34);
  work.writeReads({read});
  const std::vector<std::string> out = work.korva("out.tab", {"-v", "5"});
  ASSERT_EQ(1u, out.size());
  const std::vector<std::string> fields = tabFields(out[0]);
  EXPECT_EQ((std::vector<std::string>{read, "U2", "0:0:1:0:0:0", "g.fa", "176", "F", "1,26"}),
            std::vector<std::string>(fields.begin() + 2, fields.end()));
}

// At -v 5 a read of 100 bases has three windows of 25 bases that the first
// pass alone searches, a read of 50 bases two that all three passes
// search. These two reads share their first 25 bases, so the engine
// searches that window once for both: the short read's alignment, with
// mismatches at its bases 1 and 25 (fragments A and D of the window, which
// the first pass does not find together) and three in its second window,
// is found only through the later passes of the shared window.
TEST(WholeReadRuns, AWindowSharedByReadsOfBothLayoutsIsSearchedByEveryPass) {
  std::mt19937 random(5);
  const std::string chr = randomBases(random, 400);
  const Workspace work({{"g.fa", {{"chr", chr}}}});
  std::string shortRead = chr.substr(100, 50);
  for (const size_t p : {0, 24, 30, 38, 46}) shortRead[p] = shortRead[p] == 'A' ? 'C' : 'A';
  const std::string longRead = shortRead.substr(0, 25) + chr.substr(125, 75);
  work.writeReads({longRead, shortRead});
  const std::vector<std::string> out = work.korva("out.tab", {"-v", "5"});
  ASSERT_EQ(2u, out.size());
  const std::vector<std::string> first = tabFields(out[0]);
  const std::vector<std::string> second = tabFields(out[1]);
  EXPECT_EQ((std::vector<std::string>{longRead, "U2", "0:0:1:0:0:0", "g.fa", "101", "F", "1,25"}),
            std::vector<std::string>(first.begin() + 2, first.end()));
  EXPECT_EQ((std::vector<std::string>{shortRead, "U5", "0:0:0:0:0:1", "g.fa", "101", "F", "1,25,31,39,47"}),
            std::vector<std::string>(second.begin() + 2, second.end()));
}

}  // namespace
