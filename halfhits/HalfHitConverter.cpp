// The convert stage: korva's multi-hit output of the halves of every read
// becomes the junction finder's half-hit files, one pair per read file in the
// directory of every chromosome, with the finder's list files beside them.
//
// A half's hits are its best alignments: those with the fewest mismatches
// anywhere in the genome, as far as korva lists them (a half whose best
// alignments exceed korva's limit for their level gets none). Each goes, as
// "read TAB code TAB chromosome TAB position TAB strand", into the file of its
// chromosome: code U (one best alignment in the genome) or R (several)
// followed by the mismatches, position the 1-based first base of the half on
// the forward strand, strand F or R. Lines come in read order, and within a
// read in position order, forward before reverse; a read without hits on a
// chromosome has no line there. A duplicate half (RB) gets the hits of the
// half it repeats.
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <memory>
#include <unordered_map>

#include "GenomeNames.h"
#include "HalfHits.h"
#include "MultiHitLine.h"
#include "PublishedFile.h"
#include "ReadClaims.h"
#include "TableLines.h"

namespace halfhits {
namespace {

constexpr const char* usageLine = "convert READS_DIR GENOME_DIR CHROMOSOMES_DIR KORVA_OUTPUT...";
constexpr const char* halfLabels[2] = {"1,25", "26,50"};

// How the cut laid out the reads: mates, and finder windows per read.
struct ReadLayout {
  int mates;
  int windows;
};

// The finder's half-hit file of half (0: bases 1-25, 1: 26-50) of window
// (from 0) of mate (from 1) on chromosome.
std::string halfHitFilePath(const std::string& directory, const Chromosome& chromosome, int mate, int window,
                            int half) {
  return directory + "/" + chromosome.name + "/temp/" + windowFileName(mate, window) + ".1,50.seq." +
         halfLabels[half] + ".seq.out.t";
}

// The reads that the chromosome's finder does not count (see ReadClaims.h).
std::string undecidedFilePath(const std::string& directory, const Chromosome& chromosome) {
  return directory + "/" + chromosome.name + "/undecided.txt";
}

// The finder's list file of mate (from 1) on chromosome.
std::string listFilePath(const std::string& directory, const Chromosome& chromosome, int mate) {
  return directory + "/" + chromosome.name + "/list" + std::to_string(mate) + ".txt";
}

// Every file the stage writes.
std::vector<std::string> convertOutputs(const std::string& directory, const std::vector<Chromosome>& chromosomes,
                                        const ReadLayout& layout) {
  std::vector<std::string> outputs{directory + "/" + convertTableName};
  for (const Chromosome& chromosome : chromosomes) {
    outputs.push_back(undecidedFilePath(directory, chromosome));
    for (int mate = 1; mate <= layout.mates; ++mate) {
      outputs.push_back(listFilePath(directory, chromosome, mate));
      for (int window = 0; window < layout.windows; ++window) {
        for (int half = 0; half < 2; ++half) {
          outputs.push_back(halfHitFilePath(directory, chromosome, mate, window, half));
        }
      }
    }
  }
  return outputs;
}

CutTable readCutTable(const std::string& path) {
  std::string text;
  LineFile file(path);
  for (std::string_view line; file.next(line);) text.append(line).append("\n");
  CutTable table;
  long badLine = 0;
  if (!parseCutTable(text, table, badLine)) {
    if (badLine > 0) fail("cannot parse line " + std::to_string(badLine) + " of " + path);
    fail(path + " is not a table of the cut stage");
  }
  return table;
}

// One best alignment of a half.
struct HalfHit {
  uint32_t chromosome;  // index into the chromosome list
  uint32_t position;    // 1-based first base of the half, forward strand
  bool reverse;
  bool operator<(const HalfHit& o) const {
    return chromosome != o.chromosome ? chromosome < o.chromosome
                                      : position != o.position ? position < o.position : reverse < o.reverse;
  }
  bool operator==(const HalfHit& o) const {
    return chromosome == o.chromosome && position == o.position && reverse == o.reverse;
  }
};

// Where a line is, for messages (formatted only when one is printed).
struct LinePlace {
  const std::string& path;
  long line;
  std::string text() const { return path + " line " + std::to_string(line); }
};

enum class Outcome { listed, beyondLimit, noAlignment, noQuery, repeatListed };

struct HalfResult {
  Outcome outcome = Outcome::noAlignment;
  int mismatches = 0;
  std::vector<HalfHit> hits;
};

// Counts of the run, written to halfhits.tsv.
struct ConvertCounts {
  long halves = 0;
  long unique = 0;       // one best alignment
  long repeated = 0;     // several, all listed
  long beyondLimit = 0;  // more best alignments than korva lists
  long noAlignment = 0;
  long noQuery = 0;
  long repeatListed = 0;
  long duplicates = 0;   // RB halves, resolved to the half they repeat
  std::vector<std::array<long, 3>> hitsPerChromosome;  // by mismatches
};

// Korva's names of the genome's contigs, to chromosome indexes.
class GenomeNameIndex {
 public:
  explicit GenomeNameIndex(const std::vector<Chromosome>& chromosomes) {
    for (size_t k = 0; k < chromosomes.size(); ++k) index_[chromosomes[k].korvaName] = static_cast<uint32_t>(k);
  }
  // The chromosome korva calls name; fails when the genome has none of that name.
  uint32_t operator()(std::string_view name, const LinePlace& where) {
    if (name == lastName_) return lastIndex_;
    const auto found = index_.find(std::string(name));
    if (found == index_.end()) {
      fail(where.text() + " names the contig " + std::string(name) + ", which the genome directory does not hold");
    }
    lastName_ = found->first;
    lastIndex_ = found->second;
    return lastIndex_;
  }

