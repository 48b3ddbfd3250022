// The readers' view of one packed sequence (path.2bpb, path.vld, path.idx
// and path.manifest): its records and, for the unpacker and the FASTA
// extraction, its mapped files, checked against one another.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "MappedFile.h"
#include "PackedFormat.h"
#include "PackedManifest.h"
#include "SequenceDecoder.h"

// The records of a packed sequence and the number of its positions. From
// the manifest when the packing has one: every record's full length. An
// older packing without manifest gives the records of its .idx file (or the
// one record named by the first word of its .vld comment line), and its
// positions end at its last valid base, or at its last record start when
// that lies after it: the N's at the end of its last record are not known.
struct PackedLayout {
  std::vector<PackedRecord> records;
  uint64_t positions = 0;
  bool fromManifest = false;
};

// The layout of the packed sequence at path, after loadPackedSet has checked
// the files against the manifest. Messages begin "Error in <caller>: ".
PackedLayout loadLayout(const std::string& path, const std::string& caller);

// One packed sequence mapped for writing it back as text, its files checked
// against one another.
class MappedPacking {
 public:
  // Maps path.2bpb and path.vld (printing "squash: opened file ..." for each
  // with announce) and checks them: against the manifest when there is one,
  // and always that the regions are ascending, disjoint and inside the
  // positions, and that the positions before and between them hold code 0
  // (as the packer writes them). Ends the process with a message naming the
  // file when anything is wrong; messages begin "Error in <caller>: ".
  // The files are those of resolvePackedSet (PackedManifest.h).
  MappedPacking(const std::string& path, const std::string& caller, bool announce);

  PackedView view() const { return {words(), regions(), regionCount()}; }
  // The records (see PackedLayout), read from the .idx file of an older
  // packing only when asked for: the unpacker needs none.
  PackedLayout layout() const;
  // The comment line of the .vld file: the bytes before its first line feed.
  const unsigned char* commentBegin() const { return validFile_.begin(); }
  const unsigned char* commentEnd() const { return regions_.commentEnd; }
  size_t regionCount() const { return regions_.count; }
  // The position after the last valid base, 0 without any region.
  uint64_t validEnd() const;

  const std::string wordName;
  const std::string validName;

 private:
  const uint32_t* words() const { return reinterpret_cast<const uint32_t*>(wordFile_.begin()); }
  MappedPacking(const std::string& path, const PackedSetPaths& paths, const std::string& caller, bool announce);
  const ValidRegion* regions() const { return regions_.regions; }
  void checkMappedFilesAreTheListedOnes() const;
  void checkRegions() const;
  void checkCodesOutsideRegions() const;

  const std::string path_;
  const std::string caller_;
  const std::optional<PackedManifest> manifest_;
  const MappedFile wordFile_;
  const MappedFile validFile_;
  const ValidRegionsView regions_;
};
