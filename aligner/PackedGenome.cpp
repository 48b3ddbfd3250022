#include "PackedGenome.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "GzipStream.h"
#include "Log.h"
#include "PackedFormat.h"
#include "PackedManifest.h"
#include "PublishedFile.h"

namespace {

// path, opened and held for the run; fails as FileReader does when it cannot be.
std::unique_ptr<HeldFile> holdGenomeFile(const std::string& path) {
  std::unique_ptr<HeldFile> file = HeldFile::open(path);
  if (!file) fatal("Error in FileReader: could not open file " + path);
  return file;
}

constexpr uint64_t blockSize = 0x1000000;

// The four base letters of every byte of a packed word, its first base in
// the two most significant bits.
struct ByteBases {
  char bases[256][4];
  ByteBases() {
    for (int byte = 0; byte < 256; ++byte)
      for (int j = 0; j < 4; ++j) bases[byte][j] = baseNames[(byte >> (2 * (3 - j))) & 3];
  }
};

char baseAt(const uint32_t* words, uint64_t p) { return baseNames[(words[p / 16] >> (2 * (15 - p % 16))) & 3]; }

// count base letters of the packed words from position p on, into out: the
// whole words among them a byte (four bases) at a time.
void copyValidBases(const uint32_t* words, uint64_t p, int count, char* out) {
  static const ByteBases byteBases;
  int i = 0;
  for (; i < count && p % 16 != 0; ++i, ++p) out[i] = baseAt(words, p);
  for (; count - i >= 16; i += 16, p += 16) {
    const uint32_t word = words[p / 16];
    for (int b = 0; b < 4; ++b) std::memcpy(out + i + 4 * b, byteBases.bases[(word >> (24 - 8 * b)) & 255], 4);
  }
  for (; i < count; ++i, ++p) out[i] = baseAt(words, p);
}
constexpr uint64_t positionSpaceEnd = uint64_t(lastPositionValue) + 1;  // codes lie above

enum class FileKind { fasta, reads, other };

// What a regular file given where the genome directory belongs looks like,
// from its first bytes (decompressed when it is gzipped). Nothing else is
// opened: a FIFO would wait for a writer.
FileKind kindOfFile(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return FileKind::other;
  const int descriptor = open(path.c_str(), O_RDONLY);
  if (descriptor < 0) return FileKind::other;
  char text[512];
  size_t size = 0;
  try {
    GzipStream stream(descriptor, path);
    size = stream.read(text, sizeof text);
  } catch (const Failure&) {
    return FileKind::other;  // damaged gzip data: no hint
  }
  const std::string head(text, size);
  const size_t first = head.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return FileKind::other;
  if (head[first] == '>') return FileKind::fasta;
  if (head[first] == '@') return FileKind::reads;
  const std::string line = head.substr(first, head.find_first_of("\r\n", first) - first);
  return line.find_first_not_of("ACGTNacgtn") == std::string::npos ? FileKind::reads : FileKind::other;
}

[[noreturn]] void refuseGenomeDirectory(const std::string& directory, const std::string& reason) {
  const std::string failed = " ... failed!\nError: ";
  const FileKind kind = kindOfFile(directory);
  if (kind == FileKind::fasta)
    fatal(failed + directory + " is a FASTA file; pack it first: packRef DIR " + directory, 255);
  if (kind == FileKind::reads)
    fatal(failed + directory +
              " looks like a reads file, not a genome directory: the genome directory (packed by packRef) is the "
              "second argument, after the reads",
          255);
  fatal(failed + "could not open genome directory " + directory + ": " + reason, 255);
}

// The genome files of the directory sorted by name, without their ".2bpb"
// suffix (listPackedSequences).
std::vector<std::string> listGenomeFiles(const std::string& directory) {
  logProgress("Trying to open directory " + directory + " ...");
  std::vector<std::string> names;
  if (!listPackedSequences(directory, names)) refuseGenomeDirectory(directory, errorText());
  if (names.empty())
    fatal("Error: genome directory " + directory +
          " holds no genome file (.2bpb): pack FASTA files into it first: packRef " + directory + " FILE");
  return names;
}

// The scan reads the packed words of every region straight from the
// mapping and walks the regions in order: a damaged .vld file must not send
// it past the words' end (or, with a manifest, its positions) or back over
// a region. Returns the position after the last valid base (0 without
// regions).
uint64_t checkValidRegions(const FileReader& reader, const std::string& path, uint64_t limit) {
  const size_t count = static_cast<size_t>(reader.pLastValid_ - reader.pValid_);
  const size_t bad = findUnsoundRegion(reader.pValid_, count, limit);
  if (bad != count) {
    const ValidRegion region = reader.pValid_[bad];
    const std::string described = "Error: valid region " + std::to_string(region.first) + "-" +
                                  std::to_string(region.last) + " of " + path + ".vld";
    if (bad > 0 && region.first <= reader.pValid_[bad - 1].last && region.first <= region.last && region.last < limit)
      fatal(described + " begins before the end of the region above it: the regions must be ascending and disjoint");
    fatal(described + " lies outside the " + std::to_string(limit) + " packed positions of " + path + packedWordSuffix);
  }
  return validEndOf(reader.pValid_, count);
}

// The records of an older packing (no manifest): those of the index, each
// up to the next one's start, or one record named after the file. The last
// record ends at the last valid base: the packed file does not keep how
// many N's followed it.
std::vector<GenomeRecord> recordsWithoutManifest(const PackedGenomeFile& sequence, uint64_t validEnd) {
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
uint64_t maxBlocksOf(const PackedGenomeFile& sequence) { return sequence.numPositions / blockSize + 1; }

// ---------------------------------------------------------------------------
// A genome file cut short while it is mapped
// ---------------------------------------------------------------------------

// Every file is checked before it is mapped, but one truncated while a pass
// reads it takes pages away from the mapping, and the next read of them
// raises SIGBUS. The handler names the file before the signal ends the
// process. Fixed storage, as the handler may read nothing that an
// allocation could be moving.
struct MappedRange {
  const char* begin;
  const char* end;
  char path[PATH_MAX];
};
constexpr int maxMappedRanges = 2 * 256;  // a .2bpb and a .vld per genome file
MappedRange mappedRanges[maxMappedRanges];
volatile sig_atomic_t mappedRangeCount = 0;

void writeText(const char* text) {
  if (write(STDERR_FILENO, text, std::strlen(text)) < 0) return;
}

// The most recent mapping that holds the address: an older one may have
// been unmapped and its addresses given to a newer one.
void reportCutShortFile(int, siginfo_t* info, void*) {
  const char* const address = static_cast<const char*>(info->si_addr);
  const char* path = nullptr;
  for (int k = mappedRangeCount - 1; k >= 0 && path == nullptr; --k)
    if (mappedRanges[k].begin <= address && address < mappedRanges[k].end) path = mappedRanges[k].path;
  writeText("Error: genome file ");
  writeText(path != nullptr ? path : "(unknown)");
  writeText(" was cut short while korva read it (changed during the run?): the run stops; run korva again\n");
  signal(SIGBUS, SIG_DFL);  // the read faults again and ends the process
}

void noteMapping(const void* begin, const void* end, const std::string& path) {
  static bool installed = false;
  if (!installed) {
    installed = true;
    struct sigaction action {};
    action.sa_sigaction = reportCutShortFile;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, nullptr);
  }
  if (path.size() >= PATH_MAX) return;
  // The table only grows while a run maps files; when it is full, the
  // oldest half (long unmapped) gives way.
  if (mappedRangeCount == maxMappedRanges) {
    std::copy(mappedRanges + maxMappedRanges / 2, mappedRanges + maxMappedRanges, mappedRanges);
    mappedRangeCount = maxMappedRanges / 2;
  }
  MappedRange& range = mappedRanges[mappedRangeCount];
  range.begin = static_cast<const char*>(begin);
  range.end = static_cast<const char*>(end);
  std::memcpy(range.path, path.c_str(), path.size() + 1);
  mappedRangeCount = mappedRangeCount + 1;
}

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
  for (const PackedGenomeFile& sequence : sequences_) {
    plannedBlockStarts_.push_back(static_cast<uint32_t>(next));
    next += maxBlocksOf(sequence) * blockSize;
    if (next > positionSpaceEnd)
      fatal("Error: genome file " + sequence.path + packedWordSuffix +
            " does not fit into the position space: the genome files of one directory must fit into blocks 1 to "
            "239 of 16777216 positions each");
  }
  plannedBlockStarts_.push_back(static_cast<uint32_t>(next));
}

