// The genome directory as korva uses it: its packed sequences sorted by
// name, every one checked before any work is done and held open for the
// whole run, with what the outputs need of them: contig name finders, the
// records with their names and lengths, and the bases that SAM's NM and MD
// tags are computed from.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "GlobalUtilities.h"
#include "KORVA_outer.h"

// One record (FASTA entry) of a packed sequence.
struct GenomeRecord {
  std::string name;  // without the '>'
  uint64_t start;    // first position within the packed sequence
  uint64_t length;   // positions, valid or not
};

// One packed genome file: the .2bpb, .vld and optional .idx and .manifest
// files of one FASTA file.
struct PackedGenomeFile {
  std::string name;  // the .2bpb file name without ".2bpb" (a chromNames entry)
  std::string path;  // the genome directory, '/', name: the files without their suffix
  uint64_t numPositions = 0;  // 16 per packed word
  bool hasManifest = false;
  bool hasIndex = false;
  // With a manifest, its records. In an older packing, the .idx records
  // (each up to the next one's start, the last up to its last valid base:
  // trailing N's of the last record are not stored), or for a file without
  // .idx one record named after the file, up to its last valid base.
  std::vector<GenomeRecord> records;
  std::unique_ptr<ContigNameFinder> contigNames;
  // The .2bpb and .vld files as they were checked, open for the run.
  std::unique_ptr<HeldFile> words;
  std::unique_ptr<HeldFile> valid;
};

class PackedGenome {
 public:
  // Lists directory and checks every packed sequence in it: every .2bpb
  // has its .vld, is not empty and matches its manifest where there is one,
  // the valid regions are ascending, disjoint and inside the packed
  // positions, every .idx parses, and the sequences fit the position space.
  // A problem fails with a message naming the file and the reason: status
  // 255 when the directory cannot be opened (saying so when it is a FASTA
  // or a reads file), else 1 (a directory without any .2bpb included).
  explicit PackedGenome(const std::string& directory);
  PackedGenome(const PackedGenome&) = delete;
  PackedGenome& operator=(const PackedGenome&) = delete;

  // The directory followed by '/'.
  const std::string& prefix() const { return prefix_; }
  // Entry 0 the empty placeholder of block 0, then the sequences.
  const std::vector<std::string>& chromNames() const { return chromNames_; }
  // Sequence k, 1 <= k < chromNames().size().
  const PackedGenomeFile& sequence(size_t k) const { return sequences_.at(k - 1); }
  // A reader of sequence k mapped from its held files, after checking that
  // they have not changed since they were checked (a changed file fails,
  // naming it).
  std::unique_ptr<FileReader> openReader(size_t k) const;
  // blockStarts as the scan gives them: entry k (k >= 1) the first global
  // position of sequence k, the last entry where a further one would begin.
  const std::vector<uint32_t>& plannedBlockStarts() const { return plannedBlockStarts_; }
  // Every file of the genome that korva reads.
  std::vector<std::string> inputFiles() const;
  // One finder per chromNames entry (a null finder for the placeholder),
  // owned by the genome.
  std::vector<ContigNameFinder*> contigNameFinders() const;

  // Writes count characters to out: the bases of sequence k from position
  // first on, upper case, and 'N' where no valid base lies (outside the
  // valid regions, before position 0 or past the packed positions). Maps
  // the sequence on first use (openReader) and keeps it mapped.
  void copyBases(size_t k, int64_t first, int count, char* out) const;
  // Asks the processor to load the packed words that copyBases(k, first,
  // count) will read, when sequence k is mapped already; never opens it.
  void prefetchBases(size_t k, int64_t first, int count) const;

 private:
  PackedGenomeFile checkSequence(const std::string& name) const;

  std::string prefix_;
  std::vector<std::string> chromNames_;
  std::vector<PackedGenomeFile> sequences_;
  std::vector<uint32_t> plannedBlockStarts_;
  std::unique_ptr<ContigNameFinder> placeholderNames_;
  mutable std::vector<std::unique_ptr<FileReader>> readers_;  // by sequence, mapped by copyBases
};
