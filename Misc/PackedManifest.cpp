#include "PackedManifest.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <fstream>
#include <sstream>

#include "GlobalUtilities.h"

namespace {

constexpr const char* headerLine = "packRef manifest\t1";

uint64_t rotateLeft(uint64_t value, int bits) { return (value << bits) | (value >> (64 - bits)); }

// The fields of a line split at tabs; the last one takes the rest of the
// line when at most `fields` are wanted.
std::vector<std::string> splitTabs(const std::string& line, size_t fields) {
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
  if (text.empty() || text.size() > (base == 16 ? 16u : 20u)) return false;
  uint64_t result = 0;
  for (const char c : text) {
    const int digit = c >= '0' && c <= '9' ? c - '0' : (base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1);
    if (digit < 0) return false;
    if (base == 10 && result > (UINT64_MAX - static_cast<uint64_t>(digit)) / 10) return false;
    result = result * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  value = result;
  return true;
}

std::string hex16(uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, value);
  return text;
}

// Size and checksum of the file at path; false (errno set) when it cannot
// be read.
bool measureFile(const std::string& path, uint64_t& size, uint64_t& checksum) {
  const FileDescriptor file(open(path.c_str(), O_RDONLY));
  struct stat status;
  if (!file.isOpen() || fstat(file.get(), &status) != 0) return false;
  if (!S_ISREG(status.st_mode)) {
    errno = EINVAL;
    return false;
  }
  size = static_cast<uint64_t>(status.st_size);
  if (size == 0) {
    checksum = packedChecksum(nullptr, 0);
    return true;
  }
  void* const data = mmap(nullptr, size, PROT_READ, MAP_SHARED, file.get(), 0);
  if (data == MAP_FAILED) return false;
  checksum = packedChecksum(data, size);
  munmap(data, size);
  return true;
}

bool readWholeFile(const std::string& path, std::string& text) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::ostringstream bytes;
  bytes << file.rdbuf();
  text = bytes.str();
  return !file.bad();
}

}  // namespace

uint64_t packedChecksum(const void* data, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  uint64_t h = 0x9E3779B97F4A7C15ull ^ size;
  const auto mix = [&h](uint64_t word) { h = rotateLeft(h ^ word, 29) * 0xBF58476D1CE4E5B9ull; };
  size_t k = 0;
  for (; k + 8 <= size; k += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + k, 8);  // little-endian host (see Word)
    mix(word);
  }
  if (k < size) {
    uint64_t word = 0;
    std::memcpy(&word, bytes + k, size - k);
    mix(word);
  }
  return h ^ (h >> 32);
}

std::string formatManifest(const PackedManifest& manifest) {
  std::string text = std::string(headerLine) + "\n";
  text += "positions\t" + std::to_string(manifest.positions) + "\n";
  for (const PackedFileEntry& file : manifest.files) {
    text += "file\t" + file.suffix + "\t" + std::to_string(file.size) + "\t" + hex16(file.checksum) + "\n";
  }
  for (const PackedRecord& record : manifest.records) {
    text += "record\t" + std::to_string(record.start) + "\t" + std::to_string(record.length) + "\t" + record.name +
            "\n";
  }
  return text;
}

bool parseManifest(const std::string& text, PackedManifest& manifest, std::string& problem) {
  manifest = PackedManifest{};
  std::istringstream lines(text);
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
      if (line != headerLine) return fail("no manifest header");
      continue;
    }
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

std::optional<PackedManifest> loadPackedSet(const std::string& path) {
  const std::string manifestPath = path + manifestSuffix;
  if (access(manifestPath.c_str(), F_OK) != 0) return std::nullopt;
  std::string text;
  if (!readWholeFile(manifestPath, text)) fatal("Error in loadPackedSet: could not read file " + manifestPath + ": " + std::strerror(errno));
  PackedManifest manifest;
  std::string problem;
  if (!parseManifest(text, manifest, problem)) fatal("Error in loadPackedSet: damaged manifest " + manifestPath + ": " + problem);

  bool listsIndex = false;
  for (const PackedFileEntry& file : manifest.files) {
    const std::string filePath = path + "." + file.suffix;
    listsIndex = listsIndex || file.suffix == "idx";
    uint64_t size = 0, checksum = 0;
    if (!measureFile(filePath, size, checksum))
      fatal("Error in loadPackedSet: could not read file " + filePath + " listed in " + manifestPath + ": " +
            std::strerror(errno));
    if (size != file.size || checksum != file.checksum)
      fatal("Error in loadPackedSet: file " + filePath + " does not belong to the packing of " + manifestPath +
            " (its size or checksum differs; pack the FASTA file again)");
  }
  if (!listsIndex && access((path + ".idx").c_str(), F_OK) == 0)
    fatal("Error in loadPackedSet: file " + path + ".idx does not belong to the packing of " + manifestPath +
          " (a single-record packing has no index; pack the FASTA file again)");
  return manifest;
}
