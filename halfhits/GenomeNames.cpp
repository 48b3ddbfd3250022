// The chromosomes stage and the genome names that the convert stage needs.
#include "GenomeNames.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>

#include "HalfHits.h"
#include "PackedManifest.h"
#include "PublishedFile.h"

namespace halfhits {
namespace {

// Turns a directory of packed genome files into a list of chromosomes, each with its record name,
// the name korva prints for it and the path of its packed file. The directory is scanned and
// sorted, then each file's record names are taken from its manifest or, failing that, from its
// index or first header line. Every name is checked before it enters the list, and the first bad
// one ends the run through fail(). The stage at the end writes names and paths as a table, while
// convertStage uses the same list to match korva's hits to chromosomes.
constexpr const char* usageLine = "chromosomes GENOME_DIR OUTPUT";
constexpr size_t maxNameLength = 200;

bool endsWith(const std::string& text, const std::string& suffix) {
  // The size test comes first because the subtraction would wrap around for a text shorter than
  // the suffix.
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The packed files of a directory (names without .2bpb), in name order.
std::vector<std::string> packedFiles(const std::string& directory) {
  DIR* listing = opendir(directory.c_str());
  if (listing == nullptr) fail("cannot open genome directory " + directory + ": " + errorText());
  std::vector<std::string> names;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    // The five characters cut are the extension, so "hg.2bpb" gives "hg"; a file called just
    // ".2bpb" would leave an empty name and is passed over.
    if (endsWith(name, ".2bpb") && name.size() > 5) names.push_back(name.substr(0, name.size() - 5));
  }
  closedir(listing);
  // readdir promises no order, and callers use a chromosome's place in the resulting list as its
  // index.
  std::sort(names.begin(), names.end());
  if (names.empty()) fail("genome directory " + directory + " holds no packed file (.2bpb)");
  return names;
}

// The first word of text, without a leading '>'.
std::string headerName(std::string_view text) {
  if (!text.empty() && text[0] == '>') text.remove_prefix(1);
  // Without a blank, find_first_of gives npos and substr keeps the whole text; ">chr1 test" gives
  // "chr1".
  return std::string(text.substr(0, text.find_first_of(" \t\r")));
}

// Record names of a packed file without a manifest: its .idx, or the one
// record named in the first line of its .vld.
std::vector<std::string> recordNamesWithoutManifest(const std::string& path, bool& indexed) {
  std::vector<std::string> names;
  // Opened only to learn whether the index exists; the answer also decides the form of korva's
  // name in readChromosomes.
  FILE* probe = std::fopen((path + ".idx").c_str(), "r");
  indexed = probe != nullptr;
  if (probe != nullptr) std::fclose(probe);
  LineFile file(indexed ? path + ".idx" : path + ".vld");
  std::string_view line;
  while (file.next(line)) {
    if (!indexed) {
      names.push_back(headerName(line));
      break;
    }
    const size_t tab = line.find('\t');
    // Must stop here: npos + 1 is 0, so the whole line would pass as the name.
    if (tab == std::string_view::npos) fail("cannot parse line " + std::to_string(file.lineNumber()) + " of " + file.path());
    names.push_back(headerName(line.substr(tab + 1)));
  }
  return names;
}

// Sets indexed on both paths. Manifest names are used as they stand, without headerName.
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
    // The cast matters because isalnum is undefined for negative char values. '/' is not in the
    // list, so a name stays a single path component.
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
      // One set serves the whole directory, not each file, since convert builds its output paths
      // from the name alone and equal names would share them.
      if (!seen.insert(name).second) fail("chromosome name " + name + " occurs twice in " + genomeDirectory);
      // For file "hg" and record "chr1", korva's name is "hg/chr1" with an index and "hg" without.
      chromosomes.push_back({name, indexed ? file + "/" + name : file, path});
    }
  }
  return chromosomes;
}

int chromosomesStage(const std::vector<std::string>& arguments) {
  requireArguments(arguments, 2, 2, usageLine);
  const std::vector<Chromosome> chromosomes = readChromosomes(arguments[0]);
  // Has to precede openOutput, so that an output path naming a genome file is refused before
  // anything is opened for writing.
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
