// Sequence utility library shared by korva and packRef: base codes, packed
// words, the packed genome reader, read sources, quality scores, the
// stopwatch. Failing and logging: Log.h.
#pragma once

#include <sys/stat.h>
#include <sys/time.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Log.h"

typedef unsigned int uint;

// ---------------------------------------------------------------------------
// Failing
// ---------------------------------------------------------------------------

// Reports a broken internal invariant with the condition's own text and aborts.
[[noreturn]] void internalCheckFailed(const char* condition, const char* file, int line);

// A condition that well-formed input cannot break. The condition is printed
// exactly as written, so write it without blanks where its text is part of
// the program's behaviour (for example blockStarts.size()==chromNames.size()+1).
#define checkInternal(condition) \
  ((condition) ? (void)0 : internalCheckFailed(#condition, __FILE__, __LINE__))

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

// Owns a POSIX file descriptor; -1 holds none.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { close(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  bool isOpen() const { return fd_ >= 0; }
  // Closes the descriptor and tells whether the close succeeded.
  bool close() {
    if (fd_ < 0) return true;
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    return closed;
  }

 private:
  int fd_;
};

// What a file was when it was opened. korva reads its reads and its genome
// several times and relies on the same bytes every time, so a file whose
// identity, size or modification time differs at a later reading has been
// changed or replaced in between.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};

  static FileIdentity of(const struct stat& status);
  bool operator==(const FileIdentity& o) const;
};

// A file opened once and held for a whole run, with what it was when it was
// opened: every later reading or mapping is made from the held descriptor.
class HeldFile {
 public:
  // Takes the open descriptor fd of path, which was identity when opened.
  HeldFile(int fd, const std::string& path, const FileIdentity& identity)
      : descriptor_(fd), path_(path), identity_(identity) {}
  // Opens path read-only; null, errno set, when it cannot be opened.
  static std::unique_ptr<HeldFile> open(const std::string& path);

  int descriptor() const { return descriptor_.get(); }
  const std::string& path() const { return path_; }
  const FileIdentity& identity() const { return identity_; }
  // Whether the held file is still what it was when opened; with byName,
  // also whether its name still leads to it (a file renamed over it, as a
  // repacking does, is a change).
  bool isUnchanged(bool byName) const;

 private:
  FileDescriptor descriptor_;
  std::string path_;
  FileIdentity identity_;
};

// ---------------------------------------------------------------------------
// Base codes and tables
// ---------------------------------------------------------------------------

// A base is 2 bits: A = 0, C = 1, G = 2, T = 3; its complement is 3 - code.
constexpr int numDifferentBases = 4;
constexpr int nc = 63;          // baseCodes value of a byte that is no base and not '.'
constexpr int notABase = 255;   // whichBase value of a byte that is no base
constexpr int maxSeqSize = 256; // most cycles of a quality value read

// All character tables have 256 entries indexed by the unsigned byte value.
extern const std::array<int, 256> whichBase;  // a/A 0, c/C 1, g/G 2, t/T 3, else 255
extern const std::array<int, 256> baseCodes;  // as whichBase, '.' 4, else nc (63)
extern const char baseNames[];    // "ACGT": code to upper-case letter
extern const char baseChars[];    // "ACGT.": codes 0..4 to character
// Byte of four 2-bit codes c0 c1 c2 c3 (c0 in the top bits) to the byte
// (3-c3)(3-c2)(3-c1)(3-c0): the reverse complement of those four bases.
extern const std::array<unsigned char, 256> reverseChar;

inline int whichBaseOf(char c) { return whichBase[static_cast<unsigned char>(c)]; }

// The IUPAC codes that stand for two or more bases, R Y K M S W B D H V in
// either case. A read holding one takes it as an N.
constexpr bool isAmbiguityCode(char c) {
  switch (c | 0x20) {  // lower case
    case 'r': case 'y': case 'k': case 'm': case 's': case 'w': case 'b': case 'd': case 'h': case 'v': return true;
    default: return false;
  }
}
inline int baseCodeOf(char c) { return baseCodes[static_cast<unsigned char>(c)]; }

