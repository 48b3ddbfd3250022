// The cut stage: reads (any format the read sources take, one file or two
// mate files) become the junction finder's read files and korva's batches
// of halves.
//
// The finder's read files are written first; the batches are then cut from
// them, at most BATCH_SIZE halves each and at least MIN_BATCHES of them when
// there are halves enough (to align them on as many cores).
//
// Halves are numbered in one sequence over the run: the k-th half (from 0)
// is half k % 2 (0: bases 1-25, 1: bases 26-50) of mate (k / 2) % mates of
// read k / (2 * mates) + 1. Batch b (from 1) holds halves (b - 1) * size to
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
  long longer = 0;  // reads of more than 50 bases, of which the first 50 are used
};

// The first 50 characters of read, normalised, into out (50 bytes); fails for
// a read of fewer than 50 bases.
void normaliseRead(const char* read, long number, const std::string& path, char* out, CutCounts& counts) {
  size_t length = 0;
  while (read[length] != '\0' && length <= readLength) ++length;
  if (length < readLength) {
    fail("read " + std::to_string(number) + " of " + path + " has " + std::to_string(length) +
         " bases; the junction finder takes reads of 50 bases");
  }
  counts.longer += length > readLength;
  for (int k = 0; k < readLength; ++k) out[k] = readCharacters[static_cast<unsigned char>(read[k])];
}

// The finder's read files of the reads, counted.
CutCounts writeFinderReads(const std::string& directory, const std::vector<std::string>& readPaths) {
  const int mates = static_cast<int>(readPaths.size());
  std::vector<std::unique_ptr<OligoSource>> sources;
  for (const std::string& path : readPaths) sources.emplace_back(OligoSource::getOligoSource(path.c_str()));
  std::vector<std::unique_ptr<PublishedFile>> mateFiles;
  for (int m = 0; m < mates; ++m) {
    mateFiles.push_back(std::make_unique<PublishedFile>());
    openOutput(*mateFiles.back(), directory + "/" + mateFileName(m + 1));
  }
  CutCounts counts;
  char read[readLength + 1];
  read[readLength] = '\n';
  for (;;) {
    const char* next[2] = {sources[0]->getNextOligo(), mates == 2 ? sources[1]->getNextOligo() : nullptr};
    if (next[0] == nullptr && next[mates - 1] == nullptr) break;
    const long number = counts.reads + 1;
    for (int m = 0; m < mates; ++m) {
      if (next[m] == nullptr) {
        fail(readPaths[m] + " ends after " + std::to_string(counts.reads) + " reads, but its mate file " +
             readPaths[1 - m] + " has more");
      }
      normaliseRead(next[m], number, readPaths[m], read, counts);
      std::fwrite(read, 1, readLength + 1, mateFiles[m]->stream());
    }
    counts.reads = number;
  }
  if (counts.reads == 0) fail("no reads in " + readPaths[0]);
  for (const auto& file : mateFiles) commitOutput(*file);
  return counts;
}

// Korva's batches, from the finder's read files read in step; returns how many.
int writeBatches(const std::string& directory, int mates, long batchSize) {
  std::vector<std::unique_ptr<LineFile>> mateFiles;
  for (int m = 0; m < mates; ++m) mateFiles.push_back(std::make_unique<LineFile>(directory + "/" + mateFileName(m + 1)));
  BatchWriter batches(directory, batchSize);
  std::string_view read;
  for (bool more = true; more;) {
    for (const auto& file : mateFiles) {
      more = file->next(read);
      if (!more) break;
      batches.write(read.data());
      batches.write(read.data() + halfLength);
    }
  }
  batches.commit();
  return batches.count();
}

// Every file a cut into directory may write: the finder's read files, the
// table, and the batches, of which those that exist now are the ones an
// input could be.
std::vector<std::string> cutOutputs(const std::string& directory, int mates) {
  std::vector<std::string> outputs{directory + "/" + cutTableName};
  for (int m = 1; m <= mates; ++m) outputs.push_back(directory + "/" + mateFileName(m));
  std::error_code error;
  for (auto entry = std::filesystem::directory_iterator(directory, error);
       !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (name.compare(0, 7, "halves.") != 0) continue;
    const size_t digits = name.find_first_not_of("0123456789", 7);
    if (digits != std::string::npos && digits > 7 && name.compare(digits, std::string::npos, ".txt") == 0) {
      outputs.push_back(entry->path().string());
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
  if (counts.longer > 0) {
    logWarning("halfhits: " + std::to_string(counts.longer) +
               " reads are longer than 50 bases; their first 50 bases are used");
  }
  const long halves = counts.reads * mates * 2;
  const long batchSize = std::min(largestBatch, (halves + fewestBatches - 1) / fewestBatches);
  const int batches = writeBatches(directory, mates, batchSize);

  // The table last: its presence says that the stage finished.
  PublishedFile table;
  openOutput(table, directory + "/" + cutTableName);
  writeTableLine(table.stream(), "mates", mates);
  writeTableLine(table.stream(), "reads", counts.reads);
  writeTableLine(table.stream(), "reads longer than 50 bases", counts.longer);
  writeTableLine(table.stream(), "halves", halves);
  writeTableLine(table.stream(), "batch size", batchSize);
  writeTableLine(table.stream(), "batches", batches);
  commitOutput(table);
  return 0;
}

}  // namespace halfhits
