// The junction finder's records and phases. The phases are free functions
// over plain records in standard containers: a phase takes the containers it
// consumes or extends by value (callers move them in) and returns what it
// makes; what it only reads it takes by const reference.
//
// Coordinates: chromosome indexes are 0-based into the sequence; positions
// in records, in half-hit files and in the kmer_index are 1-based (position
// x + 1 is sequence[x]); read indexes are 0-based, 0 to 49.
#pragma once

#include <array>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Stitchr_utils.h"

constexpr const char* temp_path = "temp/";
constexpr const char* read_len[2] = {"1,25", "26,50"};  // the two halves of a read
constexpr int requiredReadLength = 50;
constexpr int halfLength = 25;
constexpr int keyLength = 10;           // bases of an index word
constexpr int numKeys = 1 << 20;        // 4^10 index words
constexpr int power4[keyLength] = {1, 4, 16, 64, 256, 1024, 4096, 16384, 65536, 262144};
constexpr int localHitDistance = 400000;  // hits of one half nearer than this are dropped
constexpr int mateDistance = 399999;      // largest gap between compatible mates

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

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

// ---------------------------------------------------------------------------
// Chromosome and 10-mer index
// ---------------------------------------------------------------------------

// kmer_index[key]: the 1-based start positions of the word of that key, in
// ascending order. Key of the bases b0..b9: sum of code(bi) × 4^i with
// A = 0, C = 1, T = 2, G = 3, so the first base is the least significant.
using kmer_index_t = std::vector<std::vector<int>>;

struct genome_t {
  std::string name;
  std::string sequence;  // upper case, every character of the sequence lines
  kmer_index_t kmer_index;
  int size() const { return static_cast<int>(sequence.size()); }
};

// Key of the ten characters at bases, or -1 if one of them is not A, C, G or
// T. bases holds at least ten characters.
int wordKey(const char* bases);

// The index of every 10-base word of A, C, G and T in the sequence.
kmer_index_t build_kmer_index(const std::string& sequence);

// Reads the chromosome of the genome file and indexes it; says its name and
// size. Ends the run if the file cannot be opened or its first line is empty.
genome_t read_and_index(const std::string& path);

// ---------------------------------------------------------------------------
// Half-hit files and seeds
// ---------------------------------------------------------------------------

struct segment_t {
  int start;  // 1-based, inclusive
  int end;
};
std::vector<segment_t> designsuffix(int readLength);
std::vector<std::string> make_onesegment_namelist(const std::string& path, int readLength);
std::string get_filename(const std::string& path);
std::string half_hit_file_name(const std::string& segmentName, int half);

// Parses one half-hit line. Its fields are separated by blanks or tabs, so
// blanks at its ends (what trim2 would remove) make no field. cutAtDot cuts
// the chromosome name at its first '.'.
line_t parse_half_hit(std::string_view line, bool cutAtDot);

// Removes every hit that has another hit of the list less than distance
// positions away.
std::vector<line_t> DelLocalHalfMappableHits(std::vector<line_t> hits, int distance);

// Appends record to the records of read n.
good_map InsertGoodMapVector(good_map map, int n, const good_t& record);

// Appends the exonic records of read n: pairs of a first-half and a
// second-half hit that lie next to each other on the same strand.
good_map FindExonicRead(good_map map, int n, const std::vector<line_t>& firstHalf,
                        const std::vector<line_t>& secondHalf);

struct seeds_t {
  good_map working;    // the exonic records
  mix_list mix[2];     // MIX 0: left parts of reads, MIX 1: right parts
};

struct seed_options_t {
  std::string chromName;
  char mode;            // 'E' or 'e' cut hit chromosome names at '.'
  int maxMismatches;    // M
};

// Reads the reads file and its two half-hit files in step, read by read.
// reads is open and unread. Ends the run on an unopenable half-hit file,
// read numbers out of order, too few or too short read lines.
seeds_t seed_search(LineReader& reads, const segment_t& segment, const std::string& segmentName,
                    const seed_options_t& options, int chromSize);

// ---------------------------------------------------------------------------
// Junction search
// ---------------------------------------------------------------------------

// Extends the seeds of MIX 0, then of MIX 1, across splice sites and merges
// the results of the two passes. working holds the exonic records.
good_map junction_search(mix_list mix0, mix_list mix1, good_map working, const genome_t& genome);

// The records of one pass (g = 0 or 1) over its seeds, appended to working.
good_map search_pass(int g, mix_list seeds, good_map working, const genome_t& genome);

good_map checkgoodlists(good_map first, good_map second);
std::vector<good_t> combine_result_list(std::vector<good_t> a, std::vector<good_t> b);

// ---------------------------------------------------------------------------
// Pair filtering, coverage and junction dictionary
// ---------------------------------------------------------------------------

coverage_map junction2coverage(coverage_map coverage, const good_t& record, int increment);
jundict_map addToJundict(jundict_map jundict, int left, int right, int kind, int len);

// Counts the records in order: exonic and junction records into the
// coverage, junction records into the jundict. The coverage of the whole
// batch is added in one ordered sweep.
tally_t count_records(tally_t tally, const std::vector<good_t>& records);

// Single mode (no second map): every record counts. Pair mode: a record
// counts only if the mate has a record on the opposite strand within
// mateDistance positions.
tally_t pair_read_filter(tally_t tally, good_map list1, std::optional<good_map> list2);

// ---------------------------------------------------------------------------
// Output files
// ---------------------------------------------------------------------------

std::string junction_label(int number, const jun_store& junction);
std::string strand_text(int kind);

// Writes the coverage track, the junction BED file and the junction listing
// into temp/; says "Jundict Size: ". False if a file could not be written
// (each failure is said); the other files are still written.
bool write_outputs(const std::string& chromName, const tally_t& tally);

// ---------------------------------------------------------------------------
// Driver
// ---------------------------------------------------------------------------

// The whole run from the command line; returns the exit status.
int StitchrCC(int argc, char** argv);
