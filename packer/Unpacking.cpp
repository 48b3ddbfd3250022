// unsquash and extractFasta: packed sequences written back as text.

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "GlobalUtilities.h"
#include "PackRef.h"
#include "MappedPacking.h"
#include "StandardOutput.h"

namespace {

constexpr uint64_t lineWidth = 60;

// Writes positions from to to - 1 as lines of 60 letters, each ending in a
// line feed (see decodeLetters); nothing when from equals to.
void writeSequenceLines(StandardOutput& out, const PackedView& packed, uint64_t from, uint64_t to) {
  constexpr uint64_t blockSize = lineWidth * 4096;
  std::string letters(static_cast<size_t>(std::min(blockSize, to - from)), 'N');
  for (uint64_t blockStart = from; blockStart < to; blockStart += blockSize) {
    const uint64_t blockEnd = std::min(to, blockStart + blockSize);
    decodeLetters(packed, blockStart, blockEnd, letters.data());
    for (uint64_t lineStart = blockStart; lineStart < blockEnd; lineStart += lineWidth) {
      out.put(letters.data() + (lineStart - blockStart),
              static_cast<size_t>(std::min(lineWidth, blockEnd - lineStart)));
      out.put('\n');
    }
  }
}

// One piece of a FASTA extraction: its header text and positions from to
// to - 1 of the packed file.
struct Extract {
  std::string header;
  uint64_t from;
  uint64_t to;
};

// The first record named name, or null.
const PackedRecord* findRecord(const PackedLayout& layout, const std::string& name) {
  const auto found = std::find_if(layout.records.begin(), layout.records.end(),
                                  [&name](const PackedRecord& record) { return record.name == name; });
  return found == layout.records.end() ? nullptr : &*found;
}

// A decimal number that may hold thousands separators ("1,000"); false when
// text is empty, holds anything else, or does not fit into 64 bits.
bool parsePosition(const std::string& text, uint64_t& value) {
  value = 0;
  bool anyDigit = false;
  for (const char c : text) {
    if (c == ',') continue;
    if (c < '0' || c > '9' || value > (UINT64_MAX - 9) / 10) return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    anyDigit = true;
  }
  return anyDigit;
}

// A region as samtools faidx takes it: "name" (the whole record; a record
// name that holds ':' is taken whole first), "name:start", "name:start-" or
// "name:start-end", 1-based and inclusive. The header is the region as
// written. An end past the record's end is cut there, with a warning.
Extract parseRegion(const std::string& region, const PackedLayout& layout, const std::string& path) {
  const std::string failure = "Error in extractFasta: region \"" + region + "\" of " + path + ": ";
  if (const PackedRecord* record = findRecord(layout, region)) {
    return {region, record->start, record->start + record->length};
  }
  const size_t colon = region.rfind(':');
  const std::string name = region.substr(0, colon);
  const PackedRecord* const record = colon == std::string::npos ? nullptr : findRecord(layout, name);
  if (record == nullptr) fatal(failure + "no record is named \"" + name + "\"");
  const std::string range = region.substr(colon + 1);
  const size_t dash = range.find('-');
  uint64_t start = 0;
  uint64_t end = record->length;
  const bool startRead = parsePosition(range.substr(0, dash), start);
  const bool endRead =
      dash == std::string::npos || dash + 1 == range.size() || parsePosition(range.substr(dash + 1), end);
  if (!startRead || !endRead) {
    fatal(failure + "\"" + range + "\" is no range (write name, name:start or name:start-end, from 1)");
  }
  if (start == 0) fatal(failure + "positions count from 1");
  // A start past the record's end is named as such, also when the end
  // (the record's, for "name:start") lies before it.
  if (start > record->length) {
    fatal(failure + "it starts after the end of record " + name + " (" + std::to_string(record->length) + " bases)");
  }
  if (end < start) fatal(failure + "it ends before it starts");
  if (end > record->length) {
    std::cerr << "Warning in extractFasta: region \"" << region << "\" runs past the end of record " << name << " ("
              << record->length << " bases); written up to its end" << std::endl;
    end = record->length;
  }
  return {region, record->start + start - 1, record->start + end};
}

std::vector<Extract> extractsOf(const PackedLayout& layout, const std::vector<std::string>& regions,
                                const std::string& path) {
  std::vector<Extract> extracts;
  if (regions.empty()) {
    for (const PackedRecord& record : layout.records) {
      extracts.push_back({record.name, record.start, record.start + record.length});
    }
  }
  for (const std::string& region : regions) extracts.push_back(parseRegion(region, layout, path));
  return extracts;
}

}  // namespace

void unsquash(const std::string& path) {
  const MappedPacking packed(path, "unsquash", true);
  if (packed.regionCount() == 0) fatal("Error in unsquash: no valid region in file " + packed.validName);

  StandardOutput out("unsquash");
  out.put(reinterpret_cast<const char*>(packed.commentBegin()),
          static_cast<size_t>(packed.commentEnd() - packed.commentBegin()));
  out.put('\n');
  writeSequenceLines(out, packed.view(), 0, packed.validEnd());
  out.finish();
}

void extractFasta(const std::string& path, const std::vector<std::string>& regions) {
  const MappedPacking packed(path, "extractFasta", false);
  const std::vector<Extract> extracts = extractsOf(packed.layout(), regions, path);

  StandardOutput out("extractFasta");
  for (const Extract& extract : extracts) {
    out.put('>');
    out.put(extract.header);
    out.put('\n');
    writeSequenceLines(out, packed.view(), extract.from, extract.to);
  }
  out.finish();
}
