// The cut stage: reads (any format the read sources take, one file or two
// mate files) become the junction finder's read files and korva's batches
// of halves.
//
// The finder takes 50-base reads, so a read of 50 to 250 bases is cut into
// windows of 50 bases, one every 25 bases and the last one ending at the
// read's end: every base of the read is in a window, and every junction with
// at least 10 bases on either side lies 10 to 40 bases into some window,
// where the finder looks for it. Window w of every read goes into a finder
// read file of its own (line n: read n), and the find stage counts a read
// once whatever number of its windows span a junction.
//
// The finder's read files are written first; the batches are then cut from
// them, at most BATCH_SIZE halves each and at least MIN_BATCHES of them when
// there are halves enough (to align them on as many cores).
//
// Halves are numbered in one sequence over the run, W being the windows of
// the longest read: the k-th half (from 0) is half k % 2 (0: bases 1-25, 1:
// bases 26-50) of window (k / 2) % W of mate (k / (2 * W)) % mates of read
// k / (2 * W * mates) + 1. Batch b (from 1) holds halves (b - 1) * size to
// b * size - 1, one per line, so that line i of batch b is half
// (b - 1) * size + i - 1. The convert stage relies on this numbering.
#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>

#include "GlobalUtilities.h"
#include "HalfHits.h"
#include "Log.h"
#include "PublishedFile.h"

namespace halfhits {
namespace {

constexpr const char* usageLine = "cut READS_DIR BATCH_SIZE MIN_BATCHES READS_1 [READS_2]";

// Upper-case A, C, G and T stay, lower-case ones become upper case, every
// other character (N, '.', IUPAC codes) becomes N: the finder compares read
// characters with upper-case chromosome bases, and korva reads N as a base
// that matches none.
constexpr std::array<char, 256> makeReadCharacters() {
  std::array<char, 256> table{};
  for (char& c : table) c = 'N';
  for (const char base : {'A', 'C', 'G', 'T'}) {
    table[static_cast<unsigned char>(base)] = base;
    table[static_cast<unsigned char>(base - 'A' + 'a')] = base;
  }
  return table;
}
constexpr std::array<char, 256> readCharacters = makeReadCharacters();

// A whole number from 1 to most, or fails naming what it is.
long parseCount(const std::string& text, const char* what, long most) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < 1 || value > most) {
    fail(std::string(what) + " must be a number from 1 to " + std::to_string(most) + ", not " + text);
  }
  return value;
}

// Korva's batches of halves, opened one after the other as they fill.
class BatchWriter {
 public:
  BatchWriter(const std::string& directory, long batchSize) : directory_(directory), batchSize_(batchSize) {}

  void write(const char* half) {
    if (inBatch_ == 0 || inBatch_ == batchSize_) startBatch();
    std::fwrite(half, 1, halfLength, batches_.back()->stream());
    std::fputc('\n', batches_.back()->stream());
    ++inBatch_;
  }
  int count() const { return static_cast<int>(batches_.size()); }
  void commit() {
    for (const auto& batch : batches_) commitOutput(*batch);
  }

 private:
  void startBatch() {
    const std::string path = directory_ + "/" + batchFileName(count() + 1);
    batches_.push_back(std::make_unique<PublishedFile>());
    openOutput(*batches_.back(), path);
    inBatch_ = 0;
  }

  std::string directory_;
  long batchSize_;
  long inBatch_ = 0;
  std::vector<std::unique_ptr<PublishedFile>> batches_;
};

struct CutCounts {
  long reads = 0;
  long longer = 0;    // reads of more than 50 bases
  long overlong = 0;  // reads of more than longestRead bases, of which the first longestRead are used
  int windows = 1;    // the most windows of a read
};

// The bases of read used, normalised, into out (at most longestRead bytes);
// returns their number. Fails for a read of fewer than 50 bases.
int normaliseRead(const char* read, long number, const std::string& path, char* out, CutCounts& counts) {
  int length = 0;
  while (read[length] != '\0' && length <= longestRead) ++length;
  if (length < readLength) {
    fail("read " + std::to_string(number) + " of " + path + " has " + std::to_string(length) +
         " bases; the junction finder takes reads of 50 bases");
  }
  counts.longer += length > readLength;
  counts.overlong += length > longestRead;
  length = std::min(length, longestRead);
  for (int k = 0; k < length; ++k) out[k] = readCharacters[static_cast<unsigned char>(read[k])];
  return length;
}

// The finder's read files, one per window of the longest read and mate: line
// n of window w's file is read n's window w, or a line of N's for a read
// with fewer windows (the N's have no alignment, so the finder gets no seed
// from them). A window's file is opened when a read first has that window,
// with N lines for the reads before.
class WindowFiles {
 public:
  WindowFiles(const std::string& directory, int mates) : directory_(directory), mates_(mates) { addWindow(0, 0); }

  // Writes the windows of mate of the next read; readsBefore reads came before it.
  void write(int mate, const char* read, int length, long readsBefore) {
    const int windows = windowsOfRead(length);
    while (static_cast<int>(files_.size()) < windows * mates_) addWindow(readsBefore, mate);
    for (int w = 0; w < count(); ++w) {
      FILE* out = files_[static_cast<size_t>(w * mates_ + mate)]->stream();
      std::fwrite(w < windows ? read + windowStart(w, length) : filler_, 1, readLength, out);
      std::fputc('\n', out);
    }
  }
  int count() const { return static_cast<int>(files_.size()) / mates_; }
  void commit() {
    for (const auto& file : files_) commitOutput(*file);
  }

