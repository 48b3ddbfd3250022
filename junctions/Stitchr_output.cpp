// The three output files, written from the coverage map and the junction
// dictionary.
#include "Stitchr_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <initializer_list>
#include <optional>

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

void write_coverage(OutputFile& file, const std::string& C, const coverage_map& coverage) {
  std::string line;
  for (const auto& [x, count] : coverage) {
    const std::string position = IntToStr(x);
    line.assign(C).append("\t").append(position).append("\t").append(position).append("\t");
    line.append(IntToStr(count)).append("\n");
    file.write(line);
  }
}

void write_junction_bed(OutputFile& file, const std::string& C, const jundict_map& jundict) {
  file.write(trackLine);
  forEachJunction(jundict, [&](int n, int L, int R, const jun_store& junction) {
    const std::string start = IntToStr(L - 1);
    const std::string end = IntToStr(R + 1);
    file.write(tabLine({C, start, end, junction_label(n, junction), "1", strand_text(junction.kind), start, end,
                        "255,0,0", "2", "1,1", "0," + IntToStr(R + 1 - L)}));
  });
}

void write_junction_listing(OutputFile& file, const std::string& C, const jundict_map& jundict) {
  forEachJunction(jundict, [&](int n, int L, int R, const jun_store& junction) {
    const std::string start = IntToStr(L - 1);
    const std::string end = IntToStr(R + 1);
    file.write(tabLine({junction_label(n, junction), "Jun" + IntToStr(n), C, strand_text(junction.kind), start, end,
                        start, end, "2", start + "," + IntToStr(R) + ",", IntToStr(L) + "," + end + ","}));
  });
}

}  // namespace

std::array<std::string, 3> output_file_names(const std::string& chromName) {
  const std::string prefix = temp_path + chromName;
  return {prefix + "coverage.wig", prefix + "junction.bed", prefix + "junction_ref.txt"};
}

std::string completion_marker_name() { return std::string(temp_path) + "outputs.complete"; }

namespace {

// Removes the completion marker, durably, before the set changes; false
// (said) when it exists and cannot be removed.
bool remove_completion_marker() {
  const std::string marker = completion_marker_name();
  if (unlink(marker.c_str()) != 0 && errno != ENOENT) {
    say("ERROR: Cannot remove output file! -- " + marker + ": " + errorText());
    return false;
  }
  const int directory = ::open(temp_path, O_RDONLY | O_DIRECTORY);
  if (directory >= 0) {
    fsync(directory);
    ::close(directory);
  }
  return true;
}

}  // namespace

bool write_outputs(const std::string& chromName, const tally_t& tally,
                   const std::function<void(int)>& betweenRenames) {
  const std::array<std::string, 3> names = output_file_names(chromName);
  OutputFile coverage(names[0]);
  write_coverage(coverage, chromName, tally.coverage);
  say("Jundict Size: " + IntToStr(static_cast<int>(tally.jundict.size())));
  OutputFile bed(names[1]);
  write_junction_bed(bed, chromName, tally.jundict);
  OutputFile listing(names[2]);
  write_junction_listing(listing, chromName, tally.jundict);

  // The three files describe one run: they replace the earlier ones only
  // when all three are complete, and otherwise all three are dropped.
  OutputFile* const files[] = {&coverage, &bed, &listing};
  bool complete = true;
  for (OutputFile* file : files) complete = file->finish() && complete;
  std::optional<OutputFile> marker;
  if (complete) {
    marker.emplace(completion_marker_name());
    complete = marker->finish() && remove_completion_marker();
  }
  if (!complete) {
    say("ERROR: No output file was replaced!");
    return false;
  }
  // The signals that remove temporaries wait until the set is in place; a
  // kill that cannot wait leaves no marker until the set is whole again.
  const CleanupSignalsHeld held;
  bool published = true;
  int replaced = 0;
  for (OutputFile* file : files) {
    published = file->publish() && published;
    if (betweenRenames) betweenRenames(++replaced);
  }
  return published && marker->publish();
}
