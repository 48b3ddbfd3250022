// The blocks stage: the aligned blocks of every read on one chromosome (see
// CoverageTrack.h), from the finder's read files, the half-hit files of the
// chromosome and its junctions.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <unistd.h>

#include "CoverageTrack.h"
#include "HalfHits.h"
#include "PublishedFile.h"
#include "Stitchr_utils.h"

namespace halfhits {
namespace {

constexpr const char* usageLine = "blocks CHROMOSOME_FASTA JUNCTIONS_TSV CHROMOSOME_DIR OUTPUT_BLOCKS READS_1 [READS_2]";
// Mismatches of a whole read's alignment: korva's two per half.
constexpr int maxReadMismatches = 4;
// Where a half's placement comes from: a code 'U' half has one best
// alignment in the whole genome, which pins the read there.
constexpr char uniqueCode = 'U';

// An intron: L, its last exon base before, and R, its last base (1-based).
struct Intron {
  long lastExonBase;
  long lastIntronBase;
};

bool parseNumber(std::string_view text, long& value) {
  if (text.empty() || text.size() > 18) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// The fields of a tab-separated line, into fields.
void splitFields(std::string_view line, std::vector<std::string_view>& fields) {
  fields.clear();
  for (size_t start = 0;;) {
    const size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) return;
    start = tab + 1;
  }
}

// junctions.tsv of the chromosome: chromosome, first and last intron base, strand, reads.
std::vector<Intron> readIntrons(const std::string& path, const ChromosomeSequence& chromosome) {
  LineFile file(path);
  std::vector<Intron> introns;
  std::string_view line;
  std::vector<std::string_view> fields;
  while (file.next(line)) {
    splitFields(line, fields);
    long first = 0, last = 0;
    if (fields.size() != 5 || fields[0] != chromosome.name || !parseNumber(fields[1], first) ||
        !parseNumber(fields[2], last) || first < 2 || last < first ||
        last >= static_cast<long>(chromosome.bases.size())) {
      fail(path + " line " + std::to_string(file.lineNumber()) + " is not a junction of " + chromosome.name +
           " (chromosome, first and last intron base within it, strand, reads)");
    }
    introns.push_back({first - 1, last});
  }
  return introns;
}

// One line of a half-hit file: read, code, chromosome, position, strand.
struct HalfHitLine {
  long read = 0;
  bool unique = false;
  long position = 0;  // 1-based first base of the half on the forward strand
  bool reverse = false;
};

// A half-hit file read in step with its read file: the hits of one read
// after another (the file lists reads in ascending order).
class HalfHitFile {
 public:
  HalfHitFile(const std::string& path, const std::string& chromosome) : file_(path), chromosome_(chromosome) {
    advance();
  }
  // The hits of read number read, appended to hits.
  void take(long read, std::vector<HalfHitLine>& hits) {
    if (pending_ && next_.read < read) badLine("lists its reads out of order");
    while (pending_ && next_.read == read) {
      hits.push_back(next_);
      advance();
    }
  }
  // Fails when a hit names a read beyond the read file's last.
  void finish(long reads) {
    if (pending_) badLine("names read " + std::to_string(next_.read) + " of " + std::to_string(reads));
  }

 private:
  void advance() {
    std::string_view line;
    pending_ = file_.next(line);
    if (!pending_) return;
    splitFields(line, fields_);
    const std::vector<std::string_view>& fields = fields_;
    long previous = next_.read;
    if (fields.size() != 5 || !parseNumber(fields[0], next_.read) || fields[1].empty() ||
        fields[2] != chromosome_ || !parseNumber(fields[3], next_.position) || next_.position < 1 ||
        (fields[4] != "F" && fields[4] != "R")) {
      badLine("is not a half-hit line on " + chromosome_ + " (read, code, chromosome, position, F or R)");
    }
    if (next_.read < previous) badLine("lists its reads out of order");
    next_.unique = fields[1][0] == uniqueCode;
    next_.reverse = fields[4] == "R";
  }
  [[noreturn]] void badLine(const std::string& what) {
    fail(file_.path() + " line " + std::to_string(file_.lineNumber()) + " " + what);
  }

