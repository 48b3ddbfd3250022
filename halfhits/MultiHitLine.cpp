#include "MultiHitLine.h"

#include <charconv>

namespace halfhits {
namespace {

// The text up to the next tab (or the end), moving text past the tab.
std::string_view nextField(std::string_view& text) {
  const size_t tab = text.find('\t');
  const std::string_view field = text.substr(0, tab);
  text.remove_prefix(tab == std::string_view::npos ? text.size() : tab + 1);
  return field;
}

// A whole field as an unsigned number of at most 32 bits.
bool parseNumber(std::string_view text, uint32_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// "e:o:t" into three counts.
bool parseCounts(std::string_view text, unsigned counts[3]) {
  for (int level = 0; level < 3; ++level) {
    const size_t colon = level < 2 ? text.find(':') : text.size();
    uint32_t count = 0;
    if (colon == std::string_view::npos || !parseNumber(text.substr(0, colon), count)) return false;
    counts[level] = count;
    text.remove_prefix(level < 2 ? colon + 1 : colon);
  }
  return true;
}

// One hit "offsetSm".
bool parseHit(std::string_view text, MultiHit& hit) {
  if (text.size() < 3) return false;
  const char strand = text[text.size() - 2];
  const char mismatches = text.back();
  if ((strand != 'F' && strand != 'R') || mismatches < '0' || mismatches > '2') return false;
  hit.reverse = strand == 'R';
  hit.mismatches = mismatches - '0';
  return parseNumber(text.substr(0, text.size() - 2), hit.offset) && hit.offset > 0;
}

// The hit list: every comma-separated item is a hit, and an item holding a
// colon starts a group with the name before its last colon.
bool parseHits(std::string_view text, std::vector<MultiHit>& hits) {
  std::string_view genomeName;
  for (bool more = true; more;) {
    const size_t comma = text.find(',');
    more = comma != std::string_view::npos;
    std::string_view item = text.substr(0, comma);
    text.remove_prefix(more ? comma + 1 : text.size());
    const size_t colon = item.rfind(':');
    if (colon != std::string_view::npos) {
      genomeName = item.substr(0, colon);
      item.remove_prefix(colon + 1);
    }
    MultiHit hit;
    if (genomeName.empty() || !parseHit(item, hit)) return false;
    hit.genomeName = genomeName;
    hits.push_back(hit);
  }
  return true;
}

}  // namespace

bool parseMultiHitLine(std::string_view line, MultiHitLine& parsed, std::string& problem) {
  parsed.kind = MultiHitLine::Kind::counted;
  parsed.counts[0] = parsed.counts[1] = parsed.counts[2] = 0;
  parsed.sameAs = 0;
  parsed.hits.clear();  // keeps its storage for the next line
  problem.clear();
  nextField(line);  // the read's name
  parsed.sequence = nextField(line);
  const std::string_view code = nextField(line);
  const std::string_view rest = line;
  if (code == "QC" || code == "RM") {
    parsed.kind = code == "QC" ? MultiHitLine::Kind::noQuery : MultiHitLine::Kind::repeatListed;
    if (!rest.empty()) problem = "text after " + std::string(code);
  } else if (code == "RB") {
    parsed.kind = MultiHitLine::Kind::duplicate;
    if (!parseNumber(rest, parsed.sameAs) || parsed.sameAs == 0) problem = "RB without a read number";
  } else if (code == "NM") {
    if (!rest.empty()) problem = "hits after NM";
  } else if (!parseCounts(code, parsed.counts)) {
    problem = "neither counts nor a code in the third field";
  } else if (!rest.empty() && !parseHits(rest, parsed.hits)) {
    problem = "cannot parse the hit list";
  }
  return problem.empty();
}

}  // namespace halfhits
