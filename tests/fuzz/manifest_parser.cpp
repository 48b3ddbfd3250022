// The manifest parser on arbitrary text: it either refuses the text or
// gives a manifest that is written and read back unchanged.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "PackedManifest.h"

namespace {

// Leaves the version out, so a manifest parsed with another version can still equal its rewritten
// form; records and files must match in order.
bool sameManifest(const PackedManifest& a, const PackedManifest& b) {
  // The sizes are compared first because the loops below index b by the lengths of a.
  if (a.positions != b.positions || a.files.size() != b.files.size() || a.records.size() != b.records.size())
    return false;
  for (size_t k = 0; k < a.files.size(); ++k)
    if (a.files[k].suffix != b.files[k].suffix || a.files[k].size != b.files[k].size ||
        a.files[k].checksum != b.files[k].checksum)
      return false;
  for (size_t k = 0; k < a.records.size(); ++k)
    if (a.records[k].start != b.records[k].start || a.records[k].length != b.records[k].length ||
        a.records[k].name != b.records[k].name)
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  PackedManifest parsed;
  std::string problem;
  if (!parseManifest(text, parsed, problem)) {
    // A refusal counts as correct only if it comes with a message.
    fuzzsupport::require(!problem.empty());
    return 0;
  }
  const std::string written = formatManifest(parsed);
  PackedManifest again;
  fuzzsupport::require(parseManifest(written, again, problem));
  // Whatever version the input had, the rewritten text must read back as version 2 with the same
  // positions, files and records.
  fuzzsupport::require(again.version == 2 && sameManifest(parsed, again));
  return 0;
}
