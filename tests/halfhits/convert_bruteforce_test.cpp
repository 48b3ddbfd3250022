// The road from reads to the junction finder's half-hit files (halfhits cut,
// packRef, korva --multi on every batch, halfhits convert) against a
// brute-force aligner of halves written here from the documented rules, on a
// generated genome of three records with repeated segments and reads with
// mismatches, N's and duplicates.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <sstream>

#include "TestSupport.h"

namespace {

constexpr int halfLength = 25;
constexpr int hitLimit = 10;  // korva --multi=10
constexpr int numPairs = 400;
constexpr int batchSize = 97;  // splits batches in the middle of a read

struct Record {
  std::string name;
  std::string bases;  // upper case; N where there is no base
};

std::string reverseComplement(const std::string& bases) {
  std::string out(bases.rbegin(), bases.rend());
  for (char& c : out) c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : c == 'T' ? 'A' : 'N';
  return out;
}

std::string randomBases(std::mt19937& random, size_t length) {
  std::string bases(length, 'A');
  for (char& c : bases) c = "ACGT"[random() % 4];
  return bases;
}

// Three records; a segment copied 3 times (halves in it have several best
// alignments), one copied 12 times (beyond the limit of 10), one copied once
// with a mismatch (a best alignment and a worse one), and a run of N's.
std::vector<Record> makeGenome(std::mt19937& random) {
  std::vector<Record> genome = {{"chrA", randomBases(random, 14000)},
                                {"chrB", randomBases(random, 7000)},
                                {"scaffold.2", randomBases(random, 4000)}};
  const std::string thrice = randomBases(random, 60), twelve = randomBases(random, 60), twice = randomBases(random, 60);
  auto place = [&genome](const std::string& segment, size_t record, size_t at) {
    genome[record].bases.replace(at, segment.size(), segment);
  };
  place(thrice, 0, 1000), place(thrice, 1, 2000), place(reverseComplement(thrice), 2, 3000);
  for (size_t k = 0; k < 12; ++k) place(twelve, k % 2, 5000 + k * 150);
  place(twice, 0, 9000);
  std::string mutated = twice;
  mutated[30] = mutated[30] == 'A' ? 'C' : 'A';
  place(mutated, 2, 1500);
  genome[1].bases.replace(4000, 100, std::string(100, 'N'));
  return genome;
}

std::string fastaOf(const std::vector<Record>& genome) {
  std::string text;
  for (const Record& record : genome) {
    text += ">" + record.name + " generated\n";
    for (size_t at = 0; at < record.bases.size(); at += 60) text += record.bases.substr(at, 60) + "\n";
  }
  return text;
}

// A 50-base read from a random place (often a repeated segment), on either
// strand, with up to three substitutions and sometimes N's, among them N's at
// the start of a half.
std::string makeRead(std::mt19937& random, const std::vector<Record>& genome) {
  const size_t record = random() % genome.size();
  const size_t hotSpots[] = {990, 1995, 5010, 8995, 1495};
  size_t at = random() % 3 == 0 ? hotSpots[random() % 5] + random() % 20 : random() % (genome[record].bases.size() - 50);
  at = std::min(at, genome[record].bases.size() - 50);
  std::string read = genome[record].bases.substr(at, 50);
  if (random() % 2) read = reverseComplement(read);
  for (int k = random() % 4; k > 0; --k) read[random() % 50] = "ACGT"[random() % 4];
  if (random() % 6 == 0) read[random() % 3 == 0 ? 25 * (random() % 2) : random() % 50] = 'N';
  if (random() % 15 == 0) read[random() % 50] = 'n';  // lower case: the cut makes it N
  return read;
}

// The search rules of korva that decide which alignments of a half it finds:
// a half with more than four N's, or more than two N's between its first and
// last called base, has no query; the query is the half with its leading N's
// moved to its end; an alignment of the query (or of its reverse complement)
// to a 25-base window of valid bases within one record, N's matching
// anything, with at most two mismatches, is found when its N's and
// mismatches lie in at most two of the window's fragments (bases 1-6, 7-12,
// 13-19, 20-25). Every found alignment is counted.
struct Alignment {
  size_t record;
  long halfStart;  // 1-based first base of the half, forward strand
  bool reverse;
  int mismatches;
};

int fragmentOf(int i) { return i < 6 ? 0 : i < 12 ? 1 : i < 19 ? 2 : 3; }

bool hasQuery(const std::string& half) {
  const size_t numNs = std::count(half.begin(), half.end(), 'N');
  const size_t first = half.find_first_not_of('N'), last = half.find_last_not_of('N');
  if (first == std::string::npos) return false;
  return numNs <= 4 && static_cast<size_t>(std::count(half.begin() + first, half.begin() + last + 1, 'N')) <= 2;
}

std::vector<Alignment> alignHalf(const std::string& half, const std::vector<Record>& genome) {
  std::vector<Alignment> found;
  if (!hasQuery(half)) return found;
  const long leading = static_cast<long>(half.find_first_not_of('N'));
  const std::string query = half.substr(leading) + std::string(leading, 'N');
  const std::string strands[2] = {query, reverseComplement(query)};
  for (size_t r = 0; r < genome.size(); ++r) {
    const std::string& bases = genome[r].bases;
    for (size_t window = 0; window + halfLength <= bases.size(); ++window) {
      for (int s = 0; s < 2; ++s) {
        int mismatches = 0;
        unsigned dirty = 0;
        bool valid = true;
        for (int i = 0; i < halfLength && mismatches <= 2 && valid; ++i) {
          const char g = bases[window + i];
          valid = g != 'N';
          if (strands[s][i] == 'N' || strands[s][i] != g) dirty |= 1u << fragmentOf(i);
          mismatches += strands[s][i] != 'N' && strands[s][i] != g;
        }
        if (!valid || mismatches > 2 || __builtin_popcount(dirty) > 2) continue;
        const long windowStart = static_cast<long>(window) + 1;
        found.push_back({r, s == 0 ? windowStart - leading : windowStart + leading, s == 1, mismatches});
      }
    }
  }
  return found;
}

// The half-hit lines a half contributes to each record's file: its best
// alignments, when there are at most hitLimit of them.
std::map<size_t, std::string> expectedLines(long read, const std::string& half, const std::vector<Record>& genome) {
  std::vector<Alignment> alignments = alignHalf(half, genome);
  std::map<size_t, std::string> lines;
  if (alignments.empty()) return lines;
  int best = 2;
  for (const Alignment& a : alignments) best = std::min(best, a.mismatches);
  std::vector<Alignment> bestOnes;
  for (const Alignment& a : alignments) {
    if (a.mismatches == best) bestOnes.push_back(a);
  }
  if (bestOnes.size() > static_cast<size_t>(hitLimit)) return lines;
  std::sort(bestOnes.begin(), bestOnes.end(), [](const Alignment& a, const Alignment& b) {
    return a.record != b.record ? a.record < b.record : a.halfStart != b.halfStart ? a.halfStart < b.halfStart : a.reverse < b.reverse;
  });
  for (const Alignment& a : bestOnes) {
    std::ostringstream line;
    line << read << '\t' << (bestOnes.size() == 1 ? 'U' : 'R') << best << '\t' << genome[a.record].name << '\t'
         << a.halfStart << '\t' << (a.reverse ? 'R' : 'F') << '\n';
    lines[a.record] += line.str();
  }
  return lines;
}

std::string upperCaseWithNs(std::string read) {
  for (char& c : read) c = std::string("ACGT").find(c) == std::string::npos ? 'N' : c;
  return read;
}

TEST(HalfHitsAgainstBruteForce, HalfHitFilesAreIdentical) {
  std::mt19937 random(11);
  const std::vector<Record> genome = makeGenome(random);
  std::vector<std::string> mates[2];
  for (int n = 0; n < numPairs; ++n) {
    const bool duplicate = n > 10 && random() % 6 == 0;  // the same pair again: RB halves
    for (int m = 0; m < 2; ++m) mates[m].push_back(duplicate ? mates[m][random() % n] : makeRead(random, genome));
  }

  const testsupport::TempDir dir;
  const std::string d = dir.path() + "/";
  testsupport::writeFile(d + "genome.fa", fastaOf(genome));
  std::string raw, fasta;
  for (int n = 0; n < numPairs; ++n) {
    raw += mates[0][n] + "\n";
    fasta += ">pair" + std::to_string(n + 1) + "\n" + mates[1][n] + "\n";
  }
  testsupport::writeFile(d + "reads_1.txt", raw);
  testsupport::writeFile(d + "reads_2.fa", fasta);

  testsupport::run({"/bin/mkdir", d + "genome"});
  testsupport::RunResult run = testsupport::run({PACKREF_PATH, d + "genome", d + "genome.fa"});
  ASSERT_EQ(0, run.status) << run.err;
  run = testsupport::run({HALFHITS_PATH, "cut", d + "reads", std::to_string(batchSize), "1", d + "reads_1.txt", d + "reads_2.fa"});
  ASSERT_EQ(0, run.status) << run.err;
  const int batches = (numPairs * 4 + batchSize - 1) / batchSize;
  std::vector<std::string> convert = {HALFHITS_PATH, "convert", d + "reads", d + "genome", d + "chromosomes"};
  int duplicates = 0;
  for (int b = 1; b <= batches; ++b) {
    const std::string out = d + "hits." + std::to_string(b) + ".txt";
    run = testsupport::run({KORVA_PATH, d + "reads/halves." + std::to_string(b) + ".txt", d + "genome", out,
                            "--multi=" + std::to_string(hitLimit)});
    ASSERT_EQ(0, run.status) << run.err;
    const std::string hits = testsupport::readFile(out);
    for (size_t at = 0; (at = hits.find("\tRB\t", at)) != std::string::npos; ++at) ++duplicates;
    convert.push_back(out);
  }
  run = testsupport::run(convert);
  ASSERT_EQ(0, run.status) << run.err;

  std::map<std::string, int> codes;  // the sample covers what matters
  int leadingNHits = 0;
  for (int m = 0; m < 2; ++m) {
    const std::string mateFile = "mate" + std::to_string(m + 1) + ".txt";
    std::string finderReads;
    for (const std::string& read : mates[m]) finderReads += upperCaseWithNs(read) + "\n";
    EXPECT_EQ(finderReads, testsupport::readFile(d + "reads/" + mateFile));
    for (int h = 0; h < 2; ++h) {
      std::vector<std::string> expected(genome.size());
      for (int n = 0; n < numPairs; ++n) {
        const std::string half = upperCaseWithNs(mates[m][n]).substr(h * halfLength, halfLength);
        for (const auto& [record, lines] : expectedLines(n + 1, half, genome)) {
          expected[record] += lines;
          codes[lines.substr(lines.find('\t') + 1, 1)]++;
          leadingNHits += half[0] == 'N';
        }
      }
      for (size_t r = 0; r < genome.size(); ++r) {
        const std::string path = d + "chromosomes/" + genome[r].name + "/temp/" + mateFile + ".1,50.seq." +
                                 (h == 0 ? "1,25" : "26,50") + ".seq.out.t";
        EXPECT_EQ(expected[r], testsupport::readFile(path)) << path;
      }
    }
  }
  for (const Record& record : genome) {
    EXPECT_EQ(d + "reads/mate2.txt\n", testsupport::readFile(d + "chromosomes/" + record.name + "/list2.txt"));
  }
  const std::string table = testsupport::readFile(d + "chromosomes/halfhits.tsv");
  EXPECT_NE(std::string::npos, table.find("halves\t" + std::to_string(numPairs * 4) + "\n")) << table;
  EXPECT_EQ(std::string::npos, table.find("halves beyond the hit limit\t0\n")) << table;
  EXPECT_GT(codes["U"], 800);
  EXPECT_GT(codes["R"], 100);
  EXPECT_GT(leadingNHits, 5);
  EXPECT_GT(duplicates, 40);
}

}  // namespace
