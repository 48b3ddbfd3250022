#include "PackedSequence.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "FastaPacker.h"
#include "GlobalUtilities.h"
#include "PublishedFile.h"

namespace {

const unsigned char* commentEndOf(const MappedFile& validFile) {
  return std::find(validFile.begin(), validFile.end(), '\n');
}

// The whole region records after the comment line's line feed.
size_t regionCountOf(const MappedFile& validFile, const unsigned char* commentEnd) {
  if (commentEnd == validFile.end()) return 0;
  return static_cast<size_t>(validFile.end() - (commentEnd + 1)) / sizeof(ValidRegion);
}

uint64_t validEndOf(const unsigned char* commentEnd, size_t regionCount) {
  if (regionCount == 0) return 0;
  const ValidRegion last = reinterpret_cast<const ValidRegion*>(commentEnd + 1)[regionCount - 1];
  return uint64_t{last.last} + 1;
}

MappedFile mapPackedFile(const std::string& name, const std::string& caller, bool announce) {
  return MappedFile::open(name, caller, "could not memory map file ", announce);
}

// A manifest's records lie one after another from position 0 to the last
// position, and the positions fill the .2bpb file it lists, as the packer
// writes them.
PackedLayout manifestLayout(const PackedManifest& manifest, const std::string& path, const std::string& caller) {
  const std::string damaged = "Error in " + caller + ": damaged manifest " + path + manifestSuffix + ": ";
  uint64_t next = 0;
  for (const PackedRecord& record : manifest.records) {
    if (record.start != next) break;
    next += record.length;
  }
  if (manifest.records.empty() || next != manifest.positions || manifest.positions > UINT32_MAX) {
    fatal(damaged + "its records do not cover its " + std::to_string(manifest.positions) +
          " positions one after another");
  }
  for (const PackedFileEntry& file : manifest.files) {
    if (file.suffix == "2bpb" && file.size != (manifest.positions + 15) / 16 * 4) {
      fatal(damaged + "its " + std::to_string(manifest.positions) + " positions do not fill the " +
            std::to_string(file.size) + " bytes of file " + path + ".2bpb");
    }
  }
  return {manifest.records, manifest.positions, true};
}

// A decimal position of 32 bits.
bool parseRecordStart(const std::string& text, uint64_t& start) {
  if (text.empty() || text.size() > 10) return false;
  start = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    start = start * 10 + static_cast<uint64_t>(c - '0');
  }
  return start <= UINT32_MAX;
}

// The .idx file of an older packing: per line a record start, a tab and
// the record's word, the starts ascending from 0.
std::vector<PackedRecord> readIndexRecords(const std::string& indexName, const std::string& caller) {
  std::ifstream file(indexName, std::ios::binary);
  if (!file) fatal("Error in " + caller + ": could not open file " + indexName + ": " + errorText());
  std::vector<PackedRecord> records;
  std::string line;
  for (long lineNumber = 1; std::getline(file, line); ++lineNumber) {
    const std::string where =
        "Error in " + caller + ": index file " + indexName + ", line " + std::to_string(lineNumber);
    const size_t tab = line.find('\t');
    uint64_t start = 0;
    if (tab == std::string::npos || tab + 1 == line.size() || !parseRecordStart(line.substr(0, tab), start)) {
      fatal(where + ": not a record start, a tab and a name");
    }
    if (records.empty() ? start != 0 : start < records.back().start) {
      fatal(where + ": record starts must ascend from 0");
    }
    records.push_back({start, 0, recordNameOf(line.substr(tab + 1))});
  }
  if (file.bad()) fatal("Error in " + caller + ": could not read file " + indexName + ": " + errorText());
  if (records.empty()) fatal("Error in " + caller + ": index file " + indexName + " holds no record");
  return records;
}

// What an older packing without manifest tells of its records; its
// positions must lie inside the packedPositions of its .2bpb file.
PackedLayout olderLayout(const std::string& path, const std::string& caller, const std::string& commentLine,
                         uint64_t validEnd, uint64_t packedPositions) {
  const std::string indexName = path + ".idx";
  PackedLayout layout;
  if (access(indexName.c_str(), F_OK) == 0) {
    layout.records = readIndexRecords(indexName, caller);
  } else {
    layout.records.push_back({0, 0, recordNameOf(commentLine.substr(0, commentLine.find(' ')))});
  }
  layout.positions = std::max(validEnd, layout.records.back().start);
  if (layout.positions > packedPositions) {
    fatal("Error in " + caller + ": file " + path + ".vld or " + indexName + " reaches past the " +
          std::to_string(packedPositions) + " positions packed in file " + path + ".2bpb");
  }
  for (size_t k = 0; k < layout.records.size(); ++k) {
    const uint64_t end = k + 1 < layout.records.size() ? layout.records[k + 1].start : layout.positions;
    layout.records[k].length = end - layout.records[k].start;
  }
  return layout;
}