// A read character that stands for an undetermined base: 'N', 'n', '.', or
// an ambiguity code; the aligner searches them all as N's. A table, not a
// switch: the writers ask this for every character of a read, and a jump
// table's branch is mispredicted at nearly every base.
constexpr std::array<bool, 256> makeNCharacterTable() {
  std::array<bool, 256> table{};
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    table[byte] = c == 'N' || c == 'n' || c == '.' || isAmbiguityCode(c);
  }
  return table;
}
inline constexpr std::array<bool, 256> nCharacters = makeNCharacterTable();
inline bool isNCharacter(char c) { return nCharacters[static_cast<unsigned char>(c)]; }

// ---------------------------------------------------------------------------
// Packed words, oligos and valid regions
// ---------------------------------------------------------------------------

// Packed word: 16 bases, base k (k = 0..15) in bits 31-2k and 30-2k, so the
// first base sits in the two most significant bits.
typedef uint32_t Word;

// Oligo: two 32-bit words stored one after the other, up to 32 bases. Read
// as one 64-bit value, `first` is the less significant half. Which bases go
// where is set by whoever fills it (the aligner keeps its 13-base part 1 in
// `first` and its 12-base part 2 in `second`).
struct Oligo {
  uint32_t first = 0;
  uint32_t second = 0;
  bool operator==(const Oligo& o) const { return first == o.first && second == o.second; }
  bool operator!=(const Oligo& o) const { return !(*this == o); }
};

// One 8-byte record of a .vld file: a run of valid bases from `first` to
// `last` inclusive. Records follow the comment line directly, so they are not
// 4-byte aligned in a mapping: the struct is packed and read with unaligned
// loads (the files are little-endian, as is every host we build for).
struct __attribute__((packed)) ValidRegion {
  uint32_t first;
  uint32_t last;
};
static_assert(sizeof(ValidRegion) == 8, "a valid region record is 8 bytes");

// Writes the n bases in the low 2n bits of word to standard output, most
// significant pair first, no line end; n <= 0 prints nothing. n is at most 16.
void printWord(uint32_t word, int n);

// The n bases (1 <= n <= 9) in the low 2n bits of word as upper-case text in
// one static 10-byte buffer that every call overwrites.
const char* getPrefixString(uint32_t word, uint n);

// 'A'<->'T', 'C'<->'G'; every other character, lower case included, gives '!'.
char reverseComp(char c);

// Codes L bases (17 <= L <= 31) two characters per lookup into both strands.
class ExpandedTranslationTable {
 public:
  explicit ExpandedTranslationTable(int length);
  // text holds at least L base letters. forward gets the L bases right-aligned
  // (last base in the two lowest bits of forward.first), reverse their reverse
  // complement in the same placement.
  void translate(const char* text, Oligo& forward, Oligo& reverse) const;

 private:
  std::vector<int32_t> pairCodes_;  // 65536 entries: first char + 256 * second char
  bool isOdd_;
  int pairsInSecondWord_;
  int rightShift_;
  int leftShift_;
};

// ---------------------------------------------------------------------------
// Timer
// ---------------------------------------------------------------------------

// Results of the last print of any Timer, in seconds.
extern double elapsedUser;
extern double elapsedSystem;
extern double elapsedActual;

class Timer {
 public:
  Timer();  // takes the first reading; a failing clock ends the process (255)
  // Prints "User: ..s System: ..s Actual: ..s Efficiency: ..%" for the
  // interval since the previous print (or construction), no line end.
  std::ostream& print(std::ostream& os);
  const char* timeNow() const;  // ctime text of now, static C library buffer

 private:
  struct Reading {
    timeval wall;
    rusage usage;
  };
  static Reading takeReading();
  Reading last_;
};

