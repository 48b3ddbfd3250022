// The regions that packRef --fasta writes: "name", "name:start",
// "name:start-" or "name:start-end" of a packed file's records.
#pragma once

#include <cstdint>
#include <string>

#include "MappedPacking.h"

// One piece of a FASTA extraction: its header text and positions from to
// to - 1 of the packed file.
struct Extract {
  std::string header;
  uint64_t from;
  uint64_t to;
};

// The extract of region among the records of layout, the packed file at
// path (for messages); a region that names no record or no range of it
// fails with status 1 ("Error in extractFasta: region ... of <path>: ...").
Extract parseRegion(const std::string& region, const PackedLayout& layout, const std::string& path);
