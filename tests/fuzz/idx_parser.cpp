// The contig index parser on arbitrary .idx text: it either refuses the text
// or holds entries whose lookups stay inside the index and name a record.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "KORVA_outer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    ContigNameFinderIndex finder("fuzz.idx", text);
    for (const uint32_t asked : {0u, 1u, 1000u, 0xFFFFFFFFu}) {
      const char* name = nullptr;
      uint32_t offset = asked;
      finder(name, offset);
      fuzzsupport::require(name != nullptr && offset <= asked);
      fuzzsupport::require(name[0] == '\0' || name[0] == '/');
    }
  } catch (const Failure&) {
  }
  return 0;
}