std::ostream& operator<<(std::ostream& os, Timer& timer);
// What operator<< prints, as one line for the logger; like it, starts the
// next interval.
std::string timerText(Timer& timer);

// ---------------------------------------------------------------------------
// Packed genome reader
// ---------------------------------------------------------------------------

// Read-only shared mappings of path + ".2bpb" and path + ".vld", for the
// lifetime of the object. Fails with status 1 when either cannot be opened
// or mapped (an empty file included), is 2^31 bytes or larger, or when the
// .vld file has no line feed to end its comment line.
class FileReader {
 public:
  explicit FileReader(const std::string& path);
  // The same from two held files, which must outlive the reader.
  FileReader(const HeldFile& words, const HeldFile& valid);
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

 private:
  void mapValidFile(int validDescriptor);

  std::string wordFileName_;
  std::string validFileName_;
  int32_t wordFileSize_;
  int32_t validFileSize_;
  const uint32_t* wordMapping_;
  const unsigned char* validMapping_;

 public:
  const uint32_t* pWord_;         // first packed word
  const uint32_t* pLastWord_;     // one past the last packed word
  const ValidRegion* pValid_;     // first region, right after the comment line
  const ValidRegion* pLastValid_; // one past the last whole region record
};

// ---------------------------------------------------------------------------
// Read sources
// ---------------------------------------------------------------------------

// Size of every read, name and line buffer of the text readers: a word or a
// line holds at most oligoBufferSize - 1 characters, longer ones are refused.
constexpr int oligoBufferSize = 8192;

class TextInput;   // the buffered scanner behind every text reader (TextInput.h)
class ReadSpool;   // the temporary copy of inputs read once (ReadInput.h)
struct ReadInput;  // where the bytes of one read file come from (ReadInput.h)

// Where a read source stands between two reads: enough to go on reading
// there later (OligoSource::resume) without reading what comes before.
struct ReadPosition {
  size_t file = 0;      // a directory's file, from 0; 0 for a file source
  uint64_t offset = 0;  // the byte of that file's text that the next read starts at, or before
  long count = 0;       // what the file's reader has counted before it: reads, records or lines
};

// Every text format may have DOS line ends: a carriage return before a line
// feed is part of the line end, never of a read, a name or a quality.
class OligoSource {
 public:
  virtual ~OligoSource();
  // The next read as text owned by the source (valid until the next call),
  // or null when the source is exhausted.
  virtual const char* getNextOligo() = 0;
  virtual const char* getLastOligo() const = 0;
  virtual const char* getLastName();
  // The quality string of the last read (FASTQ), as long as the read, or
  // null when the format carries none; the base implementation returns null.
  virtual const char* getLastQuality();
  virtual void rewind() = 0;
  virtual bool useAssembleFormat() const = 0;
  // Where the source stands now, and going on from such a place: the reads
  // after it come again as they came the first time, named and numbered as
  // then. The base implementations refuse: a source that cannot be resumed
  // can only be read from its start.
  virtual ReadPosition position() const;
  virtual void resume(const ReadPosition& at);

  // A directory reader for a directory, else the reader of the file's
  // format. "-" is standard input. Standard input, a pipe, a FIFO, a device
  // and a gzip file are read once into a temporary file that every later
  // reading reads (ReadInput.h); a plain regular file is read in place.
  static std::unique_ptr<OligoSource> getOligoSource(const char* path);
};

// One text file, opened for reading at construction (status 1 when it
// cannot be opened) and closed with the object.
class OligoSourceFile : public OligoSource {
 public:
  explicit OligoSourceFile(const char* path);  // the file at path, in place
  explicit OligoSourceFile(const ReadInput& input);
  ~OligoSourceFile() override;
  const char* getLastOligo() const override;
  // Detects the format from the first byte of the (decompressed) text and
  // returns a new reader of it; the path overload first opens the input as
  // getOligoSource does.
  static std::unique_ptr<OligoSource> getOligoSourceFile(const char* path);
  static std::unique_ptr<OligoSource> getOligoSourceFile(const ReadInput& input);
  // The scanner of the file, which a block parser reads beside the reader.
  const TextInput& textInput() const { return *input_; }
  const std::string& path() const { return path_; }

