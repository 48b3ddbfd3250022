// korva's result side: the suffix score tables, the contig name finders, the
// position translator, the match tables and their three output formats.
#include "KORVA_outer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "HitWord.h"
#include "Log.h"
#include "OrderedWork.h"
#include "PackedFormat.h"
#include "SamOutput.h"

namespace {

constexpr size_t outputBufferSize = size_t{1} << 20;  // stdio buffer of the output file
constexpr size_t spoolChunkWords = size_t{1} << 16;   // words per temp file write and read
constexpr unsigned char mismatchPositionMask = 0x3F;  // bits 0-5 of a mismatch byte

// ---------------------------------------------------------------------------
// Small helpers shared by the tables and the writers
// ---------------------------------------------------------------------------

bool endsWithIgnoringCase(const std::string& text, const std::string& suffix) {
  if (text.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<long>(suffix.size()),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                                std::tolower(static_cast<unsigned char>(b)); });
}

// The N's among the first OLIGO_LENGTH characters of a read; length is the
// number of those characters that exist (fewer for a shorter read): the
// length of the read's query.
struct NRuns {
  int total = 0;
  int leading = 0;   // before the first called base
  int trailing = 0;  // after the last called base
  int length = 0;
};

NRuns countNs(const char* read) {
  NRuns runs;
  int lastCalled = -1;
  for (; runs.length < OLIGO_LENGTH && read[runs.length] != '\0'; ++runs.length) {
    if (isNCharacter(read[runs.length])) {
      ++runs.total;
    } else {
      if (lastCalled < 0) runs.leading = runs.length;
      lastCalled = runs.length;
    }
  }
  if (lastCalled < 0) {
    runs.leading = runs.total;
  } else {
    runs.trailing = runs.length - 1 - lastCalled;
  }
  return runs;
}

