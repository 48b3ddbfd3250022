#include "PackedGenome.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <optional>

#include "PackedManifest.h"
#include "PublishedFile.h"

namespace {

constexpr uint64_t blockSize = 0x1000000;
constexpr uint64_t positionSpaceEnd = uint64_t(lastPositionValue) + 1;  // codes lie above
const char* const genomeSuffix = ".2bpb";

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The genome files of the directory in listing order, without their
// ".2bpb" suffix. A name that holds ".2bpb" elsewhere (x.2bpb.old) is no
// genome file.
std::vector<std::string> listGenomeFiles(const std::string& directory) {
  std::cerr << "Trying to open directory " << directory << " ..." << std::endl;
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(directory.c_str()), closedir);
  if (!listing) fatal(" ... failed!\nError: could not open genome directory " + directory + ": " + errorText(), 255);
  std::vector<std::string> names;
  while (const dirent* entry = readdir(listing.get())) {
    const std::string name = entry->d_name;
    if (endsWith(name, genomeSuffix)) names.push_back(name.substr(0, name.size() - std::strlen(genomeSuffix)));
  }
  return names;
}

// The scan reads the packed words of every region straight from the
// mapping and walks the regions in order: a damaged .vld file must not send
// it past the words' end or back over a region. Returns the position after
// the last valid base (0 without regions).
uint64_t checkValidRegions(const FileReader& reader, const std::string& path) {
  const uint64_t numPositions = static_cast<uint64_t>(reader.pLastWord_ - reader.pWord_) * 16;
  uint64_t validEnd = 0;
  for (const ValidRegion* region = reader.pValid_; region != reader.pLastValid_; ++region) {
    const uint32_t first = region->first;
    const uint32_t last = region->last;
    if (first > last || last >= numPositions)
      fatal("Error: valid region " + std::to_string(first) + "-" + std::to_string(last) + " of " + path +
            ".vld lies outside the " + std::to_string(numPositions) + " packed positions of " + path + genomeSuffix);
    if (region != reader.pValid_ && first < validEnd)
      fatal("Error: valid region " + std::to_string(first) + "-" + std::to_string(last) + " of " + path +
            ".vld begins before the end of the region above it: the regions must be ascending and disjoint");
    validEnd = uint64_t(last) + 1;
  }
  return validEnd;
}

// The records of an older packing (no manifest): those of the index, each
// up to the next one's start, or one record named after the file. The last
// record ends at the last valid base: the packed file does not keep how
// many N's followed it.
std::vector<GenomeRecord> recordsWithoutManifest(const PackedSequence& sequence, uint64_t validEnd) {
  std::vector<GenomeRecord> records;
  if (const auto* index = dynamic_cast<const ContigNameFinderIndex*>(sequence.contigNames.get())) {
    for (size_t r = 0; r < index->starts().size(); ++r) records.push_back({index->names()[r].substr(1), index->starts()[r], 0});
  } else {
    records.push_back({sequence.name, 0, 0});
  }
  for (size_t r = 0; r < records.size(); ++r) {
    const uint64_t end = r + 1 < records.size() ? records[r + 1].start : std::max(validEnd, records[r].start);
    records[r].length = end - records[r].start;
  }
  return records;
}

std::vector<GenomeRecord> recordsOfManifest(const PackedManifest& manifest) {
  std::vector<GenomeRecord> records;
  for (const PackedRecord& record : manifest.records) records.push_back({record.name, record.start, record.length});
  return records;
}

// The most blocks a packed sequence can take: the scan ends at most after
// its last packed position and rounds up to the next block boundary.
uint64_t maxBlocksOf(const PackedSequence& sequence) { return sequence.numPositions / blockSize + 1; }

}  // namespace