 protected:
  // The next word or line (without its line end) into dest, a buffer of
  // oligoBufferSize bytes; false at the end of the file, dest then unchanged.
  // One that does not fit ends the process, naming who, the file and
  // "unit number" (for example "read 7").
  bool nextWord(char* dest, const char* who, const char* unit, long number);
  bool nextLine(char* dest, const char* who, const char* unit, long number, size_t* length = nullptr);
  void rewindFile();
  // The file's part of position() and resume(): the offset, and the
  // reader's count, which each reader keeps in its own member.
  ReadPosition filePosition(long count) const;
  void seekFile(const ReadPosition& at);
  // "file PATH", or "standard input" for "-": the input in messages.
  std::string where() const;

  std::unique_ptr<TextInput> input_;
  std::string path_;
  char nameBuffer_[oligoBufferSize];
  char readBuffer_[oligoBufferSize];
};

// One read per whitespace-separated word, named path-N (N from 1).
class OligoSourceRaw : public OligoSourceFile {
 public:
  explicit OligoSourceRaw(const char* path);
  explicit OligoSourceRaw(const ReadInput& input);
  const char* getNextOligo() override;
  const char* getLastName() override;
  void rewind() override;
  bool useAssembleFormat() const override;
  ReadPosition position() const override;
  void resume(const ReadPosition& at) override;

 protected:
  void countRead();  // adds 1 to readCount_, refusing a count beyond 32 bits

  int32_t readCount_;
  char* pNum_;  // just after the '-' that follows the path in nameBuffer_
};

// ---------------------------------------------------------------------------
// Quality scores
// ---------------------------------------------------------------------------

typedef int16_t BaseScore;

// Scores of the bases at each cycle (position from 0) of the read last taken
// from a read source. Every provider takes cycle 0 to maxSeqSize - 1 and base
// codes 0 to 3; anything else ends the process with a message (status 1).
// The character form takes the baseCodes value of base, except where said.
class ScoreSource {
 public:
  virtual ~ScoreSource();
  virtual BaseScore getScore(char base, uint32_t cycle) const = 0;
  virtual BaseScore getScore(uint baseNum, uint32_t cycle) const = 0;
};

// Quality value reads: one line per read, per cycle a tab-separated group of
// the four scores of A, C, G and T; the read is called from the scores.
class OligoSourceScore : public OligoSourceRaw, public ScoreSource {
 public:
  explicit OligoSourceScore(const char* path);
  explicit OligoSourceScore(const ReadInput& input);
  const char* getNextOligo() override;
  BaseScore getScore(char base, uint32_t cycle) const override;
  BaseScore getScore(uint baseNum, uint32_t cycle) const override;

 private:
  int parseScores();  // the line in readBuffer_ into scores_; the number of cycles
  void callBases(int cycles);

  BaseScore scores_[numDifferentBases][maxSeqSize];
};

// FASTA records: a header line ">name description" and the lines of the
// sequence up to the next header, joined, without white space. The name is
// the header's first word, with its '>'; the description is dropped. A
// record without sequence is refused, as is one longer than
// oligoBufferSize - 1 bases.
class OligoSourceFasta : public OligoSourceFile {
 public:
  explicit OligoSourceFasta(const char* path);
  explicit OligoSourceFasta(const ReadInput& input);
  const char* getNextOligo() override;
  const char* getLastName() override;
  void rewind() override;
  bool useAssembleFormat() const override;
  ReadPosition position() const override;
  void resume(const ReadPosition& at) override;