// The positions that a .2bpb file of size bytes holds: 16 per whole word.
uint64_t positionsInWordBytes(uint64_t size) { return 16 * (size / 4); }

}  // namespace

PackedLayout loadLayout(const std::string& path, const std::string& caller) {
  if (const std::optional<PackedManifest> manifest = loadPackedSet(path)) {
    return manifestLayout(*manifest, path, caller);
  }
  struct stat words;
  if (stat((path + ".2bpb").c_str(), &words) != 0) {
    fatal("Error in " + caller + ": could not open file " + path + ".2bpb: " + errorText());
  }
  const MappedFile validFile = mapPackedFile(path + ".vld", caller, false);
  const unsigned char* const commentEnd = commentEndOf(validFile);
  return olderLayout(path, caller, std::string(validFile.begin(), commentEnd),
                     validEndOf(commentEnd, regionCountOf(validFile, commentEnd)),
                     positionsInWordBytes(static_cast<uint64_t>(words.st_size)));
}

PackedSequence::PackedSequence(const std::string& path, const std::string& caller, bool announce)
    : wordName(path + ".2bpb"),
      validName(path + ".vld"),
      path_(path),
      caller_(caller),
      manifest_(loadPackedSet(path)),
      wordFile_(mapPackedFile(wordName, caller, announce)),
      validFile_(mapPackedFile(validName, caller, announce)),
      commentEnd_(commentEndOf(validFile_)),
      regionCount_(regionCountOf(validFile_, commentEnd_)) {
  if (manifest_) {
    manifestLayout(*manifest_, path_, caller_);
    checkMappedFilesAreTheListedOnes();
  }
  checkRegions();
  checkCodesOutsideRegions();
}

PackedLayout PackedSequence::layout() const {
  if (manifest_) return manifestLayout(*manifest_, path_, caller_);
  return olderLayout(path_, caller_, std::string(commentBegin(), commentEnd()), validEnd(),
                     positionsInWordBytes(wordFile_.size()));
}

uint64_t PackedSequence::validEnd() const { return validEndOf(commentEnd_, regionCount_); }

// loadPackedSet has measured the files by their names; the mapped ones must
// be those.
void PackedSequence::checkMappedFilesAreTheListedOnes() const {
  for (const PackedFileEntry& entry : manifest_->files) {
    const bool isWords = entry.suffix == "2bpb";
    if ((isWords || entry.suffix == "vld") && entry.size != (isWords ? wordFile_.size() : validFile_.size())) {
      fatal("Error in " + caller_ + ": file " + (isWords ? wordName : validName) +
            " was replaced while it was read (packed again?); read it again");
    }
  }
}

// The scan reads the packed words of every region: a damaged .vld file must
// not send it past their end.
void PackedSequence::checkRegions() const {
  const uint64_t limit = manifest_ ? manifest_->positions : positionsInWordBytes(wordFile_.size());
  uint64_t next = 0;  // the first position that a region may take
  for (size_t r = 0; r < regionCount_; ++r) {
    const ValidRegion region = regions()[r];
    if (region.first < next || region.last < region.first || region.last >= limit) {
      fatal("Error in " + caller_ + ": valid regions out of order or beyond the packed bases in file " + validName);
    }
    next = uint64_t{region.last} + 1;
  }
}

// The gaps before and between the regions must hold code 0, as the packer
// writes them: a base there means that the two files do not belong
// together. (After the last region nothing is read as a base.)
void PackedSequence::checkCodesOutsideRegions() const {
  uint64_t position = 0;
  for (size_t r = 0; r < regionCount_; ++r) {
    for (; position < regions()[r].first; ++position) {
      if (getNextBase(words(), static_cast<uint32_t>(position)) != 0) {
        fatal("Error in " + caller_ + ": non-zero code outside the valid regions at position " +
              std::to_string(position) + " in file " + wordName);
      }
    }
    position = uint64_t{regions()[r].last} + 1;
  }
}
