// The convert stage's reading of the cut stage's table on arbitrary text: a
// table it takes has one or two mates, 1 to 9 windows, halves = reads x
// mates x windows x 2, a batch
// size within korva's limit and just enough batches for the halves, all
// checked here in 128-bit arithmetic; a refused text names a line only when
// that line has no "key TAB value" shape.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "HalfHits.h"
#include "TableLines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using fuzzsupport::require;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  halfhits::CutTable table;
  long badLine = -1;
  if (!halfhits::parseCutTable(text, table, badLine)) {
    require(badLine >= 0);
    if (badLine > 0) {
      std::string_view rest = text;
      for (long k = 1; k < badLine; ++k) {
        const size_t feed = rest.find('\n');
        require(feed != std::string_view::npos);
        rest.remove_prefix(feed + 1);
      }
      require(!rest.empty());
    }
    return 0;
  }
  using Wide = __int128;
  require(table.mates == 1 || table.mates == 2);
  require(table.windows >= 1 && table.windows <= halfhits::windowsOfRead(halfhits::longestRead));
  require(table.reads >= 1 && Wide(table.halves) == Wide(table.reads) * table.mates * table.windows * 2);
  require(table.batchSize >= 1 && table.batchSize <= halfhits::korvaBatchLimit);
  require(table.batches >= 1 && Wide(table.batches - 1) * table.batchSize < table.halves &&
          Wide(table.batches) * table.batchSize >= table.halves);
  return 0;
}
