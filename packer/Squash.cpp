// squash: packs one FASTA file and publishes its packed files together.

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "FastaInput.h"
#include "GlobalUtilities.h"
#include "PackRef.h"
#include "PackedFormat.h"
#include "PackedManifest.h"
#include "PublishedFile.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "packed files are little-endian and are written as they lie in memory");

namespace {

// The final names of one packed sequence: <target>/<file name> and a suffix.
struct PackedPaths {
  explicit PackedPaths(const std::string& base)
      : words(base + packedWordSuffix),
        valid(base + validRegionSuffix),
        index(base + recordIndexSuffix),
        manifest(base + manifestSuffix) {}
  const std::string words;
  const std::string valid;
  const std::string index;
  const std::string manifest;
};

std::string pendingName(const std::string& path) { return path + pendingSuffix; }

// Removes the temporaries that PublishedFile made for the pending names of
// a run killed while it staged them: each a pending name, '.' and six
// characters. Best effort, as the run will fail at opening its outputs when
// the directory does not take them.
void removeStagingTemporaries(const std::string& directory, const std::vector<std::string>& pendingNames) {
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(directory.c_str()), closedir);
  if (!listing) return;
  while (const dirent* entry = readdir(listing.get())) {
    const std::string name = entry->d_name;
    for (const std::string& pending : pendingNames) {
      if (name.size() == pending.size() + 7 && name.compare(0, pending.size() + 1, pending + ".") == 0)
        unlink((directory + "/" + name).c_str());
    }
  }
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The bytes of one output file and its final name.
struct OutputFile {
  const std::string* path;
  const void* data;
  size_t size;
};

[[noreturn]] void failOutput(const std::string& what, const std::string& path) {
  fatal("Error in squash: could not " + what + " file " + path + ": " + errorText());
}

// Where an output is staged: its pending name, or for a final name that is
// a symbolic link or no regular file (a device) the final name itself, so
// that it is written through as any published output is.
std::string stagingName(const std::string& path) {
  struct stat status;
  const bool plain = lstat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode);
  return plain ? pendingName(path) : path;
}

// Writes the file's bytes to a temporary beside its staging name and makes
// them durable, so that little but the renames is left for commit().
void stage(PublishedFile& published, const OutputFile& output) {
  if (!published.open(stagingName(*output.path))) failOutput("open", *output.path);
  if (std::fwrite(output.data, 1, output.size, published.stream()) != output.size ||
      std::fflush(published.stream()) != 0) {
    failOutput("write", *output.path);
  }
  fsync(fileno(published.stream()));  // commit() repeats it and reports a failure
}

void commit(PublishedFile& published, const std::string& path) {
  if (!published.commit()) failOutput("replace", path);
}

void removeIfThere(const std::string& path) {
  if (unlink(path.c_str()) != 0 && errno != ENOENT) failOutput("remove", path);
}

void renamePending(const std::string& path) {
  if (exists(pendingName(path)) && rename(pendingName(path).c_str(), path.c_str()) != 0) failOutput("replace", path);
}

// The renames after the pending manifest is in place: every pending file
// over its final name, an index that the new set does not have removed
// (it would name the contigs of a single-record file), the manifest last.
// Every state between them reads as the new set (resolvePackedSet).
void finishPendingSet(const PackedPaths& paths, bool hasIndex) {
  for (const std::string* path : {&paths.words, &paths.valid, &paths.index}) renamePending(*path);
  if (!hasIndex) removeIfThere(paths.index);
  renamePending(paths.manifest);
}

// The temporaries of a run of the same name that was killed (SIGKILL):
// without a pending manifest the earlier set stands and its pending files
// go; with one, the new set is complete and its renames are finished. A
// killed run's staging temporaries (<file>.pending.XXXXXX) go as well.
void cleanUpKilledRun(const PackedPaths& paths) {
  if (exists(pendingName(paths.manifest))) {
    finishPendingSet(paths, manifestListsIndex(pendingName(paths.manifest)));
  } else {
    // Best effort: a target that cannot take them is reported when the outputs are opened.
    for (const std::string* path : {&paths.words, &paths.valid, &paths.index}) unlink(pendingName(*path).c_str());
  }
  const size_t slash = paths.words.rfind('/');
  std::vector<std::string> pendingNames;
  for (const std::string* path : {&paths.words, &paths.valid, &paths.index, &paths.manifest})
    pendingNames.push_back(pendingName(path->substr(slash + 1)));
  removeStagingTemporaries(paths.words.substr(0, slash), pendingNames);
}

std::string validFileBytes(const FastaPacking& packing) {
  std::string bytes = packing.commentLine + '\n';
  bytes.append(reinterpret_cast<const char*>(packing.regions.data()), sizeof(ValidRegion) * packing.regions.size());
  return bytes;
}

PackedFileEntry entryOf(const char* suffix, const void* data, size_t size) {
  return {suffix, size, packedChecksum(data, size)};
}

// Writes all files of the packing under temporary names and renames them to
// their pending names, the manifest last: from then on the readers take the
// new set. Then renames each over its final name (or removes a stale .idx)
// and the manifest last. A run killed at any point leaves the earlier set
// or the new one for the readers, and the next run cleans up. The bytes of
// the three packed files are exactly those of the format; the manifest ties
// them together for the readers.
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

  const CleanupSignalsHeld held;
  for (size_t k = 0; k < packed.size(); ++k) commit(staged[k], *packed[k].path);
  commit(manifestFile, paths.manifest);
  finishPendingSet(paths, packing.hasIndex());
}

// An output that is the input (a symbolic link in the target directory
// pointing at it, say) would be replaced by the packing of itself.
void refuseOutputThatIsTheInput(const std::string& input, const PackedPaths& paths) {
  for (const std::string* path : {&paths.words, &paths.valid, &paths.index, &paths.manifest}) {
    for (const std::string& output : {*path, pendingName(*path)}) {
      if (!isSameExistingFile(input, output)) continue;
      fatal("Error in squash: output file " + output + " is the input file " + input +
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
  logProgress("Opened file " + paths.index);
  for (size_t k = 0; k < packing.records.size(); ++k) logProgress("Adding entry");
}

void printSummary(const std::string& path, const FastaPacking& packing) {
  logProgress("finished file " + path);
  LogStream(LogLevel::progress) << packing.positions << " bases";
  LogStream(LogLevel::progress) << packing.validCount << " valid bases (" << validPercentage(packing) << "%)";
  LogStream(LogLevel::progress) << packing.regions.size() << " valid regions";
  if (packing.hasIndex()) LogStream(LogLevel::progress) << packing.records.size() << " entries";
}

}  // namespace

void squash(const std::string& targetDirectory, const std::string& path) {
  logProgress("Full file path: " + path);
  const std::string fileName = path.substr(path.rfind('/') + 1);
  logProgress("Extracted file name:" + fileName);
  const PackedPaths paths(targetDirectory + "/" + fileName);
  logProgress(paths.words + ' ' + paths.valid);
  refuseOutputThatIsTheInput(path, paths);

  const FastaPacking packing = packFastaFile(path);
  cleanUpKilledRun(paths);
  printIndexEntries(packing, paths);
  publish(packing, paths);
  printSummary(path, packing);
}
