// Small fixtures of the junction finder's tests: random chromosomes made in
// the test, an in-memory genome with its index, reverse complements, and a
// scratch working directory with its temp/ folder.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

#include "Stitchr.h"
#include "TestSupport.h"

namespace fixtures {

// length random bases from a fixed seed (the same on every machine).
inline std::string randomBases(size_t length, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bases(length, 'A');
  for (char& base : bases) base = "ACGT"[generator() % 4];
  return bases;
}

inline std::string reverseComplement(const std::string& bases) {
  std::string complement(bases.rbegin(), bases.rend());
  for (char& c : complement) {
    switch (c) {
      case 'A': c = 'T'; break;
      case 'T': c = 'A'; break;
      case 'C': c = 'G'; break;
      case 'G': c = 'C'; break;
      default: break;
    }
  }
  return complement;
}

inline genome_t makeGenome(const std::string& sequence, const std::string& name = "chrT") {
  genome_t genome;
  genome.name = name;
  genome.sequence = sequence;
  genome.kmer_index = build_kmer_index(sequence);
  return genome;
}

// A seed of read number id for the junction search.
inline mix_t makeSeed(const std::string& read, int id, int pos, int strand) {
  mix_t seed{};
  std::copy(read.begin(), read.begin() + requiredReadLength, seed.read_seq.begin());
  seed.read_id = id;
  seed.chrom = "chrT";
  seed.mismatches = 0;
  seed.pos = pos;
  seed.strand = strand;
  return seed;
}

// Makes a fresh directory with a temp/ folder the working directory for the
// life of the object (the phases name their files relative to it).
class WorkDir {
 public:
  WorkDir() : previous_(std::filesystem::current_path()) {
    std::filesystem::create_directory(dir_.file("temp"));
    std::filesystem::current_path(dir_.path());
  }
  ~WorkDir() { std::filesystem::current_path(previous_); }
  std::string file(const std::string& name) const { return dir_.file(name); }

 private:
  testsupport::TempDir dir_;
  std::filesystem::path previous_;
};

}  // namespace fixtures
