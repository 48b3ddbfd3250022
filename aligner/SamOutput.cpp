/*
 * Records each batch's alignments as SAM or BAM through htslib. While reads are matched, addMatch
 * logs hits in two parallel stores; printBatch boils them down to a sorted list of secondary hits,
 * then formats chunks of reads into per-slot RecordChunks that writeRecords sends to the stream.
 * The output and header must be open before a record is formatted, since SAM text needs the
 * header, and finish closes the stream before the file is published. The index of a reference in
 * references_ doubles as its number in the records, so header order and that vector must stay in
 * step.
 */
#include "SamOutput.h"

#include <htslib/hfile.h>
#include <htslib/kstring.h>
#include <htslib/sam.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>
#include <set>

#include "CommandLine.h"
#include "HitWord.h"
#include "Log.h"
#include "MappingQuality.h"
#include "PackedGenome.h"

namespace {

constexpr size_t maxReadNameLength = 254;     // SAM's limit for QNAME
// A read's count stops here: the read may have this many alignments or any
// number more, so it is past every limit, this one included.
constexpr uint32_t countCeiling = 255;
// The room for tags that a record's memory is given when it is made, so
// that the tags go into it without growing it (reserveTag).
constexpr size_t tagRoom = 256;

// Accepts '!' to '~'. A byte above 127 fails one of the two tests whether char is signed or
// unsigned.
bool isSamNameCharacter(char c) { return c > ' ' && c <= '~'; }

// The problem with name as a SAM reference name, or empty when there is none.
std::string referenceNameProblem(const std::string& name) {
  // Must come first: the next test looks at the first character.
  if (name.empty()) return "is empty";
  if (name[0] == '*' || name[0] == '=') return "begins with '" + std::string(1, name[0]) + "'";
  for (const char c : name)
    if (!isSamNameCharacter(c)) return "holds white space or a control character";
  return "";
}

// By read character: its upper-case base as read (forward) and as its
// complement, 'N' for anything but a base.
struct SamBases {
  char forward[256];
  char complement[256];
  SamBases() {
    for (int c = 0; c < 256; ++c) {
      const int code = whichBaseOf(static_cast<char>(c));
      forward[c] = code == notABase ? 'N' : baseNames[code];
      // Relies on base codes running from 0 to 3 with the codes of complementary bases adding up
      // to 3, so code 0 pairs with 3 and 1 with 2.
      complement[c] = code == notABase ? 'N' : baseNames[3 - code];
    }
  }
};

// The read's bases as the record stores them: reversed and complemented on
// the reverse strand.
void writeSamSequence(const char* read, int readLength, bool reverse, char* sequence) {
  // Built on the first call. Records are made on several threads, and C++ guarantees that only one
  // of them initializes a local static while the others wait.
  static const SamBases samBases;
  if (reverse) {
    for (int j = 0; j < readLength; ++j)
      sequence[j] = samBases.complement[static_cast<unsigned char>(read[readLength - 1 - j])];
  } else {
    for (int j = 0; j < readLength; ++j) sequence[j] = samBases.forward[static_cast<unsigned char>(read[j])];
  }
}

// Stops at OLIGO_LENGTH because only those first characters go into the query, so N's further on
// do not shift the window.
int leadingNs(const char* read) {
  int n = 0;
  while (n < OLIGO_LENGTH && isNCharacter(read[n])) ++n;
  return n;
}

void appendNumber(std::string& text, int number) {
  char digits[16];
  // to_chars writes no terminator, so the digits are appended up to the end pointer it returns.
  // Sixteen characters hold any 32-bit int with its sign.
  text.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
}

// NM and MD of count aligned read bases against as many genome bases, both
// on the forward strand. An N on either side is a mismatch.
void compareWithGenome(const char* readBases, const char* genomeBases, size_t count, int& editDistance,
                       std::string& md) {
  // MD alternates match runs with the genome's base at each mismatch. Read ACGT against genome
  // ACTT gives run 2, then T, then run 1: "2T1" with an edit distance of 1. A run of 0 is written
  // too, between adjacent mismatches and at either end, so the text begins and ends with a number.
  editDistance = 0;
  md.clear();
  int run = 0;
  for (size_t k = 0; k < count; ++k) {
    if (readBases[k] == genomeBases[k] && readBases[k] != 'N') {
      ++run;
      continue;
    }
    ++editDistance;
    appendNumber(md, run);
    md += genomeBases[k];
    run = 0;
  }
  appendNumber(md, run);
}

std::string recordFailure(const char* name, const std::string& output) {
  // Callers set errno to 0 before the htslib call, so a 0 here means the call failed without
  // giving a cause, not that an old value was lost.
  if (errno == 0) errno = ENOMEM;  // htslib's record calls fail only for want of memory
  return std::string("Error in MatchTableSam: could not make the SAM record of read ") + name + " for " +
         (output == "-" ? "standard output" : "file " + output) + ": " + errorText();
}

// A name for a message: a long one cut, so that the line stays readable.
std::string shownName(const std::string& name) {
  constexpr size_t shown = 60;
  return name.size() <= shown ? name : name.substr(0, shown) + "...";
}

// A length of 0 adds nothing, which lets placeRecord pass its clip lengths without testing them.
void appendCigar(std::vector<uint32_t>& cigar, int length, int operation) {
  if (length > 0) cigar.push_back(bam_cigar_gen(static_cast<uint32_t>(length), static_cast<uint32_t>(operation)));
}

}  // namespace