// One output line, built in memory and written with one fwrite. It keeps its
// capacity from line to line, so the writers allocate nothing per line.
class LineBuilder {
 public:
  LineBuilder& add(char c) {
    text_.push_back(c);
    return *this;
  }
  LineBuilder& add(const char* text) {
    text_.append(text);
    return *this;
  }
  // Counts are bytes: they must go through addNumber, never through add(char).
  template <typename T>
  LineBuilder& add(T) = delete;
  LineBuilder& addNumber(uint64_t value) {
    char digits[20];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (n > 0) text_.push_back(digits[--n]);
    return *this;
  }
  void writeTo(FILE* file) {
    std::fwrite(text_.data(), 1, text_.size(), file);
    text_.clear();
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// U0, U1, U2 or R0, R1, R2: one alignment at the best level or several.
const char* levelCode(bool repeated, int level) {
  static const char* const codes[2][3] = {{"U0", "U1", "U2"}, {"R0", "R1", "R2"}};
  return codes[repeated ? 1 : 0][level];
}

// "name\tsequence\t"; the whole text of the read, however long.
void addNameAndRead(LineBuilder& line, const char* name, const char* read) {
  line.add(name != nullptr ? name : "").add('\t').add(read).add('\t');
}

// Writes QC, RM, or RB and the read number j, for a slot holding a code;
// returns false for any other slot. j is numbered in the whole source: the
// batch's read j is the source's read readsBefore + j.
bool addCode(LineBuilder& line, MatchPosition slot, uint64_t readsBefore) {
  if (slot == qualityFailedCode) {
    line.add("QC");
  } else if (slot == repeatMaskedCode) {
    line.add("RM");
  } else if (slot > lastPositionValue) {
    line.add("RB\t").addNumber(readsBefore + (slot - sameAsBase));
  } else {
    return false;
  }
  return true;
}

// The two N letters of nCode: bit 0 firstN, bit 1 secondN, 'I' when set.
void nLetters(uint32_t nCode, char& firstN, char& secondN) {
  if (nCode > 3) checkInternal(1==0);
  firstN = (nCode & 1) != 0 ? 'I' : 'D';
  secondN = (nCode & 2) != 0 ? 'I' : 'D';
}

// One mismatch column: "\t" and the position, with the genome base after it
// in the assembly format.
void addMismatch(LineBuilder& line, const char* read, unsigned char errorByte, char dirChar,
                 bool verbose) {
  if (verbose) {
    line.add('\t').addNumber(errorByte & mismatchPositionMask);
    return;
  }
  uint32_t position;
  char genomeBase;
  MatchTableAssembly::parseErrorInfo(read, errorByte, dirChar, position, genomeBase);
  line.add('\t').addNumber(position).add(genomeBase);
}

// The match code, the three counts and, for a unique best alignment, its
// place, strand, N letters and mismatches, smaller position first.
void addBestAlignment(LineBuilder& line, const MatchDescriptor& d, MatchPosition pos,
                      const char* read, MatchPositionTranslator& translator, bool verbose) {
  const int numErrors = d.numErrors;
  const bool isUnique = d.r[numErrors] == 1;
  line.add(isUnique ? 'U' : 'R').add(static_cast<char>('0' + numErrors)).add('\t');
  line.addNumber(numErrors == 0 ? d.r[0] : 0).add('\t');
  line.addNumber(numErrors <= 1 ? d.r[1] : 0).add('\t').addNumber(d.r[2]);
  if (!isUnique) return;

  const char dirChar = d.isReverse ? 'R' : 'F';
  char firstN;
  char secondN;
  nLetters(d.nCode, firstN, secondN);
  const char* chromName;
  const char* contigName;
  uint32_t offset;
  translator(pos, chromName, contigName, offset);
  MatchTable::adjustMatchPos(read, dirChar, firstN, secondN, offset);
  line.add('\t').add(chromName).add(contigName).add('\t').addNumber(offset).add('\t');
  line.add(dirChar).add('\t').add(firstN).add(secondN);
  if (numErrors == 0) return;

  if (numErrors == 1) {
    addMismatch(line, read, d.r[0], dirChar, verbose);
    return;
  }
  // At equal positions the byte of r[1] comes first.
  const bool secondFirst = (d.r[1] & mismatchPositionMask) <= (d.r[0] & mismatchPositionMask);
  addMismatch(line, read, secondFirst ? d.r[1] : d.r[0], dirChar, verbose);
  addMismatch(line, read, secondFirst ? d.r[0] : d.r[1], dirChar, verbose);
}

// The hits of one read in position order: groups of "file+contig:" and
// comma-separated "offset strand mismatches", groups also separated by
// commas. A group is one file and one record of it: the translator hands out
// the same name texts for the same file and record.
void addHits(LineBuilder& line, const MultiMatch* hit, const MultiMatch* end,
             MatchPositionTranslator& translator) {
  const char* groupChrom = nullptr;
  const char* groupContig = nullptr;
  for (bool isFirst = true; hit != end; ++hit, isFirst = false) {
    const char* chromName;
    const char* contigName;
    uint32_t offset;
    translator(hit->position, chromName, contigName, offset);
    if (!isFirst && chromName == groupChrom && contigName == groupContig) {
      line.add(',');
    } else {
      line.add(isFirst ? '\t' : ',').add(chromName).add(contigName).add(':');
      groupChrom = chromName;
      groupContig = contigName;
    }
    line.addNumber(offset).add(hit->isReverse() ? 'R' : 'F').addNumber(hit->mismatches());
  }
}

}  // namespace

std::string multiHitsText(const MultiMatch* hit, const MultiMatch* end, MatchPositionTranslator& translator) {
  LineBuilder line;
  addHits(line, hit, end, translator);
  return line.text();
}

// ---------------------------------------------------------------------------
// Suffix scores
// ---------------------------------------------------------------------------

SuffixScoreTable::SuffixScoreTable(int readLength) : readLength_(readLength) {
  checkInternal(readLength>=16&&readLength<=OLIGO_LENGTH);
  const int fragment = fragmentLengthOf(readLength);
  const int fragmentC = readLength - 3 * fragment;
  buildScoreTable(tableA_, fragment, 0);
  buildScoreTable(tableB_, fragment, fragment);
  buildScoreTable(tableC_, fragmentC, 2 * fragment);
  buildScoreTable(tableD_, fragment, 2 * fragment + fragmentC);
}

void SuffixScoreTable::buildScoreTable(std::vector<FragmentErrorType>& table, int length,
                                       int offset) {
  table.assign(size_t{1} << (2 * length), 0);
  for (uint32_t index = 0; index < table.size(); ++index) {
    uint32_t value = 0;
    int mismatches = 0;
    for (int j = 1; j <= length && value != tooManyErrors; ++j) {
      const uint32_t difference = (index >> (2 * (length - j))) & 3;
      if (difference == 0) continue;
      const uint32_t mismatchByte = (difference << 6) | static_cast<uint32_t>(offset + j);
      value = ++mismatches > 2 ? tooManyErrors : (value << 8) | mismatchByte;
    }
    table[index] = static_cast<FragmentErrorType>(value);
  }
}

// ---------------------------------------------------------------------------
// Contig names
// ---------------------------------------------------------------------------

ContigNameFinder::~ContigNameFinder() = default;

std::unique_ptr<ContigNameFinder> ContigNameFinder::getContigNameFinder(const std::string& directory,
                                                                        const std::string& fileName) {
  return getContigNameFinder(directory + fileName + recordIndexSuffix);
}

std::unique_ptr<ContigNameFinder> ContigNameFinder::getContigNameFinder(const std::string& path) {
  logProgress("Will look for index file " + path);
  if (access(path.c_str(), F_OK) != 0) {
    logProgress("... not found, will not index");
    return std::make_unique<ContigNameFinderNull>();
  }
  std::string text;
  std::string reason;
  if (!readRecordIndexFile(path, text, reason))
    fatal("Error in ContigNameFinder: could not read index file " + path + ": " + reason);
  logProgress("... found, creating index");
  return std::make_unique<ContigNameFinderIndex>(path, text);
}

void ContigNameFinderNull::operator()(const char*& name, uint32_t&) { name = empty_; }

namespace {

std::string indexProblemText(const IndexProblem& problem) {
  switch (problem.kind) {
    case IndexProblem::Kind::noStart:
      return "expected a record start (a decimal number) and a name";
    case IndexProblem::Kind::startTooLarge:
      return "record start beyond 4294967295";
    case IndexProblem::Kind::startsDescend:
      return "record start " + std::to_string(problem.start) + " lies before the start " +
             std::to_string(problem.previous) + " of the record above it";
    case IndexProblem::Kind::noName:
      return "record start without a name";
    case IndexProblem::Kind::nameTooLong:
      break;
  }
  return "name longer than " + std::to_string(maxIndexWordLength) + " characters";
}

}  // namespace

ContigNameFinderIndex::ContigNameFinderIndex(const std::string& path, const std::string& text) {
  std::vector<IndexEntry> entries;
  IndexProblem problem;
  const bool parsed = parseRecordIndex(text, entries, problem);
  for (const IndexEntry& entry : entries) {
    offsets_.push_back(entry.start);
    names_.push_back('/' + entry.word.substr(1));
    logProgress("Parsed offset=" + std::to_string(offsets_.back()) + ", name=" + names_.back());
  }
  if (!parsed)
    fatal("Error in ContigNameFinderIndex: line " + std::to_string(problem.line) + " of index file " + path + ": " +
          indexProblemText(problem));
}

void ContigNameFinderIndex::operator()(const char*& name, uint32_t& offset) {
  // The last record whose start lies strictly below offset: the later one of
  // records with equal starts.
  const auto next = std::lower_bound(offsets_.begin(), offsets_.end(), offset);
  if (next == offsets_.begin()) {
    name = "";
    return;
  }
  const size_t record = static_cast<size_t>(next - offsets_.begin()) - 1;
  offset -= offsets_[record];
  name = names_[record].c_str();
}

// ---------------------------------------------------------------------------
// Position translation
// ---------------------------------------------------------------------------

MatchPositionTranslator::MatchPositionTranslator(const std::vector<std::string>& chromNames,
                                                 const std::vector<uint32_t>& blockStarts)
    : chromNames(chromNames) {
  std::fill(std::begin(blockChrom_), std::end(blockChrom_), 0);
  std::fill(std::begin(blockStart_), std::end(blockStart_), 0u);
  // A list that is too short or not ascending leaves blocks to the
  // placeholder; a block index is a top byte, so it stays below 256.
  const size_t numFiles = std::min(chromNames.size(), blockStarts.empty() ? 0 : blockStarts.size() - 1);
  for (size_t k = 0; k < numFiles; ++k) {
    for (uint32_t block = blockStarts[k] >> 24; block < (blockStarts[k + 1] >> 24); ++block) {
      blockChrom_[block] = static_cast<int32_t>(k);
      blockStart_[block] = blockStarts[k];
    }
  }
}

void MatchPositionTranslator::operator()(MatchPosition pos, const char*& chromName,
                                         const char*& contigName, uint32_t& offset) {
  const uint32_t block = pos >> 24;
  offset = pos - blockStart_[block];
  const int32_t thisChrom = blockChrom_[block];
  checkInternal((uint)thisChrom<getContigName_.size());
  checkInternal((uint)thisChrom<chromNames.size());
  chromName = contigName = chromNames[thisChrom].c_str();
  (*getContigName_[thisChrom])(contigName, offset);
}

// ---------------------------------------------------------------------------
// Match table core
// ---------------------------------------------------------------------------

MatchTable::MatchTable(const char* fileName) : outFile_(nullptr), outFileName_(fileName) {
  if (outFileName_ == "-") {
    outFile_ = stdout;
    return;
  }
  if (!output_.open(outFileName_))
    fatal("Error in MatchTable: could not open file " + outFileName_ + ": " + errorText());
  outFile_ = output_.stream();
  std::setvbuf(outFile_, nullptr, _IOFBF, outputBufferSize);
}

MatchTable::MatchTable() : outFile_(nullptr) {}

MatchTable::~MatchTable() = default;

std::string MatchTable::writeFailure() const {
  const std::string what = outFileName_ == "-" ? "standard output" : "file " + outFileName_;
  return "Error in MatchTable: could not write " + what + ": " + errorText();
}

void MatchTable::finishOutput() {
  if (outFile_ == stdout) {
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
      if (errno == 0) errno = EIO;
      fatal(writeFailure());
    }
    return;
  }
  if (!output_.commit()) fatal(writeFailure());
}

