// StitchrCC end to end on a generated chromosome: genes whose introns are
// GT..AG (forward genes) or CT..AC (reverse genes), 50-base reads sampled
// from their spliced transcripts, and half-hit files written by a brute-force
// aligner of the 25-base halves. The junctions found must be exactly the true
// junctions that the rules can find, each with its strand and read count.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "JunctionFixtures.h"

namespace {

using fixtures::reverseComplement;

struct exon_t {
  int start;  // 0-based, inclusive
  int end;    // 0-based, exclusive
};

struct gene_t {
  std::vector<exon_t> exons;
  bool reverse;  // CT..AC introns
  std::string transcript;
};

// A true junction: L the last exon position before the intron, R the last
// intron position (both 1-based), as junction.bed writes them (L - 1, R + 1).
using junction_key = std::pair<int, int>;
struct expected_t {
  char strand;
  int reads = 0;  // reads that the rules can find it from
};

class Transcriptome {
 public:
  explicit Transcriptome(unsigned seed) : random_(seed) {
    sequence_ = fixtures::randomBases(30000, seed);
    int at = 500;
    for (int g = 0; g < 6; ++g) {
      gene_t gene;
      gene.reverse = g % 2 == 1;
      for (int e = 0; e < 3; ++e) {
        const int length = uniform(80, 200);
        gene.exons.push_back({at, at + length});
        at += length;
        if (e < 2) at += uniform(60, 3000);
      }
      at += 300;
      for (size_t e = 0; e + 1 < gene.exons.size(); ++e) {
        sequence_.replace(static_cast<size_t>(gene.exons[e].end), 2, gene.reverse ? "CT" : "GT");
        sequence_.replace(static_cast<size_t>(gene.exons[e + 1].start - 2), 2, gene.reverse ? "AC" : "AG");
      }
      for (const exon_t& exon : gene.exons) gene.transcript += sequence_.substr(exon.start, exon.end - exon.start);
      genes_.push_back(gene);
    }
    EXPECT_LT(at, 29500);
  }

  const std::string& sequence() const { return sequence_; }

  int uniform(int low, int high) { return low + static_cast<int>(random_() % static_cast<unsigned>(high - low + 1)); }

  // A 50-base read of transcript bases offset to offset + 49 of gene g, as
  // read (reverse complemented when reverse); counts the junction it spans
  // into expected if the rules can find it.
  std::string read(int g, int offset, bool reverse, std::map<junction_key, expected_t>& expected) const {
    const gene_t& gene = genes_[static_cast<size_t>(g)];
    const std::string bases = gene.transcript.substr(static_cast<size_t>(offset), 50);
    int before = 0;  // transcript bases before the junction after exon e
    for (size_t e = 0; e + 1 < gene.exons.size(); ++e) {
      before += gene.exons[e].end - gene.exons[e].start;
      const junction_key key{gene.exons[e].end, gene.exons[e + 1].start};
      if (findable(bases, before - offset, key, gene.reverse)) {
        expected_t& junction = expected[key];
        junction.strand = gene.reverse ? '-' : '+';
        ++junction.reads;
      }
    }
    return reverse ? reverseComplement(bases) : bases;
  }

  // Whether the rules find the junction key in the read r (forward strand),
  // which has j bases before it: from the left seed the remaining 50 - j
  // bases (at least 10) must follow the acceptor signal exactly once in the
  // downstream window; from the right seed the first j bases (at least 10)
  // must precede the donor signal exactly once in the upstream window.
  // Other coincidences of a random chromosome are left out.
  bool findable(const std::string& r, int j, const junction_key& key, bool reverseGene) const {
    const std::string donor = reverseGene ? "CT" : "GT";
    const std::string acceptor = reverseGene ? "AC" : "AG";
    const auto limit = [](int n) { return n <= 15 ? 20000 : n <= 20 ? 100000 : 400000; };
    bool found = false;
    if (j >= 25 && j <= 40) {
      const int S = key.first;  // index of the intron's first base
      const int n = 50 - j;
      found |= occurrences(acceptor + r.substr(static_cast<size_t>(j)), S + 45 - 3, S + limit(n) - 3) == 1;
    }
    if (j >= 10 && j <= 25) {
      const int S = key.second - 1;  // index of the intron's last base
      const int n = j;
      found |= occurrences(r.substr(0, static_cast<size_t>(j)) + donor, std::max(S - limit(n), 15) + 9 - n,
                           S - 20 + 9 - n) == 1;
    }
    return found;
  }