PackedGenome::PackedGenome(const std::string& directory)
    : prefix_(directory + "/"), placeholderNames_(new ContigNameFinderNull) {
  chromNames_.emplace_back();
  for (const std::string& name : listGenomeFiles(directory)) {
    chromNames_.push_back(name);
    sequences_.push_back(checkSequence(name));
  }
  readers_.resize(sequences_.size());

  // Block starts from the file sizes, before anything is scanned; a genome
  // that does not fit below the codes of the match table is refused.
  plannedBlockStarts_.push_back(0);
  uint64_t next = firstBlockStart;
  for (const PackedSequence& sequence : sequences_) {
    plannedBlockStarts_.push_back(static_cast<uint32_t>(next));
    next += maxBlocksOf(sequence) * blockSize;
    if (next > positionSpaceEnd)
      fatal("Error: genome file " + sequence.path + genomeSuffix +
            " does not fit into the position space: the genome files of one directory must fit into blocks 1 to "
            "239 of 16777216 positions each");
  }
  plannedBlockStarts_.push_back(static_cast<uint32_t>(next));
}

PackedSequence PackedGenome::checkSequence(const std::string& name) const {
  PackedSequence sequence;
  sequence.name = name;
  sequence.path = prefix_ + name;
  const std::string wordFile = sequence.path + genomeSuffix;
  const std::string validFile = sequence.path + ".vld";
  if (access(validFile.c_str(), F_OK) != 0)
    fatal("Error: genome file " + wordFile + " has no valid-region file " + validFile + ": " + errorText());
  struct stat status;
  if (stat(wordFile.c_str(), &status) != 0)
    fatal("Error: could not read genome file " + wordFile + ": " + errorText());
  if (status.st_size == 0)
    fatal("Error: genome file " + wordFile + " is empty: its FASTA file held no base to align to");

  const std::optional<PackedManifest> manifest = loadPackedSet(sequence.path);
  sequence.hasManifest = manifest.has_value();
  uint64_t validEnd = 0;
  {
    const FileReader reader(sequence.path);
    sequence.numPositions = static_cast<uint64_t>(reader.pLastWord_ - reader.pWord_) * 16;
    validEnd = checkValidRegions(reader, sequence.path);
  }
  sequence.contigNames.reset(ContigNameFinder::getContigNameFinder(prefix_, name));
  sequence.hasIndex = dynamic_cast<ContigNameFinderIndex*>(sequence.contigNames.get()) != nullptr;
  sequence.records = manifest ? recordsOfManifest(*manifest) : recordsWithoutManifest(sequence, validEnd);
  return sequence;
}

std::vector<std::string> PackedGenome::inputFiles() const {
  std::vector<std::string> files;
  for (const PackedSequence& sequence : sequences_)
    for (const char* suffix : {genomeSuffix, ".vld", ".idx", manifestSuffix}) files.push_back(sequence.path + suffix);
  return files;
}

std::vector<ContigNameFinder*> PackedGenome::contigNameFinders() const {
  std::vector<ContigNameFinder*> finders{placeholderNames_.get()};
  for (const PackedSequence& sequence : sequences_) finders.push_back(sequence.contigNames.get());
  return finders;
}

void PackedGenome::copyBases(size_t k, int64_t first, int count, char* out) const {
  std::unique_ptr<FileReader>& reader = readers_.at(k - 1);
  if (!reader) reader = std::make_unique<FileReader>(sequences_[k - 1].path);
  const int64_t numPositions = static_cast<int64_t>(reader->pLastWord_ - reader->pWord_) * 16;
  // The first region that ends at or after `first`; the regions are
  // ascending and disjoint (checked at construction).
  const ValidRegion* region = std::lower_bound(
      reader->pValid_, reader->pLastValid_, first,
      [](const ValidRegion& r, int64_t position) { return static_cast<int64_t>(r.last) < position; });
  for (int i = 0; i < count; ++i) {
    const int64_t position = first + i;
    while (region != reader->pLastValid_ && static_cast<int64_t>(region->last) < position) ++region;
    const bool valid = position >= 0 && position < numPositions && region != reader->pLastValid_ &&
                       static_cast<int64_t>(region->first) <= position;
    if (!valid) {
      out[i] = 'N';
      continue;
    }
    const uint64_t p = static_cast<uint64_t>(position);
    out[i] = baseNames[(reader->pWord_[p / 16] >> (2 * (15 - p % 16))) & 3];
  }
}
