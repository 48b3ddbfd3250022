#include "RegionParser.h"

#include <algorithm>

#include "GlobalUtilities.h"
#include "Log.h"

namespace {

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

}  // namespace

// A region as the field's FASTA index tools take it: "name" (the whole record; a record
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
    logWarning("Warning in extractFasta: region \"" + region + "\" runs past the end of record " + name + " (" +
               std::to_string(record->length) + " bases); written up to its end");
    end = record->length;
  }
  return {region, record->start + start - 1, record->start + end};
}