  // Places of pattern that start at an index strictly between low and high.
  int occurrences(const std::string& pattern, int low, int high) const {
    int count = 0;
    for (int x = std::max(low + 1, 0); x < high && x + pattern.size() <= sequence_.size(); ++x) {
      count += sequence_.compare(static_cast<size_t>(x), pattern.size(), pattern) == 0;
    }
    return count;
  }

  // Single reads: a random gene, offset and strand each.
  std::vector<std::string> singleReads(int count, std::map<junction_key, expected_t>& expected) {
    std::vector<std::string> reads;
    for (int k = 0; k < count; ++k) {
      const int g = uniform(0, static_cast<int>(genes_.size()) - 1);
      const int offset = uniform(0, static_cast<int>(genes_[static_cast<size_t>(g)].transcript.size()) - 50);
      reads.push_back(read(g, offset, uniform(0, 1) == 1, expected));
    }
    return reads;
  }

  // Read pairs: a fragment of 100 to 200 transcript bases; one mate is its
  // first 50 bases, the other the reverse complement of its last 50.
  void pairedReads(int count, std::vector<std::string>& mates1, std::vector<std::string>& mates2,
                   std::map<junction_key, expected_t>& expected) {
    for (int k = 0; k < count; ++k) {
      const int g = uniform(0, static_cast<int>(genes_.size()) - 1);
      const int length = uniform(100, 200);
      const int offset = uniform(0, static_cast<int>(genes_[static_cast<size_t>(g)].transcript.size()) - length);
      std::string first = read(g, offset, false, expected);
      std::string last = read(g, offset + length - 50, true, expected);
      if (uniform(0, 1) == 1) std::swap(first, last);
      mates1.push_back(first);
      mates2.push_back(last);
    }
  }

 private:
  std::mt19937 random_;
  std::string sequence_;
  std::vector<gene_t> genes_;
};

int mismatchesAt(const std::string& chromosome, size_t x, const std::string& half, int limit) {
  int mismatches = 0;
  for (size_t k = 0; k < half.size() && mismatches <= limit; ++k) mismatches += chromosome[x + k] != half[k];
  return mismatches;
}

// Every best placement (fewest mismatches, at most two) of each 25-base
// half on both strands, one line per hit: read number, U or R with the
// mismatches, chromosome, 1-based position, F or R; "NM" without hit.
std::string bruteForceHalfHits(const std::vector<std::string>& reads, int half, const std::string& chromosome,
                               const std::string& name) {
  std::ostringstream lines;
  for (size_t n = 0; n < reads.size(); ++n) {
    const std::string forward = reads[n].substr(static_cast<size_t>(half) * 25, 25);
    const std::string reverse = reverseComplement(forward);
    int best = 3;
    std::vector<std::pair<size_t, char>> hits;
    for (size_t x = 0; x + 25 <= chromosome.size(); ++x) {
      for (const auto& [bases, strand] : {std::pair{&forward, 'F'}, std::pair{&reverse, 'R'}}) {
        const int mismatches = mismatchesAt(chromosome, x, *bases, best);
        if (mismatches < best) hits.clear();
        if (mismatches <= best && mismatches <= 2) {
          best = mismatches;
          hits.emplace_back(x + 1, strand);
        }
      }
    }
    if (hits.empty()) lines << n + 1 << "\tNM\n";
    for (const auto& [pos, strand] : hits) {
      lines << n + 1 << '\t' << (hits.size() == 1 ? 'U' : 'R') << best << '\t' << name << '\t' << pos << '\t'
            << strand << '\n';
    }
  }
  return lines.str();
}

std::string lines(const std::vector<std::string>& texts) {
  std::string joined;
  for (const std::string& text : texts) joined += text + "\n";
  return joined;
}

// The junctions of a junction.bed file with their strand and read count.
std::map<junction_key, expected_t> junctionsIn(const std::string& bed) {
  std::map<junction_key, expected_t> found;
  std::istringstream in(bed);
  std::string line;
  std::getline(in, line);  // the track line
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string chrom, label, score, strand;
    int start = 0, end = 0;
    fields >> chrom >> start >> end >> label >> score >> strand;
    const int count = std::stoi(label.substr(label.find('(') + 1));
    found[{start + 1, end - 1}] = {strand[0], count};
  }
  return found;
}

