/*
 * Writes and parses the manifest that ties the files of a packed set together, and checks a set on
 * disk against it. loadPackedSet drives the reading: resolvePackedSet picks the file names,
 * parseManifest reads the manifest text, measureFile compares each listed file by size and
 * checksum, and the records are then checked against the position count and against the names and
 * starts in the files. packedChecksum serves both the listed files and the manifest's own last
 * line, so writer and reader must agree on it to the bit.
 */
#include "PackedManifest.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "GlobalUtilities.h"
#include "PackedFormat.h"

namespace {

constexpr const char* headerPrefix = "packRef manifest\t";
// Keep this to one digit: parseManifest recognises the header by comparing the prefix and exactly
// two more characters, the digit and the line feed.
constexpr int currentVersion = 2;

// bits must lie between 1 and 63, since a shift by 64 is undefined.
uint64_t rotateLeft(uint64_t value, int bits) { return (value << bits) | (value >> (64 - bits)); }

// The fields of a line split at tabs; the last one takes the rest of the
// line when at most `fields` are wanted.
std::vector<std::string> splitTabs(const std::string& line, size_t fields) {
  // At least one part is returned, even for an empty line, so callers may read the first without a
  // test. With four fields wanted, a fifth tab-separated piece stays in the last part, its tab
  // included.
  std::vector<std::string> parts;
  size_t begin = 0;
  while (parts.size() + 1 < fields) {
    const size_t tab = line.find('\t', begin);
    if (tab == std::string::npos) break;
    parts.push_back(line.substr(begin, tab - begin));
    begin = tab + 1;
  }
  parts.push_back(line.substr(begin));
  return parts;
}

bool parseNumber(const std::string& text, int base, uint64_t& value) {
  // Sixteen hexadecimal digits just fill 64 bits, so the length limit alone prevents overflow in
  // base 16; twenty decimal digits may still exceed them and need the test in the loop.
  if (text.empty() || text.size() > (base == 16 ? 16u : 20u)) return false;
  uint64_t result = 0;
  for (const char c : text) {
    // Only lower-case hexadecimal digits count, as hex16 writes them; signs and blanks are refused
    // too.
    const int digit = c >= '0' && c <= '9' ? c - '0' : (base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1);
    if (digit < 0) return false;
    // Tests before multiplying, as the product itself could wrap: after 1844674407370955161 a
    // digit 5 still fits and gives the largest 64-bit value, while a 6 is refused.
    if (base == 10 && result > (UINT64_MAX - static_cast<uint64_t>(digit)) / 10) return false;
    result = result * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  value = result;
  return true;
}

// Pads with zeros to a fixed width, so 255 becomes 00000000000000ff; parseManifest insists on
// these 16 digits.
std::string hex16(uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, value);
  return text;
}

// What a reader takes of a file it measures, as it lies in the mapping.
using FileLook = std::function<void(const unsigned char* bytes, size_t size)>;

// Size and checksum of the file at path, its bytes shown to look; false,
// with the reason, when it cannot be read.
bool measureFile(const std::string& path, uint64_t& size, uint64_t& checksum, const FileLook& look,
                 std::string& reason) {
  const FileDescriptor file(open(path.c_str(), O_RDONLY));
  struct stat status;
  if (!file.isOpen() || fstat(file.get(), &status) != 0) {
    reason = std::strerror(errno);
    return false;
  }
  // The size reported by fstat and the mapping below are meaningful for a regular file; a pipe or
  // device would have no such fixed content to measure.
  if (!S_ISREG(status.st_mode)) {
    reason = S_ISDIR(status.st_mode) ? "it is a directory, not a file" : "it is not a regular file";
    return false;
  }
  size = static_cast<uint64_t>(status.st_size);
  // mmap refuses a length of zero, so an empty file is measured without a mapping; look then gets
  // a null pointer and must not read through it.
  if (size == 0) {
    checksum = packedChecksum(nullptr, 0);
    if (look) look(nullptr, 0);
    return true;
  }
  void* const data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.get(), 0);
  if (data == MAP_FAILED) {
    reason = std::strerror(errno);
    return false;
  }
  checksum = packedChecksum(data, size);
  // The bytes are unmapped right after this call, so look must copy what it wants to keep.
  if (look) look(static_cast<const unsigned char*>(data), size);
  munmap(data, size);
  return true;
}