bool MatchTable::writesSam(const std::string& fileName) {
  return fileName == "-" || endsWithIgnoringCase(fileName, ".sam") || endsWithIgnoringCase(fileName, ".bam");
}

bool MatchTable::writesBam(const std::string& fileName) { return endsWithIgnoringCase(fileName, ".bam"); }

std::unique_ptr<MatchTable> MatchTable::getMatchTable(const char* fileName, const OutputSettings& settings) {
  const std::string name(fileName);
  if (writesSam(name)) {
    checkInternal(settings.genome!=nullptr);
    return MatchTableSam::create(name, settings);
  }
  const std::string verboseSuffix = ".vmf";
  const size_t found = name.find(verboseSuffix);
  if (found != std::string::npos && found + verboseSuffix.size() == name.size()) {
    logProgress("Will output verbose format match details to file " + name);
    return std::make_unique<MatchTableVerbose>(fileName);
  }
  logProgress("Will output assembly format match details to file " + name);
  return std::make_unique<MatchTableAssembly>(fileName);
}

const char* MatchTable::codeOfSlot(MatchPosition slot) {
  if (slot == qualityFailedCode) return "QC";
  if (slot == repeatMaskedCode) return "RM";
  if (slot > lastPositionValue) return "RB";
  return nullptr;
}