std::vector<SamReference> samReferencesOf(const PackedGenome& genome) {
  std::vector<SamReference> references;
  std::set<std::string> names;
  // Genome files are numbered from 1; entry 0 of chromNames is not one of them.
  for (size_t k = 1; k < genome.chromNames().size(); ++k) {
    const PackedGenomeFile& sequence = genome.sequence(k);
    // placeRecord looks for the last reference that starts at or before a position. Were the first
    // record to start later than 0, a hit in front of it would find none.
    if (sequence.hasIndex && (sequence.records.empty() || sequence.records[0].start != 0))
      fatal("Error: SAM output: the index of genome file " + sequence.path +
            ".2bpb does not begin with a record at position 0: its first positions belong to no reference");
    for (const GenomeRecord& record : sequence.records) {
      if (record.length == 0) continue;  // holds no position, so no alignment
      const std::string problem = referenceNameProblem(record.name);
      if (!problem.empty())
        fatal("Error: SAM output: record name '" + record.name + "' of genome file " + sequence.path + ".2bpb " + problem +
              ": it cannot be a SAM reference name");
      // One set serves all genome files, because their records end up in a single header.
      if (!names.insert(record.name).second)
        fatal("Error: SAM output: record name '" + record.name + "' of genome file " + sequence.path +
              ".2bpb is used by an earlier record too: SAM reference names must be unique");
      // References are appended file by file and in record order. firstReference_ depends on each
      // file's references being adjacent, and the binary search in placeRecord on their starts
      // ascending.
      references.push_back({record.name, record.length, k, record.start});
    }
  }
  return references;
}

std::string samReadName(const char* name, bool fastq) {
  if (name == nullptr) return "*";
  // Strips one marker only: "@r1 extra" from FASTQ becomes "r1", while "@@r1" becomes "@r1", which
  // samReadNameProblem then refuses.
  if (*name == (fastq ? '@' : '>')) ++name;
  size_t length = 0;
  while (name[length] != '\0' && isSamNameCharacter(name[length])) ++length;
  // The name ends at the first blank or control character. When nothing is left, "*" stands in, so
  // the result is never empty.
  return length == 0 ? "*" : std::string(name, length);
}

std::string samReadNameProblem(const std::string& qname) {
  // Expects a name from samReadName. A leading '@' matters because the name is the first field of
  // a SAM line.
  if (qname[0] == '@')
    return "its name " + shownName(qname) +
           " begins with '@' (after the header's own marker), and a SAM line that begins with '@' is a header line";
  if (qname.size() > maxReadNameLength)
    return "its name " + shownName(qname) + " has " + std::to_string(qname.size()) +
           " characters, and SAM read names hold at most " + std::to_string(maxReadNameLength);
  return "";
}

// Drops the result of closing, so this suits only abandoned output. finish takes the file out of
// its pointer and closes it itself to see whether the last bytes were written.
void HtslibDeleter::operator()(htsFile* file) const { hts_close(file); }

// The records of one chunk: for BAM every record made, in order; for SAM
// one record, reused, and the lines of those made. It also lends the
// record maker its working strings, so that they keep their memory from
// record to record.
class MatchTableSam::RecordChunk {
 public:
  struct Scratch {
    std::string sequence;
    std::string qualities;
    std::string genomeBases;
    std::string md;
    std::vector<uint32_t> cigar;
  };
  Scratch scratch;

  RecordChunk() = default;
  RecordChunk(const RecordChunk&) = delete;
  RecordChunk& operator=(const RecordChunk&) = delete;
  ~RecordChunk() { ks_free(&line_); }

  // The record to fill next; its memory is kept from chunk to chunk.
  bam1_t* record(const std::string& output) {
    // Makes a record only when every existing one is in use. Until a record is kept, repeated
    // calls return the same one, and MatchTableSam::keepRecord depends on that to reach the record
    // just filled. In SAM mode numKept_ stays 0, so record 0 is used over and over.
    if (numKept_ == records_.size()) {
      records_.emplace_back(bam_init1());
      if (!records_.back()) fatal("Error in MatchTableSam: no memory for a SAM record for " + output);
    }
    return records_[numKept_].get();
  }
  void keepRecord() { ++numKept_; }
  void keepLine(const sam_hdr_t* header, const std::string& output) {
    errno = 0;
    // Formats the current record into line_, whose buffer is reused, without advancing numKept_.
    // The header supplies the reference names, so it must exist by now.
    if (sam_format1(header, records_[numKept_].get(), &line_) < 0)
      fatal(recordFailure(bam_get_qname(records_[numKept_].get()), output));
    text_.append(line_.s, line_.l).push_back('\n');
  }
  size_t numKept() const { return numKept_; }
  const bam1_t* kept(size_t k) const { return records_[k].get(); }
  const std::string& text() const { return text_; }
  // The records stay allocated and are overwritten by later reads; only the count and the text
  // start afresh.
  void clear() {
    numKept_ = 0;
    text_.clear();
  }

