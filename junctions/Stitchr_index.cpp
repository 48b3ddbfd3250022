// Reading the chromosome file and building its 10-mer position index.
#include "Stitchr_index.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <numeric>

#include "Stitchr_utils.h"

namespace {

// Largest chromosome accepted: keeps every position plus the search's
// distance limits well inside int.
constexpr long maxChromosomeSize = 1L << 30;

// Index code of a byte: A 0, C 1, T 2, G 3 (T before G), -1 for any other.
constexpr std::array<signed char, 256> makeIndexCodes() {
  std::array<signed char, 256> codes{};
  for (signed char& code : codes) code = -1;
  codes['A'] = 0;
  codes['C'] = 1;
  codes['T'] = 2;
  codes['G'] = 3;
  return codes;
}
constexpr std::array<signed char, 256> indexCodes = makeIndexCodes();

int indexCodeOf(char c) { return indexCodes[static_cast<unsigned char>(c)]; }

// Calls visit(key, position) for every 10-base word of A, C, G and T in the
// sequence, in order, position being the word's 1-based start. A character
// that is no base discards the word being collected.
template <typename Visit>
void forEachWord(const std::string& sequence, Visit visit) {
  int position = -9;  // start of the word that ends at the current character
  int key = 0;
  int collected = 0;
  for (const char c : sequence) {
    ++position;
    const int code = indexCodeOf(c);
    if (code < 0) {
      key = 0;
      collected = 0;
    } else if (collected < keyLength) {
      key += code * power4[collected++];
      if (collected == keyLength) visit(key, position);
    } else {  // roll: drop the first base, the new one is the most significant
      key = code * power4[keyLength - 1] + key / 4;
      visit(key, position);
    }
  }
}

long fileSize(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 ? static_cast<long>(status.st_size) : 0;
}

// Below this many bases a chromosome's index goes without the table of
// offsets: sorting its words costs less than clearing and summing 4^10
// entries.
constexpr size_t smallChromosomeBases = size_t{1} << 16;

// A counting sort in two sweeps: the first counts the words of each key,
// whose running sums give every bucket's start; the second puts each
// position at its bucket's next free place, in order of the sequence.
void buildWithOffsets(const std::string& sequence, kmer_index_t& index) {
  std::vector<uint32_t>& offsets = index.offsets;
  offsets.assign(numKeys + 1, 0);
  forEachWord(sequence, [&offsets](int key, int) { ++offsets[static_cast<size_t>(key) + 1]; });
  std::partial_sum(offsets.begin(), offsets.end(), offsets.begin());
  index.positions.resize(offsets.back());
  // offsets[key] serves as the key's next free place, so that it ends as the
  // start of the following key; moving the table up by one restores it.
  forEachWord(sequence, [&index](int key, int position) { index.positions[index.offsets[key]++] = position; });
  std::copy_backward(offsets.begin(), offsets.end() - 1, offsets.end());
  offsets[0] = 0;
}

// Every word as key and position in one number, sorted: by key, then position.
void buildWithKeys(const std::string& sequence, kmer_index_t& index) {
  std::vector<uint64_t> words;
  forEachWord(sequence, [&words](int key, int position) {
    words.push_back(static_cast<uint64_t>(key) << 32 | static_cast<uint32_t>(position));
  });
  std::sort(words.begin(), words.end());
  index.keys.reserve(words.size());
  index.positions.reserve(words.size());
  for (const uint64_t word : words) {
    index.keys.push_back(static_cast<uint32_t>(word >> 32));
    index.positions.push_back(static_cast<int>(word & 0xffffffffu));
  }
}

}  // namespace

kmer_index_t build_kmer_index(const std::string& sequence) {
  kmer_index_t index;
  if (sequence.size() < smallChromosomeBases) {
    buildWithKeys(sequence, index);
  } else {
    buildWithOffsets(sequence, index);
  }
  return index;
}

int wordKey(const char* bases) {
  int key = 0;
  for (int k = 0; k < keyLength; ++k) {
    const int code = indexCodeOf(bases[k]);
    if (code < 0) return -1;
    key += code * power4[k];
  }
  return key;
}

bool usable_as_file_name_part(const std::string& name) {
  return name != "." && name != ".." && name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

namespace {

// Upper case of a byte, for ASCII letters; every other byte as it is.
constexpr std::array<char, 256> makeUpperCase() {
  std::array<char, 256> upper{};
  for (int c = 0; c < 256; ++c) upper[c] = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return upper;
}
constexpr std::array<char, 256> upperCase = makeUpperCase();

[[noreturn]] void refuseSequenceLine(const LineReader& file, const std::string& problem, const std::string& line = "") {
  fatal("ERROR: Genome file " + problem + "! -- " + file.path() + " line " + std::to_string(file.lineNumber()) +
       (line.empty() ? "" : ": " + line));
}

// Appends a sequence line (trimmed) in upper case. Ends the run on a line
// that cannot belong to the one chromosome: the header of a second record,
// whose bases would be joined to the first record's coordinates, or a tab
// or carriage return, which would take a position of its own.
void appendSequenceLine(const std::string& line, const LineReader& file, std::string& sequence) {
  if (!line.empty() && line[0] == '>') refuseSequenceLine(file, "holds more than one record", line);
  const size_t start = sequence.size();
  sequence += line;
  for (size_t at = start; at < sequence.size(); ++at) {
    char& c = sequence[at];
    if (c == '\t' || c == '\r') refuseSequenceLine(file, "has a tab or carriage return in a sequence line");
    c = upperCase[static_cast<unsigned char>(c)];
  }
}

}  // namespace

genome_t read_and_index(const std::string& path) {
  LineReader file(path);
  if (!file.isOpen()) fatal("ERROR: Cannot open genome file! -- " + path + ": " + file.failure());
  genome_t genome;
  std::string line;
  if (!file.next(line) || line.empty()) fatal("ERROR: Genome file has an empty first line! -- " + path);
  genome.name = line.substr(1);
  if (!usable_as_file_name_part(genome.name)) {
    fatal("ERROR: Chromosome name cannot be part of a file name in temp/! -- " + path + ": " + genome.name);
  }
  say("Chromosone name: " + genome.name);

  genome.sequence.reserve(static_cast<size_t>(std::min(fileSize(path), maxChromosomeSize)));
  while (file.next(line)) {
    trim2(line);
    appendSequenceLine(line, file, genome.sequence);
    if (static_cast<long>(genome.sequence.size()) > maxChromosomeSize) {
      fatal("ERROR: Genome file holds more than " + std::to_string(maxChromosomeSize) + " bases! -- " + path);
    }
  }
  genome.kmer_index = build_kmer_index(genome.sequence);
  say("Chromosone Size: " + IntToStr(genome.size()));
  return genome;
}