 private:
  // Opens the next window's files, with N lines for the reads before, and for
  // the current read of the mates before mate (written already).
  void addWindow(long readsBefore, int mate) {
    const int window = count();
    for (int m = 0; m < mates_; ++m) {
      files_.push_back(std::make_unique<PublishedFile>());
      openOutput(*files_.back(), directory_ + "/" + windowFileName(m + 1, window));
      for (long n = 0; n < readsBefore + (m < mate); ++n) {
        std::fwrite(filler_, 1, readLength, files_.back()->stream());
        std::fputc('\n', files_.back()->stream());
      }
    }
  }

  std::string directory_;
  int mates_;
  char filler_[readLength + 1] = "NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN";
  std::vector<std::unique_ptr<PublishedFile>> files_;  // window by window, mates within
};

// The finder's read files of the reads, counted.
CutCounts writeFinderReads(const std::string& directory, const std::vector<std::string>& readPaths) {
  const int mates = static_cast<int>(readPaths.size());
  std::vector<std::unique_ptr<OligoSource>> sources;
  for (const std::string& path : readPaths) sources.emplace_back(OligoSource::getOligoSource(path.c_str()));
  WindowFiles windows(directory, mates);
  CutCounts counts;
  char read[longestRead];
  for (;;) {
    const char* next[2] = {sources[0]->getNextOligo(), mates == 2 ? sources[1]->getNextOligo() : nullptr};
    if (next[0] == nullptr && next[mates - 1] == nullptr) break;
    const long number = counts.reads + 1;
    for (int m = 0; m < mates; ++m) {
      if (next[m] == nullptr) {
        fail(readPaths[m] + " ends after " + std::to_string(counts.reads) + " reads, but its mate file " +
             readPaths[1 - m] + " has more");
      }
      const int length = normaliseRead(next[m], number, readPaths[m], read, counts);
      windows.write(m, read, length, counts.reads);
    }
    counts.reads = number;
  }
  if (counts.reads == 0) fail("no reads in " + readPaths[0]);
  windows.commit();
  counts.windows = windows.count();
  return counts;
}

// Korva's batches, from the finder's read files read in step: for every
// read, mate and window the window's two halves; returns how many batches.
int writeBatches(const std::string& directory, int mates, int windows, long batchSize) {
  std::vector<std::unique_ptr<LineFile>> windowFiles;  // mate by mate, windows within
  for (int m = 0; m < mates; ++m) {
    for (int w = 0; w < windows; ++w) {
      windowFiles.push_back(std::make_unique<LineFile>(directory + "/" + windowFileName(m + 1, w)));
    }
  }
  BatchWriter batches(directory, batchSize);
  std::string_view read;
  for (bool more = true; more;) {
    for (const auto& file : windowFiles) {
      more = file->next(read);
      if (!more) break;
      batches.write(read.data());
      batches.write(read.data() + halfLength);
    }
  }
  batches.commit();
  return batches.count();
}

// Whether name is prefix, digits and suffix.
bool isNumberedName(const std::string& name, const std::string& prefix, const char* suffix) {
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  const size_t digits = name.find_first_not_of("0123456789", prefix.size());
  return digits != std::string::npos && digits > prefix.size() && name.compare(digits, std::string::npos, suffix) == 0;
}

// Every file a cut into directory may write: the finder's read files of the
// first window, the table, and the batches and other windows' read files, of
// which those that exist now are the ones an input could be.
std::vector<std::string> cutOutputs(const std::string& directory, int mates) {
  std::vector<std::string> outputs{directory + "/" + cutTableName};
  for (int m = 1; m <= mates; ++m) outputs.push_back(directory + "/" + mateFileName(m));
  std::error_code error;
  for (auto entry = std::filesystem::directory_iterator(directory, error);
       !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (isNumberedName(name, "halves.", ".txt")) outputs.push_back(entry->path().string());
    for (int m = 1; m <= mates; ++m) {
      if (isNumberedName(name, "mate" + std::to_string(m) + ".window", ".txt")) outputs.push_back(entry->path().string());
    }
  }
  return outputs;
}

}  // namespace

int cutStage(const std::vector<std::string>& arguments) {
  requireArguments(arguments, 4, 5, usageLine);
  const std::string directory = arguments[0];
  const long largestBatch = parseCount(arguments[1], "batch size", korvaBatchLimit);
  const long fewestBatches = parseCount(arguments[2], "number of batches", korvaBatchLimit);
  const std::vector<std::string> readPaths(arguments.begin() + 3, arguments.end());
  const int mates = static_cast<int>(readPaths.size());

  refuseOutputsOverInputs(cutOutputs(directory, mates), readPaths);
  makeDirectories(directory);
  const CutCounts counts = writeFinderReads(directory, readPaths);
  if (counts.overlong > 0) {
    logWarning("halfhits: " + std::to_string(counts.overlong) + " reads are longer than " +
               std::to_string(longestRead) + " bases; their first " + std::to_string(longestRead) +
               " bases are used");
  }
  const long halves = counts.reads * mates * counts.windows * 2;
  const long batchSize = std::min(largestBatch, (halves + fewestBatches - 1) / fewestBatches);
  const int batches = writeBatches(directory, mates, counts.windows, batchSize);

  // The table last: its presence says that the stage finished.
  PublishedFile table;
  openOutput(table, directory + "/" + cutTableName);
  writeTableLine(table.stream(), "mates", mates);
  writeTableLine(table.stream(), "reads", counts.reads);
  writeTableLine(table.stream(), "reads longer than 50 bases", counts.longer);
  // A run of 50-base reads has one window: its table stays as it always was.
  if (counts.windows > 1) writeTableLine(table.stream(), "windows", counts.windows);
  writeTableLine(table.stream(), "halves", halves);
  writeTableLine(table.stream(), "batch size", batchSize);
  writeTableLine(table.stream(), "batches", batches);
  commitOutput(table);
  return 0;
}

}  // namespace halfhits