 private:
  std::vector<std::unique_ptr<bam1_t, HtslibDeleter>> records_;
  size_t numKept_ = 0;  // BAM: records_[0 .. numKept_ - 1] are the chunk's
  kstring_t line_ = KS_INITIALIZE;
  std::string text_;  // SAM: the chunk's lines
};
// Defined after RecordChunk because destroying wholeReadRecords_ needs the complete type.
MatchTableSam::~MatchTableSam() = default;

void HtslibDeleter::operator()(sam_hdr_t* header) const { sam_hdr_destroy(header); }
void HtslibDeleter::operator()(bam1_t* record) const { bam_destroy1(record); }

bool MatchTableSam::Hit::operator<(const Hit& o) const {
  // The read number leads, so that one read's hits are adjacent and equal_range can find them by
  // read alone. Position and then strand, forward first, fix the order in which secondaries are
  // written.
  if (read != o.read) return read < o.read;
  if (position != o.position) return position < o.position;
  return reverse < o.reverse;
}

bool MatchTableSam::Hit::operator==(const Hit& o) const {
  return read == o.read && position == o.position && reverse == o.reverse;
}

std::unique_ptr<MatchTableSam> MatchTableSam::create(const std::string& fileName, const OutputSettings& settings) {
  // Done before the table is constructed with the file name, so a genome whose records cannot be
  // named in SAM is refused first.
  std::vector<SamReference> references = samReferencesOf(*settings.genome);
  const bool bam = writesBam(fileName);
  logProgress(std::string("Will output ") + (bam ? "BAM" : "SAM") + " format alignments to " +
              (fileName == "-" ? "standard output" : "file " + fileName));
  return std::unique_ptr<MatchTableSam>(new MatchTableSam(fileName, bam, settings, std::move(references)));
}

MatchTableSam::MatchTableSam(const std::string& fileName, bool bam, const OutputSettings& settings,
                             std::vector<SamReference> references)
    : MatchTable(fileName.c_str()),
      bam_(bam),
      settings_(settings),
      genome_(*settings.genome),
      references_(std::move(references)) {
  // firstReference_[k] for k = 1 .. n + 1; entry 0 and files without
  // references get the start of the next file's.
  const size_t numFiles = genome_.chromNames().size();
  // firstReference_[k] to firstReference_[k + 1] bounds the references of file k. With three files
  // holding 2, 0 and 1 references, entries 1 to 4 become 0, 2, 2, 3, and file 2 gets an empty
  // range. The extra last entry keeps its initial value, the total, and closes the range of the
  // last file.
  firstReference_.assign(numFiles + 1, references_.size());
  // Runs downwards so that the lowest index of each file is the one written last and remains.
  for (size_t r = references_.size(); r-- > 0;) firstReference_[references_[r].sequence] = r;
  // Also runs downwards, since a file without references copies an entry that must already be
  // settled.
  for (size_t k = numFiles; k-- > 1;) firstReference_[k] = std::min(firstReference_[k], firstReference_[k + 1]);
  for (const SamReference& reference : references_) genomeLength_ += reference.length;
}

uint32_t MatchTableSam::countAt(const MatchDescriptor& d, int level) {
  // Levels below the best one are reported as 0 whatever r holds there.
  return level < d.numErrors ? 0 : d.r[level];
}

void MatchTableSam::addMatch(const TableEntry<true>& entry, Word nMask, MatchPosition pos, FragmentErrorType e1,
                             FragmentErrorType e2) {
  // Must run first: the slot, best level and count tested below have to include this hit already.
  MatchTable::addMatch(entry, nMask, pos, e1, e2);
  const uint32_t read = readNumberOf(entry);
  const int level = countMismatches(e1, e2);
  const MatchDescriptor& d = matchType_[read];
  // Counts only grow: a hit beyond its level's limit now stays beyond it,
  // and so does one of a count at its ceiling.
  if (matchPosition_[read] > lastPositionValue || d.numErrors != level || d.r[level] >= countCeiling ||
      static_cast<int>(d.r[level]) > settings_.hitLimits[level])
    return;
  // Logs hits at the read's best level so far. If a better level turns up later, the entries of
  // the old one stay in the log and collectSecondaryHits drops them. Both stores are appended
  // together, so entry n of one belongs to entry n of the other.
  hitWords_.append(HitWord::pack(static_cast<uint32_t>(level), strandOf(entry), read));
  hitPositions_.append(pos);
}

bool MatchTableSam::listsAllBest(uint i) const {
  const MatchPosition slot = matchPosition_[i];
  if (slot == 0 || slot > lastPositionValue) return false;
  const MatchDescriptor& d = matchType_[i];
  const int count = d.r[d.numErrors];
  // Secondaries are listed in full or not at all. A count within the limit and below the ceiling
  // means addMatch logged each of the read's best hits; a larger count means the log is cut short.
  // A count of 1 is the primary alone.
  return count >= 2 && count < static_cast<int>(countCeiling) && count <= settings_.hitLimits[d.numErrors];
}