// An empty file counts as read and gives an empty text, which parseManifest then refuses.
bool readWholeFile(const std::string& path, std::string& text) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::ostringstream bytes;
  bytes << file.rdbuf();
  text = bytes.str();
  return !file.bad();
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The text covered by a version 2 manifest's checksum line, which must be
// its last line: false when there is none.
bool splitChecksumLine(const std::string& text, std::string& covered, std::string& checksumField) {
  // Without the closing line feed the last line may have been cut short, so it is not taken as a
  // checksum line.
  if (text.empty() || text.back() != '\n') return false;
  // The search starts before the closing line feed and so finds the one that ends the line above.
  // covered keeps that one, which makes it the same bytes that formatManifest summed.
  const size_t lineStart = text.rfind('\n', text.size() - 2);
  const size_t begin = lineStart == std::string::npos ? 0 : lineStart + 1;
  const std::string label = "checksum\t";
  if (text.compare(begin, label.size(), label) != 0) return false;
  covered = text.substr(0, begin);
  checksumField = text.substr(begin + label.size(), text.size() - 1 - begin - label.size());
  return true;
}

// The records as the files of the set give them: from the .idx text, or one
// record named by the first word of the .vld comment line; their lengths
// are those of the manifest (the files do not keep the last one's).
bool recordsMatchFiles(const PackedManifest& manifest, bool hasIndex, const std::string& indexText,
                       const std::string& commentLine, std::string& problem) {
  std::vector<std::string> names;
  std::vector<uint64_t> starts;
  if (hasIndex) {
    std::vector<IndexEntry> entries;
    IndexProblem indexProblem;
    if (!parseRecordIndex(indexText, entries, indexProblem)) {
      problem = "its index file cannot be parsed (line " + std::to_string(indexProblem.line) + ")";
      return false;
    }
    for (const IndexEntry& entry : entries) {
      names.push_back(recordNameOf(entry.word));
      starts.push_back(entry.start);
    }
  } else {
    // A set without an index holds one record, which begins at position 0.
    names.push_back(recordNameOf(commentLine));
    starts.push_back(0);
  }
  if (names.size() != manifest.records.size()) {
    problem = "it lists " + std::to_string(manifest.records.size()) + " records, its files hold " +
              std::to_string(names.size());
    return false;
  }
  // The order counts as well as the content: the same records listed in another order do not
  // match.
  for (size_t r = 0; r < names.size(); ++r) {
    const PackedRecord& record = manifest.records[r];
    if (record.name != names[r] || record.start != starts[r]) {
      problem = "its record " + std::to_string(r + 1) + " (" + record.name + " at " + std::to_string(record.start) +
                ") is not record " + std::to_string(r + 1) + " of its files (" + names[r] + " at " +
                std::to_string(starts[r]) + ")";
      return false;
    }
  }
  return true;
}

// The records lie one after another from position 0 to the last position,
// and the positions fill the .2bpb file, as the packer writes them.
void checkManifestRecords(const PackedManifest& manifest, const PackedSetPaths& paths, const std::string& caller) {
  const std::string damaged = "Error in " + caller + ": damaged manifest " + paths.manifest + ": ";
  uint64_t next = 0;
  for (const PackedRecord& record : manifest.records) {
    // Stops at the first gap or overlap, leaving next at the end of the unbroken run. Records at 0
    // and 10 with lengths 10 and 5 bring it to 15.
    if (record.start != next) break;
    next += record.length;
  }
  if (manifest.records.empty() || next != manifest.positions || manifest.positions > UINT32_MAX) {
    fatal(damaged + "its records do not cover its " + std::to_string(manifest.positions) +
          " positions one after another");
  }
  for (const PackedFileEntry& file : manifest.files) {
    // Sixteen positions share a word of 4 bytes, and a begun word is stored whole: 16 positions
    // need 4 bytes, 17 need 8.
    if (file.suffix == "2bpb" && file.size != (manifest.positions + 15) / 16 * 4) {
      fatal(damaged + "its " + std::to_string(manifest.positions) + " positions do not fill the " +
            std::to_string(file.size) + " bytes of file " + paths.words);
    }
  }
}

}  // namespace

