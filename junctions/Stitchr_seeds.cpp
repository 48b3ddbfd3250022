// The half-hit files read in step with the reads file, and the seeds and
// exonic records they give.
#include "Stitchr_seeds.h"

#include <algorithm>
#include <climits>
#include <numeric>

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

// The chromosome names of the hits of one reads file's half-hit files: did
// any hit name the finder's chromosome, and if none did, the first few other
// names met, for the warning that says so.
struct chromosome_names_t {
  static constexpr size_t maxOthers = 3;
  bool chromosomeNamed = false;
  std::vector<std::string> others;  // in the order first met, at most maxOthers

  void note(const std::string& name, bool isChromosome) {
    if (isChromosome) {
      chromosomeNamed = true;
    } else if (!chromosomeNamed && others.size() < maxOthers &&
               std::find(others.begin(), others.end(), name) == others.end()) {
      others.push_back(name);
    }
  }
};

// The warning for half hits of which none names the chromosome: the names
// seen and the mode to use when the other mode would match them (the names
// are as the mode read them).
std::string missing_chromosome_warning(const std::string& readsPath, const std::string& chromName, char mode,
                                       const std::vector<std::string>& namesSeen) {
  const auto quoted = [](const std::string& name) { return "\"" + name + "\""; };
  std::string warning = "WARNING: No half hit for " + readsPath + " names the chromosome " + quoted(chromName) +
                        "! -- names seen:";
  bool cutNameMatches = false;
  for (const std::string& name : namesSeen) {
    warning += (&name == &namesSeen.front() ? " " : ", ") + quoted(name);
    cutNameMatches = cutNameMatches || name.substr(0, name.find('.')) == chromName;
  }
  const bool cutting = mode == 'E' || mode == 'e';
  // Cut names hold no '.', so in mode -E a chromosome name with one is never met.
  if (!cutting && cutNameMatches) return warning + "; use mode -E, which cuts names at their first '.'";
  if (cutting && chromName.find('.') != std::string::npos) return warning + "; use mode -S, which keeps names whole";
  return warning + "; mode -S keeps names whole, -E cuts them at their first '.'";
}

// One half-hit file read record by record: the current record is the first
// one not yet taken. Blank lines are skipped.
class HalfHitFile {
 public:
  HalfHitFile(const std::string& path, int half, bool cutAtDot) : file_(path), cutAtDot_(cutAtDot) {
    if (!file_.isOpen()) {
      fatal("ERROR: Cannot open half reads file! -- " + IntToStr(half) + ": " + path + ": " + file_.failure());
    }
    advance();
  }

  bool exhausted() const { return exhausted_; }

  // The hits of read n on the chromosome (name and a position on it), taken
  // from the file into hits, which is emptied first and kept for its storage;
  // every hit's name is noted in names.
  std::vector<line_t> takeHitsOf(int n, const std::string& chromName, int chromSize, std::vector<line_t> hits,
                                 chromosome_names_t& names) {
    hits.clear();
    for (; !exhausted_ && current_.read_id == n; advance()) {
      if (!current_.mapped) continue;
      const bool onChromosome = current_.chrom == chromName;
      names.note(current_.chrom, onChromosome);
      if (onChromosome && current_.pos >= 1 && current_.pos <= chromSize) hits.push_back(current_);
    }
    if (!exhausted_ && current_.read_id < n) {
      fatal("ERROR: Read number out of order in half reads file! -- " + file_.path() + " line " +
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

struct seed_reader_t::state_t {
  state_t(LineReader& reads, const segment_t& segment, const std::string& segmentName, const seed_options_t& options,
          int chromSize)
      : reads(reads),
        segment(segment),
        options(options),
        chromSize(chromSize),
        halves{HalfHitFile(half_hit_file_name(segmentName, 0), 0, cutsAtDot(options)),
               HalfHitFile(half_hit_file_name(segmentName, 1), 1, cutsAtDot(options))} {}
  static bool cutsAtDot(const seed_options_t& options) { return options.mode == 'E' || options.mode == 'e'; }

  LineReader& reads;
  segment_t segment;
  seed_options_t options;
  int chromSize;
  HalfHitFile halves[2];
  chromosome_names_t names;
  std::vector<line_t> hits[2];
  std::string readLine;
  int n = 1;  // the next read
};

seed_reader_t::seed_reader_t(LineReader& reads, const segment_t& segment, const std::string& segmentName,
                             const seed_options_t& options, int chromSize)
    : state_(std::make_unique<state_t>(reads, segment, segmentName, options, chromSize)) {}

seed_reader_t::~seed_reader_t() = default;

seeds_t seed_reader_t::next(int lastRead) {
  state_t& s = *state_;
  seeds_t seeds;
  for (; s.n <= lastRead && (!s.halves[0].exhausted() || !s.halves[1].exhausted()); ++s.n) {
    const int n = s.n;
    for (int h = 0; h < 2; ++h) {
      s.hits[h] = s.halves[h].takeHitsOf(n, s.options.chromName, s.chromSize, std::move(s.hits[h]), s.names);
      if (s.hits[h].size() > 1) s.hits[h] = DelLocalHalfMappableHits(std::move(s.hits[h]), localHitDistance);
    }
    if (!s.reads.next(s.readLine)) {
      fatal("ERROR: Full reads file has no line for read " + IntToStr(n) + "! -- " + s.reads.path() +
           " line " + IntToStr(n));
    }
    if (static_cast<int>(s.readLine.size()) < s.segment.end) {
      fatal("ERROR: Read shorter than " + IntToStr(s.segment.end) + " bases! -- " + s.reads.path() +
           " line " + IntToStr(n));
    }
    const std::string_view read(s.readLine.data() + s.segment.start - 1, requiredReadLength);

    if (!s.hits[0].empty() && !s.hits[1].empty()) {
      seeds.working = FindExonicRead(std::move(seeds.working), n, s.hits[0], s.hits[1]);
    }
    for (int h = 0; h < 2; ++h) {
      for (const line_t& hit : s.hits[h]) {
        if (hit.mismatches < 0 || hit.mismatches > s.options.maxMismatches || hit.strand == 0) continue;
        // A reverse hit of one half is, on the forward strand, the other part of the read.
        seeds.mix[hit.strand == 1 ? h : 1 - h].push_back(make_seed(read, h * halfLength, hit));
      }
    }
  }
  return seeds;
}

bool seed_reader_t::exhausted() const { return state_->halves[0].exhausted() && state_->halves[1].exhausted(); }

void seed_reader_t::finish() {
  const state_t& s = *state_;
  if (!s.names.chromosomeNamed && !s.names.others.empty()) {
    say(missing_chromosome_warning(s.reads.path(), s.options.chromName, s.options.mode, s.names.others));
  }
}

seeds_t seed_search(LineReader& reads, const segment_t& segment, const std::string& segmentName,
                    const seed_options_t& options, int chromSize) {
  seed_reader_t reader(reads, segment, segmentName, options, chromSize);
  seeds_t seeds = reader.next(INT_MAX);
  reader.finish();
  return seeds;
}