std::vector<MatchTableSam::Hit> MatchTableSam::collectSecondaryHits() {
  // Both stores are flushed and rewound before reading, and then read in step. The check on equal
  // chunk sizes guards the pairing of words with positions.
  hitWords_.flush();
  hitPositions_.flush();
  hitWords_.rewind();
  hitPositions_.rewind();
  std::vector<Hit> hits;
  const uint numSlots = size();
  const uint32_t* words;
  const uint32_t* positions;
  for (size_t n; (n = hitWords_.readChunk(words)) > 0;) {
    const size_t numPositions = hitPositions_.readChunk(positions);
    checkInternal(numPositions==n);
    for (size_t k = 0; k < n; ++k) {
      const uint32_t read = HitWord::readOf(words[k]);
      checkInternal(read<numSlots);
      const int level = static_cast<int>(HitWord::mismatchesOf(words[k]));
      // Skips reads whose hits are not listed and hits logged before a better level was found, for
      // example 2-mismatch hits of a read that ended with a best level of 1.
      if (!listsAllBest(read) || level != matchType_[read].numErrors) continue;
      // The primary record and the places the counts leave out beside it.
      if (matchPosition_[read] - positions[k] + 1 < 3) continue;
      // Reached when the hit lies at least two positions from the primary. The test above is
      // unsigned: with the primary at 100, hits at 99, 100 and 101 give 2, 1 and 0 and are
      // skipped; 98 gives 3 and is kept, and 102 wraps to a huge value and is kept too.
      hits.push_back({read, positions[k], HitWord::isReverse(words[k])});
    }
  }
  // unique removes only neighbouring duplicates, hence the sort first. The sorted order also
  // serves the equal_range searches by read and makes the output independent of the order of
  // logging.
  std::sort(hits.begin(), hits.end());
  hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
  return hits;
}

uint MatchTableSam::resultRead(uint i) const {
  // Duplicates point at lower read numbers, so the chain ends; the step
  // limit guards against a table that says otherwise.
  uint read = i;
  for (uint steps = 0; steps < size(); ++steps) {
    const MatchPosition slot = matchPosition_[read];
    // Stops at a position, at 0 for no match, or at a quality or repeat code, since these are
    // results in themselves. Any other value is taken as a link to another read.
    if (slot <= lastPositionValue || slot == qualityFailedCode || slot == repeatMaskedCode) return read;
    // A slot of sameAsBase + 7 leads to read 7. The subtraction is unsigned, so a code below
    // sameAsBase wraps to a large number and is caught by the size test.
    const uint earlier = slot - sameAsBase;
    if (earlier >= size()) return read;
    read = earlier;
  }
  return read;
}