const char* MatchTable::resultCode(uint i) const {
  const MatchPosition slot = matchPosition_[i];
  if (const char* code = codeOfSlot(slot)) return code;
  if (slot == 0) return "NM";
  const MatchDescriptor& d = matchType_[i];
  return levelCode(d.r[d.numErrors] > 1, d.numErrors);
}

RunSummary& RunSummary::operator+=(const RunSummary& batch) {
  reads += batch.reads;
  unique += batch.unique;
  repeated += batch.repeated;
  noMatch += batch.noMatch;
  qualityFailed += batch.qualityFailed;
  repeatMasked += batch.repeatMasked;
  sameAsEarlier += batch.sameAsEarlier;
  return *this;
}

// The slots' memory is given back: kept for the next batch, it raised the
// run's peak above a single batch's.
void MatchTable::startBatch(uint64_t readsBefore) {
  std::vector<MatchPosition>().swap(matchPosition_);
  std::vector<MatchDescriptor>().swap(matchType_);
  readsBefore_ = readsBefore;
}

void MatchTable::finish() { finishOutput(); }

void MatchTable::print(OligoSource& source, MatchPositionTranslator& translator,
                       const std::vector<std::string>& chromNames, const std::vector<uint32_t>& blockStarts,
                       const SuffixScoreTable& scores, int oligoLength) {
  printBatch(source, translator, chromNames, blockStarts, scores, oligoLength);
  finish();
}

RunSummary MatchTable::summarize() const {
  const uint numSlots = size();
  if (threads_ == 1 || numSlots < 2) return summarizeSlots(1, std::max(numSlots, 1u));
  // On the threads by range of reads; the counts are added up in range order.
  const auto numRanges = static_cast<uint32_t>(threads_);
  std::vector<RunSummary> ranges(numRanges);
  RunSummary summary;
  makeInOrder(
      numRanges, threads_, numRanges,
      [&](size_t range, size_t) {
        const IndexRange reads = rangeOf(numSlots - 1, static_cast<uint32_t>(range), numRanges);
        ranges[range] = summarizeSlots(reads.first + 1, reads.end + 1);
      },
      [&](size_t range, size_t) { summary += ranges[range]; });
  return summary;
}

RunSummary MatchTable::summarizeSlots(uint first, uint end) const {
  RunSummary summary;
  for (uint i = first; i < end; ++i) {
    ++summary.reads;
    const char* const code = resultCode(i);
    if (code[0] == 'U') ++summary.unique;
    else if (std::strcmp(code, "RB") == 0) ++summary.sameAsEarlier;
    else if (std::strcmp(code, "RM") == 0) ++summary.repeatMasked;
    else if (code[0] == 'R') ++summary.repeated;
    else if (std::strcmp(code, "NM") == 0) ++summary.noMatch;
    else ++summary.qualityFailed;
  }
  return summary;
}