 private:
  std::unordered_map<std::string, uint32_t> index_;
  std::string lastName_;
  uint32_t lastIndex_ = 0;
};

// Korva starts the window of a half with leading N's that many bases further
// along the read: on the forward strand later, on the reverse strand earlier.
uint32_t halfStart(const MultiHit& hit, std::string_view sequence, const LinePlace& where) {
  const uint32_t leadingNs = static_cast<uint32_t>(std::min(sequence.find_first_not_of('N'), sequence.size()));
  if (!hit.reverse && hit.offset <= leadingNs) fail(where.text() + ": a hit starts before its contig");
  return hit.reverse ? hit.offset + leadingNs : hit.offset - leadingNs;
}

// The result of a line that is no duplicate, into result (whose storage is reused).
void resultOf(const MultiHitLine& line, GenomeNameIndex& names, const LinePlace& where, HalfResult& result) {
  result.outcome = line.kind == MultiHitLine::Kind::noQuery        ? Outcome::noQuery
                   : line.kind == MultiHitLine::Kind::repeatListed ? Outcome::repeatListed
                                                                   : Outcome::noAlignment;
  result.mismatches = 0;
  result.hits.clear();
  if (line.kind != MultiHitLine::Kind::counted) return;
  const unsigned* counts = line.counts;
  const int best = counts[0] > 0 ? 0 : counts[1] > 0 ? 1 : counts[2] > 0 ? 2 : -1;
  if (best < 0) return;
  result.mismatches = best;
  for (const MultiHit& hit : line.hits) {
    if (hit.mismatches != best) continue;
    result.hits.push_back({names(hit.genomeName, where), halfStart(hit, line.sequence, where), hit.reverse});
  }
  std::sort(result.hits.begin(), result.hits.end());
  result.hits.erase(std::unique(result.hits.begin(), result.hits.end()), result.hits.end());
  result.outcome = result.hits.empty() ? Outcome::beyondLimit : Outcome::listed;
}

// The half-hit files of every chromosome, read file and half.
class HalfHitFiles {
 public:
  HalfHitFiles(const std::vector<Chromosome>& chromosomes, const std::string& directory, const ReadLayout& layout)
      : chromosomes_(chromosomes), layout_(layout) {
    const size_t count = chromosomes.size() * layout.mates * layout.windows * 2;
    raiseOpenFileLimit(count);
    // The buffers share 64 MiB, at least 4 KiB and at most 1 MiB each.
    const size_t buffer = std::clamp<size_t>((size_t{64} << 20) / count, 4096, 1 << 20);
    for (const Chromosome& chromosome : chromosomes) {
      makeDirectories(directory + "/" + chromosome.name + "/temp");
      for (int mate = 1; mate <= layout.mates; ++mate) {
        for (int window = 0; window < layout.windows; ++window) {
          for (int half = 0; half < 2; ++half) {
            files_.push_back(std::make_unique<PublishedFile>());
            openOutput(*files_.back(), halfHitFilePath(directory, chromosome, mate, window, half), buffer);
          }
        }
      }
    }
  }