std::string MatchTableSam::headerText() const {
  std::string text = "@HD\tVN:1.6\tSO:unsorted\n";
  // The records name a reference by its index in references_, so these lines must follow that
  // vector's order exactly.
  for (const SamReference& reference : references_)
    text += "@SQ\tSN:" + reference.name + "\tLN:" + std::to_string(reference.length) + "\n";
  const ReadGroup& group = settings_.readGroup;
  if (!group.id.empty()) {
    text += "@RG\tID:" + group.id;
    for (const std::string& field : group.fields) text += "\t" + field;
    text += "\n";
  }
  // Tabs separate header fields and line ends close the line, so any inside the command line are
  // turned into spaces on a copy.
  std::string commandLine = settings_.commandLine;
  std::replace_if(
      commandLine.begin(), commandLine.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
  text += std::string("@PG\tID:korva\tPN:korva\tVN:") + toolkitVersion();
  if (!commandLine.empty()) text += "\tCL:" + commandLine;
  return text + "\n";
}

void MatchTableSam::startBatch(uint64_t readsBefore) {
  MatchTable::startBatch(readsBefore);
  // Read numbers start again at 1 in each batch, so entries left from the previous one would be
  // credited to the wrong reads.
  hitWords_.clear();
  hitPositions_.clear();
}

void MatchTableSam::printBatch(OligoSource& source, MatchPositionTranslator&, const std::vector<std::string>&,
                               const std::vector<uint32_t>& blockStarts, const SuffixScoreTable&, int) {
  // Completed before formatting starts; the formatting threads then only read the list.
  const std::vector<Hit> secondaries = collectSecondaryHits();
  if (!out_) startOutput();
  if (threads_ > 1) openGenomeFilesInOrderOfUse(secondaries, blockStarts);
  // One RecordChunk per slot keeps the threads apart: formatting touches its own slot alone, and
  // writeRecords empties it again after writing.
  std::vector<RecordChunk> chunks(outputSlots());
  const auto format = [&](const ReadChunk& chunk, size_t slot) {
    chunks[slot].clear();
    for (uint k = 0; k < chunk.size(); ++k) writeRead(chunk, k, secondaries, blockStarts, chunks[slot]);
  };
  printInChunks(source, true, format, [&](size_t slot) { writeRecords(chunks[slot]); });
}

size_t MatchTableSam::genomeFileOf(MatchPosition position, const std::vector<uint32_t>& blockStarts) const {
  // Picks the last block starting at or before the position. With starts 0, 0, 1000, position 1005
  // falls in file 2. When starts are equal, the later file wins.
  const size_t k = static_cast<size_t>(std::upper_bound(blockStarts.begin(), blockStarts.end(), position) -
                                       blockStarts.begin()) - 1;
  checkInternal(k>=1&&k<genome_.chromNames().size());
  return k;
}

// copyBases opens a genome file's reader, with its progress lines, the
// first time it is asked for the file's bases. The records are made on
// several threads, so the files are opened first, here, in the order in
// which the records ask for them.
void MatchTableSam::openGenomeFilesInOrderOfUse(const std::vector<Hit>& secondaries,
                                                const std::vector<uint32_t>& blockStarts) const {
  std::vector<char> isOpen(genome_.chromNames().size(), 0);
  size_t numOpen = 0;
  const auto use = [&](MatchPosition position) {
    const size_t k = genomeFileOf(position, blockStarts);
    if (isOpen[k]) return;
    isOpen[k] = 1;
    ++numOpen;
    char none[1];
    // Asks for zero bases, so nothing is stored in the one-character buffer.
    genome_.copyBases(k, 0, 0, none);
  };
  // Visits reads as writeRead will, each primary before its secondaries, and stops early once
  // every file is open. The + 1 accounts for entry 0, which is no file.
  for (uint i = 1; i < size() && numOpen + 1 < isOpen.size(); ++i) {
    const uint resultOf = resultRead(i);
    const MatchPosition result = matchPosition_[resultOf];
    if (result == 0 || result > lastPositionValue) continue;
    use(result);
    const auto range = std::equal_range(secondaries.begin(), secondaries.end(), Hit{resultOf, 0, false},
                                        [](const Hit& a, const Hit& b) { return a.read < b.read; });
    for (auto hit = range.first; hit != range.second; ++hit) use(hit->position);
  }
}

void MatchTableSam::startOutput() {
  // htslib writes through a descriptor of its own onto the output file, which
  // finishOutput then publishes.
  errno = 0;
  // The duplicate lets htslib close its own descriptor at the end while outFile_ stays open for
  // finishOutput.
  const int descriptor = dup(fileno(outFile_));
  hFILE* const stream = descriptor < 0 ? nullptr : hdopen(descriptor, "w");
  // A failed hdopen leaves the descriptor with the caller. Once it succeeds the stream owns it,
  // and once hts_hopen succeeds out_ owns the stream, so each failure path closes just what is
  // still held here.
  if (stream == nullptr && descriptor >= 0) close(descriptor);
  out_.reset(stream == nullptr ? nullptr : hts_hopen(stream, outFileName_.c_str(), bam_ ? "wb" : "w"));
  if (!out_) {
    if (stream != nullptr) hclose_abruptly(stream);
    fatal(writeFailure());
  }
  const std::string text = headerText();
  // Parsed from text rather than built up, so the same header object serves for writing the header
  // and for formatting records.
  header_.reset(sam_hdr_parse(text.size(), text.c_str()));
  if (!header_) fatal("Error in MatchTableSam: htslib does not take the SAM header for " + outFileName_);
  // BGZF cuts its blocks by the records' sizes only, so the bytes do not
  // depend on the threads that compress them.
  if (bam_ && threads_ > 1 && hts_set_threads(out_.get(), threads_) != 0)
    fatal("Error in MatchTableSam: could not start " + std::to_string(threads_) + " threads to compress " +
          outFileName_);
  if (sam_hdr_write(out_.get(), header_.get()) < 0) fatal(writeFailure());
}

void MatchTableSam::finish() {
  if (!out_) startOutput();  // a run that printed no batch still gets its header
  errno = 0;
  // Released first so that the deleter does not close the file a second time. Closing writes out
  // what is still buffered, so a full disk may show up only here.
  const int closed = hts_close(out_.release());
  header_.reset();
  if (closed != 0) {
    if (errno == 0) errno = EIO;
    fatal(writeFailure());
  }
  // Reached only after a successful close, so incomplete output is not published.
  finishOutput();
}

void MatchTableSam::writeRead(const ReadChunk& chunk, uint k, const std::vector<Hit>& secondaries,
                              const std::vector<uint32_t>& blockStarts, RecordChunk& records) const {
  const uint i = chunk.first() + k;
  const char* const read = chunk.read(k);
  const char* const quality = chunk.quality(k);  // FASTQ reads only
  const std::string name = checkedReadName(i, chunk.name(k), read, quality);
  const MatchPosition slot = matchPosition_[i];
  // sameAs is the direct link and resultOf the end of the chain. If read 9 equals 7 and 7 equals
  // 3, read 9 reports 7 in its YB tag but takes its alignments from read 3.
  const uint sameAs = isSameAsCode(slot) ? slot - sameAsBase : 0;
  const uint resultOf = resultRead(i);
  const MatchPosition result = matchPosition_[resultOf];
  if (result == 0 || result > lastPositionValue) {
    writeUnmapped(name.c_str(), read, quality, resultCode(resultOf), sameAs, records);
    return;
  }
  const Hit primary{resultOf, result, matchType_[resultOf].isReverse != 0};
  writeAlignment(name.c_str(), read, quality, primary, false, resultOf, sameAs, blockStarts, records);
  // Secondaries are stored under resultOf, so a duplicate repeats all of that read's alignments
  // under its own name, bases and qualities.
  const auto range = std::equal_range(secondaries.begin(), secondaries.end(), Hit{resultOf, 0, false},
                                      [](const Hit& a, const Hit& b) { return a.read < b.read; });
  for (auto hit = range.first; hit != range.second; ++hit)
    writeAlignment(name.c_str(), read, quality, *hit, true, resultOf, sameAs, blockStarts, records);
}

std::string MatchTableSam::checkedReadName(uint i, const char* sourceName, const char* read, const char* quality) const {
  // The presence of a quality string decides whether the name's marker is '@' or '>'.
  const std::string name = samReadName(sourceName, quality != nullptr);
  checkReadName(i, name);
  // placeRecord reads as many qualities as there are bases, so a shorter string would be read past
  // its end.
  if (quality != nullptr && std::strlen(quality) != std::strlen(read))
    fatal("Error in MatchTableSam: the quality string of read " + std::to_string(readsBefore_ + i) + " (" + name +
          ") is not as long as its sequence");
  return name;
}

void MatchTableSam::writeWholeRead(uint i, const char* sourceName, const char* read, const char* quality,
                                   const WholeReadRecords& records) {
  startOutputOnce();
  const std::string name = checkedReadName(i, sourceName, read, quality);
  // Made on first use and kept, so later calls reuse its memory.
  if (!wholeReadRecords_) wholeReadRecords_ = std::make_unique<RecordChunk>();
  RecordChunk& made = *wholeReadRecords_;
  made.clear();
  if (records.placements.empty()) writeUnmapped(name.c_str(), read, quality, records.code.c_str(), 0, made);
  const int length = static_cast<int>(std::strlen(read));
  for (size_t p = 0; p < records.placements.size(); ++p) {
    const WholeReadPlacement& placement = records.placements[p];
    // The whole read is the span here, and its start is also the anchor that picks the reference.
    // The first placement becomes the primary record, the rest secondary.
    bam1_t* const record =
        placeRecord(name.c_str(), read, quality,
                    Placement{placement.sequence, placement.start, placement.start, length, placement.reverse, p > 0},
                    records.mappingQuality, made);
    // These tags come from the records argument, not from the match table as in addResultTags.
    // They must be added before keepRecord, which in SAM mode turns the record into text.
    addIntegerTag(record, "X0", records.bestCount);
    addIntegerTag(record, "X1", records.nextCount);
    addTextTag(record, "YK", records.counts);
    addTextTag(record, "YC", records.code);
    keepRecord(made);
  }
  writeRecords(made);
}

void MatchTableSam::writeUnmapped(const char* name, const char* read, const char* quality, const char* code,
                                  uint sameAs, RecordChunk& records) const {
  // FASTQ characters carry an offset of 33 that records do not: 'I' becomes 40 and '!' 0. Anything
  // lower is held at 0.
  std::string qualities;
  if (quality != nullptr)
    for (const char* q = quality; *q != '\0'; ++q) qualities.push_back(static_cast<char>(std::max(*q - 33, 0)));
  bam1_t* const record = records.record(outFileName_);
  errno = 0;
  if (bam_set1(record, std::strlen(name), name, BAM_FUNMAP, -1, -1, 0, 0, nullptr, -1, -1, 0,
               std::strlen(read), read, quality == nullptr ? nullptr : qualities.data(), tagRoom) < 0)
    fatal(recordFailure(name, outFileName_));
  addTextTag(record, "YC", code);
  if (sameAs != 0) addIntegerTag(record, "YB", static_cast<int64_t>(readsBefore_ + sameAs));  // in the whole source
  keepRecord(records);
}

void MatchTableSam::writeAlignment(const char* name, const char* read, const char* quality, const Hit& hit,
                                   bool secondary, uint resultOf, uint sameAs,
                                   const std::vector<uint32_t>& blockStarts, RecordChunk& records) const {
  // The genome file and the window start within it, 0-based.
  const size_t k = genomeFileOf(hit.position, blockStarts);
  const int64_t windowStart = static_cast<int64_t>(hit.position - blockStarts[k]) - 1;
  // The query is the read's first 25 characters (all of a shorter read's)
  // with the leading N's moved to its end: the read itself lies that many
  // bases to the left of the window on the forward strand, to the right on
  // the reverse strand.
  const int readLength = static_cast<int>(std::strlen(read));
  const int queryLength = std::min(readLength, OLIGO_LENGTH);
  const int leading = leadingNs(read);
  // With two leading N's and the window at 100, the span starts at 98 on the forward strand and at
  // 102 on the reverse strand.
  const int64_t spanStart = hit.reverse ? windowStart + leading : windowStart - leading;

  const MatchDescriptor& d = matchType_[resultOf];
  AlignmentEvidence evidence;
  evidence.genomeLength = genomeLength_;
  evidence.readLength = queryLength;
  evidence.bestLevel = d.numErrors;
  evidence.bestCount = d.r[d.numErrors];
  // There are three levels, 0 to 2, so a best level of 2 has no next one and r[3] must not be
  // read.
  evidence.nextCount = d.numErrors < 2 ? d.r[d.numErrors + 1] : 0;
  for (int level = d.numErrors + 1; level < 3; ++level) evidence.worseCount += d.r[level];
  bam1_t* const record =
      placeRecord(name, read, quality, Placement{k, windowStart, spanStart, queryLength, hit.reverse, secondary},
                  mappingQuality(evidence), records);
  addResultTags(record, resultOf, sameAs);
  keepRecord(records);
}

bam1_t* MatchTableSam::placeRecord(const char* name, const char* read, const char* quality,
                                   const Placement& placement, uint8_t mapq, RecordChunk& records) const {
  const size_t k = placement.sequence;
  const int64_t spanStart = placement.spanStart;
  // The reference holding the anchor: the last one starting at or before it.
  const auto first = references_.begin() + static_cast<long>(firstReference_[k]);
  const auto end = references_.begin() + static_cast<long>(firstReference_[k + 1]);
  // Searches by the anchor, not by spanStart, because leading N's can put the start of the span
  // before the reference, even below 0.
  const auto after = std::upper_bound(first, end, placement.anchor, [](int64_t position, const SamReference& r) {
    return position < static_cast<int64_t>(r.start);
  });
  checkInternal(after!=first);
  const SamReference& reference = *(after - 1);
  const int64_t referenceStart = static_cast<int64_t>(reference.start);
  const int64_t referenceEnd = referenceStart + static_cast<int64_t>(reference.length);
  // N's that hang over the end of the reference are clipped.
  const int leftClip = static_cast<int>(std::max<int64_t>(0, referenceStart - spanStart));
  const int rightClip = static_cast<int>(std::max<int64_t>(0, spanStart + placement.spanLength - referenceEnd));
  // A 25-base span starting at -2 on a reference that starts at 0 is clipped by 2 on the left,
  // leaving 23 aligned bases.
  const int aligned = placement.spanLength - leftClip - rightClip;
  checkInternal(aligned>0);

  const bool reverse = placement.reverse;
  const int readLength = static_cast<int>(std::strlen(read));
  const int beyond = readLength - placement.spanLength;  // the rest of a longer read, soft-clipped
  RecordChunk::Scratch& scratch = records.scratch;
  std::string& sequence = scratch.sequence;
  std::string& qualities = scratch.qualities;
  sequence.resize(static_cast<size_t>(readLength));
  writeSamSequence(read, readLength, reverse, sequence.data());
  if (quality != nullptr) {
    qualities.resize(static_cast<size_t>(readLength));
    for (int j = 0; j < readLength; ++j)
      qualities[static_cast<size_t>(j)] =
          static_cast<char>(std::max(quality[reverse ? readLength - 1 - j : j] - 33, 0));
  }
  // The sequence is already reversed on the reverse strand, so the unaligned rest of a longer read
  // comes first there. A 40-base read with a 25-base span and a left clip of 2 gives 17S23M on the
  // reverse strand and 2S23M15S on the forward strand.
  const int firstAligned = (reverse ? beyond : 0) + leftClip;  // in sequence
  std::string& genomeBases = scratch.genomeBases;
  genomeBases.resize(static_cast<size_t>(aligned));
  // Fetches only the aligned stretch, so no base outside the reference enters NM or MD.
  genome_.copyBases(k, spanStart + leftClip, aligned, genomeBases.data());
  int editDistance;
  std::string& md = scratch.md;
  compareWithGenome(sequence.data() + firstAligned, genomeBases.data(), static_cast<size_t>(aligned), editDistance,
                    md);

  std::vector<uint32_t>& cigar = scratch.cigar;
  cigar.clear();
  appendCigar(cigar, firstAligned, BAM_CSOFT_CLIP);
  appendCigar(cigar, aligned, BAM_CMATCH);
  appendCigar(cigar, readLength - firstAligned - aligned, BAM_CSOFT_CLIP);

  const uint16_t flag =
      static_cast<uint16_t>((reverse ? BAM_FREVERSE : 0) | (placement.secondary ? BAM_FSECONDARY : 0));
  const int32_t tid = static_cast<int32_t>(&reference - references_.data());
  // The record is filled but not yet kept: the caller adds its tags and calls keepRecord before
  // asking for another.
  bam1_t* const record = records.record(outFileName_);
  errno = 0;
  // The position is that of the first aligned base, counted from 0 within its reference: a span at
  // 5098 of the file, unclipped, on a reference starting at 5000 gives 98. tagRoom reserves space
  // for the tags that follow.
  if (bam_set1(record, std::strlen(name), name, flag, tid, spanStart + leftClip - referenceStart, mapq,
               cigar.size(), cigar.data(), -1, -1, 0, sequence.size(), sequence.data(),
               quality == nullptr ? nullptr : qualities.data(), tagRoom) < 0)
    fatal(recordFailure(name, outFileName_));
  addIntegerTag(record, "NM", editDistance);
  addTextTag(record, "MD", md);
  return record;
}

void MatchTableSam::addResultTags(bam1_t* record, uint resultOf, uint sameAs) const {
  const MatchDescriptor& d = matchType_[resultOf];
  // With a best level of 1 and counts of 3 and 7 at levels 1 and 2, X0 is 3, X1 is 7 and YK is
  // "0:3:7".
  addIntegerTag(record, "X0", countAt(d, d.numErrors));
  addIntegerTag(record, "X1", d.numErrors < 2 ? countAt(d, d.numErrors + 1) : 0);
  addTextTag(record, "YK", std::to_string(countAt(d, 0)) + ":" + std::to_string(countAt(d, 1)) + ":" +
                               std::to_string(countAt(d, 2)));
  addTextTag(record, "YC", resultCode(resultOf));
  if (sameAs != 0) addIntegerTag(record, "YB", static_cast<int64_t>(readsBefore_ + sameAs));  // in the whole source
}

void MatchTableSam::addTextTag(bam1_t* record, const char* tag, const std::string& value) const {
  // The size includes the terminating zero, which is part of a Z tag. When the reserved room is
  // used up, bam_aux_append below enlarges the record instead.
  if (uint8_t* const field = reserveTag(record, tag, 'Z', value.size() + 1)) {
    std::memcpy(field, value.c_str(), value.size() + 1);
    return;
  }
  errno = 0;
  if (bam_aux_append(record, tag, 'Z', static_cast<int>(value.size() + 1),
                     reinterpret_cast<const uint8_t*>(value.c_str())) != 0)
    fatal(recordFailure(bam_get_qname(record), outFileName_));
}

void MatchTableSam::addIntegerTag(bam1_t* record, const char* tag, int64_t value) const {
  // The quick path appends without looking for an existing tag of the same name, so a tag must be
  // added once per record. Values that fit no type, or find no room, go through htslib, which
  // reports the failure.
  const IntegerTagType type = integerTagType(value);
  if (type.size != 0)
    if (uint8_t* const field = reserveTag(record, tag, type.code, type.size)) {
      // Little-endian, as BAM stores it.
      for (size_t b = 0; b < type.size; ++b) field[b] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * b));
      return;
    }
  errno = 0;
  if (bam_aux_update_int(record, tag, value) != 0) fatal(recordFailure(bam_get_qname(record), outFileName_));
}