void MatchTable::addMatch(const TableEntry<true>& entry, Word nMask, MatchPosition pos,
                          FragmentErrorType e1, FragmentErrorType e2) {
  const int numErrors = countMismatches(e1, e2);
  checkInternal((numErrors>=0)&&(numErrors<=2));
  const uint32_t oligoNum = readNumberOf(entry);
  const uint32_t isReverse = strandOf(entry);
  MatchDescriptor& d = matchType_[oligoNum];
  MatchPosition& best = matchPosition_[oligoNum];

  if (d.numErrors <= numErrors && best != 0) {
    // At least as good an alignment is recorded: count this one, unless it
    // lies within one position of the best one (the same place seen again).
    if (d.r[numErrors] < 255 && best - pos + 1 >= 3) ++d.r[numErrors];
    return;
  }

  // The new best alignment: the bytes below its level become its mismatch
  // bytes, its own level restarts at 1, the higher levels keep their counts.
  if (numErrors == 0) {
    if (d.numErrors == 2) d.r[1] = 0;
  } else if (numErrors == 1) {
    d.r[0] = static_cast<uint8_t>(e1 | e2);
  } else {
    d.r[0] = static_cast<uint8_t>(e1);
    if (d.r[0] == 0) {
      d.r[0] = static_cast<uint8_t>(e2);
      d.r[1] = static_cast<uint8_t>(e2 >> 8);
    } else {
      d.r[1] = static_cast<uint8_t>(e1 >> 8);
      if (d.r[1] == 0) d.r[1] = static_cast<uint8_t>(e2);
    }
    checkInternal(matchType_[oligoNum].r[0] !=0);
    checkInternal(matchType_[oligoNum].r[1] !=0);
    checkInternal((matchType_[oligoNum].r[0]&ucharErrorTypeMask) !=0);
    checkInternal((matchType_[oligoNum].r[1]&ucharErrorTypeMask) !=0);
  }
  d.r[numErrors] = 1;
  best = pos;

  // nCode bit 0: an N of the stored part read as a base with its low bit
  // set, bit 1: with its high bit set; swapped for the reverse strand.
  uint32_t nCode = 0;
  if (nMask != 0) {
    const uint32_t masked = nMask & entry.suffix;
    nCode = static_cast<uint32_t>((masked & 0x55555555u) != 0) |
            static_cast<uint32_t>((masked & 0xAAAAAAAAu) != 0) << 1;
    nCode ^= isReverse * 3;
  }
  d.numErrors = static_cast<uint8_t>(numErrors);
  d.nCode = static_cast<uint8_t>(nCode);
  d.isReverse = static_cast<uint8_t>(isReverse);
}

void MatchTable::resize(int n) {
  checkInternal(n>=0);
  matchPosition_.resize(static_cast<size_t>(n), 0);
  matchType_.resize(static_cast<size_t>(n), MatchDescriptor{});
}

void MatchTable::setQualityFailed__(int i) {
  if (size() == 0) return;  // the counting run of pass 0 comes before the sizing
  checkInternal((int)matchPosition_.size()>i);
  matchPosition_[i] = qualityFailedCode;
}

void MatchTable::setRepeatMasked__(int i) {
  checkInternal((int)matchPosition_.size()>i);
  matchPosition_[i] = repeatMaskedCode;
}

bool MatchTable::isRepeatMasked__(int i) const { return matchPosition_[i] == repeatMaskedCode; }

bool MatchTable::hasQualityFailed__(int i) const { return matchPosition_[i] == qualityFailedCode; }

bool MatchTable::isInterested__(int i, int pass, bool hasNs) {
  // An empty table (pass 0 before the sizing) knows nothing about any read.
  if (size() == 0) return true;
  if (hasQualityFailed__(i) || isRepeatMasked__(i)) return false;
  if (pass == 0 || hasNs) return true;
  // Later passes only add alignments with mismatches in two fragments: a
  // read with two or more exact alignments is settled.
  const MatchDescriptor& d = matchType_[i];
  return d.numErrors != 0 || d.r[0] <= 1;
}

void MatchTable::setSameAs__(uint i, uint j) {
  if (matchPosition_[i] > lastPositionValue) return;
  if (matchPosition_[j] == sameAsBase + i) return;  // two reads never point at each other
  matchPosition_[i] = sameAsBase + j;
}

uint MatchTable::size() const {
  checkInternal(matchPosition_.size()==matchType_.size());
  return static_cast<uint>(matchPosition_.size());
}

