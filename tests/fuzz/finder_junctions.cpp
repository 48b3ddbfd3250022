// The junctions stage on arbitrary text: the first line is the chromosome's
// sequence, every other line a candidate finder BED line. Every parsed
// junction has 1 <= L < R and its reads within an int; the merge keeps, per
// intron length, a subset of the junctions of that length (by position and
// strand) with the same sum of reads, in position order, never more than it
// was given.
#include <cctype>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "FuzzSupport.h"
#include "JunctionMerge.h"
#include "TableLines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using fuzzsupport::require;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const size_t firstFeed = text.find('\n');
  std::string sequence(text.substr(0, firstFeed));
  for (char& c : sequence) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  text.remove_prefix(firstFeed == std::string_view::npos ? text.size() : firstFeed + 1);

  std::vector<halfhits::Junction> junctions;
  std::map<long, long> readsByLength;
  std::set<std::tuple<long, long, char>> given;
  while (!text.empty()) {
    const size_t feed = text.find('\n');
    const std::string_view line = text.substr(0, feed);
    text.remove_prefix(feed == std::string_view::npos ? text.size() : feed + 1);
    halfhits::FinderJunction parsed;
    if (!halfhits::parseFinderJunctionLine(line, parsed)) continue;
    require(parsed.lastExonBase >= 1 && parsed.lastIntronBase > parsed.lastExonBase);
    require(parsed.reads >= INT32_MIN && parsed.reads <= INT32_MAX);
    require(parsed.strand == '+' || parsed.strand == '-');
    require(parsed.chromosome.data() == line.data() && parsed.chromosome.find('\t') == std::string_view::npos);
    junctions.push_back({parsed.lastExonBase, parsed.lastIntronBase, parsed.strand, parsed.reads, std::string(line)});
    readsByLength[parsed.lastIntronBase - parsed.lastExonBase] += parsed.reads;
    given.insert({parsed.lastExonBase, parsed.lastIntronBase, parsed.strand});
  }

  const std::vector<halfhits::Junction> kept = halfhits::mergeShiftedEquivalents(junctions, sequence);
  require(kept.size() <= junctions.size() && (kept.empty() == junctions.empty()));
  std::map<long, long> keptReadsByLength;
  for (size_t k = 0; k < kept.size(); ++k) {
    const halfhits::Junction& junction = kept[k];
    require(given.count({junction.lastExonBase, junction.lastIntronBase, junction.strand}) == 1);
    keptReadsByLength[junction.intronLength()] += junction.reads;
    if (k > 0) {
      const halfhits::Junction& before = kept[k - 1];
      require(before.lastExonBase < junction.lastExonBase ||
              (before.lastExonBase == junction.lastExonBase && before.lastIntronBase <= junction.lastIntronBase));
    }
  }
  require(keptReadsByLength == readsByLength);
  return 0;
}
