// squash: packs one FASTA file and publishes its packed files together.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <string>
#include <vector>

#include "FastaInput.h"
#include "GlobalUtilities.h"
#include "PackRef.h"
#include "PackedManifest.h"
#include "PublishedFile.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "packed files are little-endian and are written as they lie in memory");

namespace {

// The final names of one packed sequence: <target>/<file name> and a suffix.
struct PackedPaths {
  explicit PackedPaths(const std::string& base)
      : words(base + ".2bpb"), valid(base + ".vld"), index(base + ".idx"), manifest(base + manifestSuffix) {}
  const std::string words;
  const std::string valid;
  const std::string index;
  const std::string manifest;
};

// The bytes of one output file and its final name.
struct OutputFile {
  const std::string* path;
  const void* data;
  size_t size;
};

// Keeps the signals at which uncommitted outputs are removed (those of
// PublishedFile) waiting for as long as it lives: while the files of one
// packing are renamed into place, so that an interrupted run ends with
// either the earlier complete set or the new one under the final names. A
// signal that came meanwhile is delivered at its end.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaddset(&held, signalNumber);
    sigprocmask(SIG_BLOCK, &held, &previous_);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

[[noreturn]] void failOutput(const std::string& what, const std::string& path) {
  fatal("Error in squash: could not " + what + " file " + path + ": " + errorText());
}

// Writes the file's bytes to a temporary beside its final name and makes
// them durable, so that little but the rename is left for commit().
void stage(PublishedFile& published, const OutputFile& output) {
  {
    // A temporary becomes known to the signal cleanup only after it has
    // been created: a signal in between would leave it behind.
    const SignalsHeld held;
    if (!published.open(*output.path)) failOutput("open", *output.path);
  }
  if (std::fwrite(output.data, 1, output.size, published.stream()) != output.size ||
      std::fflush(published.stream()) != 0) {
    failOutput("write", *output.path);
  }
  fsync(fileno(published.stream()));  // commit() repeats it and reports a failure
}

void commit(PublishedFile& published, const std::string& path) {
  if (!published.commit()) failOutput("replace", path);
}

// Removes an index left by an earlier multi-record file of the same name,
// which would otherwise name the contigs of this single-record file.
void removeStaleIndex(const std::string& indexPath) {
  if (unlink(indexPath.c_str()) != 0 && errno != ENOENT) failOutput("remove", indexPath);
}

std::string validFileBytes(const FastaPacking& packing) {
  std::string bytes = packing.commentLine + '\n';
  bytes.append(reinterpret_cast<const char*>(packing.regions.data()), sizeof(ValidRegion) * packing.regions.size());
  return bytes;
}

PackedFileEntry entryOf(const char* suffix, const void* data, size_t size) {
  return {suffix, size, packedChecksum(data, size)};
}

// Writes all files of the packing under temporary names, then renames the
// .2bpb, .vld and .idx files into place (or removes a stale .idx) and the
// manifest last. The bytes of the three packed files are exactly those of
// the format; the manifest ties them together for the readers.
void publish(const FastaPacking& packing, const PackedPaths& paths) {
  const void* const words = packing.words.data();
  const size_t wordBytes = sizeof(uint32_t) * packing.words.size();
  const std::string valid = validFileBytes(packing);
  const std::string index = packing.hasIndex() ? packing.indexText() : std::string();

  PackedManifest manifest;
  manifest.positions = packing.positions;
  manifest.files.push_back(entryOf("2bpb", words, wordBytes));
  manifest.files.push_back(entryOf("vld", valid.data(), valid.size()));
  if (packing.hasIndex()) manifest.files.push_back(entryOf("idx", index.data(), index.size()));
  manifest.records = packing.manifestRecords();
  const std::string manifestText = formatManifest(manifest);

  std::vector<OutputFile> packed{{&paths.words, words, wordBytes}, {&paths.valid, valid.data(), valid.size()}};
  if (packing.hasIndex()) packed.push_back({&paths.index, index.data(), index.size()});
  std::vector<PublishedFile> staged(packed.size());
  for (size_t k = 0; k < packed.size(); ++k) stage(staged[k], packed[k]);
  PublishedFile manifestFile;
  stage(manifestFile, {&paths.manifest, manifestText.data(), manifestText.size()});

  const SignalsHeld held;
  for (size_t k = 0; k < packed.size(); ++k) commit(staged[k], *packed[k].path);
  if (!packing.hasIndex()) removeStaleIndex(paths.index);
  commit(manifestFile, paths.manifest);
}

// An output that is the input (a symbolic link in the target directory
// pointing at it, say) would be replaced by the packing of itself.
void refuseOutputThatIsTheInput(const std::string& input, const PackedPaths& paths) {
  for (const std::string* output : {&paths.words, &paths.valid, &paths.index, &paths.manifest}) {
    if (isSameExistingFile(input, *output)) {
      fatal("Error in squash: output file " + *output + " is the input file " + input +
            " itself; packing would replace the input");
    }
  }
}

// Percentage of valid positions; a sequence without positions has 0%.
double validPercentage(const FastaPacking& packing) {
  return packing.positions == 0 ? 0.0 : packing.validCount * 100.0 / packing.positions;
}

void printIndexEntries(const FastaPacking& packing, const PackedPaths& paths) {
  if (!packing.hasIndex()) return;
  std::cerr << "Opened file " << paths.index << '\n';
  for (size_t k = 0; k < packing.records.size(); ++k) std::cerr << "Adding entry" << '\n';
}

void printSummary(const std::string& path, const FastaPacking& packing) {
  std::cerr << "finished file " << path << '\n'
            << packing.positions << " bases" << '\n'
            << packing.validCount << " valid bases (" << validPercentage(packing) << "%)" << '\n'
            << packing.regions.size() << " valid regions" << std::endl;
  if (packing.hasIndex()) std::cerr << packing.records.size() << " entries" << std::endl;
}

}  // namespace

void squash(const std::string& targetDirectory, const std::string& path) {
  std::cerr << "Full file path: " << path << '\n';
  const std::string fileName = path.substr(path.rfind('/') + 1);
  std::cerr << "Extracted file name:" << fileName << '\n';
  const PackedPaths paths(targetDirectory + "/" + fileName);
  std::cerr << paths.words << ' ' << paths.valid << std::endl;
  refuseOutputThatIsTheInput(path, paths);

  const FastaPacking packing = packFastaFile(path);
  printIndexEntries(packing, paths);
  publish(packing, paths);
  printSummary(path, packing);
}