PackedGenomeFile PackedGenome::checkSequence(const std::string& name) const {
  PackedGenomeFile sequence;
  sequence.name = name;
  sequence.path = prefix_ + name;
  const PackedSetPaths paths = resolvePackedSet(sequence.path);
  const std::string& wordFile = paths.words;
  const std::string& validFile = paths.valid;
  if (access(validFile.c_str(), F_OK) != 0)
    fatal("Error: genome file " + wordFile + " has no valid-region file " + validFile + ": " + errorText());
  struct stat status;
  if (stat(wordFile.c_str(), &status) != 0)
    fatal("Error: could not read genome file " + wordFile + ": " + errorText());
  if (status.st_size == 0)
    fatal("Error: genome file " + wordFile + " is empty: its FASTA file held no base to align to");

  // Held from here on: what is checked below is what every pass reads.
  sequence.words = holdGenomeFile(wordFile);
  sequence.valid = holdGenomeFile(validFile);
  const std::optional<PackedManifest> manifest = loadPackedSet(sequence.path);
  sequence.hasManifest = manifest.has_value();
  uint64_t validEnd = 0;
  {
    const FileReader reader(*sequence.words, *sequence.valid);
    sequence.numPositions = static_cast<uint64_t>(reader.pLastWord_ - reader.pWord_) * 16;
    validEnd = checkValidRegions(reader, sequence.path, manifest ? manifest->positions : sequence.numPositions);
  }
  sequence.contigNames = ContigNameFinder::getContigNameFinder(paths.index);
  sequence.hasIndex = dynamic_cast<ContigNameFinderIndex*>(sequence.contigNames.get()) != nullptr;
  sequence.records = manifest ? recordsOfManifest(*manifest) : recordsWithoutManifest(sequence, validEnd);
  return sequence;
}