  LineFile file_;
  std::string chromosome_;
  std::vector<std::string_view> fields_;  // of the line read last
  HalfHitLine next_;
  bool pending_ = false;
};

// A read's alignment: one block, or two around an intron (1-based, inclusive).
struct Alignment {
  long first = 0;        // the first block
  long firstEnd = 0;
  long second = 0;       // the second block; 0 for an unspliced alignment
  long secondEnd = 0;
  int mismatches = maxReadMismatches + 1;
  bool unique = false;   // placed by a half with one best alignment in the genome
  bool operator==(const Alignment& o) const {
    return first == o.first && firstEnd == o.firstEnd && second == o.second && secondEnd == o.secondEnd;
  }
};

// Places one read on the chromosome: the alignment of fewest mismatches
// among those its half hits and the chromosome's introns allow, an
// unspliced one before a spliced one of as many.
class ReadPlacer {
 public:
  ReadPlacer(const ChromosomeSequence& chromosome, std::vector<Intron> introns)
      : chromosome_(chromosome), byLastExonBase_(std::move(introns)), byLastIntronBase_(byLastExonBase_) {
    std::sort(byLastExonBase_.begin(), byLastExonBase_.end(),
              [](const Intron& a, const Intron& b) { return a.lastExonBase < b.lastExonBase; });
    std::sort(byLastIntronBase_.begin(), byLastIntronBase_.end(),
              [](const Intron& a, const Intron& b) { return a.lastIntronBase < b.lastIntronBase; });
  }

  // The best alignment of read (as sequenced) from the hits of its first and
  // second half; mismatches above the limit when there is none.
  Alignment place(std::string_view read, const std::vector<HalfHitLine>& firstHalf,
                  const std::vector<HalfHitLine>& secondHalf) const {
    Alignment best;
    const long halfLength = static_cast<long>(read.size() / 2);
    std::string reversed;
    for (int half = 0; half < 2; ++half) {
      for (const HalfHitLine& hit : half == 0 ? firstHalf : secondHalf) {
        // In the chromosome's orientation a reverse read is read backwards:
        // its first half becomes the last bases of the alignment.
        if (hit.reverse && reversed.empty()) {
          reversed = read;
          reverseComplement(reversed);  // the finder's read files hold only A, C, G, T and N
        }
        const std::string_view bases = hit.reverse ? std::string_view(reversed) : read;
        const bool anchorsStart = (half == 0) != hit.reverse;
        consider(anchorsStart ? placeFromStart(bases, hit.position, halfLength)
                              : placeFromEnd(bases, hit.position + halfLength - 1),
                 hit.unique, best);
      }
    }
    return best;
  }

 private:
  // The alignments of bases whose first halfLength bases lie at start on.
  Alignment placeFromStart(std::string_view bases, long start, long halfLength) const {
    const long length = static_cast<long>(bases.size());
    Alignment best = unspliced(bases, start);
    const auto from = std::lower_bound(byLastExonBase_.begin(), byLastExonBase_.end(), start + halfLength - 1,
                                       [](const Intron& i, long v) { return i.lastExonBase < v; });
    for (auto intron = from; intron != byLastExonBase_.end() && intron->lastExonBase < start + length - 1; ++intron) {
      better(spliced(bases, start, intron->lastExonBase - start + 1, intron->lastIntronBase + 1), best);
    }
    return best;
  }

  // The alignments of bases whose last base lies at end, their last half unspliced.
  Alignment placeFromEnd(std::string_view bases, long end) const {
    const long length = static_cast<long>(bases.size());
    const long halfLength = length / 2;
    Alignment best = unspliced(bases, end - length + 1);
    // The part after the intron holds halfLength to length - 1 bases.
    const auto from = std::lower_bound(byLastIntronBase_.begin(), byLastIntronBase_.end(), end - length + 1,
                                       [](const Intron& i, long v) { return i.lastIntronBase < v; });
    for (auto intron = from; intron != byLastIntronBase_.end() && intron->lastIntronBase <= end - halfLength;
         ++intron) {
      const long after = end - intron->lastIntronBase;
      better(spliced(bases, intron->lastExonBase - (length - after) + 1, length - after, intron->lastIntronBase + 1),
             best);
    }
    return best;
  }

