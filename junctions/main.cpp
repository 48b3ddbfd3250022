// The junction finder's driver and phases: the chromosome and its 10-mer
// index, the seed collection from the half-hit files, the junction search,
// the pair filtering into coverage and junction dictionary, the three output
// files, and the run that calls them in order.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <numeric>
#include <sstream>

#include "Stitchr.h"

// ---------------------------------------------------------------------------
// Chromosome and 10-mer index
// ---------------------------------------------------------------------------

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

}  // namespace

// One pass counts the words of each key so that every bucket is allocated
// once at its final size; the second appends the positions in order.
kmer_index_t build_kmer_index(const std::string& sequence) {
  std::vector<int> counts(numKeys, 0);
  forEachWord(sequence, [&counts](int key, int) { ++counts[key]; });
  kmer_index_t index(numKeys);
  for (int key = 0; key < numKeys; ++key) index[key].reserve(counts[key]);
  forEachWord(sequence, [&index](int key, int position) { index[key].push_back(position); });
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

genome_t read_and_index(const std::string& path) {
  LineReader file(path);
  if (!file.isOpen()) stop("ERROR: Cannot open genome file!");
  genome_t genome;
  std::string line;
  if (!file.next(line) || line.empty()) stop("ERROR: Genome file has an empty first line! -- " + path);
  genome.name = line.substr(1);
  say("Chromosone name: " + genome.name);

  genome.sequence.reserve(static_cast<size_t>(std::min(fileSize(path), maxChromosomeSize)));
  while (file.next(line)) {
    trim2(line);
    for (char& c : line) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    genome.sequence += line;
    if (static_cast<long>(genome.sequence.size()) > maxChromosomeSize) {
      stop("ERROR: Genome file holds more than " + std::to_string(maxChromosomeSize) + " bases! -- " + path);
    }
  }
  genome.kmer_index = build_kmer_index(genome.sequence);
  say("Chromosone Size: " + IntToStr(genome.size()));
  return genome;
}

// ---------------------------------------------------------------------------
// Half-hit files and seeds
// ---------------------------------------------------------------------------

std::vector<segment_t> designsuffix(int readLength) {
  if (readLength == 100) return {{1, 50}, {26, 75}, {51, 100}};
  if (readLength == 75) return {{1, 50}, {26, 75}};
  return {{1, 50}};
}

std::vector<std::string> make_onesegment_namelist(const std::string& path, int readLength) {
  std::vector<std::string> names;
  for (const segment_t& segment : designsuffix(readLength)) {
    names.push_back(path + "." + IntToStr(segment.start) + "," + IntToStr(segment.end) + ".seq");
  }
  return names;
}

std::string get_filename(const std::string& path) {
  size_t cut = path.rfind('/');
  if (cut == std::string::npos) cut = path.rfind('\\');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string half_hit_file_name(const std::string& segmentName, int half) {
  return std::string(temp_path) + get_filename(segmentName) + "." + read_len[half] + ".seq.out.t";
}

namespace {

// The next field of text separated by blanks or tabs; empty when none is left.
std::string_view nextField(std::string_view& text) {
  const auto isGap = [](char c) { return c == ' ' || c == '\t'; };
  size_t begin = 0;
  while (begin < text.size() && isGap(text[begin])) ++begin;
  size_t end = begin;
  while (end < text.size() && !isGap(text[end])) ++end;
  const std::string_view field = text.substr(begin, end - begin);
  text.remove_prefix(end);
  return field;
}

}  // namespace

line_t parse_half_hit(std::string_view line, bool cutAtDot) {
  line_t hit;
  hit.read_id = leadingInt(nextField(line));
  const std::string_view code = nextField(line);
  hit.unique = !code.empty() && code[0] == 'U';
  if (!code.empty() && (code[0] == 'U' || code[0] == 'R')) hit.mismatches = leadingInt(code.substr(1, 1));
  std::string_view chrom = nextField(line);
  if (chrom.empty()) return hit;  // a line without hit
  hit.mapped = true;
  if (cutAtDot) chrom = chrom.substr(0, chrom.find('.'));
  hit.chrom.assign(chrom.data(), chrom.size());
  hit.pos = leadingInt(nextField(line));
  hit.strand = nextField(line).substr(0, 1) == "F" ? 1 : -1;
  return hit;
}

std::vector<line_t> DelLocalHalfMappableHits(std::vector<line_t> hits, int distance) {
  // In position order, the nearest other hit of each hit is a neighbour.
  std::vector<size_t> order(hits.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&hits](size_t a, size_t b) { return hits[a].pos < hits[b].pos; });
  std::vector<bool> local(hits.size(), false);
  for (size_t k = 1; k < order.size(); ++k) {
    const long gap = static_cast<long>(hits[order[k]].pos) - hits[order[k - 1]].pos;
    if (gap < distance) local[order[k]] = local[order[k - 1]] = true;
  }
  std::vector<line_t> kept;
  for (size_t k = 0; k < hits.size(); ++k) {
    if (!local[k]) kept.push_back(std::move(hits[k]));
  }
  return kept;
}

good_map InsertGoodMapVector(good_map map, int n, const good_t& record) {
  map[n].push_back(record);
  return map;
}

good_map FindExonicRead(good_map map, int n, const std::vector<line_t>& firstHalf,
                        const std::vector<line_t>& secondHalf) {
  for (const line_t& a : firstHalf) {
    for (const line_t& b : secondHalf) {
      const long gap = static_cast<long>(b.pos) - a.pos;
      if (a.strand == 1 && b.strand == 1 && gap == halfLength) {
        map = InsertGoodMapVector(std::move(map), n, {a.pos, a.pos + 49, 3, 0});
      } else if (a.strand == -1 && b.strand == -1 && gap == -halfLength) {
        map = InsertGoodMapVector(std::move(map), n, {b.pos, b.pos + 49, -3, 0});
      }
    }
  }
  return map;
}

namespace {

// One half-hit file read record by record: the current record is the first
// one not yet taken. Blank lines are skipped.
class HalfHitFile {
 public:
  HalfHitFile(const std::string& path, int half, bool cutAtDot) : file_(path), cutAtDot_(cutAtDot) {
    if (!file_.isOpen()) stop("ERROR: Cannot open half reads file! -- " + IntToStr(half));
    advance();
  }

  bool exhausted() const { return exhausted_; }

  // The hits of read n on the chromosome (name and a position on it), taken
  // from the file into hits, which is emptied first and kept for its storage.
  std::vector<line_t> takeHitsOf(int n, const std::string& chromName, int chromSize,
                                 std::vector<line_t> hits) {
    hits.clear();
    for (; !exhausted_ && current_.read_id == n; advance()) {
      if (current_.chrom == chromName && current_.pos >= 1 && current_.pos <= chromSize) {
        hits.push_back(current_);
      }
    }
    if (!exhausted_ && current_.read_id < n) {
      stop("ERROR: Read number out of order in half reads file! -- " + file_.path() + " line " +
           std::to_string(file_.lineNumber()));
    }
    return hits;
  }

 private:
  void advance() {
    while (file_.next(line_)) {
      if (line_.find_first_not_of(" \t") == std::string::npos) continue;
      current_ = parse_half_hit(line_, cutAtDot_);
      return;
    }
    exhausted_ = true;
  }

  LineReader file_;
  bool cutAtDot_;
  std::string line_;
  line_t current_;
  bool exhausted_ = false;
};

mix_t make_seed(std::string_view read, int offset, const line_t& hit) {
  mix_t seed;
  std::copy(read.begin(), read.begin() + requiredReadLength, seed.read_seq.begin());
  std::copy(read.begin() + offset, read.begin() + offset + halfLength, seed.seed_seq.begin());
  seed.read_id = hit.read_id;
  seed.unique = hit.unique;
  seed.mismatches = hit.mismatches;
  seed.chrom = hit.chrom;
  seed.pos = hit.pos;
  seed.strand = hit.strand;
  return seed;
}

}  // namespace

seeds_t seed_search(LineReader& reads, const segment_t& segment, const std::string& segmentName,
                    const seed_options_t& options, int chromSize) {
  const bool cutAtDot = options.mode == 'E' || options.mode == 'e';
  HalfHitFile halves[2] = {HalfHitFile(half_hit_file_name(segmentName, 0), 0, cutAtDot),
                           HalfHitFile(half_hit_file_name(segmentName, 1), 1, cutAtDot)};
  seeds_t seeds;
  std::vector<line_t> hits[2];
  std::string readLine;
  for (int n = 1; !halves[0].exhausted() || !halves[1].exhausted(); ++n) {
    for (int h = 0; h < 2; ++h) {
      hits[h] = halves[h].takeHitsOf(n, options.chromName, chromSize, std::move(hits[h]));
      if (hits[h].size() > 1) hits[h] = DelLocalHalfMappableHits(std::move(hits[h]), localHitDistance);
    }
    if (!reads.next(readLine)) {
      stop("ERROR: Full reads file has no line for read " + IntToStr(n) + "! -- " + reads.path() +
           " line " + IntToStr(n));
    }
    if (static_cast<int>(readLine.size()) < segment.end) {
      stop("ERROR: Read shorter than " + IntToStr(segment.end) + " bases! -- " + reads.path() +
           " line " + IntToStr(n));
    }
    const std::string_view read(readLine.data() + segment.start - 1, requiredReadLength);

    if (!hits[0].empty() && !hits[1].empty()) {
      seeds.working = FindExonicRead(std::move(seeds.working), n, hits[0], hits[1]);
    }
    for (int h = 0; h < 2; ++h) {
      for (const line_t& hit : hits[h]) {
        if (hit.mismatches < 0 || hit.mismatches > options.maxMismatches || hit.strand == 0) continue;
        // A reverse hit of one half is, on the forward strand, the other part of the read.
        seeds.mix[hit.strand == 1 ? h : 1 - h].push_back(make_seed(read, h * halfLength, hit));
      }
    }
  }
  return seeds;
}

// ---------------------------------------------------------------------------
// Junction search
// ---------------------------------------------------------------------------

namespace {

// Splice signals on the forward chromosome strand, by site list: list 0 an
// intron GT..AG, list 1 an intron CT..AC (a gene on the reverse strand).
constexpr const char* donorSignal[2] = {"GT", "CT"};     // the intron's first two bases
constexpr const char* acceptorSignal[2] = {"AG", "AC"};  // the intron's last two bases

// Complement of a read character: A↔T, C↔G, every other character kept.
constexpr std::array<char, 256> makeComplements() {
  std::array<char, 256> complements{};
  for (int c = 0; c < 256; ++c) complements[c] = static_cast<char>(c);
  complements['A'] = 'T';
  complements['T'] = 'A';
  complements['C'] = 'G';
  complements['G'] = 'C';
  return complements;
}
constexpr std::array<char, 256> complements = makeComplements();

// Largest distance at which the remaining n bases of a read are looked for.
int distanceLimit(int n) {
  if (n <= 15) return 20000;
  if (n <= 20) return 100000;
  return 400000;
}

// Every read of the chromosome goes through these two: a position outside
// the sequence matches nothing.
bool baseIs(const std::string& chromosome, long x, char c) {
  return x >= 0 && x < static_cast<long>(chromosome.size()) && chromosome[static_cast<size_t>(x)] == c;
}

bool signalAt(const std::string& chromosome, long x, const char* signal) {
  return baseIs(chromosome, x, signal[0]) && baseIs(chromosome, x + 1, signal[1]);
}

// count read bases from readFrom match the chromosome from chromFrom on,
// both walking in direction step (+1 or -1).
bool restMatches(const std::string& read, int readFrom, const std::string& chromosome, long chromFrom,
                 int step, int count) {
  for (int t = 0; t < count; ++t) {
    if (!baseIs(chromosome, chromFrom + step * t, read[static_cast<size_t>(readFrom + step * t)])) return false;
  }
  return true;
}

// A place where the extension passed a splice signal.
struct site_t {
  int readIndex;
  int chromIndex;
};

// The state of one seed, its buffers reused from seed to seed.
struct seed_state_t {
  std::string read;                 // r: the read as on the forward strand
  int strand = 1;                   // s
  int i = 0;                        // read index where the extension stopped
  int p = 0;                        // chromosome index where it stopped
  std::vector<site_t> sites[2];     // by signal list
  good_t junction{-1, -1, -1, -1};  // J
  bool ambiguous = false;

  void start(const mix_t& seed) {
    strand = seed.strand;
    if (strand == 1) {
      read.assign(seed.read_seq.begin(), seed.read_seq.end());
    } else {
      read.assign(seed.read_seq.rbegin(), seed.read_seq.rend());
      for (char& c : read) c = complements[static_cast<unsigned char>(c)];
    }
    sites[0].clear();
    sites[1].clear();
    junction = {-1, -1, -1, -1};
    ambiguous = false;
  }

  // One full match of the rest of the read: a second one, in either list,
  // makes the seed ambiguous and it gives no junction.
  void offer(const good_t& candidate) {
    if (junction.left != -1) {
      ambiguous = true;
    } else if (!ambiguous) {
      junction = candidate;
    }
  }

  bool found() const { return junction.left != -1 && !ambiguous; }
};

// Calls test(c) for every position c of the bucket with low < c < high, in
// bucket order, while the seed is not ambiguous.
template <typename Test>
void forCandidates(const std::vector<int>& bucket, long low, long high, const seed_state_t& state,
                   Test test) {
  auto c = std::upper_bound(bucket.begin(), bucket.end(), low);
  for (; c != bucket.end() && *c < high && !state.ambiguous; ++c) test(*c);
}

// MIX 0: the seed is read bases 0 to 24; extend to the right and note every
// donor signal: a site (i, p) says read bases 0 to i - 1 match up to index
// p - 1 and the intron would begin at index p.
void extend_right(const mix_t& seed, const std::string& chromosome, seed_state_t& state) {
  const std::string& r = state.read;
  int i = halfLength - 1;
  long p = static_cast<long>(seed.pos) + 23;
  const long limit = static_cast<long>(chromosome.size()) - 25;
  while (p < limit) {
    if (i == requiredReadLength || !baseIs(chromosome, p, r[static_cast<size_t>(i)])) break;
    ++i;
    ++p;
    for (int list = 0; list < 2; ++list) {
      if (signalAt(chromosome, p, donorSignal[list])) state.sites[list].push_back({i, static_cast<int>(p)});
    }
  }
  state.i = i;
  state.p = static_cast<int>(p);
}

// MIX 1: the seed is read bases 25 to 49; extend to the left and note every
// acceptor signal: a site (i, p) says read bases i + 1 to 49 match from index
// p + 1 on and the intron would end at index p.
void extend_left(const mix_t& seed, const std::string& chromosome, seed_state_t& state) {
  const std::string& r = state.read;
  int i = halfLength;
  long p = static_cast<long>(seed.pos) - 1;
  while (p > 24) {
    if (i == -1 || !baseIs(chromosome, p, r[static_cast<size_t>(i)])) break;
    --i;
    --p;
    for (int list = 0; list < 2; ++list) {
      if (signalAt(chromosome, p - 1, acceptorSignal[list])) state.sites[list].push_back({i, static_cast<int>(p)});
    }
  }
  state.i = i;
  state.p = static_cast<int>(p);
}

// MIX 0 sites: the remaining part r[i..49] must start, after an acceptor
// signal, at a position c downstream; c comes from the index by its first
// ten bases and the rest is compared base by base.
void find_acceptors(const genome_t& genome, seed_state_t& state) {
  const std::string& r = state.read;
  for (int list = 0; list < 2 && !state.ambiguous; ++list) {
    const int kind = (list + 1) * state.strand;
    for (const site_t& site : state.sites[list]) {
      const int i = site.readIndex;
      const int S = site.chromIndex;
      if (i > 40) continue;
      const int n = requiredReadLength - i;
      const int key = wordKey(&r[static_cast<size_t>(i)]);
      if (key < 0) continue;
      forCandidates(genome.kmer_index[static_cast<size_t>(key)], S + 45L, S + static_cast<long>(distanceLimit(n)),
                    state, [&](int c) {
                      if (signalAt(genome.sequence, c - 3L, acceptorSignal[list]) &&
                          restMatches(r, i + keyLength, genome.sequence, c + 9L, 1, n - keyLength)) {
                        state.offer({S, c, kind, n});
                      }
                    });
    }
  }
}

// MIX 1 sites: the remaining part r[0..i] must end, before a donor signal,
// upstream; its last ten bases give the candidates c (where they start) and
// the rest is compared from the right.
void find_donors(const genome_t& genome, seed_state_t& state) {
  const std::string& r = state.read;
  for (int list = 0; list < 2 && !state.ambiguous; ++list) {
    const int kind = (list + 1) * state.strand;
    for (const site_t& site : state.sites[list]) {
      const int i = site.readIndex;
      const int S = site.chromIndex;
      if (i <= 8) continue;
      const int n = i + 1;
      const int key = wordKey(&r[static_cast<size_t>(i - 9)]);
      if (key < 0) continue;
      // Candidates below 16 are skipped: their rest would begin before the chromosome.
      const long low = std::max(S - static_cast<long>(distanceLimit(n)), 15L);
      forCandidates(genome.kmer_index[static_cast<size_t>(key)], low, S - 20L, state, [&](int c) {
        if (signalAt(genome.sequence, c + 9L, donorSignal[list]) &&
            restMatches(r, i - keyLength, genome.sequence, c - 2L, -1, n - keyLength)) {
          state.offer({S, c, kind, n});
        }
      });
    }
  }
}

void appendUnlessPresent(std::vector<good_t>& records, const good_t& record) {
  if (std::find(records.begin(), records.end(), record) == records.end()) records.push_back(record);
}

}  // namespace

good_map search_pass(int g, mix_list seeds, good_map working, const genome_t& genome) {
  seed_state_t state;
  for (const mix_t& seed : seeds) {
    state.start(seed);
    if (g == 0) {
      extend_right(seed, genome.sequence, state);
      find_acceptors(genome, state);
    } else {
      extend_left(seed, genome.sequence, state);
      find_donors(genome, state);
    }
    const int i = state.i;
    const int p = state.p;
    if (i == (g == 0 ? requiredReadLength : -1)) continue;  // the whole read matches

    std::vector<good_t>& records = working[seed.read_id];
    const good_t& J = state.junction;
    if (g == 0) {
      records.push_back({p + 1 - i, p, 4 * state.strand, i});
      if (state.found()) appendUnlessPresent(records, {J.left, J.right - 1, J.kind, J.len});
    } else {
      records.push_back({p + 2, p + 50 - i, 4 * state.strand, 49 - i});
      if (state.found()) appendUnlessPresent(records, {J.right + 9, J.left + 1, J.kind, 50 - J.len});
    }
  }
  return working;
}

std::vector<good_t> combine_result_list(std::vector<good_t> a, std::vector<good_t> b) {
  std::vector<good_t> combined;
  combined.reserve(a.size() + b.size());
  for (const good_t& record : a) {
    if (std::find(b.begin(), b.end(), record) == b.end()) combined.push_back(record);
  }
  combined.insert(combined.end(), b.begin(), b.end());
  return combined;
}

good_map checkgoodlists(good_map first, good_map second) {
  for (auto& [id, records] : second) {
    const auto at = first.lower_bound(id);
    if (at != first.end() && at->first == id) {
      at->second = combine_result_list(std::move(at->second), std::move(records));
    } else {
      first.emplace_hint(at, id, std::move(records));
    }
  }
  return first;
}

good_map junction_search(mix_list mix0, mix_list mix1, good_map working, const genome_t& genome) {
  say("Processing MIX 0");
  good_map result0 = search_pass(0, std::move(mix0), std::move(working), genome);
  say("Processing MIX 1");
  good_map result1 = search_pass(1, std::move(mix1), good_map(), genome);
  return checkgoodlists(std::move(result0), std::move(result1));
}

// ---------------------------------------------------------------------------
// Pair filtering, coverage and junction dictionary
// ---------------------------------------------------------------------------

namespace {

// Where the coverage changes: at the first position of a range its
// increment starts (open + 1), after its last position it stops (open - 1).
struct coverage_step_t {
  int position;
  int increment;
  int open;
};

// The ranges that record covers, as steps: for |kind| 3 the positions left
// to right; for |kind| 1 or 2 the len positions up to left and the len
// positions from right; for any other kind none.
void appendCoverageSteps(std::vector<coverage_step_t>& steps, const good_t& record, int increment) {
  const auto range = [&](int first, int last) {
    if (first > last) return;
    steps.push_back({first, increment, 1});
    steps.push_back({last + 1, -increment, -1});
  };
  const int kind = std::abs(record.kind);
  if (kind == 3) {
    range(record.left, record.right);
  } else if (kind == 1 || kind == 2) {
    range(record.left - record.len + 1, record.left);
    range(record.right, record.right + record.len - 1);
  }
}

// Adds the steps' ranges to the coverage in one pass in position order: one
// lookup per stretch of covered positions instead of one per position.
coverage_map addCoverageSteps(coverage_map coverage, std::vector<coverage_step_t> steps) {
  std::sort(steps.begin(), steps.end(),
            [](const coverage_step_t& a, const coverage_step_t& b) { return a.position < b.position; });
  int depth = 0;
  int open = 0;
  for (size_t k = 0; k < steps.size();) {
    const int first = steps[k].position;
    for (; k < steps.size() && steps[k].position == first; ++k) {
      depth += steps[k].increment;
      open += steps[k].open;
    }
    if (open == 0) continue;
    const int end = steps[k].position;  // a range is open, so a step follows
    auto at = coverage.lower_bound(first);
    for (int x = first; x < end; ++x, ++at) {
      if (at == coverage.end() || at->first != x) at = coverage.emplace_hint(at, x, 0);
      at->second += depth;
    }
  }
  return coverage;
}

jundict_map addToJundictEntry(jundict_map jundict, const good_t& record) {
  const auto left = jundict.find(record.left);
  if (left == jundict.end()) return addToJundict(std::move(jundict), record.left, record.right, record.kind, record.len);
  const auto right = left->second.find(record.right);
  if (right == left->second.end()) {
    left->second.emplace(record.right, jun_store{1, record.kind, {{record.len, 1}}});
  } else {
    ++right->second.count;
    ++right->second.lengths[record.len];
  }
  return jundict;
}

bool compatible(const good_t& a, const good_t& b) {
  if (a.kind > 0 && b.kind < 0) return static_cast<long>(b.left) - a.right <= mateDistance;
  if (a.kind < 0 && b.kind > 0) return static_cast<long>(a.left) - b.right <= mateDistance;
  return false;
}

// Records wait in batches of this many before they are counted: large
// enough to sweep many records at once, small beside the read records.
constexpr size_t countBatch = size_t{1} << 18;

}  // namespace

coverage_map junction2coverage(coverage_map coverage, const good_t& record, int increment) {
  std::vector<coverage_step_t> steps;
  appendCoverageSteps(steps, record, increment);
  return addCoverageSteps(std::move(coverage), std::move(steps));
}

jundict_map addToJundict(jundict_map jundict, int left, int right, int kind, int len) {
  jundict[left] = {{right, jun_store{1, kind, {{len, 1}}}}};
  return jundict;
}

tally_t count_records(tally_t tally, const std::vector<good_t>& records) {
  std::vector<coverage_step_t> steps;
  steps.reserve(4 * records.size());
  for (const good_t& record : records) {
    const int kind = std::abs(record.kind);
    if (kind <= 3) appendCoverageSteps(steps, record, 1);
    if (kind <= 2) tally.jundict = addToJundictEntry(std::move(tally.jundict), record);
  }
  tally.coverage = addCoverageSteps(std::move(tally.coverage), std::move(steps));
  return tally;
}

tally_t pair_read_filter(tally_t tally, good_map list1, std::optional<good_map> list2) {
  std::vector<good_t> counted;  // the records that count, in counting order
  counted.reserve(countBatch);
  const auto count = [&](const good_t& record) {
    counted.push_back(record);
    if (counted.size() == countBatch) {
      tally = count_records(std::move(tally), counted);
      counted.clear();
    }
  };
  if (!list2) {
    for (const auto& [id, records] : list1) {
      for (const good_t& record : records) count(record);
    }
  } else {
    std::vector<bool> used1, used2;  // U1 and U2, by record index
    auto mate = list2->begin();
    for (const auto& [id, records1] : list1) {
      while (mate != list2->end() && mate->first < id) ++mate;
      if (mate == list2->end()) break;
      if (mate->first != id) continue;
      const std::vector<good_t>& records2 = mate->second;
      used1.assign(records1.size(), false);
      used2.assign(records2.size(), false);
      for (size_t x = 0; x < records1.size(); ++x) {
        for (size_t y = 0; y < records2.size(); ++y) {
          if (compatible(records1[x], records2[y])) used1[x] = used2[y] = true;
        }
      }
      for (size_t x = 0; x < records1.size(); ++x) {
        if (used1[x]) count(records1[x]);
      }
      for (size_t y = 0; y < records2.size(); ++y) {
        if (used2[y]) count(records2[y]);
      }
    }
  }
  return count_records(std::move(tally), counted);
}

// ---------------------------------------------------------------------------
// Output files
// ---------------------------------------------------------------------------

std::string strand_text(int kind) {
  const int signal = std::abs(kind);
  if (signal == 1) return "+";
  if (signal == 2) return "-";
  return "error";
}

std::string junction_label(int number, const jun_store& junction) {
  const int span = junction.lengths.rbegin()->first - junction.lengths.begin()->first + 1;
  const int distinct = static_cast<int>(junction.lengths.size());
  return "Jun" + IntToStr(number) + "(" + IntToStr(junction.count) + ")[" + IntToStr(span) + "_" +
         IntToStr(distinct) + "]";
}

namespace {

constexpr const char* trackLine = "track name=junctions description=\"Stitchr junctions\"\n";

// One tab-separated line of fields.
std::string tabLine(std::initializer_list<std::string> fields) {
  std::string line;
  for (const std::string& field : fields) {
    if (!line.empty()) line += '\t';
    line += field;
  }
  line += '\n';
  return line;
}

// Calls visit(n, L, R, junction) for every junction in output order (L
// ascending, then R ascending), n running from 1.
template <typename Visit>
void forEachJunction(const jundict_map& jundict, Visit visit) {
  int n = 0;
  for (const auto& [L, rights] : jundict) {
    for (const auto& [R, junction] : rights) visit(++n, L, R, junction);
  }
}

bool write_coverage(const std::string& path, const std::string& C, const coverage_map& coverage) {
  OutputFile file(path);
  std::string line;
  for (const auto& [x, count] : coverage) {
    const std::string position = IntToStr(x);
    line.assign(C).append("\t").append(position).append("\t").append(position).append("\t");
    line.append(IntToStr(count)).append("\n");
    file.write(line);
  }
  return file.close();
}

bool write_junction_bed(const std::string& path, const std::string& C, const jundict_map& jundict) {
  OutputFile file(path);
  file.write(trackLine);
  forEachJunction(jundict, [&](int n, int L, int R, const jun_store& junction) {
    const std::string start = IntToStr(L - 1);
    const std::string end = IntToStr(R + 1);
    file.write(tabLine({C, start, end, junction_label(n, junction), "1", strand_text(junction.kind), start, end,
                        "255,0,0", "2", "1,1", "0," + IntToStr(R + 1 - L)}));
  });
  return file.close();
}

bool write_junction_listing(const std::string& path, const std::string& C, const jundict_map& jundict) {
  OutputFile file(path);
  forEachJunction(jundict, [&](int n, int L, int R, const jun_store& junction) {
    const std::string start = IntToStr(L - 1);
    const std::string end = IntToStr(R + 1);
    file.write(tabLine({junction_label(n, junction), "Jun" + IntToStr(n), C, strand_text(junction.kind), start, end,
                        start, end, "2", start + "," + IntToStr(R) + ",", IntToStr(L) + "," + end + ","}));
  });
  return file.close();
}

}  // namespace

bool write_outputs(const std::string& chromName, const tally_t& tally) {
  const std::string prefix = temp_path + chromName;
  bool ok = write_coverage(prefix + "coverage.wig", chromName, tally.coverage);
  say("Jundict Size: " + IntToStr(static_cast<int>(tally.jundict.size())));
  ok = write_junction_bed(prefix + "junction.bed", chromName, tally.jundict) && ok;
  ok = write_junction_listing(prefix + "junction_ref.txt", chromName, tally.jundict) && ok;
  return ok;
}

// ---------------------------------------------------------------------------
// Driver
// ---------------------------------------------------------------------------

namespace {

constexpr const char* webAddress = "https://example.org/short-read-toolkit/README.md";
const std::string shortRule(12, '_');
const std::string longRule(22, '_');

struct options_t {
  std::string genomePath;
  std::vector<std::string> listPaths;  // one, or two in pair mode
  int maxMismatches = 1;               // M
  char mode = 'S';
};

[[noreturn]] void usage() {
  say("usage: ./StitchrCC genome_file L-reads_list1 [L-reads_list2] M1 -S|-s|-E|-e");
  say("genome_file -- chromosone file");
  stop("M# -- # is number of mismatch allowed in seed", 2);
}

// An argument L-path: the path after its first two characters.
std::string listPathOf(const std::string& argument) {
  if (argument.size() < 2) usage();
  return argument.substr(2);
}

options_t parse_command_line(int argc, char** argv) {
  if (argc < 4) usage();
  options_t options;
  options.genomePath = argv[1];
  options.listPaths.push_back(listPathOf(argv[2]));
  int next = 3;
  if (argv[next][0] == 'L') options.listPaths.push_back(listPathOf(argv[next++]));
  if (next >= argc) usage();
  if (argv[next][0] == 'M') options.maxMismatches = leadingInt(argv[next++] + 1);
  if (next >= argc || argv[next][0] != '-' || argv[next][1] == '\0') usage();
  options.mode = argv[next][1];
  return options;
}

std::vector<std::string> read_list(const std::string& path) {
  LineReader file(path);
  if (!file.isOpen()) stop("ERROR: Cannot open reads filename list file!");
  std::vector<std::string> paths;
  std::string line;
  while (file.next(line)) {
    trim2(line);
    if (!line.empty()) paths.push_back(line);
  }
  return paths;
}

// Length of the first line of the reads file after trim2.
int checklength(const std::string& path) {
  LineReader file(path);
  if (!file.isOpen()) stop("ERROR: Cannot open reads file to count sequencer read length!");
  std::string line;
  if (!file.next(line)) return 0;
  trim2(line);
  return static_cast<int>(line.size());
}

timeval clockNow() {
  timeval now;
  gettimeofday(&now, nullptr);
  return now;
}

void sayTime(const std::string& what, const timeval& since) {
  std::ostringstream text;
  text << what << diffclock(since, clockNow()) << " s.";
  say(text.str());
}

// The seed search and the junction search of one reads file.
good_map find_junctions(const std::string& readsPath, const options_t& options, const genome_t& genome) {
  // A read of 50 bases is a single segment, 1 to 50.
  const segment_t segment = designsuffix(requiredReadLength).front();
  const std::string segmentName = make_onesegment_namelist(readsPath, requiredReadLength).front();

  say(shortRule);
  say("Reading and finding search seeds!...");
  timeval sectionStart = clockNow();
  LineReader reads(readsPath);
  if (!reads.isOpen()) stop("ERROR: Cannot open full reads file!");
  say("in ... " + get_filename(segmentName));
  seeds_t seeds = seed_search(reads, segment, segmentName, {genome.name, options.mode, options.maxMismatches},
                              genome.size());
  sayTime("Total section execution time: ", sectionStart);

  say(shortRule);
  say("Junction search!...");
  sectionStart = clockNow();
  good_map found = junction_search(std::move(seeds.mix[0]), std::move(seeds.mix[1]), std::move(seeds.working), genome);
  sayTime("Total section execution time: ", sectionStart);
  return found;
}

}  // namespace

int StitchrCC(int argc, char** argv) {
  say("--== StitchrCC 2.1.1 ==--");
  say(webAddress);
  say(shortRule);
  const timeval programStart = clockNow();
  const options_t options = parse_command_line(argc, argv);
  const bool pairMode = options.listPaths.size() == 2;

  say("Reading read-file-list files!... ");
  std::vector<std::vector<std::string>> lists;
  for (const std::string& path : options.listPaths) lists.push_back(read_list(path));
  if (lists[0].empty()) stop("ERROR: Reads filename list file names no reads file! -- " + options.listPaths[0]);
  if (pairMode && lists[1].size() < lists[0].size()) {
    stop("ERROR: Second reads filename list names fewer reads files than the first! -- " + options.listPaths[1]);
  }

  const int readLength = checklength(lists[0].front());
  say("Sequencer read length: " + IntToStr(readLength));
  for (size_t j = 0; j < 2; ++j) {
    say("List " + IntToStr(static_cast<int>(j + 1)) + ":");
    if (j < lists.size()) {
      for (const std::string& path : lists[j]) say(path);
    }
  }
  if (readLength != requiredReadLength) {
    say("ERROR: Stitchr 2.1.1 only supports read lengths of 50");
    say("Stitchr 3.0 supports long reads (>50)");
    stop(std::string("See: ") + webAddress);
  }

  say(shortRule);
  say("Reading and indexing reference genome!...");
  const genome_t genome = read_and_index(options.genomePath);
  sayTime("Hashtable creation time: ", programStart);

  tally_t tally;
  for (size_t i = 0; i < lists[0].size(); ++i) {
    good_map found1 = find_junctions(lists[0][i], options, genome);
    std::optional<good_map> found2;
    if (pairMode) found2 = find_junctions(lists[1][i], options, genome);
    say(shortRule);
    say("Pair read filtering!...");
    const timeval sectionStart = clockNow();
    tally = pair_read_filter(std::move(tally), std::move(found1), std::move(found2));
    sayTime("Total section execution time: ", sectionStart);
  }

  say(shortRule);
  say("Writing output file!...");
  const bool written = write_outputs(genome.name, tally);
  say(longRule);
  sayTime("Total execution time: ", programStart);
  say("Freeing Memory...");
  return written ? 0 : 1;
}