IntegerTagType integerTagType(int64_t value) {
  if (value < INT32_MIN || value > static_cast<int64_t>(UINT32_MAX)) return {0, 0};
  if (value < INT16_MIN) return {'i', 4};
  if (value < INT8_MIN) return {'s', 2};
  if (value < 0) return {'c', 1};
  // The upper bounds are strict: 254 is stored as 'C' but 255 as 'S', and 65535 as 'I'. For
  // negatives, -128 still fits 'c' and -129 takes 's'.
  if (value < UINT8_MAX) return {'C', 1};
  if (value < UINT16_MAX) return {'S', 2};
  return {'I', 4};
}

uint8_t* reserveTag(bam1_t* record, const char* tag, char type, size_t size) {
  const size_t used = static_cast<size_t>(record->l_data);
  // The 3 bytes are the two tag letters and the type. With 200 bytes used, a one-byte value brings
  // the length to 204. Nothing is changed when null is returned.
  if (used + 3 + size > static_cast<size_t>(record->m_data) || used + 3 + size > static_cast<size_t>(INT_MAX))
    return nullptr;
  uint8_t* const field = record->data + used;
  field[0] = static_cast<uint8_t>(tag[0]);
  field[1] = static_cast<uint8_t>(tag[1]);
  field[2] = static_cast<uint8_t>(type);
  // The length already counts the value, so the caller must fill all size bytes at the returned
  // pointer before the record is used or grown.
  record->l_data = static_cast<int>(used + 3 + size);
  return field + 3;
}

