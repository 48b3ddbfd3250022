// The read sources: format detection, the raw, quality value, FASTA, FASTQ
// and Tabular file readers, and the directory reader.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

#include "GlobalUtilities.h"
#include "GzipStream.h"
#include "PublishedFile.h"
#include "ReadInput.h"
#include "TextInput.h"

namespace {

// unique_ptr does not call this for a null handle, so a failed opendir closes nothing.
struct DirectoryCloser {
  void operator()(DIR* directory) const { closedir(directory); }
};
using DirectoryHandle = std::unique_ptr<DIR, DirectoryCloser>;

// A character that may stand in a read: a base letter or an N character.
bool isSequenceChar(char c) { return whichBaseOf(c) != notABase || isNCharacter(c); }

// Splits line as "%d %d %d %s" (count integers, then a word) would, into
// fields and word (a buffer at least as long as line). False when the line
// lacks any of them or an integer does not fit in 32 bits.
bool splitTabularLine(const char* line, int count, int32_t* fields, char* word) {
  // With count 3, "1 2 -3 ACGT" gives the fields 1, 2 and -3 and the word ACGT; with count 4 it
  // fails, because ACGT is no integer. What follows the word is not looked at.
  const char* p = line;
  for (int k = 0; k < count; ++k) {
    long value = 0;
    // The range is tested on the long, before the cast to int32_t could change the number.
    if (!scanInteger(p, 10, value) || value < INT32_MIN || value > INT32_MAX) return false;
    fields[k] = static_cast<int32_t>(value);
  }
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  size_t length = 0;
  while (*p != '\0' && !std::isspace(static_cast<unsigned char>(*p))) word[length++] = *p++;
  word[length] = '\0';
  return length > 0;
}

// One digit after an optional sign is enough: "-4" and "12" pass, a lone "-" does not.
bool beginsWithInteger(const char* text) {
  if (*text == '+' || *text == '-') ++text;
  return std::isdigit(static_cast<unsigned char>(*text)) != 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// OligoSource
// ---------------------------------------------------------------------------

OligoSource::~OligoSource() = default;

// Null tells the caller that the source has no names; the readers below that have them override
// this.
const char* OligoSource::getLastName() { return nullptr; }

const char* OligoSource::getLastQuality() { return nullptr; }

// Batches need position and resume as a pair: one notes a place, the other goes back to it. A
// source that overrides neither fails here instead of giving a place that means nothing.
ReadPosition OligoSource::position() const {
  fatal("Error in OligoSource: this read source cannot tell where it stands, so it cannot be read in batches");
}

void OligoSource::resume(const ReadPosition&) {
  fatal("Error in OligoSource: this read source cannot go on from a place within it, so it cannot be read in batches");
}

namespace {
// "-" stands for standard input, so it is not looked up even where a directory has that name. A
// path that stat cannot reach also gives false and goes on to the file branch.
bool isDirectory(const char* path) {
  struct stat status;
  return std::strcmp(path, "-") != 0 && ::stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}
}  // namespace

std::unique_ptr<OligoSource> OligoSource::getOligoSource(const char* path) {
  if (isDirectory(path)) {
    logProgress(std::string("getOligoSource: assuming ") + path + " is a directory of oligo files");
    return std::make_unique<OligoSourceDirectory>(path);
  }
  return OligoSourceFile::getOligoSourceFile(path);
}

// ---------------------------------------------------------------------------
// OligoSourceFile
// ---------------------------------------------------------------------------

OligoSourceFile::OligoSourceFile(const char* path) : OligoSourceFile(ReadInput::inPlace(path)) {}

OligoSourceFile::OligoSourceFile(const ReadInput& input)
    : input_(std::make_unique<TextInput>(input, "OligoSourceFile")), path_(input.path) {
  if (!input_->isOpen()) fatal("Error in OligoSourceFile: could not open file " + path_ + ": " + errorText());
  // Both buffers begin as empty strings, so getLastOligo gives "" and not stray bytes before the
  // first read.
  nameBuffer_[0] = '\0';
  readBuffer_[0] = '\0';
}

OligoSourceFile::~OligoSourceFile() = default;

const char* OligoSourceFile::getLastOligo() const { return readBuffer_; }

std::string OligoSourceFile::where() const { return describeInput(path_); }

// dest must have room for oligoBufferSize characters, the limit passed on to readWord. A word too
// long for it goes to refuseOverlong, so that false is left to mean that no word came.
bool OligoSourceFile::nextWord(char* dest, const char* who, const char* unit, long number) {
  const TextInput::Status status = input_->readWord(dest, oligoBufferSize);
  if (status == TextInput::Status::tooLong) refuseOverlong(who, unit, number, path_);
  return status == TextInput::Status::ok;
}

// length receives the line's own length when a caller asks for it. The FASTQ reader needs it,
// since strlen would stop at a NUL byte within the line.
bool OligoSourceFile::nextLine(char* dest, const char* who, const char* unit, long number, size_t* length) {
  const TextInput::Status status = input_->readLine(dest, oligoBufferSize, length);
  if (status == TextInput::Status::tooLong) refuseOverlong(who, unit, number, path_);
  return status == TextInput::Status::ok;
}

void OligoSourceFile::rewindFile() { input_->rewind(); }

// count is the reader's own counter, of reads, records or lines. It travels with the offset so
// that names and messages go on with the right number after a resume.
ReadPosition OligoSourceFile::filePosition(long count) const {
  ReadPosition at;
  at.offset = input_->offset();
  at.count = count;
  return at;
}

void OligoSourceFile::seekFile(const ReadPosition& at) { input_->seek(at.offset); }

// One character decides, so the order of the tests counts: what isSequenceChar accepts is raw and
// does not reach the tests below it. A first character 7 gives Tabular, a blank gives quality
// values.
ReadFormat readFormatOf(char first) {
  if (first == '>') return ReadFormat::fasta;
  if (first == '@') return ReadFormat::fastq;
  if (isSequenceChar(first)) return ReadFormat::raw;
  if (first == ' ' || first == '-') return ReadFormat::quality;
  if (first == '#' || std::isdigit(static_cast<unsigned char>(first))) return ReadFormat::tabular;
  return ReadFormat::unknown;
}

std::unique_ptr<OligoSource> OligoSourceFile::getOligoSourceFile(const char* path) {
  std::shared_ptr<ReadSpool> spool;
  return getOligoSourceFile(openReadInput(path, spool, "getOligoSourceFile"));
}

std::unique_ptr<OligoSource> OligoSourceFile::getOligoSourceFile(const ReadInput& reached) {
  // The detection and the reader read the file through one descriptor.
  ReadInput input = reached;
  if (!input.isSpooled()) {
    // The descriptor goes into the local copy alone. The caller's ReadInput stays as it was, which
    // matters to the directory reader, as it passes the same one again after a rewind.
    input.file = holdReadFile(reached, "OligoSourceFile");
    if (!input.file)
      fatal("Error in getOligoSourceFile: could not open " + describeInput(input.path) + ": " + errorText());
  }
  const int first = firstByteOf(input, "getOligoSourceFile");
  // Tested before the cast to char below, which would turn -1 into an ordinary character value.
  if (first == -1) fatal("Error in getOligoSourceFile: could not read first char from " + describeInput(input.path));

  switch (readFormatOf(static_cast<char>(first))) {
    case ReadFormat::fasta:
      logProgress("getOligoSourceFile: detected fasta format oligo file");
      return std::make_unique<OligoSourceFasta>(input);
    case ReadFormat::fastq:
      logProgress("getOligoSourceFile: detected fastq format oligo file");
      return std::make_unique<OligoSourceFastq>(input);
    case ReadFormat::raw:
      logProgress("getOligoSourceFile: detected raw sequence format oligo file");
      return std::make_unique<OligoSourceRaw>(input);
    case ReadFormat::quality:
      logProgress("getOligoSourceFile: detected quality value format oligo file");
      return std::make_unique<OligoSourceScore>(input);
    case ReadFormat::tabular:
      logProgress("getOligoSourceFile: detected Tabular format oligo file");
      return OligoSourceTabular::getOligoSourceTabular(input);
    case ReadFormat::unknown: break;
  }
  fatal("Error in getOligoSourceFile: could not recognize format of " + describeInput(input.path));
}

// ---------------------------------------------------------------------------
// OligoSourceRaw
// ---------------------------------------------------------------------------

// Room in the name buffer after the path: '-', up to 10 digits, terminator.
constexpr size_t readNumberRoom = 12;

namespace {
// input, once its path is known to leave room for the read numbers in the
// name buffer.
const ReadInput& withRoomForNames(const ReadInput& input) {
  // A name is the path, '-' and the read number. For "reads.txt", 9 characters, the test asks for
  // 9 + 12 = 21, and the first read is named "reads.txt-1".
  if (input.path.size() + readNumberRoom > oligoBufferSize)
    fatal("Error in OligoSourceRaw: path too long to name its reads: " + input.path);
  return input;
}
}  // namespace

OligoSourceRaw::OligoSourceRaw(const char* path) : OligoSourceRaw(ReadInput::inPlace(path)) {}

// withRoomForNames runs before the base is built, so a path that is too long is refused before the
// file is opened and before the memcpy below, which relies on the room. pNum_ stays just after the
// '-', where getLastName writes the number.
OligoSourceRaw::OligoSourceRaw(const ReadInput& input) : OligoSourceFile(withRoomForNames(input)), readCount_(0) {
  const size_t pathLength = path_.size();
  std::memcpy(nameBuffer_, path_.data(), pathLength);
  nameBuffer_[pathLength] = '-';
  pNum_ = nameBuffer_ + pathLength + 1;
  *pNum_ = '\0';
}

// Runs before the read is fetched, so that a word too long for the buffer is reported under its
// own number. The limit keeps the increment from overflowing and the number within the ten digits
// that the name has room for.
void OligoSourceRaw::countRead() {
  if (readCount_ == INT32_MAX) fatal("Error in OligoSourceRaw: more than 2147483647 reads in " + where());
  ++readCount_;
}

const char* OligoSourceRaw::getNextOligo() {
  countRead();
  return nextWord(readBuffer_, "OligoSourceRaw", "read", readCount_) ? readBuffer_ : nullptr;
}

const char* OligoSourceRaw::getLastName() {
  // The limit is 11 characters, ten digits and the terminator. The number is written when the name
  // is asked for, so reads whose names are not wanted cost no formatting.
  std::snprintf(pNum_, readNumberRoom - 1, "%d", static_cast<int>(readCount_));
  return nameBuffer_;
}

void OligoSourceRaw::rewind() {
  readCount_ = 0;
  rewindFile();
}

bool OligoSourceRaw::useAssembleFormat() const { return true; }

ReadPosition OligoSourceRaw::position() const { return filePosition(readCount_); }

// at must come from this class's position: its count then started as a 32-bit readCount_ and fits
// the cast.
void OligoSourceRaw::resume(const ReadPosition& at) {
  seekFile(at);
  readCount_ = static_cast<int32_t>(at.count);
}

// ---------------------------------------------------------------------------
// OligoSourceScore: reading; its scores are answered in ScoreSource.cpp
// ---------------------------------------------------------------------------

OligoSourceScore::OligoSourceScore(const char* path) : OligoSourceRaw(path), scores_{} {}
OligoSourceScore::OligoSourceScore(const ReadInput& input) : OligoSourceRaw(input), scores_{} {}

// The line is parsed to its end before callBases writes over the same buffer. The groups "40 -40
// -40 -40" and "-5 3 -9 -12", with a tab between them, become the read "AC". A blank line has no
// cycles and gives an empty read.
const char* OligoSourceScore::getNextOligo() {
  countRead();
  if (!nextLine(readBuffer_, "OligoSourceScore", "read", readCount_)) return nullptr;
  callBases(parseScores());
  return readBuffer_;
}

// Each cycle is a group of four integers, the scores of A, C, G and T, and
// groups are separated by tabs. A group that lacks integers has no defined
// scores, and more than maxSeqSize groups do not fit the table: both refused.
int OligoSourceScore::parseScores() {
  const char* p = readBuffer_;
  int cycles = 0;
  // White space alone, as after a trailing tab, ends the line without starting another cycle.
  while (p[std::strspn(p, " \t\n\v\f\r")] != '\0') {
    // Tested before the group is stored, so that no score is written past the last cycle of the
    // table.
    if (cycles == maxSeqSize)
      fatal("Error in OligoSourceScore: read " + std::to_string(readCount_) + " of " + where() + " has more than " +
            std::to_string(maxSeqSize) + " cycles");
    for (int base = 0; base < numDifferentBases; ++base) {
      // The four integers of a group stand before the tab that ends it.
      p += std::strspn(p, " \n\v\f\r");
      long value = 0;
      // Where a tab follows "1 2 3", the fourth score of that cycle is missing and the read is
      // refused here, rather than the first score of the next group being taken for it.
      if (*p == '\t' || !scanInteger(p, 10, value))
        fatal("Error in OligoSourceScore: read " + std::to_string(readCount_) + " of " + where() +
              " has fewer than four scores in cycle " + std::to_string(cycles + 1));
      scores_[base][cycles] = static_cast<BaseScore>(value);  // cut to 16 bits
    }
    ++cycles;
    p = std::strchr(p, '\t');
    if (!p) break;
    ++p;
  }
  return cycles;
}

// The base whose score beats the three others is called; a shared highest
// score calls '.'.
void OligoSourceScore::callBases(int cycles) {
  for (int cycle = 0; cycle < cycles; ++cycle) {
    int best = 0;
    bool tied = false;
    // Scores 5, 5, 9, 2 first tie A with C; then the 9 is higher, clears the mark and calls G.
    // Scores 5, 9, 9, 2 stay tied and call '.'.
    for (int base = 1; base < numDifferentBases; ++base) {
      if (scores_[base][cycle] > scores_[best][cycle]) {
        best = base;
        tied = false;
      } else if (scores_[base][cycle] == scores_[best][cycle]) {
        tied = true;
      }
    }
    readBuffer_[cycle] = tied ? '.' : baseNames[best];
  }
  // Each group took several characters of the line, so one base for each of them fits in its
  // place.
  readBuffer_[cycles] = '\0';
}

// ---------------------------------------------------------------------------
// OligoSourceFasta
// ---------------------------------------------------------------------------

OligoSourceFasta::OligoSourceFasta(const char* path) : OligoSourceFile(path) {}
OligoSourceFasta::OligoSourceFasta(const ReadInput& input) : OligoSourceFile(input) {}

// A record is its header line, whose first word (with the '>') is the
// read's name and whose description after it is dropped, and every line up
// to the next header or the end of the input, joined without their white
// space: the read's sequence.
const char* OligoSourceFasta::getNextOligo() {
  // The number goes into readCount_ once the record is whole, so position counts complete reads,
  // while messages about this record already use it.
  const long read = readCount_ + 1;
  if (!nextLine(nameBuffer_, "OligoSourceFasta", "read", read)) return nullptr;
  nameBuffer_[std::strcspn(nameBuffer_, " \t\v\f\r")] = '\0';
  size_t length = 0;
  // peekByte leaves the byte in place, so the '>' that ends this record is still there for the
  // next call to read as its header line. The lines ">r1 sample", "ACG" and "TT" give the name
  // ">r1" and the read "ACGTT".
  for (int next = input_->peekByte(); next != -1 && next != '>'; next = input_->peekByte())
    if (input_->appendSequenceLine(readBuffer_, oligoBufferSize, length) == TextInput::Status::tooLong)
      refuseOverlong("OligoSourceFasta", "read", read, path_);
  // The same peek tells the two cases apart: -1 means that the input ran out, anything else that
  // another header followed at once.
  if (length == 0)
    fatal(std::string("Error in OligoSourceFasta: found name but no sequence ") +
          (input_->peekByte() == -1 ? "at the end of " : "before the next name in ") + where() + " (read " +
          std::to_string(read) + ", " + nameBuffer_ + ")");
  readCount_ = read;
  return readBuffer_;
}

const char* OligoSourceFasta::getLastName() { return nameBuffer_; }

void OligoSourceFasta::rewind() {
  readCount_ = 0;
  rewindFile();
}

bool OligoSourceFasta::useAssembleFormat() const { return false; }

ReadPosition OligoSourceFasta::position() const { return filePosition(readCount_); }

// The place lies before a header or at the end of the input, because getNextOligo stops in front
// of the next '>'.
void OligoSourceFasta::resume(const ReadPosition& at) {
  seekFile(at);
  readCount_ = at.count;
}

// ---------------------------------------------------------------------------
// OligoSourceFastq
// ---------------------------------------------------------------------------

OligoSourceFastq::OligoSourceFastq(const char* path) : OligoSourceFile(path) { qualityBuffer_[0] = '\0'; }
OligoSourceFastq::OligoSourceFastq(const ReadInput& input) : OligoSourceFile(input) { qualityBuffer_[0] = '\0'; }

// The next line of a record that must have one; missing says what the
// record lacks when the input ends instead.
size_t OligoSourceFastq::nextRecordLine(char* dest, long record, const char* missing) {
  size_t length = 0;
  if (!nextLine(dest, "OligoSourceFastq", "record", record, &length)) refuseRecord(record, missing);
  return length;
}

// Throws through fatal, so the code after a failed test does not run on the bad record.
void OligoSourceFastq::refuseRecord(long record, const std::string& reason) const {
  fatal("Error in OligoSourceFastq: record " + std::to_string(record) + " of " + where() + " " + reason);
}

// The four lines of one record: the header (cut to its first word only when
// the name is asked for), the sequence, the '+' line (passed over) and the
// quality.
const char* OligoSourceFastq::getNextOligo() {
  const long record = recordCount_ + 1;
  // Empty lines before a header, such as those at the end of a file, are passed over. Within a
  // record an empty line does count, as an empty sequence or quality.
  do {
    if (!nextLine(nameBuffer_, "OligoSourceFastq", "record", record)) return nullptr;
  } while (nameBuffer_[0] == '\0');
  if (nameBuffer_[0] != '@') refuseRecord(record, "does not begin with '@'");
  // The buffer holds a new header, so the next getLastName has to cut it again.
  nameIsCut_ = false;
  const size_t readLength = nextRecordLine(readBuffer_, record, "ends after its header line");
  char plus = '\0';
  // Nothing but the first character of this line is looked at, so the line is not stored.
  if (input_->skipLine(plus) == TextInput::Status::end) refuseRecord(record, "ends after its sequence line");
  if (plus != '+')
    refuseRecord(record,
                 "has no '+' line after its sequence line (a record is four lines; a sequence wrapped over "
                 "several lines is not taken)");
  const size_t qualityLength = nextRecordLine(qualityBuffer_, record, "ends before its quality line");
  // This comparison runs on each reading of the record, unlike the scans below. Lines out of step,
  // as after a lost line, often show up here.
  if (qualityLength != readLength)
    refuseRecord(record, "has " + std::to_string(qualityLength) + " quality characters for " +
                             std::to_string(readLength) + " bases");
  // Every reading gives the same bytes, so the first one checks them.
  if (record > recordsChecked_) {
    // A NUL byte would cut the read short of its quality.
    if (std::memchr(readBuffer_, '\0', readLength) != nullptr)
      refuseRecord(record, "has a NUL byte in its sequence line");
    checkQualityCharacters(record, qualityLength);
    recordsChecked_ = record;
  }
  // Set last, so that position counts complete records.
  recordCount_ = record;
  return readBuffer_;
}

// Printable, so that the quality can stand beside the read in any output.
void OligoSourceFastq::checkQualityCharacters(long record, size_t length) const {
  for (size_t k = 0; k < length; ++k) {
    // Unsigned, so that a byte above 127 is compared and reported by its own number, such as 200,
    // and not as a negative one. The accepted range is 33 to 126; a space (32) or a tab (9) is
    // refused.
    const unsigned char c = static_cast<unsigned char>(qualityBuffer_[k]);
    if (c < '!' || c > '~')
      refuseRecord(record, "has the byte " + std::to_string(c) + " at position " + std::to_string(k + 1) +
                               " of its quality line, outside '!' to '~'");
  }
}

const char* OligoSourceFastq::getLastName() {
  // The search for the end of the first word is put off until a name is wanted, and the flag keeps
  // it to once for each record. The cut drops the description from the buffer for good.
  if (!nameIsCut_) {
    nameBuffer_[std::strcspn(nameBuffer_, " \t\v\f\r")] = '\0';
    nameIsCut_ = true;
  }
  return nameBuffer_;
}

const char* OligoSourceFastq::getLastQuality() { return qualityBuffer_; }

void OligoSourceFastq::rewind() {
  recordCount_ = 0;
  rewindFile();
}

bool OligoSourceFastq::useAssembleFormat() const { return false; }

ReadPosition OligoSourceFastq::position() const { return filePosition(recordCount_); }

// The records before the place were checked when they were first read.
void OligoSourceFastq::resume(const ReadPosition& at) {
  seekFile(at);
  recordCount_ = at.count;
}

// ---------------------------------------------------------------------------
// OligoSourceTabular
// ---------------------------------------------------------------------------

OligoSourceTabular::OligoSourceTabular(const char* path) : OligoSourceFile(path) {}
OligoSourceTabular::OligoSourceTabular(const ReadInput& input) : OligoSourceFile(input) {}

const char* OligoSourceTabular::getNextOligo() {
  // nameBuffer_ serves as the line buffer here. parseLine copies what is needed into fields_ and
  // readBuffer_, after which getLastName may write the name over the line.
  do {
    // Comment lines count too, so that a message gives the line's number in the file.
    ++lineNumber_;
    if (!nextLine(nameBuffer_, "OligoSourceTabular", "line", lineNumber_)) return nullptr;
  } while (nameBuffer_[0] == '#');
  // The derived class decides how many integers stand before the sequence, three or four.
  parseLine();
  return readBuffer_;
}

void OligoSourceTabular::parseFields(int count) {
  // splitTabularLine needs a word buffer at least as long as the line; both buffers are filled up
  // to the same limit, oligoBufferSize.
  if (!splitTabularLine(nameBuffer_, count, fields_, readBuffer_))
    fatal("Error in OligoSourceTabular: line " + std::to_string(lineNumber_) + " of " + where() + " does not hold " +
          std::to_string(count) + " integers and a sequence");
}

const char* OligoSourceTabular::nameFromFields(int count) {
  char* p = nameBuffer_;
  *p++ = '>';
  // Thirteen characters hold the longest piece: '-', the 11 characters of -2147483648 and the
  // terminator. snprintf's result leaves out the terminator, so the next piece overwrites it.
  // Fields 1, 2, 30 and 40 give ">1-2-30-40".
  for (int k = 0; k < count; ++k) p += std::snprintf(p, 13, k == 0 ? "%d" : "-%d", static_cast<int>(fields_[k]));
  return nameBuffer_;
}

void OligoSourceTabular::rewind() {
  lineNumber_ = 0;
  rewindFile();
}

bool OligoSourceTabular::useAssembleFormat() const { return true; }

ReadPosition OligoSourceTabular::position() const { return filePosition(lineNumber_); }

void OligoSourceTabular::resume(const ReadPosition& at) {
  seekFile(at);
  lineNumber_ = at.count;
}

OligoSourceTabularOld::OligoSourceTabularOld(const char* path) : OligoSourceTabular(path) {}
OligoSourceTabularOld::OligoSourceTabularOld(const ReadInput& input) : OligoSourceTabular(input) {}
// The count must be the one that parseLine uses, since parsing sets just that many fields.
const char* OligoSourceTabularOld::getLastName() { return nameFromFields(3); }
void OligoSourceTabularOld::parseLine() { parseFields(3); }

OligoSourceTabularNew::OligoSourceTabularNew(const char* path) : OligoSourceTabular(path) {}
OligoSourceTabularNew::OligoSourceTabularNew(const ReadInput& input) : OligoSourceTabular(input) {}
const char* OligoSourceTabularNew::getLastName() { return nameFromFields(4); }
void OligoSourceTabularNew::parseLine() { parseFields(4); }

// The first data line decides: three integers and a fourth field that is a
// sequence is the old format; a fourth field that is an integer (and holds no
// sequence character) is the new one. A file of comments alone holds no read.
std::unique_ptr<OligoSource> OligoSourceTabular::getOligoSourceTabular(const char* path) {
  return getOligoSourceTabular(ReadInput::inPlace(path));
}

std::unique_ptr<OligoSource> OligoSourceTabular::getOligoSourceTabular(const ReadInput& source) {
  const std::string& name = source.path;
  // This reader serves for the look at the first data line and goes away on return; the object
  // returned is built from source and has its own.
  TextInput input(source, "getOligoSourceTabular");
  if (!input.isOpen()) fatal("Error in getOligoSourceTabular: could not open file " + name + ": " + errorText());
  std::vector<char> line(oligoBufferSize);
  long lineNumber = 0;
  TextInput::Status status;
  do {
    ++lineNumber;
    status = input.readLine(line.data(), line.size());
    if (status == TextInput::Status::tooLong) refuseOverlong("getOligoSourceTabular", "line", lineNumber, name);
  } while (status == TextInput::Status::ok && line[0] == '#');
  if (status == TextInput::Status::end) {
    logWarning("getOligoSourceTabular: no data line in " + describeInput(name) + ", so it holds no reads");
    // With no line to parse, either format would do. The caller gets a reader whose first
    // getNextOligo returns null, rather than an error.
    return std::make_unique<OligoSourceTabularOld>(source);
  }

  int32_t fields[3];
  std::vector<char> fourth(oligoBufferSize);
  // Both formats begin with three integers, so these are scanned and the fourth field is kept as
  // text for the tests below.
  if (splitTabularLine(line.data(), 3, fields, fourth.data())) {
    const char* field = fourth.data();
    // In "1 2 30 ACGT" all four characters of the fourth field are sequence characters: old
    // format. In "1 2 30 40 ACGT" the fourth field is 40 and has none: new format. A field such as
    // 12AC has two of four, fits neither test and ends in the fatal call.
    const size_t sequenceChars = static_cast<size_t>(std::count_if(field, field + std::strlen(field), isSequenceChar));
    if (sequenceChars == 0 && beginsWithInteger(field)) {
      logProgress("getOligoSourceTabular: detected new format Tabular file");
      return std::make_unique<OligoSourceTabularNew>(source);
    }
    if (sequenceChars == std::strlen(field)) {
      logProgress("getOligoSourceTabular: detected old format Tabular file");
      return std::make_unique<OligoSourceTabularOld>(source);
    }
  }
  fatal("error in getOligoSourceTabular: could not recognize format of " + describeInput(name));
}

// ---------------------------------------------------------------------------
// OligoSourceDirectory
// ---------------------------------------------------------------------------

// A directory on the way down from the listed one, to find one that holds
// itself through a symbolic link.
struct OligoSourceDirectory::DirectoryId {
  // Device and inode together identify a directory whatever path led to it; an inode number alone
  // may occur again on another file system.
  dev_t device;
  ino_t inode;
};

namespace {
const char* kindOfFile(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  // stat follows symbolic links, so a link is judged by what it points at and needs no case here.
  return "not a regular file";
}
}  // namespace

OligoSourceDirectory::OligoSourceDirectory(const char* path) : currentFile_(0), useAssembleFormat_(false) {
  std::vector<DirectoryId> enclosing;
  // Returns with at least one file in files_ or throws: an empty directory is refused at each
  // level, and each entry must be a file or a directory. That makes files_[0] below valid.
  listFiles(path, enclosing);
  currentSource_ = OligoSourceFile::getOligoSourceFile(files_[0]);
  // The first file's answer is kept for the whole directory; the later files are not asked.
  useAssembleFormat_ = currentSource_->useAssembleFormat();
}

// Directory order, unsorted; ".", ".." and hidden entries are left out.
void OligoSourceDirectory::listFiles(const std::string& directoryPath, std::vector<DirectoryId>& enclosing) {
  struct stat status;
  if (::stat(directoryPath.c_str(), &status) != 0)
    fatal("Error: failed to open directory " + directoryPath + ": " + errorText());
  // enclosing holds just the directories from the top down to this one's parent. A directory
  // reached twice side by side, through two links, is therefore listed twice and not refused.
  for (const DirectoryId& outer : enclosing)
    if (outer.device == status.st_dev && outer.inode == status.st_ino)
      fatal("Error in OligoSourceDirectory: " + directoryPath +
            " leads back to a directory that holds it (through a symbolic link), so it would be read without end");
  std::vector<std::string> entries;
  {
    // The handle's block ends before the recursion below, so a deep tree does not keep one
    // directory open for each level.
    const DirectoryHandle directory(opendir(directoryPath.c_str()));
    if (!directory) fatal("Error: failed to open directory " + directoryPath + ": " + errorText());
    // readdir returns null both at the end and on an error. errno tells them apart, but only if it
    // was cleared beforehand.
    errno = 0;
    while (const dirent* entry = readdir(directory.get())) {
      if (entry->d_name[0] != '.') entries.push_back(directoryPath + "/" + entry->d_name);
    }
    if (errno != 0) fatal("Error: failed to list directory " + directoryPath + ": " + errorText());
  }
  if (entries.empty()) fatal("Error: directory " + directoryPath + " is empty");

  // Pushed before the loop, which uses status again for the entries and so overwrites this
  // directory's device and inode.
  enclosing.push_back({status.st_dev, status.st_ino});
  for (const std::string& entry : entries) {
    if (::stat(entry.c_str(), &status) != 0)
      fatal("Error in OligoSourceDirectory: could not read " + entry + ": " + errorText());
    if (S_ISDIR(status.st_mode)) {
      // The files of a subdirectory take their place in files_ where the subdirectory stood among
      // the entries.
      listFiles(entry, enclosing);
    } else if (S_ISREG(status.st_mode)) {
      files_.push_back(openReadInput(entry, spool_, "OligoSourceDirectory"));
      files_.back().releaseFile();  // opened again, and compared, when reached
    } else {
      fatal("Error in OligoSourceDirectory: " + entry + " is " + kindOfFile(status.st_mode) +
            ", neither a regular file nor a directory; a read directory holds only read files and directories");
    }
  }
  // Gives enclosing back as the caller passed it, so that the next directory on the caller's level
  // does not count this one as a parent.
  enclosing.pop_back();
}

OligoSourceDirectory::~OligoSourceDirectory() = default;

// currentFile_ one past the last index marks the end, while currentSource_ still holds the last
// file's reader.
bool OligoSourceDirectory::allFilesDone() const { return currentFile_ == files_.size(); }

const char* OligoSourceDirectory::getNextOligo() {
  while (!allFilesDone()) {
    // Null from a file's reader means the end of that file alone. The loop then opens the next
    // one, so a file without reads does not end the reading early.
    if (const char* read = currentSource_->getNextOligo()) return read;
    ++currentFile_;
    // The last reader stays alive, so that getLastOligo still answers.
    if (allFilesDone()) break;
    // Lets go of the old reader before the next is built; assignment alone would keep both alive
    // while the new file is opened.
    currentSource_.reset();
    // The format is detected anew for each file, so FASTA and FASTQ files may stand in one
    // directory.
    currentSource_ = OligoSourceFile::getOligoSourceFile(files_[currentFile_]);
  }
  return nullptr;
}

const char* OligoSourceDirectory::getLastOligo() const { return currentSource_->getLastOligo(); }

// After the end the name is null, although getLastOligo still answers from the last reader.
const char* OligoSourceDirectory::getLastName() { return allFilesDone() ? nullptr : currentSource_->getLastName(); }

const char* OligoSourceDirectory::getLastQuality() {
  return allFilesDone() ? nullptr : currentSource_->getLastQuality();
}

// Recreating the first file's reader gives the same reads in the same order.
void OligoSourceDirectory::rewind() {
  currentSource_.reset();
  currentFile_ = 0;
  currentSource_ = OligoSourceFile::getOligoSourceFile(files_[0]);
}

bool OligoSourceDirectory::useAssembleFormat() const { return useAssembleFormat_; }

ReadPosition OligoSourceDirectory::position() const {
  // At the end the file index alone tells the place: with three files it is 3, which resume
  // recognizes as past the list.
  if (allFilesDone()) {
    ReadPosition done;
    done.file = files_.size();
    return done;
  }
  ReadPosition at = currentSource_->position();
  // The file's reader does not know its index in the list, so it is filled in here.
  at.file = currentFile_;
  return at;
}

void OligoSourceDirectory::resume(const ReadPosition& at) {
  if (at.file >= files_.size()) {
    currentFile_ = files_.size();  // the last reader stays, as at the end of a reading
    return;
  }
  // A place in the current file needs a seek and no new reader. After the end currentFile_ is past
  // the list, so going back into the last file opens it again.
  if (at.file != currentFile_) {
    currentSource_.reset();
    currentFile_ = at.file;
    currentSource_ = OligoSourceFile::getOligoSourceFile(files_[currentFile_]);
  }
  // The index has a meaning for the list alone, so the file's reader gets a copy in which it is
  // cleared.
  ReadPosition inFile = at;
  inFile.file = 0;
  currentSource_->resume(inFile);
}

// ---------------------------------------------------------------------------
// OligoSourceBatch
// ---------------------------------------------------------------------------

OligoSourceBatch::OligoSourceBatch(OligoSource& source, uint32_t batchSize) : source_(source), batchSize_(batchSize) {
  // With a size of 0 getNextOligo would stop before the first read, and isLast could not learn
  // whether reads follow.
  checkInternal(batchSize>0);
}

const char* OligoSourceBatch::getNextOligo() {
  // Null from a full batch leaves sourceEnded_ as it is; null from the source sets it. isLast
  // relies on this difference.
  if (handedOut_ == batchSize_) return nullptr;
  const char* read = source_.getNextOligo();
  if (read == nullptr) {
    sourceEnded_ = true;
    return nullptr;
  }
  if (++handedOut_ == batchSize_ && !endReached_) {
    // Taken while the source stands just behind the batch's last read. Once is enough, since a
    // later pass over the batch ends at the same place.
    end_ = source_.position();
    endReached_ = true;
  }
  return read;
}

const char* OligoSourceBatch::getLastOligo() const { return source_.getLastOligo(); }
// The source answers for the read it gave last. After isLast has looked ahead, that may be the
// first read of the next batch.
const char* OligoSourceBatch::getLastName() { return source_.getLastName(); }
const char* OligoSourceBatch::getLastQuality() { return source_.getLastQuality(); }
bool OligoSourceBatch::useAssembleFormat() const { return source_.useAssembleFormat(); }

void OligoSourceBatch::rewind() {
  handedOut_ = 0;
  // A source that ran out within the batch runs out there on every reading.
  if (isFirst_) {
    // start_ is not set before the first next, so the first batch goes back to the source's own
    // beginning.
    source_.rewind();
  } else {
    source_.resume(start_);
  }
}

bool OligoSourceBatch::isLast() {
  // followed_ is negative while the answer is unknown, then 0 or 1, so the look ahead happens at
  // most once for each batch.
  if (followed_ < 0) {
    // The batch must have been read through once, up to its last read or the source's end; before
    // that there is no end_ to look from.
    checkInternal(sourceEnded_||endReached_);
    if (sourceEnded_) {
      followed_ = 0;
    } else {
      // The source may stand elsewhere after a rewind, so it is put at the batch's end first. The
      // look takes one read from beyond the batch, so rewind or next must come before further
      // reading. With six reads in batches of three, the second batch is full, the look finds
      // nothing, and the batch is the last.
      source_.resume(end_);
      followed_ = source_.getNextOligo() != nullptr ? 1 : 0;
    }
  }
  return followed_ == 0;
}

bool OligoSourceBatch::next() {
  if (isLast()) return false;
  // A batch that another follows was full, so exactly batchSize_ reads are added. Seven reads in
  // batches of three give 0, 3 and 6 here.
  readsBefore_ += batchSize_;
  start_ = end_;
  isFirst_ = false;
  handedOut_ = 0;
  endReached_ = false;
  // The answer belonged to the batch just left; the new one has to find its own.
  followed_ = -1;
  // Goes back over the read that isLast took in looking ahead, which is the first of the new
  // batch.
  source_.resume(start_);
  return true;
}