  // Writes the hits of half (0 or 1) of window (from 0) of mate (0 or 1) of read.
  void write(long read, int mate, int window, int half, const HalfResult& result) {
    const size_t file = ((static_cast<size_t>(mate) * layout_.windows + window) * 2 + half);
    const size_t perChromosome = static_cast<size_t>(layout_.mates) * layout_.windows * 2;
    char line[64 + 256];
    for (const HalfHit& hit : result.hits) {
      const std::string& name = chromosomes_[hit.chromosome].name;
      const int length = std::snprintf(line, sizeof line, "%ld\t%c%d\t%s\t%u\t%c\n", read,
                                       result.hits.size() == 1 ? 'U' : 'R', result.mismatches, name.c_str(),
                                       hit.position, hit.reverse ? 'R' : 'F');
      std::fwrite(line, 1, static_cast<size_t>(length), files_[hit.chromosome * perChromosome + file]->stream());
    }
  }

  void commit() {
    std::vector<PublishedFile*> set;
    for (const auto& file : files_) set.push_back(file.get());
    commitOutputs(set);
  }

 private:
  static void raiseOpenFileLimit(size_t needed) {
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur != RLIM_INFINITY && needed + 64 > limit.rlim_cur) {
      fail("the genome's chromosomes need " + std::to_string(needed) + " half-hit files open at once, more than the " +
           std::to_string(limit.rlim_cur) + " files this system allows");
    }
  }

  const std::vector<Chromosome>& chromosomes_;
  ReadLayout layout_;
  std::vector<std::unique_ptr<PublishedFile>> files_;
};

// The results of the halves that a later duplicate names, by read number of
// the batch (they are stored as the batch is read).
class RepeatedHalves {
 public:
  // For a batch of lines halves (numbered from 1).
  explicit RepeatedHalves(long lines) : slots_(static_cast<size_t>(lines) + 1, -1) {}
  void store(uint32_t read, const HalfResult& result) {
    slots_[read] = static_cast<int32_t>(results_.size());
    results_.push_back(result);
  }
  // The result of an earlier half of the batch; fails when it was not stored.
  const HalfResult& find(uint32_t read, const LinePlace& where) const {
    if (read >= slots_.size() || slots_[read] < 0) {
      fail(where.text() + ": RB names read " + std::to_string(read) + ", which is not an earlier read of the batch");
    }
    return results_[static_cast<size_t>(slots_[read])];
  }

