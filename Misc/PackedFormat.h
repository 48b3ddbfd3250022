// The packed genome format as every program reads and writes it: the names
// of a packed set's files, the listing of a packed genome directory, the
// record index (.idx), the valid regions (.vld) and the limits of record
// names. packRef writes by these rules, and korva, packRef's readers and
// halfhits read by them, so that a packed directory means the same to each.
// The manifest that ties a set together, and the records it keeps, are in
// PackedManifest.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "GlobalUtilities.h"
#include "PackedManifest.h"

constexpr const char* packedWordSuffix = ".2bpb";
constexpr const char* validRegionSuffix = ".vld";
constexpr const char* recordIndexSuffix = ".idx";

// The longest word of an index line (a record's name with its '>'): the
// aligner's index reader was built for a 2 kB word buffer with its
// terminator, and the packer refuses longer names of multi-record files.
constexpr size_t maxIndexWordLength = 2047;

// The packed sequences of a directory: the names of its entries that end in
// ".2bpb" after at least one character, without that suffix, sorted
// bytewise, so that every program sees (and korva scans) them in one order
// that does not depend on the file system. A name that holds ".2bpb"
// elsewhere (x.2bpb.old) is none. False, with errno set, when the directory
// cannot be listed.
bool listPackedSequences(const std::string& directory, std::vector<std::string>& names);

// The name that a record keeps of its index word: the word up to its first
// white space, without its first character (the '>' of a header).
std::string recordNameOf(const std::string& indexWord);

// One line of an .idx file.
struct IndexEntry {
  uint32_t start = 0;  // the record's first position in the packed sequence
  std::string word;    // the record's word, its '>' included
  long line = 0;       // where the entry's start stands
};

// What is wrong with an .idx text, and on which line.
struct IndexProblem {
  enum class Kind { noStart, startTooLarge, startsDescend, noName, nameTooLong };
  Kind kind = Kind::noStart;
  long line = 0;
  uint64_t start = 0;     // startsDescend: the start read
  uint64_t previous = 0;  // startsDescend: the start of the entry above
};

// Reads an .idx text: pairs of an unsigned decimal record start (below
// 2^32) and a word of at most maxIndexWordLength characters, separated by
// any white space (packRef writes one tab, older tools wrote blanks), the
// starts never going down (equal starts are empty records). False, with
// problem set, on the first entry that breaks this; entries holds those
// before it.
bool parseRecordIndex(const std::string& text, std::vector<IndexEntry>& entries, IndexProblem& problem);

// The text of the .idx file at path; false, with the reason, when it cannot
// be read (a directory in its place included).
bool readRecordIndexFile(const std::string& path, std::string& text, std::string& reason);

// The valid regions of a .vld file's bytes: they follow the line feed that
// ends the comment line, 8 bytes each, at any byte offset.
struct ValidRegionsView {
  const unsigned char* commentEnd = nullptr;  // the line feed, or the end when there is none
  const ValidRegion* regions = nullptr;
  size_t count = 0;  // the whole region records after the line feed
  bool hasLineFeed = false;
};
ValidRegionsView viewValidRegions(const unsigned char* bytes, size_t size);

// The first region that the scan could not walk: outside positions
// [0, limit), or beginning before the end of the region above it (the
// regions must be ascending and disjoint). count when every region is sound.
size_t findUnsoundRegion(const ValidRegion* regions, size_t count, uint64_t limit);

// The position after the last valid base, 0 without regions.
uint64_t validEndOf(const ValidRegion* regions, size_t count);

// The records that an .idx gives (entries not empty): each up to the next
// one's start, the last up to end (at least its start).
std::vector<PackedRecord> recordsOfIndex(const std::vector<IndexEntry>& entries, uint64_t end);
