// unsquash and extractFasta: packed sequences written back as text.

#include <algorithm>
#include <string>
#include <vector>

#include "GlobalUtilities.h"
#include "PackRef.h"
#include "RegionParser.h"
#include "MappedPacking.h"
#include "StandardOutput.h"

namespace {

constexpr uint64_t lineWidth = 60;

// Writes positions from to to - 1 as lines of 60 letters, each ending in a
// line feed (see decodeLetters); nothing when from equals to.
void writeSequenceLines(StandardOutput& out, const PackedView& packed, uint64_t from, uint64_t to) {
  // A multiple of the line width, so only the last block can end in a short line. For 250000
  // positions the blocks hold 245760 and 4240 letters, the second giving 70 full lines and one of
  // 40.
  constexpr uint64_t blockSize = lineWidth * 4096;
  // One buffer serves all blocks; a range shorter than a block gets only the size it needs.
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

// Without regions, each record is extracted whole in layout order. Otherwise the extracts follow
// the order of the request, and a region given twice is written twice.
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
  // Checked before anything is put out, so this failure leaves standard output empty.
  if (packed.regionCount() == 0) fatal("Error in unsquash: no valid region in file " + packed.validName);

  StandardOutput out("unsquash");
  // The comment goes out as stored, with no '>' added here, unlike the headers in extractFasta.
  out.put(reinterpret_cast<const char*>(packed.commentBegin()),
          static_cast<size_t>(packed.commentEnd() - packed.commentBegin()));
  out.put('\n');
  writeSequenceLines(out, packed.view(), 0, packed.validEnd());
  out.finish();
}

void extractFasta(const std::string& path, const std::vector<std::string>& regions) {
  const MappedPacking packed(path, "extractFasta", false);
  // All regions are parsed before the first byte is written, so a bad one ends the run without
  // partial output.
  const std::vector<Extract> extracts = extractsOf(packed.layout(), regions, path);

  StandardOutput out("extractFasta");
  for (const Extract& extract : extracts) {
    out.put('>');
    out.put(extract.header);
    out.put('\n');
    // An empty extract leaves just its header line.
    writeSequenceLines(out, packed.view(), extract.from, extract.to);
  }
  out.finish();
}
