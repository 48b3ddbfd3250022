// The chromosomes stage and the genome names that the convert stage needs.
#include "GenomeNames.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>

#include "HalfHits.h"
#include "PackedFormat.h"
#include "PackedManifest.h"
#include "PublishedFile.h"

namespace halfhits {
namespace {

constexpr const char* usageLine = "chromosomes GENOME_DIR OUTPUT";
constexpr size_t maxNameLength = 200;

// The packed files of a directory (names without .2bpb), in name order.
std::vector<std::string> packedFiles(const std::string& directory) {
  std::vector<std::string> names;
  if (!listPackedSequences(directory, names)) fail("cannot open genome directory " + directory + ": " + errorText());
  if (names.empty()) fail("genome directory " + directory + " holds no packed file (.2bpb)");
  return names;
}

// Record names of a packed file without a manifest: its .idx, or the one
// record named in the first line of its .vld.
std::vector<std::string> recordNamesWithoutManifest(const std::string& path, bool& indexed) {
  const std::string indexPath = path + recordIndexSuffix;
  indexed = access(indexPath.c_str(), F_OK) == 0;
  std::vector<std::string> names;
  if (!indexed) {
    LineFile file(path + validRegionSuffix);
    std::string_view line;
    if (file.next(line)) names.push_back(recordNameOf(std::string(line)));
    return names;
  }
  std::string text;
  std::string reason;
  if (!readRecordIndexFile(indexPath, text, reason)) fail("cannot open " + indexPath + ": " + reason);
  std::vector<IndexEntry> entries;
  IndexProblem problem;
  if (!parseRecordIndex(text, entries, problem))
    fail("cannot parse line " + std::to_string(problem.line) + " of " + indexPath);
  for (const IndexEntry& entry : entries) names.push_back(recordNameOf(entry.word));
  return names;
}

std::vector<std::string> recordNames(const std::string& path, bool& indexed) {
  const std::optional<PackedManifest> manifest = loadPackedSet(path);
  if (!manifest) return recordNamesWithoutManifest(path, indexed);
  indexed = std::any_of(manifest->files.begin(), manifest->files.end(),
                        [](const PackedFileEntry& file) { return file.suffix == "idx"; });
  std::vector<std::string> names;
  for (const PackedRecord& record : manifest->records) names.push_back(record.name);
  return names;
}

}  // namespace

bool isSafeChromosomeName(const std::string& name) {
  if (name.empty() || name.size() > maxNameLength || name[0] == '.' || name[0] == '-') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("_.-+=|:*").find(c) != std::string_view::npos;
  });
}

std::vector<Chromosome> readChromosomes(const std::string& genomeDirectory) {
  std::vector<Chromosome> chromosomes;
  std::set<std::string> seen;
  for (const std::string& file : packedFiles(genomeDirectory)) {
    if (file.find_first_of(",\t\n") != std::string::npos) {
      fail("packed file name " + file + " in " + genomeDirectory + " holds a comma, tab or line feed, which korva's hit lists cannot carry");
    }
    const std::string path = genomeDirectory + "/" + file;
    bool indexed = false;
    for (const std::string& name : recordNames(path, indexed)) {
      if (!isSafeChromosomeName(name)) {
        fail("chromosome name '" + name + "' in " + path + " is unsafe as a file name: use 1 to 200 letters, digits and _ . - + = | : *, not beginning with . or -");
      }
      if (isReservedChromosomeName(name)) {
        fail("chromosome name '" + name + "' in " + path +
             " is the name of the convert stage's table beside the chromosomes' directories: rename the record");
      }
      if (!seen.insert(name).second) fail("chromosome name " + name + " occurs twice in " + genomeDirectory);
      chromosomes.push_back({name, indexed ? file + "/" + name : file, path});
    }
  }
  return chromosomes;
}

int chromosomesStage(const std::vector<std::string>& arguments) {
  requireArguments(arguments, 2, 2, usageLine);
  const std::vector<Chromosome> chromosomes = readChromosomes(arguments[0]);
  refuseOutputsOverInputs({arguments[1]}, packedSetFiles(arguments[0]));
  PublishedFile table;
  openOutput(table, arguments[1]);
  for (const Chromosome& chromosome : chromosomes) {
    std::fprintf(table.stream(), "%s\t%s\n", chromosome.name.c_str(), chromosome.packedPath.c_str());
  }
  commitOutput(table);
  return 0;
}

}  // namespace halfhits
