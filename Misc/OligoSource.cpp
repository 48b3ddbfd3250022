// The read sources: format detection, the raw, quality value, FASTA and
// Tabular file readers, and the directory reader.
#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <iostream>

#include "GlobalUtilities.h"
#include "TextInput.h"

namespace {

struct DirectoryCloser {
  void operator()(DIR* directory) const { closedir(directory); }
};
using DirectoryHandle = std::unique_ptr<DIR, DirectoryCloser>;

// A character that may stand in a read: a base letter, '.', 'n' or 'N'.
bool isSequenceChar(char c) { return whichBaseOf(c) != notABase || c == '.' || c == 'n' || c == 'N'; }

// Splits line as "%d %d %d %s" (count integers, then a word) would, into
// fields and word (a buffer at least as long as line). False when the line
// lacks any of them or an integer does not fit in 32 bits.
bool splitTabularLine(const char* line, int count, int32_t* fields, char* word) {
  const char* p = line;
  for (int k = 0; k < count; ++k) {
    long value = 0;
    if (!scanInteger(p, 10, value) || value < INT32_MIN || value > INT32_MAX) return false;
    fields[k] = static_cast<int32_t>(value);
  }
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  size_t length = 0;
  while (*p != '\0' && !std::isspace(static_cast<unsigned char>(*p))) word[length++] = *p++;
  word[length] = '\0';
  return length > 0;
}

bool beginsWithInteger(const char* text) {
  if (*text == '+' || *text == '-') ++text;
  return std::isdigit(static_cast<unsigned char>(*text)) != 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// OligoSource
// ---------------------------------------------------------------------------

OligoSource::~OligoSource() = default;

const char* OligoSource::getLastName() { return nullptr; }

const char* OligoSource::getLastQuality() { return nullptr; }

OligoSource* OligoSource::getOligoSource(const char* path) {
  if (DirectoryHandle(opendir(path))) {
    std::cerr << "getOligoSource: assuming " << path << " is a directory of oligo files\n";
    return new OligoSourceDirectory(path);
  }
  return OligoSourceFile::getOligoSourceFile(path);
}

// ---------------------------------------------------------------------------
// OligoSourceFile
// ---------------------------------------------------------------------------

OligoSourceFile::OligoSourceFile(const char* path)
    : input_(std::make_unique<TextInput>(path, "OligoSourceFile")), path_(path) {
  if (!input_->isOpen()) fatal(std::string("Error in OligoSourceFile: could not open file ") + path);
  nameBuffer_[0] = '\0';
  readBuffer_[0] = '\0';
}

OligoSourceFile::~OligoSourceFile() = default;

const char* OligoSourceFile::getLastOligo() const { return readBuffer_; }

namespace {
// Input is refused rather than cut: a cut read would align wrongly.
[[noreturn]] void refuseOverlong(const char* who, const char* unit, long number, const std::string& path) {
  fatal(std::string("Error in ") + who + ": " + unit + " " + std::to_string(number) + " of file " + path +
        " is longer than " + std::to_string(oligoBufferSize - 1) + " characters");
}
}  // namespace

bool OligoSourceFile::nextWord(char* dest, const char* who, const char* unit, long number) {
  const TextInput::Status status = input_->readWord(dest, oligoBufferSize);
  if (status == TextInput::Status::tooLong) refuseOverlong(who, unit, number, path_);
  return status == TextInput::Status::ok;
}

bool OligoSourceFile::nextLine(char* dest, const char* who, const char* unit, long number) {
  const TextInput::Status status = input_->readLine(dest, oligoBufferSize);
  if (status == TextInput::Status::tooLong) refuseOverlong(who, unit, number, path_);
  return status == TextInput::Status::ok;
}

void OligoSourceFile::rewindFile() { input_->rewind(); }

OligoSource* OligoSourceFile::getOligoSourceFile(const char* path) {
  const std::string name(path);
  int first = EOF;
  {
    const FileHandle file(std::fopen(path, "r"));
    if (!file) fatal("Error in getOligoSourceFile: could not open file " + name);
    first = std::getc(file.get());
  }
  if (first == EOF) fatal("Error in getOligoSourceFile: could not read first char from file " + name);

  const char c = static_cast<char>(first);
  if (c == '>') {
    std::cerr << "getOligoSourceFile: detected fasta format oligo file\n";
    return new OligoSourceFasta(path);
  }
  if (isSequenceChar(c)) {
    std::cerr << "getOligoSourceFile: detected raw sequence format oligo file\n";
    return new OligoSourceRaw(path);
  }
  if (c == ' ' || c == '-') {
    std::cerr << "getOligoSourceFile: detected quality value format oligo file\n";
    return new OligoSourceScore(path);
  }
  if (c == '#' || std::isdigit(static_cast<unsigned char>(c))) {
    std::cerr << "getOligoSourceFile: detected Tabular format oligo file\n";
    return OligoSourceTabular::getOligoSourceTabular(path);
  }
  fatal("Error in getOligoSourceFile: could not recognize format of file " + name);
}

// ---------------------------------------------------------------------------
// OligoSourceRaw
// ---------------------------------------------------------------------------

// Room in the name buffer after the path: '-', up to 10 digits, terminator.
constexpr size_t readNumberRoom = 12;

namespace {
// path, once it is known to leave room for the read numbers in the name buffer.
const char* pathWithRoomForNames(const char* path) {
  if (std::strlen(path) + readNumberRoom > oligoBufferSize)
    fatal(std::string("Error in OligoSourceRaw: path too long to name its reads: ") + path);
  return path;
}
}  // namespace

OligoSourceRaw::OligoSourceRaw(const char* path) : OligoSourceFile(pathWithRoomForNames(path)), readCount_(0) {
  const size_t pathLength = std::strlen(path);
  std::memcpy(nameBuffer_, path, pathLength);
  nameBuffer_[pathLength] = '-';
  pNum_ = nameBuffer_ + pathLength + 1;
  *pNum_ = '\0';
}

void OligoSourceRaw::countRead() {
  if (readCount_ == INT32_MAX) fatal("Error in OligoSourceRaw: more than 2147483647 reads in file " + path_);
  ++readCount_;
}

const char* OligoSourceRaw::getNextOligo() {
  countRead();
  return nextWord(readBuffer_, "OligoSourceRaw", "read", readCount_) ? readBuffer_ : nullptr;
}

const char* OligoSourceRaw::getLastName() {
  std::snprintf(pNum_, readNumberRoom - 1, "%d", static_cast<int>(readCount_));
  return nameBuffer_;
}

void OligoSourceRaw::rewind() {
  readCount_ = 0;
  rewindFile();
}

bool OligoSourceRaw::useAssembleFormat() const { return true; }

// ---------------------------------------------------------------------------
// OligoSourceScore: reading; its scores are answered in ScoreSource.cpp
// ---------------------------------------------------------------------------

OligoSourceScore::OligoSourceScore(const char* path) : OligoSourceRaw(path), scores_{} {}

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
  while (p[std::strspn(p, " \t\n\v\f\r")] != '\0') {
    if (cycles == maxSeqSize)
      fatal("Error in OligoSourceScore: read " + std::to_string(readCount_) + " of file " + path_ +
            " has more than " + std::to_string(maxSeqSize) + " cycles");
    for (int base = 0; base < numDifferentBases; ++base) {
      // The four integers of a group stand before the tab that ends it.
      p += std::strspn(p, " \n\v\f\r");
      long value = 0;
      if (*p == '\t' || !scanInteger(p, 10, value))
        fatal("Error in OligoSourceScore: read " + std::to_string(readCount_) + " of file " + path_ +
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
  readBuffer_[cycles] = '\0';
}

// ---------------------------------------------------------------------------
// OligoSourceFasta
// ---------------------------------------------------------------------------

OligoSourceFasta::OligoSourceFasta(const char* path) : OligoSourceFile(path) {}

// Words are taken without regard to lines: a header must be one word, and a
// description after a blank becomes the read's sequence.
const char* OligoSourceFasta::getNextOligo() {
  if (!nextWord(nameBuffer_, "OligoSourceFasta", "read", readCount_ + 1)) return nullptr;
  if (!nextWord(readBuffer_, "OligoSourceFasta", "read", readCount_ + 1))
    fatal("Error in OligoSourceFasta: found name but no sequence");
  ++readCount_;
  return readBuffer_;
}

const char* OligoSourceFasta::getLastName() { return nameBuffer_; }

void OligoSourceFasta::rewind() {
  readCount_ = 0;
  rewindFile();
}

bool OligoSourceFasta::useAssembleFormat() const { return false; }

// ---------------------------------------------------------------------------
// OligoSourceTabular
// ---------------------------------------------------------------------------

OligoSourceTabular::OligoSourceTabular(const char* path) : OligoSourceFile(path) {}

const char* OligoSourceTabular::getNextOligo() {
  do {
    ++lineNumber_;
    if (!nextLine(nameBuffer_, "OligoSourceTabular", "line", lineNumber_)) return nullptr;
  } while (nameBuffer_[0] == '#');
  parseLine();
  return readBuffer_;
}

void OligoSourceTabular::parseFields(int count) {
  if (!splitTabularLine(nameBuffer_, count, fields_, readBuffer_))
    fatal("Error in OligoSourceTabular: line " + std::to_string(lineNumber_) + " of file " + path_ +
          " does not hold " + std::to_string(count) + " integers and a sequence");
}

const char* OligoSourceTabular::nameFromFields(int count) {
  char* p = nameBuffer_;
  *p++ = '>';
  for (int k = 0; k < count; ++k) p += std::snprintf(p, 13, k == 0 ? "%d" : "-%d", static_cast<int>(fields_[k]));
  return nameBuffer_;
}

void OligoSourceTabular::rewind() {
  lineNumber_ = 0;
  rewindFile();
}

bool OligoSourceTabular::useAssembleFormat() const { return true; }

OligoSourceTabularOld::OligoSourceTabularOld(const char* path) : OligoSourceTabular(path) {}
const char* OligoSourceTabularOld::getLastName() { return nameFromFields(3); }
void OligoSourceTabularOld::parseLine() { parseFields(3); }

OligoSourceTabularNew::OligoSourceTabularNew(const char* path) : OligoSourceTabular(path) {}
const char* OligoSourceTabularNew::getLastName() { return nameFromFields(4); }
void OligoSourceTabularNew::parseLine() { parseFields(4); }

// The first data line decides: three integers and a fourth field that is a
// sequence is the old format; a fourth field that is an integer (and holds no
// sequence character) is the new one. A file of comments alone holds no read.
OligoSource* OligoSourceTabular::getOligoSourceTabular(const char* path) {
  const std::string name(path);
  TextInput input(name, "getOligoSourceTabular");
  if (!input.isOpen()) fatal("Error in getOligoSourceTabular: could not open file " + name);
  std::vector<char> line(oligoBufferSize);
  long lineNumber = 0;
  TextInput::Status status;
  do {
    ++lineNumber;
    status = input.readLine(line.data(), line.size());
    if (status == TextInput::Status::tooLong) refuseOverlong("getOligoSourceTabular", "line", lineNumber, name);
  } while (status == TextInput::Status::ok && line[0] == '#');
  if (status == TextInput::Status::end) {
    std::cerr << "getOligoSourceTabular: no data line in file " << name << ", so it holds no reads\n";
    return new OligoSourceTabularOld(path);
  }

  int32_t fields[3];
  std::vector<char> fourth(oligoBufferSize);
  if (splitTabularLine(line.data(), 3, fields, fourth.data())) {
    const char* field = fourth.data();
    const size_t sequenceChars = static_cast<size_t>(std::count_if(field, field + std::strlen(field), isSequenceChar));
    if (sequenceChars == 0 && beginsWithInteger(field)) {
      std::cerr << "getOligoSourceTabular: detected new format Tabular file\n";
      return new OligoSourceTabularNew(path);
    }
    if (sequenceChars == std::strlen(field)) {
      std::cerr << "getOligoSourceTabular: detected old format Tabular file\n";
      return new OligoSourceTabularOld(path);
    }
  }
  fatal("error in getOligoSourceTabular: could not recognize format of file " + name);
}

// ---------------------------------------------------------------------------
// OligoSourceDirectory
// ---------------------------------------------------------------------------

OligoSourceDirectory::OligoSourceDirectory(const char* path) : currentFile_(0), useAssembleFormat_(false) {
  const std::string directoryPath(path);
  {
    const DirectoryHandle directory(opendir(path));
    if (!directory) fatal("Error: failed to open directory " + directoryPath);
    // Directory order, unsorted; ".", ".." and hidden files are left out.
    while (const dirent* entry = readdir(directory.get())) {
      if (entry->d_name[0] != '.') files_.push_back(directoryPath + "/" + entry->d_name);
    }
  }
  if (files_.empty()) fatal("Error: directory " + directoryPath + " is empty");
  currentSource_.reset(getOligoSource(files_[0].c_str()));
  useAssembleFormat_ = currentSource_->useAssembleFormat();
}

OligoSourceDirectory::~OligoSourceDirectory() = default;

const char* OligoSourceDirectory::getNextOligo() {
  while (!allFilesDone()) {
    if (const char* read = currentSource_->getNextOligo()) return read;
    ++currentFile_;
    // The last reader stays alive, so that getLastOligo still answers.
    if (allFilesDone()) break;
    currentSource_.reset();
    currentSource_.reset(getOligoSource(files_[currentFile_].c_str()));
  }
  return nullptr;
}

const char* OligoSourceDirectory::getLastOligo() const { return currentSource_->getLastOligo(); }

const char* OligoSourceDirectory::getLastName() { return allFilesDone() ? nullptr : currentSource_->getLastName(); }

// Recreating the first file's reader gives the same reads in the same order.
void OligoSourceDirectory::rewind() {
  currentSource_.reset();
  currentFile_ = 0;
  currentSource_.reset(getOligoSource(files_[0].c_str()));
}

bool OligoSourceDirectory::useAssembleFormat() const { return useAssembleFormat_; }
