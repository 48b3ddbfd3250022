// korva's repeat list: 25-base sequences whose reads are not to be aligned.
// The driver reads the list before the first pass, marks every read that
// equals a listed sequence as a repeat (RM) in the match table, and frees
// the list again; marked reads are never hashed.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "GlobalUtilities.h"
#include "KORVA_inner.h"
#include "KORVA_outer.h"
#include "Log.h"

class RepeatTable {
 public:
  // Orders Oligos by their second word (bases 1-12), then their first
  // (bases 13-25), both ANDed with the words of mask_ and compared
  // unsigned: with the engine's placement, alphabetical order of the bases
  // at the positions the mask keeps.
  class IsLess {
   public:
    explicit IsLess(const Oligo& mask) : mask_(mask) {}
    bool operator()(const Oligo& a, const Oligo& b) const {
      const uint32_t a2 = a.second & mask_.second, b2 = b.second & mask_.second;
      if (a2 != b2) return a2 < b2;
      return (a.first & mask_.first) < (b.first & mask_.first);
    }

   private:
    Oligo mask_;
  };

  // Reads the list fileName, one entry per whitespace-separated word as in
  // a raw read file, of which the first 25 characters count. Equal
  // neighbours are stored once. Ends the process with status 1 when the
  // file cannot be opened, when an entry is shorter than 25 characters or
  // holds a character that is neither a base nor an N character among
  // them, and when an entry is below the one before it. N's are reported
  // and stored as A. A FASTQ or FASTA file (a mate file given by mistake)
  // is refused as a whole, saying that korva takes one reads file.
  explicit RepeatTable(const std::string& fileName) {
    OligoSourceRaw file(fileName.c_str());
    logProgress("creating repeat table");
    long numEntries = 0;
    while (const char* entry = file.getNextOligo()) {
      if (numEntries == 0) refuseReadsFile(fileName, entry);
      const Oligo oligo = codeEntry(fileName, entry, ++numEntries);
      if (!oligos_.empty() && oligo == oligos_.back()) continue;
      if (!oligos_.empty() && alphabetical(oligo, oligos_.back()))
        fatal("Error in RepeatTable: entry " + std::to_string(numEntries) + " of file " +
                  fileName + ", " + entry +
                  ", comes before the entry above it: the repeat list must be in alphabetical "
                  "order",
              1);
      oligos_.push_back(oligo);
    }
    LogStream(LogLevel::progress) << "storing " << oligos_.size() << " repeats out of "
                                  << numEntries << " entries";
  }

  // Marks every read of source that equals a listed sequence at its called
  // positions as a repeat, reads numbered from 1. On return the source is
  // rewound and table has one slot per read and slot 0. A read shorter than
  // 25 characters (aligned whole from 16 on, or QC) or with a character that
  // is neither a base nor an N among them is never listed: it is left to the
  // hash table build.
  void checkOligos(OligoSource& source, MatchTable& table) const {
    logProgress("checking oligos for repeats");
    int numReads = 0;
    int numRepeats = 0;
    while (const char* read = source.getNextOligo()) {
      ++numReads;
      if (isListed(read)) {
        table.resize(numReads + 1);
        table.setRepeatMasked__(numReads);
        ++numRepeats;
      }
    }
    source.rewind();
    LogStream(LogLevel::progress) << "found " << numRepeats << " repeats in " << numReads
                                  << " oligos";
    table.resize(numReads + 1);
  }


 private:
  // The masked binary search: the read's N positions are left out of both
  // sides of every comparison, and only the entry at the lower bound of the
  // read in the list as stored is looked at. An entry that agrees at the
  // read's called positions but lies off the search's path is not found.
  bool isListed(const char* read) const {
    Oligo key, nMask;
    if (QueryGenerator::encodeRead(read, key, nMask) < 0) return false;
    const IsLess isLess(Oligo{~nMask.first, ~nMask.second});
    const auto found = std::lower_bound(oligos_.begin(), oligos_.end(), key, isLess);
    return found != oligos_.end() && !isLess(key, *found);
  }

  // Entry number `number` of the file, coded as a read.
  static Oligo codeEntry(const std::string& fileName, const char* entry, long number) {
    Oligo oligo, nMask;
    const int numNs = QueryGenerator::encodeRead(entry, oligo, nMask);
    if (numNs < 0) {
      const std::string problem = strnlen(entry, OLIGO_LENGTH) < static_cast<size_t>(OLIGO_LENGTH)
                                      ? "is shorter than 25 characters"
                                      : "holds a character that is neither a base nor N "
                                        "among its first 25";
      fatal("Error in RepeatTable: entry " + std::to_string(number) + " of file " + fileName +
                " " + problem,
            1);
    }
    // A warning in truth, but it has always been dropped with the progress
    // lines under --quiet, and it still is.
    if (numNs > 0) logProgress("Error: did not expect to find Ns in oligo!");
    return oligo;
  }

  // A list's entries are bare sequences; a first word that begins as a FASTQ
  // or FASTA record or a gzip stream does is a reads file where the list
  // belongs (a list is never compressed).
  static void refuseReadsFile(const std::string& fileName, const char* firstEntry) {
    const bool gzip = firstEntry[0] == '\x1f' && firstEntry[1] == '\x8b';
    const char* const kind = firstEntry[0] == '@' ? "a FASTQ reads file"
                             : firstEntry[0] == '>' ? "a FASTA reads file"
                             : gzip ? "a gzip file (compressed reads?)"
                                    : nullptr;
    if (kind == nullptr) return;
    fatal("Error in RepeatTable: " + fileName + " is " + kind +
              ", not a repeat list (25-base sequences, one a word): korva takes one reads file; "
              "align each file of a read pair in a run of its own",
          1);
  }

  static bool alphabetical(const Oligo& a, const Oligo& b) {
    return IsLess(Oligo{part1Bits, part2Bits})(a, b);
  }

  std::vector<Oligo> oligos_;  // the listed sequences, ascending, each once
};