void MatchTableSam::keepRecord(RecordChunk& records) const {
  // Returns the record the caller has just filled, as it is not kept yet. The read group goes on
  // last, after the caller's tags.
  bam1_t* const record = records.record(outFileName_);
  if (!settings_.readGroup.id.empty()) addTextTag(record, "RG", settings_.readGroup.id);
  if (bam_) {
    records.keepRecord();
  } else {
    // Formatting happens here, on the thread that made the record, which leaves writeRecords with
    // plain text to send.
    records.keepLine(header_.get(), outFileName_);
  }
}

// SAM's lines go out as sam_write1 would write them, each record's text and
// a line end, through the same stream.
void MatchTableSam::writeRecords(RecordChunk& records) {
  errno = 0;
  bool written = true;
  if (bam_) {
    // Stops at the first failure, so errno still describes it when the message is made.
    for (size_t k = 0; k < records.numKept() && written; ++k)
      written = sam_write1(out_.get(), header_.get(), records.kept(k)) >= 0;
  } else {
    const std::string& text = records.text();
    written = hwrite(out_->fp.hfile, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  if (!written) {
    if (errno == 0) errno = EIO;
    fatal(writeFailure());
  }
  // Leaves the chunk empty for its next use, with its memory kept.
  records.clear();
}

void MatchTableSam::checkReadName(uint i, const std::string& name) const {
  const std::string problem = samReadNameProblem(name);
  if (problem.empty()) return;
  const std::string& reads = settings_.readsFile;
  // The read is numbered across the whole source, not within the batch, so that it can be found in
  // the reads file.
  fatal("Error in MatchTableSam: read " + std::to_string(readsBefore_ + i) + " of " +
        (reads == "-" ? std::string("standard input") : reads.empty() ? std::string("the reads") : reads) +
        " cannot be written as SAM: " + problem + "; rename the read");
}