 private:
  long readCount_ = 0;  // for messages only
};

// FASTQ: records of four lines, "@name description", the sequence, a line
// beginning with '+', and a quality line exactly as long as the sequence
// (characters '!' to '~'). The name is the header's first word, with its
// '@'; the description is dropped. Empty lines between records are passed
// over. A sequence wrapped over several lines is refused, as is a record
// that lacks a line or a sequence holding a NUL byte.
class OligoSourceFastq : public OligoSourceFile {
 public:
  explicit OligoSourceFastq(const char* path);
  explicit OligoSourceFastq(const ReadInput& input);
  const char* getNextOligo() override;
  const char* getLastName() override;
  const char* getLastQuality() override;
  void rewind() override;
  bool useAssembleFormat() const override;  // false, as for FASTA
  ReadPosition position() const override;
  void resume(const ReadPosition& at) override;

 private:
  size_t nextRecordLine(char* dest, long record, const char* missing);
  [[noreturn]] void refuseRecord(long record, const std::string& reason) const;
  void checkQualityCharacters(long record, size_t length) const;

  long recordCount_ = 0;
  long recordsChecked_ = 0;  // records whose characters were checked
  bool nameIsCut_ = false;   // nameBuffer_ holds the name alone, not the header
  char qualityBuffer_[oligoBufferSize];
};

// Lines of integers and a sequence; lines beginning with '#' are comments.
// The old format has three integers (names ">%d-%d-%d"), the new four.
class OligoSourceTabular : public OligoSourceFile {
 public:
  explicit OligoSourceTabular(const char* path);
  explicit OligoSourceTabular(const ReadInput& input);
  const char* getNextOligo() override;
  void rewind() override;
  bool useAssembleFormat() const override;
  ReadPosition position() const override;
  void resume(const ReadPosition& at) override;
  virtual void parseLine() = 0;
  // Tells the old Tabular format from the new one.
  static std::unique_ptr<OligoSource> getOligoSourceTabular(const char* path);
  static std::unique_ptr<OligoSource> getOligoSourceTabular(const ReadInput& input);

 protected:
  // The line in nameBuffer_ as count integers into fields_ and a word into
  // readBuffer_; a line that lacks any of them ends the process.
  void parseFields(int count);
  // ">" and the first count fields joined by '-', written into nameBuffer_.
  const char* nameFromFields(int count);

  int32_t fields_[4] = {0, 0, 0, 0};

 private:
  long lineNumber_ = 0;  // of the current line, comments included
};

class OligoSourceTabularOld : public OligoSourceTabular {
 public:
  explicit OligoSourceTabularOld(const char* path);
  explicit OligoSourceTabularOld(const ReadInput& input);
  const char* getLastName() override;  // ">%d-%d-%d"
  void parseLine() override;
};

class OligoSourceTabularNew : public OligoSourceTabular {
 public:
  explicit OligoSourceTabularNew(const char* path);
  explicit OligoSourceTabularNew(const ReadInput& input);
  const char* getLastName() override;  // ">%d-%d-%d-%d"
  void parseLine() override;
};

// Every entry of a directory not beginning with '.', in the order the
// directory lists them (not sorted); a subdirectory's files, found in the
// same way, come where the subdirectory is listed. The whole tree is listed
// at construction: an entry that is neither a regular file nor a directory
// (a FIFO, a device, a socket, a dangling link), a directory that holds no
// usable entry and a directory that contains itself through a symbolic link
// are refused then, naming them. gzip files are decompressed into the
// source's spool then too. Each file is read through the reader of its
// format, made when the file is reached.
class OligoSourceDirectory : public OligoSource {
 public:
  explicit OligoSourceDirectory(const char* path);
  ~OligoSourceDirectory() override;
  const char* getNextOligo() override;
  const char* getLastOligo() const override;
  const char* getLastName() override;
  const char* getLastQuality() override;
  void rewind() override;
  bool useAssembleFormat() const override;
  // The current file and the place in it; resuming in another file makes
  // that file's reader, as reaching it does.
  ReadPosition position() const override;
  void resume(const ReadPosition& at) override;