std::vector<std::string> PackedGenome::inputFiles() const {
  std::vector<std::string> files;
  for (const PackedGenomeFile& sequence : sequences_) {
    for (const char* suffix : {packedWordSuffix, ".vld", ".idx", manifestSuffix}) files.push_back(sequence.path + suffix);
    for (const char* suffix : {packedWordSuffix, ".vld", ".idx", manifestSuffix})
      files.push_back(sequence.path + suffix + pendingSuffix);
  }
  return files;
}

std::vector<ContigNameFinder*> PackedGenome::contigNameFinders() const {
  std::vector<ContigNameFinder*> finders{placeholderNames_.get()};
  for (const PackedGenomeFile& sequence : sequences_) finders.push_back(sequence.contigNames.get());
  return finders;
}

std::unique_ptr<FileReader> PackedGenome::openReader(size_t k) const {
  const PackedGenomeFile& sequence = sequences_.at(k - 1);
  std::unique_ptr<FileReader> reader = std::make_unique<FileReader>(*sequence.words, *sequence.valid);
  noteMapping(reader->pWord_, reader->pLastWord_, sequence.words->path());
  noteMapping(reader->pValid_, reader->pLastValid_, sequence.valid->path());
  return reader;
}

void PackedGenome::prefetchBases(size_t k, int64_t first, int count) const {
  if (k < 1 || k > readers_.size() || !readers_[k - 1]) return;
  const FileReader& reader = *readers_[k - 1];
  const int64_t numWords = reader.pLastWord_ - reader.pWord_;
  const int64_t firstWord = std::max<int64_t>(0, first) / 16;
  const int64_t lastWord = std::min<int64_t>(numWords - 1, (first + count - 1) / 16);
  if (count <= 0 || firstWord > lastWord) return;
  constexpr int64_t wordsPerLine = 64 / static_cast<int64_t>(sizeof(uint32_t));
  for (int64_t word = firstWord; word <= lastWord; word += wordsPerLine) __builtin_prefetch(reader.pWord_ + word);
  __builtin_prefetch(reader.pWord_ + lastWord);
}

void PackedGenome::copyBases(size_t k, int64_t first, int count, char* out) const {
  std::unique_ptr<FileReader>& reader = readers_.at(k - 1);
  if (!reader) reader = openReader(k);
  const int64_t numPositions = static_cast<int64_t>(reader->pLastWord_ - reader->pWord_) * 16;
  // The first region that ends at or after `first`; the regions are
  // ascending and disjoint (checked at construction).
  const ValidRegion* region = std::lower_bound(
      reader->pValid_, reader->pLastValid_, first,
      [](const ValidRegion& r, int64_t position) { return static_cast<int64_t>(r.last) < position; });
  // The common case, bases of one region, without a test per base.
  if (region != reader->pLastValid_ && static_cast<int64_t>(region->first) <= first &&
      first + count - 1 <= static_cast<int64_t>(region->last) && first + count <= numPositions) {
    copyValidBases(reader->pWord_, static_cast<uint64_t>(first), count, out);
    return;
  }
  for (int i = 0; i < count; ++i) {
    const int64_t position = first + i;
    while (region != reader->pLastValid_ && static_cast<int64_t>(region->last) < position) ++region;
    const bool valid = position >= 0 && position < numPositions && region != reader->pLastValid_ &&
                       static_cast<int64_t>(region->first) <= position;
    if (!valid) {
      out[i] = 'N';
      continue;
    }
    out[i] = baseAt(reader->pWord_, static_cast<uint64_t>(position));
  }
}