  Alignment unspliced(std::string_view bases, long start) const {
    Alignment alignment{start, start + static_cast<long>(bases.size()) - 1};
    alignment.mismatches = mismatches(bases, start, maxReadMismatches + 1);
    return alignment;
  }

  // before bases at start, the rest at resume.
  Alignment spliced(std::string_view bases, long start, long before, long resume) const {
    const long after = static_cast<long>(bases.size()) - before;
    Alignment alignment{start, start + before - 1, resume, resume + after - 1};
    const int first = mismatches(bases.substr(0, before), start, maxReadMismatches + 1);
    alignment.mismatches = first + mismatches(bases.substr(before), resume, maxReadMismatches + 1 - first);
    return alignment;
  }

  // Mismatches of bases placed at start, counted up to limit (beyond the
  // chromosome counts as limit).
  int mismatches(std::string_view bases, long start, int limit) const {
    if (limit <= 0) return 0;
    if (start < 1 || start - 1 + static_cast<long>(bases.size()) > static_cast<long>(chromosome_.bases.size())) {
      return limit;
    }
    const char* placed = chromosome_.bases.data() + start - 1;
    // Most alignments are exact: one comparison of all bases, when the read
    // holds no N (which counts as a mismatch even against an N).
    if (std::memcmp(bases.data(), placed, bases.size()) == 0 && bases.find('N') == std::string_view::npos) return 0;
    int count = 0;
    for (size_t k = 0; k < bases.size() && count < limit; ++k) {
      count += bases[k] != chromosome_.bases[start - 1 + k] || bases[k] == 'N';
    }
    return count;
  }

  // candidate replaces best with fewer mismatches (ties keep the first found:
  // the unspliced one, then introns in position order).
  static void better(const Alignment& candidate, Alignment& best) {
    if (candidate.mismatches < best.mismatches) best = candidate;
  }

  // The same alignment reached from several halves is unique when any of them is.
  static void consider(Alignment candidate, bool unique, Alignment& best) {
    if (candidate.mismatches > maxReadMismatches) return;
    if (candidate == best) {
      best.unique = best.unique || unique;
      return;
    }
    candidate.unique = unique;
    // Of two alignments as good, one that a unique half places wins.
    if (candidate.mismatches == best.mismatches && unique && !best.unique) best = candidate;
    better(candidate, best);
  }

  const ChromosomeSequence& chromosome_;
  std::vector<Intron> byLastExonBase_;
  std::vector<Intron> byLastIntronBase_;
};

std::string halfHitPath(const std::string& chromosomeDirectory, const std::string& readFile, const char* half) {
  const size_t slash = readFile.find_last_of('/');
  const std::string name = slash == std::string::npos ? readFile : readFile.substr(slash + 1);
  return chromosomeDirectory + "/temp/" + name + ".1,50.seq." + half + ".seq.out.t";
}

// A blocks line, formatted by hand: printf's parsing of its format costs
// more than the placing of the read. The blocks of every placed window of
// the read, in window order.
void writeBlocks(FILE* out, const std::string& chromosome, const std::vector<Alignment>& placed, int mate, long read,
                 std::string& line) {
  line = chromosome;
  const auto append = [&line](char before, long value) {
    char digits[21];
    line.push_back(before);
    line.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
  };
  char separator = '\t';
  for (const Alignment& alignment : placed) {
    append(separator, alignment.first);
    append('-', alignment.firstEnd);
    if (alignment.second > 0) {
      append(',', alignment.second);
      append('-', alignment.secondEnd);
    }
    separator = ',';
  }
  append('\t', mate);
  append(':', read);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), out);
}

// One window's finder read file and its two half-hit files, read in step.
struct WindowInput {
  WindowInput(const std::string& readFile, const std::string& chromosomeDirectory, const std::string& chromosome)
      : path(readFile),
        reads(readFile),
        firstHalf(halfHitPath(chromosomeDirectory, readFile, "1,25"), chromosome),
        secondHalf(halfHitPath(chromosomeDirectory, readFile, "26,50"), chromosome) {}
  std::string path;
  LineFile reads;
  HalfHitFile firstHalf;
  HalfHitFile secondHalf;
};

