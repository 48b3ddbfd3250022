// The junction finder's half-hit line parser on arbitrary bytes, in both
// name modes: it reads only the bytes of the line (the line lies in a heap
// block of exactly its size), and the fields it returns agree with each
// other and with the fields of the line split here independently.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "Stitchr_seeds.h"

namespace {

std::vector<std::string_view> fieldsOf(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t at = 0;
  while (at < line.size()) {
    const size_t begin = line.find_first_not_of(" \t", at);
    if (begin == std::string_view::npos) break;
    const size_t end = std::min(line.find_first_of(" \t", begin), line.size());
    fields.push_back(line.substr(begin, end - begin));
    at = end;
  }
  return fields;
}

void checkHit(const line_t& hit, std::string_view line, bool cutAtDot) {
  using fuzzsupport::require;
  const std::vector<std::string_view> fields = fieldsOf(line);
  const std::string_view code = fields.size() > 1 ? fields[1] : std::string_view();
  require(hit.unique == (!code.empty() && code[0] == 'U'));
  if (code.empty() || (code[0] != 'U' && code[0] != 'R')) {
    require(hit.mismatches == -1);
  } else {
    require(hit.mismatches >= 0 && hit.mismatches <= 9);
  }
  require(hit.mapped == (fields.size() >= 3));
  if (!hit.mapped) {
    require(hit.chrom == "chr0" && hit.pos == -1 && hit.strand == 0);
    return;
  }
  const std::string_view name = cutAtDot ? fields[2].substr(0, fields[2].find('.')) : fields[2];
  require(hit.chrom == name);
  require(hit.strand == (fields.size() > 4 && fields[4][0] == 'F' ? 1 : -1));
  if (fields.size() < 4) require(hit.pos == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::unique_ptr<char[]> bytes(new char[size == 0 ? 1 : size]);
  std::memcpy(bytes.get(), data, size);
  const std::string_view line(bytes.get(), size);
  for (const bool cutAtDot : {false, true}) checkHit(parse_half_hit(line, cutAtDot), line, cutAtDot);
  return 0;
}
