// The junctions stage: one chromosome's junctions from the finder's BED file,
// with shifted equivalent junctions merged (see JunctionMerge.h), as
// junctions.tsv and as BED.
#include <algorithm>
#include <numeric>

#include "HalfHits.h"
#include "JunctionMerge.h"
#include "PublishedFile.h"
#include "TableLines.h"

namespace halfhits {
namespace {

constexpr const char* usageLine = "junctions CHROMOSOME_FASTA FINDER_BED OUTPUT_TSV OUTPUT_BED";
constexpr long maxShift = readLength;
constexpr const char* finderTrackLine = "track name=junctions description=\"Stitchr junctions\"";

// A finder BED line of chromosome as a junction; fails naming where.
Junction junctionOf(std::string_view line, const std::string& chromosome, const std::string& where) {
  FinderJunction parsed;
  if (!parseFinderJunctionLine(line, parsed) || parsed.chromosome != chromosome) {
    fail(where + " is not a junction line of the finder on " + chromosome);
  }
  return {parsed.lastExonBase, parsed.lastIntronBase, parsed.strand, parsed.reads, std::string(line)};
}

std::vector<Junction> readJunctions(const std::string& path, const std::string& chromosome) {
  LineFile file(path);
  std::vector<Junction> junctions;
  std::string_view line;
  while (file.next(line)) {
    if (line.compare(0, 5, "track") == 0) continue;
    junctions.push_back(junctionOf(line, chromosome, path + " line " + std::to_string(file.lineNumber())));
    // The line is copied as text: a NUL would cut it short.
    refuseNulByte(line, file);
  }
  return junctions;
}

// Whether b splices the same sequence as a, b lying d bases to the right
// (same intron length): the d bases after a's last exon base equal the d
// bases after a's intron. Bases outside the chromosome or other than A, C, G,
// T make them differ.
bool splicesSameSequence(const Junction& a, const Junction& b, const std::string& sequence) {
  const long shift = b.lastExonBase - a.lastExonBase;
  if (shift < 1 || shift > maxShift || b.intronLength() != a.intronLength()) return false;
  if (b.lastIntronBase > static_cast<long>(sequence.size())) return false;
  for (long k = 1; k <= shift; ++k) {
    const char exonBase = sequence[a.lastExonBase + k - 1];  // 1-based a.L + k
    const char intronEndBase = sequence[a.lastIntronBase + k - 1];
    if (exonBase != intronEndBase || std::string_view("ACGT").find(exonBase) == std::string_view::npos) return false;
  }
  return true;
}

// Groups of equivalent junctions: indexes into junctions, each group in
// position order.
std::vector<std::vector<size_t>> equivalentGroups(const std::vector<Junction>& junctions, const std::string& sequence) {
  std::vector<size_t> order(junctions.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [&junctions](size_t a, size_t b) {
    const Junction &x = junctions[a], &y = junctions[b];
    return x.intronLength() != y.intronLength() ? x.intronLength() < y.intronLength() : x.lastExonBase < y.lastExonBase;
  });
  // Equivalence is transitive along a chain: a run of neighbours in this order
  // that each splice the same sequence as the one before is one group.
  std::vector<std::vector<size_t>> groups;
  for (size_t k = 0; k < order.size(); ++k) {
    if (k == 0 || !splicesSameSequence(junctions[order[k - 1]], junctions[order[k]], sequence)) groups.emplace_back();
    groups.back().push_back(order[k]);
  }
  return groups;
}

// The junction that stands for its group: the most reads, of equals the leftmost.
size_t representative(const std::vector<size_t>& group, const std::vector<Junction>& junctions) {
  size_t best = group.front();
  for (const size_t k : group) {
    if (junctions[k].reads > junctions[best].reads) best = k;
  }
  return best;
}

}  // namespace

std::vector<Junction> mergeShiftedEquivalents(const std::vector<Junction>& junctions, const std::string& sequence) {
  std::vector<Junction> kept;
  for (const std::vector<size_t>& group : equivalentGroups(junctions, sequence)) {
    Junction merged = junctions[representative(group, junctions)];
    merged.reads = 0;
    for (const size_t k : group) merged.reads += junctions[k].reads;
    kept.push_back(std::move(merged));
  }
  std::sort(kept.begin(), kept.end(), [](const Junction& a, const Junction& b) {
    return a.lastExonBase != b.lastExonBase ? a.lastExonBase < b.lastExonBase : a.lastIntronBase < b.lastIntronBase;
  });
  return kept;
}

int junctionsStage(const std::vector<std::string>& arguments) {
  requireArguments(arguments, 4, 4, usageLine);
  const ChromosomeSequence chromosome = readChromosomeFasta(arguments[0]);
  const std::vector<Junction> junctions = readJunctions(arguments[1], chromosome.name);
  refuseOutputsOverInputs({arguments[2], arguments[3]}, {arguments[0], arguments[1]});

  const std::vector<Junction> kept = mergeShiftedEquivalents(junctions, chromosome.bases);

  PublishedFile tsv, bed;
  openOutput(tsv, arguments[2]);
  openOutput(bed, arguments[3]);
  std::fprintf(bed.stream(), "%s\n", finderTrackLine);
  for (const Junction& junction : kept) {
    std::fprintf(tsv.stream(), "%s\t%ld\t%ld\t%c\t%ld\n", chromosome.name.c_str(), junction.lastExonBase + 1,
                 junction.lastIntronBase, junction.strand, junction.reads);
    std::fprintf(bed.stream(), "%s\n", junction.bedLine.c_str());
  }
  commitOutput(tsv);
  commitOutput(bed);
  return 0;
}

}  // namespace halfhits
