// The packing of one FASTA text into positions, packed words, valid regions
// and records, in memory. The text arrives in pieces of any size (a whole
// mapped file, or the output of a decompressor), so every state of the scan
// carries over from one piece to the next. Nothing is written to any file
// here; squash publishes the result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "GlobalUtilities.h"
#include "PackedFormat.h"
#include "PackedManifest.h"

// One record of the FASTA text as the .idx file names it.
struct FastaRecord {
  uint32_t start = 0;       // position of its first base
  uint64_t headerLine = 0;  // line number of its header, 1 for the first record
  std::string indexWord;    // its header from the '>' up to the first blank or line feed
};

// What packing a FASTA text gives.
struct FastaPacking {
  std::string commentLine;           // line 1 without its line feed: the .vld comment
  std::vector<uint32_t> words;       // the .2bpb words, ceil(positions / 16) of them
  std::vector<ValidRegion> regions;  // the .vld regions
  std::vector<FastaRecord> records;  // at least one; the .idx lines when two or more
  uint32_t positions = 0;
  uint32_t validCount = 0;  // positions inside the regions

  bool hasIndex() const { return records.size() >= 2; }
  // The .idx text: per record its start in decimal, a tab, its word, a line feed.
  std::string indexText() const;
  // The records as the manifest keeps them: start, length and
  // recordNameOf(word). (In a file of several records no word holds white
  // space, so there the name is the .idx name without its '>'.)
  std::vector<PackedRecord> manifestRecords() const;
  // Bytes of the .vld file: the comment line, a line feed, 8 bytes per region.
  uint64_t validFileSize() const;
};

class FastaPacker {
 public:
  // path names the input in messages; decompressed says that the text is
  // the decompressed contents of a gzip file. sizeHint (the input's size in
  // bytes) only saves growing the arrays.
  FastaPacker(std::string path, bool decompressed, size_t sizeHint);

  // Packs the next piece of the text. Ends the process through fatal() when
  // the text cannot be packed into files that the aligner reads: a text that
  // begins with '@' (FASTQ), holds a NUL byte (binary), whose first line ends
  // in a carriage return (status 255), or of several records of which one
  // has a name longer than maxIndexWordLength, holding white space other
  // than the blank that ends it, or (the first record) no name at all.
  void feed(const unsigned char* text, size_t size);

  // Ends the text and returns the packing. Refuses a text without any
  // position (the aligner cannot map an empty .2bpb file) and one whose
  // .vld file would reach 2^31 bytes (the aligner maps files below that).
  FastaPacking finish();

 private:
  enum class State { beforeText, firstLine, sequence, headerName, headerRest };

  const unsigned char* findLineEnd(const unsigned char* p, const unsigned char* end) const;
  const unsigned char* readFirstLine(const unsigned char* p, const unsigned char* end);
  const unsigned char* scanSequence(const unsigned char* p, const unsigned char* end);
  const unsigned char* readHeaderName(const unsigned char* p, const unsigned char* end);
  const unsigned char* skipHeaderRest(const unsigned char* p, const unsigned char* end);
  template <bool bases>
  const unsigned char* packRun(const unsigned char* p, const unsigned char* end);

  void reserveWordsFor(size_t bytes);
  void addFirstRecord();
  void openRegion();
  void closeRegion();
  void endHeaderName();
  void checkIndexWord(const FastaRecord& record) const;
  [[noreturn]] void refuseNulByte() const;
  [[noreturn]] void refuse(const std::string& reason) const;
  std::string describeInput() const;

  const std::string path_;
  const bool decompressed_;
  State state_ = State::beforeText;
  FastaPacking packing_;
  uint32_t word_ = 0;  // the running word of the last slot, see packRun
  uint32_t positionCount_ = 0;
  bool regionOpen_ = false;
  uint32_t regionFirst_ = 0;
  uint64_t lineFeeds_ = 0;  // line feeds passed: the line being read is lineFeeds_ + 1
  FastaRecord header_;      // the record whose header is being read
};
