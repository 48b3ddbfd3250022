/*
 * Turns lines and whole texts of tab-separated fields into numbers and views, refusing whatever
 * does not fit exactly. The parsers share one strict number reader, and the two line parsers one
 * tab splitter. The views in a parsed line point into the caller's text and last only as long as
 * it does. After a false result the output may be partly filled and must not be used.
 */
#include "TableLines.h"

#include <charconv>
#include <climits>
#include <map>
#include <string>
#include <vector>

#include "HalfHits.h"

namespace halfhits {
namespace {

// A whole field as a number from least to most.
bool parseNumber(std::string_view field, long least, long most, long& value) {
  // The end check refuses trailing characters, so "12x" fails though 12 was read. Leading spaces
  // and a plus sign fail as well, and a number too large for long is reported as an error, not
  // wrapped.
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  return !field.empty() && error == std::errc() && end == field.data() + field.size() && value >= least &&
         value <= most;
}

// Empty fields are kept, so n tabs give n + 1 fields, and an empty line gives one empty field.
std::vector<std::string_view> splitTabs(std::string_view line) {
  std::vector<std::string_view> fields;
  for (size_t tab; (tab = line.find('\t')) != std::string_view::npos; line.remove_prefix(tab + 1)) {
    fields.push_back(line.substr(0, tab));
  }
  fields.push_back(line);
  return fields;
}

}  // namespace

bool parseCoverageLine(std::string_view line, CoverageLine& parsed) {
  const std::vector<std::string_view> fields = splitTabs(line);
  long again = 0;
  // A tab after the count has always been taken, as an empty fifth field.
  const bool fourFields = fields.size() == 4 || (fields.size() == 5 && fields[4].empty());
  if (!fourFields || fields[0].empty() || !parseNumber(fields[1], 1, LONG_MAX, parsed.position) ||
      !parseNumber(fields[2], 1, LONG_MAX, again) || !parseNumber(fields[3], 1, LONG_MAX, parsed.reads)) {
    return false;
  }
  parsed.chromosome = fields[0];
  return again == parsed.position;
}

bool parseFinderJunctionLine(std::string_view line, FinderJunction& parsed) {
  const std::vector<std::string_view> fields = splitTabs(line);
  if (fields.size() != 12 || (fields[5] != "+" && fields[5] != "-")) return false;
  long start = 0, end = 0;
  const std::string_view label = fields[3];
  const size_t open = label.find('('), close = label.find(')');
  // The bound LONG_MAX - 1 keeps start + 1 below from overflowing, and open > close is refused
  // before the subtraction, which would wrap around. A label Jun4(7) gives 7 reads.
  if (!parseNumber(fields[1], 0, LONG_MAX - 1, start) || !parseNumber(fields[2], 0, LONG_MAX, end) ||
      open == std::string_view::npos || close == std::string_view::npos || open > close ||
      !parseNumber(label.substr(open + 1, close - open - 1), INT_MIN, INT_MAX, parsed.reads)) {
    return false;
  }
  parsed.chromosome = fields[0];
  // Fields 99 and 201 give a last exon base of 100 and a last intron base of 200.
  parsed.lastExonBase = start + 1;
  parsed.lastIntronBase = end - 1;
  parsed.strand = fields[5][0];
  return parsed.lastIntronBase > parsed.lastExonBase;
}

bool parseCutTable(std::string_view text, CutTable& table, long& badLine) {
  std::map<std::string, long, std::less<>> values;
  badLine = 0;
  for (long number = 1; !text.empty(); ++number) {
    const size_t feed = text.find('\n');
    const std::string_view line = text.substr(0, feed);
    // A last line without a newline uses up the rest of the text. An empty line has no tab and is
    // refused.
    text.remove_prefix(feed == std::string_view::npos ? text.size() : feed + 1);
    const size_t tab = line.find('\t');
    long value = 0;
    if (tab == std::string_view::npos || !parseNumber(line.substr(tab + 1), LONG_MIN, LONG_MAX, value)) {
      badLine = number;
      return false;
    }
    // A repeated key takes its last value, and keys not asked for below are ignored.
    values[std::string(line.substr(0, tab))] = value;
  }
  // A missing key counts as 0, which the final checks refuse for each key but windows, whose
  // absence is handled apart.
  const auto valueOf = [&values](const char* key) {
    const auto found = values.find(key);
    return found == values.end() ? 0 : found->second;
  };
  const long mates = valueOf("mates");
  const long windows = values.count("windows") ? valueOf("windows") : 1;
  const long mostWindows = windowsOfRead(longestRead);
  // Ranges are checked before the casts to int, so a huge value cannot wrap into a valid one; it
  // becomes 0 and is refused. For example, 1000 reads of 2 mates and 1 window need 4000 halves,
  // and a batch size of 3000 then needs 2 batches.
  table = {static_cast<int>(mates == 1 || mates == 2 ? mates : 0), valueOf("reads"),
           static_cast<int>(windows >= 1 && windows <= mostWindows ? windows : 0), valueOf("halves"),
           valueOf("batch size"), valueOf("batches")};
  // Checked in an order in which no product or sum can overflow.
  return table.mates > 0 && table.windows > 0 && table.reads >= 1 && table.reads <= LONG_MAX / (4 * mostWindows) &&
         table.halves == table.reads * table.mates * table.windows * 2 && table.batchSize >= 1 &&
         table.batchSize <= korvaBatchLimit &&
         table.batches == table.halves / table.batchSize + (table.halves % table.batchSize != 0);
}

}  // namespace halfhits
