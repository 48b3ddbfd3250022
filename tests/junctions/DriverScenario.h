// The driver tests' scenario: a small chromosome with one intron, two reads
// and their half hits, in a scratch directory where StitchrCC runs as a
// program; and the texts its runs print.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "JunctionFixtures.h"

namespace scenario {

using testsupport::readFile;
using testsupport::writeFile;

inline const std::string banner =
    "--== StitchrCC 2.1.1 ==--\nhttps://example.org/short-read-toolkit/README.md\n____________\n";
inline const std::string usageText =
    "usage: ./StitchrCC genome_file L-reads_list1 [L-reads_list2] [M1] -S|-s|-E|-e\n"
    "genome_file -- chromosome file\n"
    "M# -- # is number of mismatch allowed in seed\n";
inline const std::string trackLine = "track name=junctions description=\"Stitchr junctions\"\n";
// The junction BED file and listing of a run of the scenario.
inline const std::string scenarioBed =
    trackLine + "chrT\t999\t5001\tJun1(1)[1_1]\t1\t+\t999\t5001\t255,0,0\t2\t1,1\t0,4001\n";
inline const std::string scenarioListing =
    "Jun1(1)[1_1]\tJun1\tchrT\t+\t999\t5001\t999\t5001\t2\t999,5000,\t1000,5001,\n";

// text with every occurrence of from replaced by to.
inline std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Seconds vary from run to run: every "time: <seconds> s." becomes "time: T s.".
inline std::string maskTimes(std::string out) {
  for (size_t at = out.find("time: "); at != std::string::npos; at = out.find("time: ", at + 1)) {
    const size_t end = out.find(" s.", at);
    out.replace(at + 6, end - at - 6, "T");
  }
  return out;
}

// A chromosome chrT of 8,000 bases with an intron from 1,001 to 5,000 (GT..AG)
// in a FASTA file of 60-base lines; read 1 spans the intron, read 2 lies in
// the first exon; their half hits are in temp/.
class Scenario {
 public:
  Scenario() {
    std::string G = fixtures::randomBases(8000, 11);
    G.replace(1000, 2, "GT");
    G.replace(4998, 2, "AG");
    G[999] = 'A';
    G[5000] = 'C';
    genome_ = G;
    std::string fasta = ">chrT\n";
    for (size_t at = 0; at < G.size(); at += 60) fasta += G.substr(at, 60) + "\n";
    writeFile(file("genome.fa"), fasta);
    std::filesystem::create_directory(file("temp"));
    writeFile(file("list1.txt"), "\n  reads.txt  \n\n");
    writeFile(file("reads.txt"), spliced() + "\n" + G.substr(100, 50) + "\n");
    writeFile(file("temp/reads.txt.1,50.seq.1,25.seq.out.t"), "1\tU0\tchrT\t976\tF\n2\tU0\tchrT\t101\tF\n");
    writeFile(file("temp/reads.txt.1,50.seq.26,50.seq.out.t"), "1\tU0\tchrT\t5001\tF\n2\tU0\tchrT\t126\tF\n");
  }

  std::string file(const std::string& name) const { return dir_.file(name); }
  std::string spliced() const { return genome_.substr(975, 25) + genome_.substr(5000, 25); }
  const std::string& genome() const { return genome_; }

  const std::string& path() const { return dir_.path(); }

  testsupport::RunResult run(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv{STITCHR_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return testsupport::run(argv, dir_.path());
  }

  // Runs StitchrCC through the shell script, which starts it as
  // exec "$0" "$@" (after a ulimit, or with a redirection).
  testsupport::RunResult runInShell(const std::string& script, const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv{"/bin/sh", "-c", script, STITCHR_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return testsupport::run(argv, dir_.path());
  }

 private:
  testsupport::TempDir dir_;
  std::string genome_;
};

}  // namespace scenario