void MatchTable::adjustMatchPos(const char* read, char dirChar, char& firstN, char& secondN,
                                uint32_t& offset) {
  const NRuns runs = countNs(read);
  const int internal = runs.total - runs.leading - runs.trailing;
  if (internal <= 1) secondN = '.';
  if (internal == 0) {
    checkInternal(firstN=='D');
    firstN = '.';
  }
  if (dirChar != 'R') {
    checkInternal(dirChar=='F');
    return;
  }
  offset += static_cast<uint32_t>((firstN == 'I') + (secondN == 'I') + runs.leading + runs.trailing);
}

// ---------------------------------------------------------------------------
// Assembly and verbose writers
// ---------------------------------------------------------------------------

size_t ReadChunk::append(const char* text) {
  if (text == nullptr) return none;
  const size_t offset = text_.size();
  text_.append(text, std::strlen(text) + 1);
  return offset;
}

uint ReadChunk::fill(OligoSource& source, uint first, uint count, bool withQuality) {
  first_ = first;
  text_.clear();
  reads_.clear();
  for (uint k = 0; k < count; ++k) {
    const char* read = source.getNextOligo();
    if (read == nullptr) break;
    Offsets offsets;
    offsets.read = append(read);
    offsets.name = append(source.getLastName());
    offsets.quality = withQuality ? append(source.getLastQuality()) : none;
    reads_.push_back(offsets);
  }
  return size();
}

void MatchTable::setThreads(int threads) { threads_ = std::max(threads, 1); }

// Two chunks per thread: one being formatted while the other waits for its
// turn to be written.
size_t MatchTable::outputSlots() const { return threads_ == 1 ? 1 : 2 * static_cast<size_t>(threads_); }

void MatchTable::printInChunks(OligoSource& source, bool withQuality,
                               const std::function<void(const ReadChunk& chunk, size_t slot)>& format,
                               const std::function<void(size_t slot)>& write) {
  source.rewind();
  const uint numReads = size() == 0 ? 0 : size() - 1;
  const size_t numChunks = (numReads + chunkReads - 1) / chunkReads;
  std::vector<ReadChunk> chunks(outputSlots());
  readFormatInOrder(
      numChunks, threads_, chunks.size(),
      [&](size_t task, size_t slot) {
        const uint first = 1 + static_cast<uint>(task) * chunkReads;
        const uint count = std::min(chunkReads, numReads + 1 - first);
        if (chunks[slot].fill(source, first, count, withQuality) < count)
          fatal("OligoInfo: unexpectedly ran out of names!");
      },
      [&](size_t, size_t slot) { format(chunks[slot], slot); }, [&](size_t, size_t slot) { write(slot); });
}

void MatchTable::printSingleHits(OligoSource& source, MatchPositionTranslator& translator,
                                 bool verbose) {
  std::vector<LineBuilder> texts(outputSlots());
  const auto format = [&](const ReadChunk& chunk, size_t slot) {
    LineBuilder& line = texts[slot];
    for (uint k = 0; k < chunk.size(); ++k) {
      const uint i = chunk.first() + k;
      const char* read = chunk.read(k);
      if (verbose) line.addNumber(readsBefore_ + i).add('\t');
      addNameAndRead(line, chunk.name(k), read);
      const MatchPosition slotValue = matchPosition_[i];
      if (!addCode(line, slotValue, readsBefore_)) {
        if (slotValue == 0) {
          line.add("NM\t0\t0\t0");
        } else {
          const int numErrors = matchType_[i].numErrors;
          checkInternal(matchType_[i].r[numErrors]!=0);
          addBestAlignment(line, matchType_[i], slotValue, read, translator, verbose);
        }
      }
      line.add('\n');
    }
  };
  printInChunks(source, false, format, [&](size_t slot) { texts[slot].writeTo(outFile_); });
}

void MatchTableAssembly::printBatch(OligoSource& source, MatchPositionTranslator& translator,
                                    const std::vector<std::string>&, const std::vector<uint32_t>&,
                                    const SuffixScoreTable&, int) {
  printSingleHits(source, translator, false);
}

void MatchTableVerbose::printBatch(OligoSource& source, MatchPositionTranslator& translator,
                                   const std::vector<std::string>&, const std::vector<uint32_t>&,
                                   const SuffixScoreTable&, int) {
  printSingleHits(source, translator, true);
}

void MatchTableAssembly::parseErrorInfo(const char* read, unsigned char errorByte, char dirChar,
                                        uint32_t& position, char& genomeBase) {
  const NRuns runs = countNs(read);
  position = errorByte & mismatchPositionMask;
  const int pos = static_cast<int>(position);
  // runs.length is the query's length: the read's own below 25 bases.
  const int index = (dirChar == 'R' ? runs.length - pos : pos - 1) + runs.leading;
  const int readCode = index >= 0 && index < runs.length ? whichBaseOf(read[index]) : notABase;
  int code = (errorByte >> 6) ^ readCode;
  if (dirChar == 'R') code ^= 3;
  genomeBase = code < numDifferentBases ? baseNames[code] : 'A';
}