// The result depends on the order of the words, because each is mixed into the state left by the
// one before. Manifests on disk hold these values, so a change to a constant, the rotation or the
// folding makes existing sets fail their check. Size 0 reads nothing, so data may then be null.
uint64_t packedChecksum(const void* data, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  // The size is part of the seed because the last word is padded with zeros: one byte and the same
  // byte followed by a zero byte give equal words but start from different states.
  uint64_t h = 0x9E3779B97F4A7C15ull ^ size;
  const auto mix = [&h](uint64_t word) { h = rotateLeft(h ^ word, 29) * 0xBF58476D1CE4E5B9ull; };
  size_t k = 0;
  for (; k + 8 <= size; k += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + k, 8);  // little-endian host (see Word)
    mix(word);
  }
  // Up to seven bytes are left: for 10 bytes, the loop takes 8 and this word holds the other 2
  // below six zero bytes.
  if (k < size) {
    uint64_t word = 0;
    std::memcpy(&word, bytes + k, size - k);
    mix(word);
  }
  return h ^ (h >> 32);
}

std::string formatManifest(const PackedManifest& manifest) {
  // The current version is written whatever manifest.version says, so formatting a parsed version
  // 1 manifest yields version 2.
  std::string text = headerPrefix + std::to_string(currentVersion) + "\n";
  text += "positions\t" + std::to_string(manifest.positions) + "\n";
  for (const PackedFileEntry& file : manifest.files) {
    text += "file\t" + file.suffix + "\t" + std::to_string(file.size) + "\t" + hex16(file.checksum) + "\n";
  }
  for (const PackedRecord& record : manifest.records) {
    text += "record\t" + std::to_string(record.start) + "\t" + std::to_string(record.length) + "\t" + record.name +
            "\n";
  }
  // The checksum covers every byte above its own line, so this line must be added last.
  return text + "checksum\t" + hex16(packedChecksum(text.data(), text.size())) + "\n";
}

// On failure manifest may hold the lines parsed so far and should not be used.
bool parseManifest(const std::string& text, PackedManifest& manifest, std::string& problem) {
  manifest = PackedManifest{};
  std::string body = text;
  // A text with any other first line skips the checksum: version 1 has none, and the loop below
  // refuses the rest. For version 2, body loses its checksum line here, which the loop would
  // otherwise report as unknown.
  if (text.compare(0, std::strlen(headerPrefix) + 2, headerPrefix + std::to_string(currentVersion) + "\n") == 0) {
    std::string checksumField;
    uint64_t checksum = 0;
    if (!splitChecksumLine(text, body, checksumField) || checksumField.size() != 16 ||
        !parseNumber(checksumField, 16, checksum)) {
      problem = "no checksum line ends it";
      return false;
    }
    if (checksum != packedChecksum(body.data(), body.size())) {
      problem = "its checksum does not match its lines (edited?)";
      return false;
    }
  }
  std::istringstream lines(body);
  std::string line;
  long lineNumber = 0;
  bool sawPositions = false;
  const auto fail = [&](const std::string& what) {
    problem = what + " on line " + std::to_string(lineNumber);
    return false;
  };
  while (std::getline(lines, line)) {
    ++lineNumber;
    if (lineNumber == 1) {
      if (line == headerPrefix + std::string("1")) {
        manifest.version = 1;
      } else if (line != headerPrefix + std::to_string(currentVersion)) {
        return fail("no manifest header");
      }
      continue;
    }
    // Four fields are the most that a line has, and a record's name is the last of them.
    const std::vector<std::string> fields = splitTabs(line, 4);
    if (fields[0] == "positions" && fields.size() == 2) {
      if (!parseNumber(fields[1], 10, manifest.positions)) return fail("bad position count");
      sawPositions = true;
    } else if (fields[0] == "file" && fields.size() == 4) {
      PackedFileEntry file{fields[1], 0, 0};
      if ((file.suffix != "2bpb" && file.suffix != "vld" && file.suffix != "idx") ||
          !parseNumber(fields[2], 10, file.size) || fields[3].size() != 16 || !parseNumber(fields[3], 16, file.checksum))
        return fail("bad file line");
      manifest.files.push_back(file);
    } else if (fields[0] == "record" && fields.size() == 4) {
      PackedRecord record;
      if (!parseNumber(fields[1], 10, record.start) || !parseNumber(fields[2], 10, record.length))
        return fail("bad record line");
      record.name = fields[3];
      manifest.records.push_back(record);
    } else {
      return fail("unknown line");
    }
  }
  // An empty text never enters the loop, so the missing header has to be caught here.
  if (lineNumber == 0) return fail("empty manifest");
  if (!sawPositions) return fail("no position count");
  const auto lists = [&](const char* suffix) {
    for (const PackedFileEntry& file : manifest.files)
      if (file.suffix == suffix) return true;
    return false;
  };
  if (!lists("2bpb") || !lists("vld")) return fail("no .2bpb or .vld file listed before the end");
  return true;
}