 private:
  struct DirectoryId;
  void listFiles(const std::string& directoryPath, std::vector<DirectoryId>& enclosing);
  bool allFilesDone() const;

  std::shared_ptr<ReadSpool> spool_;  // made when the first file needs it
  std::vector<ReadInput> files_;
  size_t currentFile_;  // files_.size() once all files are done
  std::unique_ptr<OligoSource> currentSource_;
  bool useAssembleFormat_;
};

// A source's reads a batch at a time: at most batchSize reads from the
// batch's first one on. rewind() goes back to that read, so a batch is read
// again as often as its reader needs, and next() moves on to the reads that
// follow the batch, by the place the source stood at (ReadPosition): the
// source is never read from its start again. The first batch starts at the
// source's start and is rewound with the source's own rewind. The source
// must outlive the batch.
class OligoSourceBatch : public OligoSource {
 public:
  OligoSourceBatch(OligoSource& source, uint32_t batchSize);
  const char* getNextOligo() override;
  const char* getLastOligo() const override;
  const char* getLastName() override;
  const char* getLastQuality() override;
  void rewind() override;
  bool useAssembleFormat() const override;

  // Whether no read follows this batch: known once the batch was read to its
  // end (getNextOligo returned null); a full batch looks at the source's next
  // read, so call rewind() before reading the batch again.
  bool isLast();
  // Moves on to the next batch, or returns false, the batch kept, when this
  // one is the last.
  bool next();
  // The reads of the source before this batch: a read's number in the whole
  // source is this plus its number in the batch.
  uint64_t readsBefore() const { return readsBefore_; }

 private:
  OligoSource& source_;
  uint32_t batchSize_;
  bool isFirst_ = true;
  ReadPosition start_;      // of the batch, when it is not the first
  ReadPosition end_;        // after the batch's last read, once it was reached
  bool endReached_ = false;
  uint32_t handedOut_ = 0;  // reads of the batch handed out since its rewind
  bool sourceEnded_ = false;  // the source ran out within the batch
  int followed_ = -1;         // -1 not known yet, 1 a read follows the batch, 0 none
  uint64_t readsBefore_ = 0;
};

// Three fixed scores: the read holds no base at the cycle ('n', '.', 'N', an
// ambiguity code, or past its end), the base asked for (compared without regard to case), or
// another base. The character form compares that character itself.
class ScoreSourceBasic : public ScoreSource {
 public:
  ScoreSourceBasic(OligoSource& source, BaseScore matchScore, BaseScore noBaseScore,
                   BaseScore mismatchScore);
  BaseScore getScore(char base, uint32_t cycle) const override;
  BaseScore getScore(uint baseNum, uint32_t cycle) const override;

 private:
  OligoSource& source_;
  BaseScore matchScore_;
  BaseScore noBaseScore_;
  BaseScore mismatchScore_;
};

// Scores by cycle, read character and asked base, loaded from a score file
// of lines ">cycle\tcharacter\tA\tC\tG\tT" (cycle from 1). A read character
// other than a base letter or '.' (or none, past the read's end) is answered
// from the row of '.', the row of a cycle without a base call.
// source must outlive the provider.
class ScoreSourceCycle : public ScoreSource {
 public:
  ScoreSourceCycle(OligoSource& source, const char* path);
  BaseScore getScore(char base, uint32_t cycle) const override;
  BaseScore getScore(uint baseNum, uint32_t cycle) const override;

 private:
  void loadLine(const char* line, long lineNumber, const std::string& path);

  OligoSource& source_;
  BaseScore scores_[maxSeqSize][numDifferentBases + 1][numDifferentBases];  // cycle, read code, base
};