// ---------------------------------------------------------------------------
// Multi-hit table
// ---------------------------------------------------------------------------

WordSpool::WordSpool() : file_(std::make_unique<TemporaryFile>()), buffer_(spoolChunkWords) {
  if (!file_->isOpen()) refuse("open");
}

void WordSpool::refuse(const char* what) const {
  fatal(std::string("Error in MatchTableMulti: could not ") + what + " temp file in " + file_->directory() + ": " +
        errorText());
}

void WordSpool::writeBuffer() {
  if (!file_->append(buffer_.data(), buffered_ * sizeof(uint32_t))) refuse("write");
  buffered_ = 0;
}

void WordSpool::flush() { writeBuffer(); }

// A new file rather than a truncated one: the system frees the old one's
// blocks when it is closed.
void WordSpool::clear() {
  buffered_ = 0;
  readOffset_ = 0;
  if (file_->size() == 0) return;
  file_ = std::make_unique<TemporaryFile>();
  if (!file_->isOpen()) refuse("open");
}

long WordSpool::sizeInBytes() const { return static_cast<long>(file_->size()); }

void WordSpool::rewind() { readOffset_ = 0; }

size_t WordSpool::readChunk(const uint32_t*& words) {
  const ssize_t got = file_->readAt(buffer_.data(), spoolChunkWords * sizeof(uint32_t), readOffset_);
  if (got < 0 || got % sizeof(uint32_t) != 0) refuse("read");
  readOffset_ += static_cast<uint64_t>(got);
  words = buffer_.data();
  return static_cast<size_t>(got) / sizeof(uint32_t);
}

MatchTableMulti::MatchTableMulti(const char* fileName, int maxExact, int maxOneMismatch,
                                 int maxTwoMismatches)
    : MatchTable(fileName),
      maxMatches_{maxExact, maxOneMismatch, maxTwoMismatches},
      numMatchesStored_(0) {
  LogStream(LogLevel::progress) << "Built MatchTableMulti: will store at most " << maxExact << ','
                                << maxOneMismatch << ',' << maxTwoMismatches << " 0,1,2 error matches per read";
}

bool MatchTableMulti::isKept(const MatchDescriptor& d, uint32_t numErrors) const {
  const int exact = d.r[0];
  const int oneMismatch = d.r[1];
  const int twoMismatches = d.r[2];
  switch (numErrors) {
    case 0: return exact <= maxMatches_[0];
    case 1: return exact <= maxMatches_[0] && oneMismatch <= maxMatches_[1];
    case 2: return exact == 0 && oneMismatch <= maxMatches_[1] && twoMismatches <= maxMatches_[2];
    default: return false;
  }
}

void MatchTableMulti::startBatch(uint64_t readsBefore) {
  MatchTable::startBatch(readsBefore);
  numMatchesStored_ = 0;
  oligoNumFile_.clear();
  matchPosFile_.clear();
}

const char* MatchTableMulti::resultCode(uint i) const {
  const MatchPosition slot = matchPosition_[i];
  if (const char* code = codeOfSlot(slot)) return code;
  const MatchDescriptor& d = matchType_[i];
  for (int level = 0; level < 3; ++level) {
    if (d.r[level] != 0) return levelCode(d.r[level] > 1, level);
  }
  return "NM";
}

void MatchTableMulti::addMatch(const TableEntry<true>& entry, Word, MatchPosition pos,
                               FragmentErrorType e1, FragmentErrorType e2) {
  const int numErrors = countMismatches(e1, e2);
  checkInternal((numErrors>=0)&&(numErrors<=2));
  const uint32_t oligoNum = readNumberOf(entry);
  MatchDescriptor& d = matchType_[oligoNum];
  if (d.r[numErrors] < 255) ++d.r[numErrors];
  // Counts only grow, so a hit that fails now fails at print time too.
  if (!isKept(d, static_cast<uint32_t>(numErrors))) return;
  ++numMatchesStored_;
  oligoNumFile_.append(HitWord::pack(static_cast<uint32_t>(numErrors), strandOf(entry), oligoNum));
  matchPosFile_.append(pos);
}

