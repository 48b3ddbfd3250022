// Reads of 100 and 150 bases on the whole road (halfhits cut, packRef, korva
// --multi on every batch, halfhits convert, find and junctions) against a
// brute-force count of the reads that cross each junction of a generated
// genome: pairs of mixed lengths start at every base of two spliced
// transcripts, so that every junction lies at every offset of a read, in
// either mate, on either strand.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>

#include "HalfHits.h"
#include "TestSupport.h"

namespace {

// A read counts for a junction when it has at least this many bases on
// either side: from 10 the finder looks the rest up itself, from 5 a read is
// counted for a junction that other reads found.
constexpr int shortestCountedSide = 5;

std::string reverseComplement(const std::string& bases) {
  std::string out(bases.rbegin(), bases.rend());
  for (char& c : out) c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : c == 'T' ? 'A' : 'N';
  return out;
}

struct Gene {
  bool reverse;                              // its introns CT..AC on the forward strand
  std::vector<std::pair<int, int>> exons;    // 0-based [start, end)
};

// A junction as junctions.tsv writes it: first and last intron base (1-based) and strand.
using Junction = std::tuple<long, long, char>;

struct Genome {
  std::string bases;
  std::vector<Gene> genes;
};

// chrA, 30 kb, with a gene on each strand; one exon of 120 bases, so that a
// 150-base read may cross two junctions. The bases on either side of each
// junction are chosen so that no junction has a shifted equivalent (the
// exon's end never repeats the intron's end).
Genome makeGenome() {
  std::mt19937 random(21);
  Genome genome;
  genome.bases.resize(30000);
  for (char& c : genome.bases) c = "ACGT"[random() % 4];
  genome.genes = {{false, {{1000, 1300}, {2000, 2120}, {2600, 2900}, {3500, 3800}}},
                  {true, {{10000, 10300}, {11000, 11300}, {12500, 12800}}}};
  for (const Gene& gene : genome.genes) {
    const std::string donor = gene.reverse ? "CT" : "GT", acceptor = gene.reverse ? "AC" : "AG";
    const char avoid = donor[0];  // neither the last exon base nor the next exon's first may repeat it
    for (size_t e = 0; e + 1 < gene.exons.size(); ++e) {
      const int end = gene.exons[e].second, next = gene.exons[e + 1].first;
      genome.bases.replace(end, 2, donor);
      genome.bases.replace(next - 2, 2, acceptor);
      if (genome.bases[end - 1] == avoid || genome.bases[end - 1] == acceptor[1]) genome.bases[end - 1] = 'A';
      if (genome.bases[next] == avoid) genome.bases[next] = 'A';
    }
  }
  return genome;
}

std::string transcriptOf(const Genome& genome, const Gene& gene) {
  std::string bases;
  for (const auto& [start, end] : gene.exons) bases += genome.bases.substr(start, end - start);
  return bases;
}

// The junctions that transcript bases [from, from + length) of gene cross
// with at least shortestCountedSide bases on either side.
std::vector<Junction> junctionsCrossed(const Gene& gene, int from, int length) {
  std::vector<Junction> crossed;
  int offset = 0;  // transcript offset of the exon's first base
  for (size_t e = 0; e + 1 < gene.exons.size(); ++e) {
    offset += gene.exons[e].second - gene.exons[e].first;
    const int before = offset - from, after = from + length - offset;
    if (before >= shortestCountedSide && after >= shortestCountedSide) {
      crossed.emplace_back(gene.exons[e].second + 1, gene.exons[e + 1].first, gene.reverse ? '-' : '+');
    }
  }
  return crossed;
}

struct ReadPairs {
  std::vector<std::string> mates[2];
  std::map<Junction, long> truth;  // reads (each mate) per junction
};

// For every start along each transcript two pairs: 100 + 150 bases and 150 +
// 100, the first mate from the transcript's strand or the other.
ReadPairs makePairs(const Genome& genome) {
  ReadPairs pairs;
  for (const Gene& gene : genome.genes) {
    const std::string transcript = transcriptOf(genome, gene);
    for (const int first : {100, 150}) {
      const int second = 250 - first, fragment = 280;
      for (int start = 0; start + fragment <= static_cast<int>(transcript.size()); ++start) {
        const bool firstOnTranscriptStrand = start % 2 == 0;
        const std::string reads[2] = {transcript.substr(start, first),
                                      reverseComplement(transcript.substr(start + fragment - second, second))};
        for (int m = 0; m < 2; ++m) {
          const bool flip = !firstOnTranscriptStrand;
          pairs.mates[m].push_back(flip ? reverseComplement(reads[m]) : reads[m]);
        }
        for (const Junction& j : junctionsCrossed(gene, start, first)) ++pairs.truth[j];
        for (const Junction& j : junctionsCrossed(gene, start + fragment - second, second)) ++pairs.truth[j];
      }
    }
  }
  return pairs;
}

struct RoadOutputs {
  std::string junctions;  // junctions.tsv
  std::string finder;     // the finder's three outputs, one after the other
};

// The finder's three outputs in a chromosome's folder, one after the other.
std::string finderOutputs(const std::string& chromosome) {
  std::string outputs;
  for (const char* name : {"coverage.wig", "junction.bed", "junction_ref.txt"}) {
    outputs += testsupport::readFile(chromosome + "temp/chrA" + name);
  }
  return outputs;
}

// The whole road on chrA, the halves in batches of at most batchSize.
RoadOutputs runRoad(const std::string& d, const std::string& genomeBases, const ReadPairs& pairs, long batchSize) {
  std::string fasta = ">chrA\n";
  for (size_t at = 0; at < genomeBases.size(); at += 60) fasta += genomeBases.substr(at, 60) + "\n";
  testsupport::writeFile(d + "genome.fa", fasta);
  for (int m = 0; m < 2; ++m) {
    std::string text;
    for (size_t n = 0; n < pairs.mates[m].size(); ++n) text += ">p" + std::to_string(n) + "\n" + pairs.mates[m][n] + "\n";
    testsupport::writeFile(d + "mates" + std::to_string(m + 1) + ".fa", text);
  }
  testsupport::run({"/bin/mkdir", "-p", d + "genome", d + "chromosomes/chrA"});
  testsupport::RunResult run = testsupport::run({PACKREF_PATH, d + "genome", d + "genome.fa"});
  EXPECT_EQ(0, run.status) << run.err;
  run = testsupport::run({HALFHITS_PATH, "cut", d + "reads", std::to_string(batchSize), "1", d + "mates1.fa",
                          d + "mates2.fa"});
  EXPECT_EQ(0, run.status) << run.err;
  std::istringstream table(testsupport::readFile(d + "reads/cut.tsv"));
  std::map<std::string, long> values;
  for (std::string line; std::getline(table, line);) values[line.substr(0, line.find('\t'))] = std::stol(line.substr(line.find('\t') + 1));
  EXPECT_EQ(5, values["windows"]);  // a 150-base read: windows at 0, 25, 50, 75 and 100
  std::vector<std::string> convert = {HALFHITS_PATH, "convert", d + "reads", d + "genome", d + "chromosomes"};
  for (long b = 1; b <= values["batches"]; ++b) {
    const std::string out = d + "hits." + std::to_string(b) + ".txt";
    run = testsupport::run({KORVA_PATH, d + "reads/halves." + std::to_string(b) + ".txt", d + "genome", out, "--multi=5"});
    EXPECT_EQ(0, run.status) << run.err;
    convert.push_back(out);
  }
  run = testsupport::run(convert);
  EXPECT_EQ(0, run.status) << run.err;
  const std::string chromosome = d + "chromosomes/chrA/";
  testsupport::writeFile(chromosome + "chrA.fa", fasta);
  run = testsupport::run({HALFHITS_PATH, "find", "chrA.fa", "1", "undecided.txt", "list1.txt", "list2.txt"}, chromosome);
  EXPECT_EQ(0, run.status) << run.out << run.err;
  run = testsupport::run({HALFHITS_PATH, "junctions", chromosome + "chrA.fa", chromosome + "temp/chrAjunction.bed",
                          chromosome + "junctions.tsv", chromosome + "junctions.bed"});
  EXPECT_EQ(0, run.status) << run.err;
  return {testsupport::readFile(chromosome + "junctions.tsv"), finderOutputs(chromosome)};
}

std::map<Junction, long> junctionsOf(const std::string& tsv) {
  std::map<Junction, long> junctions;
  std::istringstream lines(tsv);
  std::string chromosome;
  long first, last, reads;
  char strand;
  while (lines >> chromosome >> first >> last >> strand >> reads) junctions[{first, last, strand}] = reads;
  return junctions;
}

TEST(LongReads, EveryReadAcrossAJunctionCountsOnceWhereverTheJunctionLies) {
  const Genome genome = makeGenome();
  const ReadPairs pairs = makePairs(genome);
  ASSERT_EQ(5u, pairs.truth.size());
  const testsupport::TempDir dir;
  const RoadOutputs outputs = runRoad(dir.path() + "/", genome.bases, pairs, 16777214);
  EXPECT_EQ(pairs.truth, junctionsOf(outputs.junctions)) << outputs.junctions;
}

TEST(LongReads, JunctionsDoNotDependOnTheBatchesOrTheOrderOfTheReads) {
  const Genome genome = makeGenome();
  const ReadPairs pairs = makePairs(genome);
  ReadPairs shuffled = pairs;
  std::vector<size_t> order(pairs.mates[0].size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::shuffle(order.begin(), order.end(), std::mt19937(5));
  for (int m = 0; m < 2; ++m) {
    for (size_t k = 0; k < order.size(); ++k) shuffled.mates[m][k] = pairs.mates[m][order[k]];
  }
  const testsupport::TempDir one, other;
  const RoadOutputs inOrder = runRoad(one.path() + "/", genome.bases, pairs, 16777214);
  // Batches that end inside a read's windows, as -j with min_batches cuts them.
  const RoadOutputs reordered = runRoad(other.path() + "/", genome.bases, shuffled, 997);
  EXPECT_FALSE(inOrder.junctions.empty());
  EXPECT_EQ(inOrder.junctions, reordered.junctions);
  EXPECT_EQ(inOrder.finder, reordered.finder);
}

// The find stage in-process in the chromosome's folder (its working
// directory), the reads searched in parts of readsPerPart; its outputs.
std::string findInParts(const std::string& chromosome, const std::vector<std::string>& arguments, int readsPerPart) {
  struct WorkingDirectory {
    char* previous = getcwd(nullptr, 0);
    explicit WorkingDirectory(const std::string& path) { EXPECT_EQ(0, chdir(path.c_str())); }
    ~WorkingDirectory() {
      EXPECT_EQ(0, chdir(previous));
      std::free(previous);
    }
  } inFolder(chromosome);
  EXPECT_EQ(0, halfhits::findStage(arguments, readsPerPart));
  return finderOutputs(chromosome);
}

// The finder holds the seeds and records of a part of the reads at a time:
// whatever the parts, with one window or several (the rescue of short ends
// taking a second pass over the parts), with or without undecided reads, its
// outputs are those of one part holding every read.
TEST(LongReads, TheFinderCountsTheSameWhateverPartsItSearchesTheReadsIn) {
  const Genome genome = makeGenome();
  const ReadPairs pairs = makePairs(genome);
  const testsupport::TempDir dir;
  runRoad(dir.path() + "/", genome.bases, pairs, 16777214);
  const std::string chromosome = dir.path() + "/chromosomes/chrA/";
  std::string everyFifth;
  for (size_t read = 5; read <= pairs.mates[0].size(); read += 5) everyFifth += std::to_string(read) + "\n";
  testsupport::writeFile(chromosome + "every_fifth.txt", everyFifth);
  testsupport::writeFile(chromosome + "first_window.txt", testsupport::readFile(chromosome + "list1.txt").substr(
                                                            0, testsupport::readFile(chromosome + "list1.txt").find('\n') + 1));
  const std::vector<std::vector<std::string>> runs = {
      {"chrA.fa", "1", "undecided.txt", "list1.txt", "list2.txt"},
      {"chrA.fa", "1", "every_fifth.txt", "list1.txt", "list2.txt"},
      {"chrA.fa", "0", "every_fifth.txt", "first_window.txt"},
  };
  std::vector<std::string> wholes;
  for (const std::vector<std::string>& arguments : runs) {
    std::vector<std::string> program = {HALFHITS_PATH, "find"};
    program.insert(program.end(), arguments.begin(), arguments.end());
    const testsupport::RunResult run = testsupport::run(program, chromosome);
    ASSERT_EQ(0, run.status) << run.err;
    wholes.push_back(finderOutputs(chromosome));
    ASSERT_LT(static_cast<long>(pairs.mates[0].size()), halfhits::findReadsPerPart);  // the program: one part
    for (const int readsPerPart : {1, 7, 500}) {
      EXPECT_EQ(wholes.back(), findInParts(chromosome, arguments, readsPerPart))
          << arguments[2] << " " << arguments[3] << ", parts of " << readsPerPart;
    }
  }
  EXPECT_NE(wholes[0], wholes[1]);  // the undecided reads count for no junction
}

}  // namespace