// A manifest under its pending name marks a set whose files are still being renamed into place.
// Each file is then taken under its pending name if that exists, and under its final name if it
// has already been moved.
PackedSetPaths resolvePackedSet(const std::string& path) {
  PackedSetPaths paths{path + packedWordSuffix, path + validRegionSuffix, path + recordIndexSuffix,
                       path + manifestSuffix};
  if (!exists(paths.manifest + pendingSuffix)) return paths;
  paths.pending = true;
  paths.manifest += pendingSuffix;
  for (std::string* file : {&paths.words, &paths.valid, &paths.index})
    if (exists(*file + pendingSuffix)) *file += pendingSuffix;
  // An index of the earlier set that the new one does not have is about to
  // be removed: the new set is read without it.
  if (!manifestListsIndex(paths.manifest)) paths.index = path + recordIndexSuffix + pendingSuffix;
  return paths;
}

// The leading line feed ties the match to the beginning of a line, so a record name cannot pass
// for an index entry. A manifest that cannot be read counts as listing none.
bool manifestListsIndex(const std::string& manifestPath) {
  std::string text;
  return readWholeFile(manifestPath, text) && text.find("\nfile\tidx\t") != std::string::npos;
}

// Gives nothing when the set has no manifest, so the caller must handle that case; any mismatch
// goes to fatal, and the code after such a call relies on it not returning.
std::optional<PackedManifest> loadPackedSet(const std::string& path, const std::string& caller) {
  const PackedSetPaths paths = resolvePackedSet(path);
  const std::string& manifestPath = paths.manifest;
  if (!exists(manifestPath)) return std::nullopt;
  std::string text;
  if (!readWholeFile(manifestPath, text)) fatal("Error in loadPackedSet: could not read file " + manifestPath + ": " + std::strerror(errno));
  PackedManifest manifest;
  std::string problem;
  if (!parseManifest(text, manifest, problem)) fatal("Error in loadPackedSet: damaged manifest " + manifestPath + ": " + problem);

  bool listsIndex = false;
  std::string indexText;
  std::string commentLine;
  for (const PackedFileEntry& file : manifest.files) {
    const bool isIndex = file.suffix == "idx";
    const bool isValid = file.suffix == "vld";
    // parseManifest admits just three suffixes, so what is neither index nor valid regions is the
    // words file.
    const std::string& filePath = isIndex ? paths.index : isValid ? paths.valid : paths.words;
    listsIndex = listsIndex || isIndex;
    // Copies the index text and the comment line while the file is mapped, so the record check
    // uses the very bytes that were summed and no file is read twice.
    const FileLook look = [&](const unsigned char* bytes, size_t size) {
      if (isIndex) indexText.assign(reinterpret_cast<const char*>(bytes), size);
      if (isValid) {
        const ValidRegionsView view = viewValidRegions(bytes, size);
        commentLine.assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(view.commentEnd - bytes));
      }
    };
    uint64_t size = 0, checksum = 0;
    std::string reason;
    if (!measureFile(filePath, size, checksum, look, reason))
      fatal("Error in loadPackedSet: could not read file " + filePath + " listed in " + manifestPath + ": " + reason);
    if (size != file.size || checksum != file.checksum)
      fatal("Error in loadPackedSet: file " + filePath + " does not belong to the packing of " + manifestPath +
            " (its size or checksum differs; pack the FASTA file again)");
  }
  if (!listsIndex && exists(paths.index))
    fatal("Error in loadPackedSet: file " + paths.index + " does not belong to the packing of " + manifestPath +
          " (a single-record packing has no index; pack the FASTA file again)");
  // By now each listed file matches its size and checksum, so a disagreement about records is
  // blamed on the manifest.
  checkManifestRecords(manifest, paths, caller);
  if (!recordsMatchFiles(manifest, listsIndex, indexText, commentLine, problem))
    fatal("Error in " + caller + ": damaged manifest " + manifestPath + ": " + problem);
  return manifest;
}