void MatchTableMulti::collectKeptHits() {
  const uint numSlots = size();
  const long numHitWords = oligoNumFile_.sizeInBytes() / static_cast<long>(sizeof(uint32_t));
  if (numHitWords > static_cast<long>(lastPositionValue)) {
    fatal("Error in MatchTableMulti: too many hits stored to print");
  }
  const auto keptRead = [&](uint32_t word) -> MatchPosition* {
    const uint32_t thisOligo = HitWord::readOf(word);
    checkInternal(thisOligo<numSlots);
    MatchPosition& slot = matchPosition_[thisOligo];
    if (slot > lastPositionValue) return nullptr;
    return isKept(matchType_[thisOligo], HitWord::mismatchesOf(word)) ? &slot : nullptr;
  };

  // First run: the zero slots count their read's kept hits.
  oligoNumFile_.rewind();
  const uint32_t* words;
  for (size_t n; (n = oligoNumFile_.readChunk(words)) > 0;) {
    for (size_t k = 0; k < n; ++k) {
      if (MatchPosition* slot = keptRead(words[k])) ++*slot;
    }
  }
  // The counts become the starts of each read's hits in multiMatch_. The
  // total is at most the number of hit words, so no slot turns into a code.
  uint32_t total = 0;
  for (MatchPosition& slot : matchPosition_) {
    if (slot > lastPositionValue) continue;
    const uint32_t count = slot;
    slot = total;
    total += count;
  }
  multiMatch_.assign(total, MultiMatch{});

  // Second run: each kept hit goes to its read's next place; afterwards a
  // read's slot holds the end of its hits, the start of the next read's.
  oligoNumFile_.rewind();
  matchPosFile_.rewind();
  const uint32_t* positions;
  for (size_t n; (n = oligoNumFile_.readChunk(words)) > 0;) {
    const size_t numPositions = matchPosFile_.readChunk(positions);
    checkInternal(numPositions==n);
    for (size_t k = 0; k < n; ++k) {
      MatchPosition* slot = keptRead(words[k]);
      if (slot == nullptr) continue;
      const uint8_t type =
          MultiMatch::typeOf(HitWord::mismatchesOf(words[k]), HitWord::isReverse(words[k]));
      multiMatch_[(*slot)++] = MultiMatch{positions[k], type};
    }
  }
}

void MatchTableMulti::printBatch(OligoSource& source, MatchPositionTranslator& translator,
                                 const std::vector<std::string>&, const std::vector<uint32_t>&,
                                 const SuffixScoreTable&, int) {
  oligoNumFile_.flush();
  matchPosFile_.flush();
  logProgress("Info: " + std::to_string(numMatchesStored_) + " matches were stored");
  logProgress("Info: " + std::to_string(oligoNumFile_.sizeInBytes()) +
              " bytes of temp storage used for oligo numbers");
  logProgress("Info: " + std::to_string(matchPosFile_.sizeInBytes()) +
              " bytes of temp storage used for match positions");
  collectKeptHits();
  const std::vector<uint32_t> chunkFirstHits = firstHitOfEveryChunk();

  std::vector<LineBuilder> texts(outputSlots());
  const auto format = [&](const ReadChunk& chunk, size_t slot) {
    LineBuilder& line = texts[slot];
    uint32_t firstHit = chunkFirstHits[(chunk.first() - 1) / chunkReads];
    for (uint k = 0; k < chunk.size(); ++k) {
      const uint i = chunk.first() + k;
      addNameAndRead(line, chunk.name(k), chunk.read(k));
      MatchPosition& slotValue = matchPosition_[i];
      if (!addCode(line, slotValue, readsBefore_)) {
        const MatchDescriptor& d = matchType_[i];
        if (d.r[0] == 0 && d.r[1] == 0 && d.r[2] == 0) {
          line.add("NM");
        } else {
          line.addNumber(d.r[0]).add(':').addNumber(d.r[1]).add(':').addNumber(d.r[2]);
        }
        MultiMatch* const hits = multiMatch_.data();
        std::sort(hits + firstHit, hits + slotValue);
        addHits(line, hits + firstHit, hits + slotValue, translator);
        firstHit = slotValue;
        slotValue = 0;
      }
      line.add('\n');
    }
  };
  printInChunks(source, false, format, [&](size_t slot) { texts[slot].writeTo(outFile_); });
  if (size() > 0) matchPosition_[0] = 0;
  std::vector<MultiMatch>().swap(multiMatch_);
}

std::vector<uint32_t> MatchTableMulti::firstHitOfEveryChunk() const {
  std::vector<uint32_t> firstHits;
  uint32_t firstHit = size() > 0 ? matchPosition_[0] : 0;  // read 0 has no hits
  for (uint i = 1; i < size(); ++i) {
    if ((i - 1) % chunkReads == 0) firstHits.push_back(firstHit);
    if (matchPosition_[i] <= lastPositionValue) firstHit = matchPosition_[i];
  }
  return firstHits;
}
