#include "WholeReadOutput.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <tuple>
#include <vector>

#include "MappingQuality.h"
#include "SamOutput.h"
#include "WholeReadVerification.h"

namespace {

// The decimal digits of value, appended to text.
void appendNumber(std::string& text, uint64_t value) {
  char digits[20];
  text.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// The counts of levels 0..K joined by ':', appended to text.
void appendCounts(const WholeReadResults& results, uint32_t read, std::string& text) {
  for (int level = 0; level <= results.maxMismatches(); ++level) {
    if (level > 0) text += ':';
    appendNumber(text, results.countAt(read, level));
  }
}

// Where the read's alignment at global position lies: its genome file and
// the 0-based start within it.
WholeReadPlacement placementOf(const PackedGenome& genome, MatchPosition position, bool reverse) {
  const std::vector<uint32_t>& blockStarts = genome.plannedBlockStarts();
  const size_t k = static_cast<size_t>(std::upper_bound(blockStarts.begin(), blockStarts.end(), position) -
                                       blockStarts.begin()) - 1;
  return {k, static_cast<int64_t>(position - blockStarts[k]) - 1, reverse};
}

// The genome bases of the read's primary alignment, towards the cache.
void prefetchPrimary(const PackedGenome& genome, const WholeReadResults& results, uint32_t read, int length) {
  const WholeReadPlacement placement =
      placementOf(genome, results.primaryPosition(read), results.primaryIsReverse(read));
  genome.prefetchBases(placement.sequence, placement.start, length);
}

// MAPQ by its evidence, remembered: the reads of a run share few distinct
// combinations of counts, and the model's logarithms cost more than a look-up.
class MappingQualityMemo {
 public:
  uint8_t operator()(const AlignmentEvidence& evidence) {
    const Key key{evidence.readLength, evidence.maxMismatches, evidence.bestLevel, evidence.bestCount,
                  evidence.nextCount, evidence.worseCount, evidence.genomeLength};
    const auto found = known_.find(key);
    if (found != known_.end()) return found->second;
    const uint8_t quality = mappingQuality(evidence);
    if (known_.size() < capacity) known_.emplace(key, quality);
    return quality;
  }

 private:
  using Key = std::tuple<int, int, int, uint32_t, uint32_t, uint32_t, uint64_t>;
  static constexpr size_t capacity = 1 << 16;  // bounds the memory an unusual input can take
  std::map<Key, uint8_t> known_;
};

// A tab-separated output, written to a temporary file beside its name and
// published by finish.
class WholeReadTextWriter : public WholeReadWriter {
 public:
  explicit WholeReadTextWriter(const std::string& fileName) : fileName_(fileName) {
    if (!file_.open(fileName)) fatal("Error in MatchTable: could not open file " + fileName + ": " + errorText());
  }
  void startBatch(uint64_t) override {}
  void finish() override {
    if (!file_.commit()) fatal("Error in MatchTable: could not write file " + fileName_ + ": " + errorText());
  }

 protected:
  void write(const std::string& line) { std::fwrite(line.data(), 1, line.size(), file_.stream()); }

 private:
  std::string fileName_;
  PublishedFile file_;
};

// Number, name, sequence, code, counts, and for a unique best alignment
// its place, strand and mismatch positions.
class WholeReadTabWriter : public WholeReadTextWriter {
 public:
  WholeReadTabWriter(const std::string& fileName, const PackedGenome& genome)
      : WholeReadTextWriter(fileName), genome_(genome) {
    logProgress("Will output whole-read format alignments to file " + fileName);
  }
  bool listsAlignments() const override { return false; }
  // The line is put together in one buffer, kept from read to read.
  void writeRead(const WholeReadLine& line, const WholeReadResults& results,
                 MatchPositionTranslator& translator) override {
    const std::string code = results.code(line.read);
    text_.clear();
    appendNumber(text_, line.number);
    ((((text_ += '\t') += line.name) += '\t') += line.sequence) += '\t';
    text_ += code;
    if (code != "QC") appendCounts(results, line.read, text_ += '\t');
    if (code[0] == 'U') appendUniquePlace(line, results, translator);
    write(text_ += '\n');
  }
  // A unique read's genome bases, which its mismatch positions compare.
  void prefetch(const WholeReadResults& results, uint32_t read, int length) const override {
    const int best = results.bestLevel(read);
    if (best >= 0 && results.countAt(read, best) == 1) prefetchPrimary(genome_, results, read, length);
  }

 private:
  // Place, strand and mismatch positions ("-" for none).
  void appendUniquePlace(const WholeReadLine& line, const WholeReadResults& results,
                         MatchPositionTranslator& translator) {
    const MatchPosition position = results.primaryPosition(line.read);
    const bool reverse = results.primaryIsReverse(line.read);
    const char* chromName;
    const char* contigName;
    uint32_t offset;
    translator(position, chromName, contigName, offset);
    (((text_ += '\t') += chromName) += contigName) += '\t';
    appendNumber(text_, offset);
    (text_ += '\t') += reverse ? 'R' : 'F';
    mismatchPositions(genome_, position, reverse, line.sequence, genomeBases_, mismatches_);
    text_ += '\t';
    if (mismatches_.empty()) text_ += '-';
    for (size_t i = 0; i < mismatches_.size(); ++i) {
      if (i > 0) text_ += ',';
      appendNumber(text_, static_cast<uint64_t>(mismatches_[i]));
    }
  }

  const PackedGenome& genome_;
  std::string text_;
  std::string genomeBases_;
  std::vector<int> mismatches_;
};

// Name, sequence, the counts (NM, QC), and the kept alignments grouped as
// the multi-hit format groups its hits.
class WholeReadMultiWriter : public WholeReadTextWriter {
 public:
  explicit WholeReadMultiWriter(const std::string& fileName) : WholeReadTextWriter(fileName) {
    logProgress("Will output whole-read multi-hit format alignments to file " + fileName);
  }
  bool listsAlignments() const override { return true; }
  void writeRead(const WholeReadLine& line, const WholeReadResults& results,
                 MatchPositionTranslator& translator) override {
    const std::string code = results.code(line.read);
    text_.clear();
    (((text_ += line.name) += '\t') += line.sequence) += '\t';
    if (code == "QC" || code == "NM") text_ += code;
    else appendCounts(results, line.read, text_);
    hits_.clear();
    for (const KeptAlignment* a = line.first; a != line.last; ++a)
      hits_.push_back({a->position, MultiMatch::typeOf(a->mismatches, a->reverse)});
    text_ += multiHitsText(hits_.data(), hits_.data() + hits_.size(), translator);
    write(text_ += '\n');
  }

 private:
  std::string text_;  // the line, its memory kept from read to read
  std::vector<MultiMatch> hits_;
};

// SAM or BAM through the SAM writer's records.
class WholeReadSamWriter : public WholeReadWriter {
 public:
  WholeReadSamWriter(const std::string& fileName, const OutputSettings& settings)
      : sam_(MatchTableSam::create(fileName, settings)), genome_(*settings.genome) {}
  bool listsAlignments() const override { return true; }
  void startBatch(uint64_t readsBefore) override { sam_->startBatch(readsBefore); }
  void finish() override { sam_->finish(); }
  void writeRead(const WholeReadLine& line, const WholeReadResults& results, MatchPositionTranslator&) override {
    // One set of records, reused from read to read for its memory.
    WholeReadRecords& records = records_;
    records.placements.clear();
    records.counts.clear();
    records.bestCount = 0;
    records.nextCount = 0;
    records.mappingQuality = 0;
    records.code = results.code(line.read);
    const int best = results.bestLevel(line.read);
    if (best >= 0) {
      appendCounts(results, line.read, records.counts);
      records.bestCount = results.countAt(line.read, best);
      records.nextCount = best < results.maxMismatches() ? results.countAt(line.read, best + 1) : 0;
      records.mappingQuality = mappingQuality_(evidenceOf(results, line.read, best, line.sequence));
      records.placements.push_back(
          placementOf(genome_, results.primaryPosition(line.read), results.primaryIsReverse(line.read)));
      // Every best alignment once when they are within their limit: the
      // primary one (the first in genome order) is already there.
      if (results.keeps(line.read, best))
        for (const KeptAlignment* a = line.first; a != line.last; ++a)
          if (a->mismatches == best && !(a->position == results.primaryPosition(line.read) &&
                                         a->reverse == results.primaryIsReverse(line.read)))
            records.placements.push_back(placementOf(genome_, a->position, a->reverse));
    }
    sam_->writeWholeRead(line.read, line.name, line.sequence, line.quality, records);
  }
  // The genome bases of the primary record, which its NM and MD compare.
  void prefetch(const WholeReadResults& results, uint32_t read, int length) const override {
    if (results.bestLevel(read) >= 0) prefetchPrimary(genome_, results, read, length);
  }

 private:
  AlignmentEvidence evidenceOf(const WholeReadResults& results, uint32_t read, int best, const char* sequence) const {
    AlignmentEvidence evidence;
    evidence.genomeLength = sam_->genomeLength();
    evidence.readLength = static_cast<int>(std::strlen(sequence));
    evidence.maxMismatches = results.maxMismatches();
    evidence.bestLevel = best;
    evidence.bestCount = results.countAt(read, best);
    evidence.nextCount = best < results.maxMismatches() ? results.countAt(read, best + 1) : 0;
    for (int level = best + 1; level <= results.maxMismatches(); ++level)
      evidence.worseCount += results.countAt(read, level);
    return evidence;
  }

  std::unique_ptr<MatchTableSam> sam_;
  const PackedGenome& genome_;
  WholeReadRecords records_;
  MappingQualityMemo mappingQuality_;
};

}  // namespace

std::unique_ptr<WholeReadWriter> makeWholeReadWriter(const std::string& outputFile, bool multi,
                                                     const OutputSettings& settings) {
  if (MatchTable::writesSam(outputFile)) return std::make_unique<WholeReadSamWriter>(outputFile, settings);
  if (multi) return std::make_unique<WholeReadMultiWriter>(outputFile);
  return std::make_unique<WholeReadTabWriter>(outputFile, *settings.genome);
}
