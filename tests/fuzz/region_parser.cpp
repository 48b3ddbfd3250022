// The region parser of packRef --fasta on arbitrary region text: it either
// refuses the region or gives an extract inside one record.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "Log.h"
#include "RegionParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setLogLevel(LogLevel::error);
  PackedLayout layout;
  layout.records = {{0, 12, "chr1"}, {12, 0, "empty"}, {12, 9, "c:1-2"}, {21, 1000, "chr2"}};
  layout.positions = 1021;
  const std::string region(reinterpret_cast<const char*>(data), size);
  try {
    const Extract extract = parseRegion(region, layout, "fuzz.fa");
    fuzzsupport::require(extract.header == region);
    bool insideARecord = false;
    for (const PackedRecord& record : layout.records)
      insideARecord = insideARecord || (record.start <= extract.from && extract.from <= extract.to &&
                                        extract.to <= record.start + record.length);
    fuzzsupport::require(insideARecord);
  } catch (const Failure&) {
  }
  return 0;
}