 private:
  // Where each half's result is stored, or -1: a look-up per duplicate
  // without a search (the windows of long reads make a third of the halves
  // duplicates).
  std::vector<int32_t> slots_;
  std::vector<HalfResult> results_;
};

// The read numbers of the batch that some RB line names.
std::vector<bool> namedByDuplicates(const std::string& path, long lines) {
  std::vector<bool> named(static_cast<size_t>(lines) + 1, false);
  LineFile file(path);
  std::string_view line;
  while (file.next(line)) {
    const size_t code = line.find('\t', line.find('\t') + 1);
    if (code == std::string_view::npos || line.compare(code + 1, 3, "RB\t") != 0) continue;
    const long read = std::atol(std::string(line.substr(code + 4)).c_str());
    if (read > 0 && read < static_cast<long>(named.size())) named[read] = true;
  }
  return named;
}

void count(const HalfResult& result, bool duplicate, ConvertCounts& counts) {
  ++counts.halves;
  counts.duplicates += duplicate;
  switch (result.outcome) {
    case Outcome::listed: ++(result.hits.size() == 1 ? counts.unique : counts.repeated); break;
    case Outcome::beyondLimit: ++counts.beyondLimit; break;
    case Outcome::noAlignment: ++counts.noAlignment; break;
    case Outcome::noQuery: ++counts.noQuery; break;
    case Outcome::repeatListed: ++counts.repeatListed; break;
  }
  for (const HalfHit& hit : result.hits) ++counts.hitsPerChromosome[hit.chromosome][result.mismatches];
}

// One batch's output: line i is half firstHalf + i - 1 of the run.
void convertBatch(const std::string& path, long firstHalf, long lines, const ReadLayout& layout, GenomeNameIndex& names,
                  HalfHitFiles& files, ReadClaims& claims, ConvertCounts& counts) {
  std::vector<uint32_t> chromosomes;
  const std::vector<bool> named = namedByDuplicates(path, lines);
  RepeatedHalves repeated(lines);
  LineFile file(path);
  std::string_view text;
  MultiHitLine line;
  HalfResult own;
  std::string problem;
  while (file.next(text)) {
    const long read = file.lineNumber();
    const LinePlace where{path, read};
    if (read > lines) fail(path + " holds more lines than its batch has halves (" + std::to_string(lines) + ")");
    if (!parseMultiHitLine(text, line, problem)) fail(where.text() + ": " + problem);
    if (line.sequence.size() != halfLength) fail(where.text() + ": the read is not a 25-base half");
    const bool duplicate = line.kind == MultiHitLine::Kind::duplicate;
    if (!duplicate) resultOf(line, names, where, own);
    const HalfResult& result = duplicate ? repeated.find(line.sameAs, where) : own;
    if (named[read]) repeated.store(static_cast<uint32_t>(read), result);
    const long half = firstHalf + read - 1;
    const long halvesPerMate = 2L * layout.windows;
    const long readNumber = half / (halvesPerMate * layout.mates) + 1;
    files.write(readNumber, static_cast<int>(half / halvesPerMate % layout.mates),
                static_cast<int>(half / 2 % layout.windows), static_cast<int>(half % 2), result);
    chromosomes.clear();
    for (const HalfHit& hit : result.hits) {
      if (chromosomes.empty() || chromosomes.back() != hit.chromosome) chromosomes.push_back(hit.chromosome);
    }
    claims.addPiece(readNumber, chromosomes);
    count(result, duplicate, counts);
  }
  if (file.lineNumber() != lines) {
    fail(path + " holds " + std::to_string(file.lineNumber()) + " lines, but its batch has " + std::to_string(lines) +
         " halves");
  }
}

std::string absolutePath(const std::string& path) {
  const std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) fail("cannot find " + path + ": " + errorText());
  return resolved.get();
}

// The finder's list files: list1.txt (and list2.txt) naming the read files,
// one a line, window by window.
// Committed as one set: thousands of chromosomes' files are made durable
// together. (The half-hit files are closed by now, so the open files stay
// fewer than those.)
void writeListFiles(const std::vector<Chromosome>& chromosomes, const std::string& directory,
                    const std::string& readsDirectory, const ReadLayout& layout) {
  std::vector<std::string> mateFiles;  // a mate's windows, one a line
  for (int mate = 1; mate <= layout.mates; ++mate) {
    std::string text;
    for (int window = 0; window < layout.windows; ++window) {
      text += absolutePath(readsDirectory + "/" + windowFileName(mate, window)) + "\n";
    }
    mateFiles.push_back(text);
  }
  std::vector<std::unique_ptr<PublishedFile>> lists;
  std::vector<PublishedFile*> set;
  for (const Chromosome& chromosome : chromosomes) {
    for (int mate = 1; mate <= layout.mates; ++mate) {
      lists.push_back(std::make_unique<PublishedFile>());
      set.push_back(lists.back().get());
      openOutput(*lists.back(), listFilePath(directory, chromosome, mate), 4096);
      std::fputs(mateFiles[static_cast<size_t>(mate - 1)].c_str(), lists.back()->stream());
    }
  }
  commitOutputs(set);
}

