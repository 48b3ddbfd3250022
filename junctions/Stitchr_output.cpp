// The three output files, written from the coverage map and the junction
// dictionary.
#include "Stitchr_output.h"

#include <cstdlib>
#include <initializer_list>

#include "Stitchr_utils.h"

std::string strand_text(int kind) {
  const int signal = std::abs(kind);
  if (signal == 1) return "+";
  if (signal == 2) return "-";
  return "error";
}

std::string junction_label(int number, const jun_store& junction) {
  const int span = junction.lengths.rbegin()->first - junction.lengths.begin()->first + 1;
  const int distinct = static_cast<int>(junction.lengths.size());
  return "Jun" + IntToStr(number) + "(" + IntToStr(junction.count) + ")[" + IntToStr(span) + "_" +
         IntToStr(distinct) + "]";
}

namespace {

constexpr const char* trackLine = "track name=junctions description=\"Stitchr junctions\"\n";

// One tab-separated line of fields.
std::string tabLine(std::initializer_list<std::string> fields) {
  std::string line;
  for (const std::string& field : fields) {
    if (!line.empty()) line += '\t';
    line += field;
  }
  line += '\n';
  return line;
}

// Calls visit(n, L, R, junction) for every junction in output order (L
// ascending, then R ascending), n running from 1.
template <typename Visit>
void forEachJunction(const jundict_map& jundict, Visit visit) {
  int n = 0;
  for (const auto& [L, rights] : jundict) {
    for (const auto& [R, junction] : rights) visit(++n, L, R, junction);
  }
}

bool write_coverage(const std::string& path, const std::string& C, const coverage_map& coverage) {
  OutputFile file(path);
  std::string line;
  for (const auto& [x, count] : coverage) {
    const std::string position = IntToStr(x);
    line.assign(C).append("\t").append(position).append("\t").append(position).append("\t");
    line.append(IntToStr(count)).append("\n");
    file.write(line);
  }
  return file.close();
}

bool write_junction_bed(const std::string& path, const std::string& C, const jundict_map& jundict) {
  OutputFile file(path);
  file.write(trackLine);
  forEachJunction(jundict, [&](int n, int L, int R, const jun_store& junction) {
    const std::string start = IntToStr(L - 1);
    const std::string end = IntToStr(R + 1);
    file.write(tabLine({C, start, end, junction_label(n, junction), "1", strand_text(junction.kind), start, end,
                        "255,0,0", "2", "1,1", "0," + IntToStr(R + 1 - L)}));
  });
  return file.close();
}

bool write_junction_listing(const std::string& path, const std::string& C, const jundict_map& jundict) {
  OutputFile file(path);
  forEachJunction(jundict, [&](int n, int L, int R, const jun_store& junction) {
    const std::string start = IntToStr(L - 1);
    const std::string end = IntToStr(R + 1);
    file.write(tabLine({junction_label(n, junction), "Jun" + IntToStr(n), C, strand_text(junction.kind), start, end,
                        start, end, "2", start + "," + IntToStr(R) + ",", IntToStr(L) + "," + end + ","}));
  });
  return file.close();
}

}  // namespace

bool write_outputs(const std::string& chromName, const tally_t& tally) {
  const std::string prefix = temp_path + chromName;
  bool ok = write_coverage(prefix + "coverage.wig", chromName, tally.coverage);
  say("Jundict Size: " + IntToStr(static_cast<int>(tally.jundict.size())));
  ok = write_junction_bed(prefix + "junction.bed", chromName, tally.jundict) && ok;
  ok = write_junction_listing(prefix + "junction_ref.txt", chromName, tally.jundict) && ok;
  return ok;
}