// Every read of one mate placed by its half hits on the chromosome: each of
// its windows (one read file per window, windowFiles, line n read n) on its
// own, and the blocks of those placed written as the read's one line.
void placeReads(const ReadPlacer& placer, const std::string& chromosome, const std::vector<std::string>& windowFiles,
                const std::string& chromosomeDirectory, int mate, FILE* out) {
  std::vector<std::unique_ptr<WindowInput>> windows;
  for (const std::string& readFile : windowFiles)
    windows.push_back(std::make_unique<WindowInput>(readFile, chromosomeDirectory, chromosome));
  std::vector<HalfHitLine> firstHits, secondHits;
  std::vector<Alignment> placed;
  std::string line;
  std::string_view read;
  for (long number = 1; windows.front()->reads.next(read); ++number) {
    placed.clear();
    for (size_t w = 0; w < windows.size(); ++w) {
      WindowInput& window = *windows[w];
      if (w > 0 && !window.reads.next(read)) fail(window.path + " has no line " + std::to_string(number));
      firstHits.clear();
      secondHits.clear();
      window.firstHalf.take(number, firstHits);
      window.secondHalf.take(number, secondHits);
      if (firstHits.empty() && secondHits.empty()) continue;
      if (read.size() != static_cast<size_t>(readLength)) {
        fail(window.path + " line " + std::to_string(number) + " is not a read of " + std::to_string(readLength) +
             " bases");
      }
      const Alignment alignment = placer.place(read, firstHits, secondHits);
      if (alignment.mismatches <= maxReadMismatches && alignment.unique) placed.push_back(alignment);
    }
    if (!placed.empty()) writeBlocks(out, chromosome, placed, mate, number, line);
  }
  for (const std::unique_ptr<WindowInput>& window : windows) {
    window->firstHalf.finish(window->reads.lineNumber());
    window->secondHalf.finish(window->reads.lineNumber());
  }
}

// The finder read files of one mate: readFile, and when it is a mate's
// first window (mateM.txt, as the cut names it), the files of its further
// windows beside it, as far as the cut wrote them. Every window of a read
// is placed on its own, and the read's line holds the blocks of them all.
std::vector<std::string> windowFilesOf(const std::string& readFile) {
  std::vector<std::string> files = {readFile};
  const size_t slash = readFile.find_last_of('/');
  const std::string directory = slash == std::string::npos ? "" : readFile.substr(0, slash + 1);
  const std::string name = readFile.substr(directory.size());
  for (int mate = 1; mate <= 2; ++mate) {
    if (name != mateFileName(mate)) continue;
    for (int window = 1;; ++window) {
      const std::string path = directory + windowFileName(mate, window);
      if (access(path.c_str(), F_OK) != 0) break;
      files.push_back(path);
    }
  }
  return files;
}

}  // namespace

int blocksStage(const std::vector<std::string>& arguments) {
  requireArguments(arguments, 5, 6, usageLine);
  const std::string& output = arguments[3];
  std::vector<std::vector<std::string>> mateFiles;  // per mate, its windows' read files
  for (auto readFile = arguments.begin() + 4; readFile != arguments.end(); ++readFile)
    mateFiles.push_back(windowFilesOf(*readFile));
  std::vector<std::string> inputs = {arguments[0], arguments[1]};
  for (const std::vector<std::string>& files : mateFiles)
    for (const std::string& readFile : files)
      inputs.insert(inputs.end(), {readFile, halfHitPath(arguments[2], readFile, "1,25"),
                                   halfHitPath(arguments[2], readFile, "26,50")});
  refuseOutputsOverInputs({output}, inputs);
  const ChromosomeSequence chromosome = readChromosomeFasta(arguments[0]);
  const ReadPlacer placer(chromosome, readIntrons(arguments[1], chromosome));
  PublishedFile out;
  openOutput(out, output);
  for (size_t mate = 0; mate < mateFiles.size(); ++mate)
    placeReads(placer, chromosome.name, mateFiles[mate], arguments[2], static_cast<int>(mate) + 1, out.stream());
  commitOutput(out);
  return 0;
}

}  // namespace halfhits
