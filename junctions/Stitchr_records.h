// The junction finder's constants and records, shared by its phases. The
// phases are free functions over these plain records in standard
// containers: a phase takes the containers it consumes or extends by value
// (callers move them in) and returns what it makes; what it only reads it
// takes by const reference.
//
// Coordinates: chromosome indexes are 0-based into the sequence; positions
// in records, in half-hit files and in the kmer_index are 1-based (position
// x + 1 is sequence[x]); read indexes are 0-based, 0 to 49.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

constexpr const char* temp_path = "temp/";
constexpr const char* read_len[2] = {"1,25", "26,50"};  // the two halves of a read
constexpr int requiredReadLength = 50;
constexpr int halfLength = 25;
constexpr int keyLength = 10;           // bases of an index word
constexpr int numKeys = 1 << 20;        // 4^10 index words
constexpr int power4[keyLength] = {1, 4, 16, 64, 256, 1024, 4096, 16384, 65536, 262144};
constexpr int localHitDistance = 400000;  // hits of one half nearer than this are dropped
constexpr int mateDistance = 399999;      // largest gap between compatible mates

// One result for a read. kind: ±3 exonic read (left..right the 50 positions
// of the read, len 0); ±4 extended seed without junction (left..right where
// the read matches without a break, len their number); ±1 junction of a
// GT..AG intron, ±2 of a CT..AC intron on the forward chromosome strand
// (left the last position before the intron, right the last position of the
// intron, len the number of read bases after it). The sign is the strand of
// the read's alignment.
struct good_t {
  int left;
  int right;
  int kind;
  int len;
};
inline bool operator==(const good_t& a, const good_t& b) {
  return a.left == b.left && a.right == b.right && a.kind == b.kind && a.len == b.len;
}

// Read number → its records, in insertion order.
using good_map = std::map<int, std::vector<good_t>>;

// One line of a half-hit file.
struct line_t {
  int read_id = 0;
  std::string chrom = "chr0";  // "chr0" for a line without hit
  bool unique = false;         // the match code begins with 'U'
  int mismatches = -1;         // digit after a leading 'U' or 'R', else -1
  int pos = -1;                // 1-based leftmost position of the half, -1 without hit
  bool mapped = false;         // the line carried chromosome, position and strand
  int strand = 0;              // +1 'F', -1 any other strand text, 0 without hit
};

// One seed queued for the junction search. The read is always 50 bases, so
// its bases are held in place rather than in a heap string per seed.
struct mix_t {
  std::array<char, requiredReadLength> read_seq;  // the read's 50-base segment
  std::array<char, halfLength> seed_seq;          // the half that produced the hit
  int read_id;
  bool unique;
  int mismatches;
  std::string chrom;
  int pos;
  int strand;  // +1 or -1
};
// A deque grows without copying or spare capacity: seed lists run to
// millions of seeds.
using mix_list = std::deque<mix_t>;

// One junction of the jundict.
struct jun_store {
  int count;                    // counted junction records with this left and right
  int kind;                     // kind of the record that created the entry
  std::map<int, int> lengths;   // len → number of records with it
};

using coverage_map = std::map<int, int>;  // position → read records covering it
using jundict_map = std::map<int, std::map<int, jun_store>>;  // left → right → junction

// What the pair filtering accumulates over the whole run.
struct tally_t {
  coverage_map coverage;
  jundict_map jundict;
};

// The chromosome and its 10-mer index.
//
// kmer_index[key]: the 1-based start positions of the word of that key, in
// ascending order. Key of the bases b0..b9: sum of code(bi) × 4^i with
// A = 0, C = 1, T = 2, G = 3, so the first base is the least significant.
//
// The buckets lie one after the other in a single array of positions, so
// that memory and building time grow with the chromosome: on a chromosome of
// many words a table of offsets gives the start of each key's bucket (4 MiB,
// little beside the positions); on a small one, where that table would cost
// more than all the rest of a run, each position carries its key and a
// binary search finds the bucket.
struct kmer_index_t {
  // The positions of one key: a view into the index, valid while it lives.
  struct bucket_t {
    const int* first;
    const int* last;
    const int* begin() const { return first; }
    const int* end() const { return last; }
    size_t size() const { return static_cast<size_t>(last - first); }
  };

  std::vector<int> positions;     // by key, and by position within a key
  std::vector<uint32_t> offsets;  // numKeys + 1 entries, bucket k [offsets[k], offsets[k + 1]); or empty
  std::vector<uint32_t> keys;     // without offsets: the key of each position

  bucket_t operator[](size_t key) const {
    if (!offsets.empty()) return {positions.data() + offsets[key], positions.data() + offsets[key + 1]};
    const auto range = std::equal_range(keys.begin(), keys.end(), static_cast<uint32_t>(key));
    return {positions.data() + (range.first - keys.begin()), positions.data() + (range.second - keys.begin())};
  }
};

struct genome_t {
  std::string name;
  std::string sequence;  // upper case, every character of the sequence lines
  kmer_index_t kmer_index;
  int size() const { return static_cast<int>(sequence.size()); }
};