// Every chromosome's undecided reads (placed elsewhere), one read number a
// line; as one set.
void writeUndecided(const std::vector<Chromosome>& chromosomes, const std::string& directory,
                    const std::vector<std::vector<long>>& undecided) {
  std::vector<std::unique_ptr<PublishedFile>> files;
  std::vector<PublishedFile*> set;
  for (size_t k = 0; k < chromosomes.size(); ++k) {
    files.push_back(std::make_unique<PublishedFile>());
    set.push_back(files.back().get());
    openOutput(*files.back(), undecidedFilePath(directory, chromosomes[k]), 1 << 16);
    for (const long read : undecided[k]) std::fprintf(files.back()->stream(), "%ld\n", read);
  }
  commitOutputs(set);
}

void writeCounts(const std::string& path, const std::vector<Chromosome>& chromosomes, const ConvertCounts& counts) {
  PublishedFile table;
  openOutput(table, path);
  FILE* out = table.stream();
  writeTableLine(out, "halves", counts.halves);
  writeTableLine(out, "halves aligned", counts.unique + counts.repeated);
  writeTableLine(out, "  at one best position", counts.unique);
  writeTableLine(out, "  at several best positions", counts.repeated);
  writeTableLine(out, "halves beyond the hit limit", counts.beyondLimit);
  writeTableLine(out, "halves without alignment", counts.noAlignment);
  writeTableLine(out, "halves without query (too many N)", counts.noQuery);
  writeTableLine(out, "halves on the repeat list", counts.repeatListed);
  writeTableLine(out, "duplicate halves resolved", counts.duplicates);
  for (size_t k = 0; k < chromosomes.size(); ++k) {
    for (int mismatches = 0; mismatches < 3; ++mismatches) {
      writeTableLine(out, "half hits on " + chromosomes[k].name + " with " + std::to_string(mismatches) + " mismatches",
                     counts.hitsPerChromosome[k][mismatches]);
    }
  }
  commitOutput(table);
}

}  // namespace

int convertStage(const std::vector<std::string>& arguments) {
  requireArguments(arguments, 4, SIZE_MAX, usageLine);
  const std::string& readsDirectory = arguments[0];
  const std::string& chromosomesDirectory = arguments[2];
  const std::vector<std::string> korvaOutputs(arguments.begin() + 3, arguments.end());
  const std::string cutTablePath = readsDirectory + "/" + cutTableName;
  const CutTable cut = readCutTable(cutTablePath);
  if (static_cast<long>(korvaOutputs.size()) != cut.batches) {
    fail("the reads were cut into " + std::to_string(cut.batches) + " batches, but " +
         std::to_string(korvaOutputs.size()) + " korva outputs are given");
  }
  const std::vector<Chromosome> chromosomes = readChromosomes(arguments[1]);
  std::vector<std::string> inputs = packedSetFiles(arguments[1]);
  inputs.push_back(cutTablePath);
  const ReadLayout layout{cut.mates, cut.windows};
  // The list files name the finder's read files, which the finder reads.
  for (int mate = 1; mate <= cut.mates; ++mate) {
    for (int window = 0; window < cut.windows; ++window) {
      inputs.push_back(readsDirectory + "/" + windowFileName(mate, window));
    }
  }
  inputs.insert(inputs.end(), korvaOutputs.begin(), korvaOutputs.end());
  refuseOutputsOverInputs(convertOutputs(chromosomesDirectory, chromosomes, layout), inputs);
  GenomeNameIndex names(chromosomes);
  HalfHitFiles files(chromosomes, chromosomesDirectory, layout);
  ReadClaims claims(chromosomes.size());
  ConvertCounts counts;
  counts.hitsPerChromosome.assign(chromosomes.size(), {0, 0, 0});
  for (size_t b = 0; b < korvaOutputs.size(); ++b) {
    const long firstHalf = static_cast<long>(b) * cut.batchSize;
    convertBatch(korvaOutputs[b], firstHalf, std::min(cut.batchSize, cut.halves - firstHalf), layout, names, files,
                 claims, counts);
  }
  files.commit();
  writeListFiles(chromosomes, chromosomesDirectory, readsDirectory, layout);
  writeUndecided(chromosomes, chromosomesDirectory, claims.finish());
  writeCounts(chromosomesDirectory + "/" + convertTableName, chromosomes, counts);
  return 0;
}

}  // namespace halfhits