void expectSameJunctions(const std::map<junction_key, expected_t>& found,
                         const std::map<junction_key, expected_t>& expected) {
  for (const auto& [key, junction] : expected) {
    const auto at = found.find(key);
    if (at == found.end()) {
      ADD_FAILURE() << "missed junction " << key.first << "/" << key.second;
      continue;
    }
    EXPECT_EQ(at->second.strand, junction.strand) << "junction " << key.first << "/" << key.second;
    EXPECT_EQ(at->second.reads, junction.reads) << "reads of junction " << key.first << "/" << key.second;
  }
  for (const auto& [key, junction] : found) {
    EXPECT_TRUE(expected.count(key)) << "false junction " << key.first << "/" << key.second;
  }
}

testsupport::RunResult runStitchr(const std::string& dir, const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{STITCHR_PATH};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return testsupport::run(argv, dir);
}

void writeReadsAndHits(const testsupport::TempDir& dir, const std::string& file, const std::vector<std::string>& reads,
                       const std::string& chromosome, const std::string& hitName) {
  testsupport::writeFile(dir.file(file), lines(reads));
  for (int half = 0; half < 2; ++half) {
    testsupport::writeFile(dir.file("temp/" + file + ".1,50.seq." + read_len[half] + ".seq.out.t"),
                           bruteForceHalfHits(reads, half, chromosome, hitName));
  }
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir_.file("temp"));
    testsupport::writeFile(dir_.file("genome.fa"), ">chrT\n" + transcriptome_.sequence() + "\n");
  }

  testsupport::TempDir dir_;
  Transcriptome transcriptome_{2024};
};

TEST_F(EndToEnd, SingleReadsFindTheFindableJunctions) {
  std::map<junction_key, expected_t> expected;
  const std::vector<std::string> reads = transcriptome_.singleReads(300, expected);
  writeReadsAndHits(dir_, "reads.txt", reads, transcriptome_.sequence(), "chrT");
  testsupport::writeFile(dir_.file("list.txt"), "reads.txt\n");

  const testsupport::RunResult result = runStitchr(dir_.path(), {"genome.fa", "L-list.txt", "-S"});
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_GE(expected.size(), 10u);  // the sample reaches most of the twelve introns
  expectSameJunctions(junctionsIn(testsupport::readFile(dir_.file("temp/chrTjunction.bed"))), expected);
}

TEST_F(EndToEnd, ReadPairsFindTheFindableJunctions) {
  std::map<junction_key, expected_t> expected;
  std::vector<std::string> mates1, mates2;
  transcriptome_.pairedReads(200, mates1, mates2, expected);
  writeReadsAndHits(dir_, "mates1.txt", mates1, transcriptome_.sequence(), "chrT.fa");
  writeReadsAndHits(dir_, "mates2.txt", mates2, transcriptome_.sequence(), "chrT.fa");
  testsupport::writeFile(dir_.file("list1.txt"), "mates1.txt\n");
  testsupport::writeFile(dir_.file("list2.txt"), "mates2.txt\n");

  const testsupport::RunResult result =
      runStitchr(dir_.path(), {"genome.fa", "L-list1.txt", "L-list2.txt", "M2", "-E"});
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_GE(expected.size(), 10u);
  expectSameJunctions(junctionsIn(testsupport::readFile(dir_.file("temp/chrTjunction.bed"))), expected);
}

}  // namespace
