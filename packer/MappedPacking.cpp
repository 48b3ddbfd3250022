#include "MappedPacking.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "GlobalUtilities.h"
#include "PackedFormat.h"
#include "PublishedFile.h"

namespace {

MappedFile mapPackedFile(const std::string& name, const std::string& caller, bool announce) {
  return MappedFile::open(name, caller, "could not memory map file ", announce);
}

ValidRegionsView regionsOf(const MappedFile& validFile) { return viewValidRegions(validFile.begin(), validFile.size()); }

PackedLayout manifestLayout(const PackedManifest& manifest) { return {manifest.records, manifest.positions, true}; }

// The .idx file of an older packing: its entries, the starts ascending
// from 0.
std::vector<IndexEntry> readIndexEntries(const std::string& indexName, const std::string& caller) {
  std::string text;
  std::string reason;
  if (!readRecordIndexFile(indexName, text, reason))
    fatal("Error in " + caller + ": could not open file " + indexName + ": " + reason);
  std::vector<IndexEntry> entries;
  IndexProblem problem;
  const bool parsed = parseRecordIndex(text, entries, problem);
  const auto where = [&](long line) {
    return "Error in " + caller + ": index file " + indexName + ", line " + std::to_string(line);
  };
  if (!parsed) {
    if (problem.kind == IndexProblem::Kind::startsDescend) fatal(where(problem.line) + ": record starts must ascend from 0");
    if (problem.kind == IndexProblem::Kind::nameTooLong)
      fatal(where(problem.line) + ": name longer than " + std::to_string(maxIndexWordLength) + " characters");
    fatal(where(problem.line) + ": not a record start, a tab and a name");
  }
  if (entries.empty()) fatal("Error in " + caller + ": index file " + indexName + " holds no record");
  if (entries[0].start != 0) fatal(where(entries[0].line) + ": record starts must ascend from 0");
  return entries;
}

// What an older packing without manifest tells of its records; its
// positions must lie inside the packedPositions of its .2bpb file.
PackedLayout olderLayout(const std::string& path, const std::string& caller, const std::string& commentLine,
                         uint64_t validEnd, uint64_t packedPositions) {
  const std::string indexName = path + recordIndexSuffix;
  PackedLayout layout;
  if (access(indexName.c_str(), F_OK) == 0) {
    const std::vector<IndexEntry> entries = readIndexEntries(indexName, caller);
    layout.positions = std::max<uint64_t>(validEnd, entries.back().start);
    layout.records = recordsOfIndex(entries, layout.positions);
  } else {
    layout.positions = validEnd;
    layout.records.push_back({0, validEnd, recordNameOf(commentLine)});
  }
  if (layout.positions > packedPositions) {
    fatal("Error in " + caller + ": file " + path + ".vld or " + indexName + " reaches past the " +
          std::to_string(packedPositions) + " positions packed in file " + path + ".2bpb");
  }
  return layout;
}

// The positions that a .2bpb file of size bytes holds: 16 per whole word.
uint64_t positionsInWordBytes(uint64_t size) { return 16 * (size / 4); }

}  // namespace

PackedLayout loadLayout(const std::string& path, const std::string& caller) {
  if (const std::optional<PackedManifest> manifest = loadPackedSet(path, caller)) return manifestLayout(*manifest);
  struct stat words;
  if (stat((path + packedWordSuffix).c_str(), &words) != 0) {
    fatal("Error in " + caller + ": could not open file " + path + ".2bpb: " + errorText());
  }
  const MappedFile validFile = mapPackedFile(path + validRegionSuffix, caller, false);
  const ValidRegionsView regions = regionsOf(validFile);
  return olderLayout(path, caller, std::string(validFile.begin(), regions.commentEnd),
                     validEndOf(regions.regions, regions.count),
                     positionsInWordBytes(static_cast<uint64_t>(words.st_size)));
}

MappedPacking::MappedPacking(const std::string& path, const std::string& caller, bool announce)
    : MappedPacking(path, resolvePackedSet(path), caller, announce) {}

MappedPacking::MappedPacking(const std::string& path, const PackedSetPaths& paths, const std::string& caller,
                             bool announce)
    : wordName(paths.words),
      validName(paths.valid),
      path_(path),
      caller_(caller),
      manifest_(loadPackedSet(path, caller)),
      wordFile_(mapPackedFile(wordName, caller, announce)),
      validFile_(mapPackedFile(validName, caller, announce)),
      regions_(regionsOf(validFile_)) {
  if (manifest_) checkMappedFilesAreTheListedOnes();
  checkRegions();
  checkCodesOutsideRegions();
}

PackedLayout MappedPacking::layout() const {
  if (manifest_) return manifestLayout(*manifest_);
  return olderLayout(path_, caller_, std::string(commentBegin(), commentEnd()), validEnd(),
                     positionsInWordBytes(wordFile_.size()));
}

uint64_t MappedPacking::validEnd() const { return validEndOf(regions_.regions, regions_.count); }

// loadPackedSet has measured the files by their names; the mapped ones must
// be those.
void MappedPacking::checkMappedFilesAreTheListedOnes() const {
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
void MappedPacking::checkRegions() const {
  const uint64_t limit = manifest_ ? manifest_->positions : positionsInWordBytes(wordFile_.size());
  if (findUnsoundRegion(regions(), regionCount(), limit) != regionCount()) {
    fatal("Error in " + caller_ + ": valid regions out of order or beyond the packed bases in file " + validName);
  }
}

// The gaps before and between the regions must hold code 0, as the packer
// writes them: a base there means that the two files do not belong
// together. (After the last region nothing is read as a base.)
void MappedPacking::checkCodesOutsideRegions() const {
  uint64_t position = 0;
  for (size_t r = 0; r < regionCount(); ++r) {
    for (; position < regions()[r].first; ++position) {
      if (getNextBase(words(), static_cast<uint32_t>(position)) != 0) {
        fatal("Error in " + caller_ + ": non-zero code outside the valid regions at position " +
              std::to_string(position) + " in file " + wordName);
      }
    }
    position = uint64_t{regions()[r].last} + 1;
  }
}
