// The genome directory as korva holds it: files changed during a run are
// refused before they are read again, and what is given where the genome
// directory belongs is named in the refusal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <csignal>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "ExpectFailure.h"
#include "PackedGenome.h"
#include "TestSupport.h"

namespace {

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

const std::string bases = "ACGTTGCAAGGCTTAACCGGATATCGCGATTACAGGCATTAGCA";

struct PackedDirectory {
  PackedDirectory() {
    std::filesystem::create_directory(genome);
    pack(">chr1\n" + bases + "\n>chr2\n" + bases + bases + "\n");
  }
  // Packs text as g.fa into the genome directory, replacing what was there.
  void pack(const std::string& text) const {
    writeFile(sources.file("g.fa"), text);
    const testsupport::RunResult result = testsupport::run({PACKREF_PATH, genome, sources.file("g.fa")});
    ASSERT_EQ(result.status, 0) << result.err;
  }
  TempDir sources;
  const std::string genome = sources.file("genome");
};

// Between two passes: the next pass's reader is refused, naming the file.
TEST(PackedGenomeHeld, AFileRepackedDuringTheRunIsRefused) {
  const PackedDirectory dir;
  const PackedGenome genome(dir.genome);
  {
    const std::unique_ptr<FileReader> reader = genome.openReader(1);
    EXPECT_EQ(reader->pLastWord_ - reader->pWord_, 9);  // 132 bases
  }
  dir.pack(">chr1\n" + bases + "\n");  // renamed over the checked files
  EXPECT_PROGRAM_EXIT(genome.openReader(1), testing::ExitedWithCode(1),
                      testing::HasSubstr("genome file " + dir.genome + "/g.fa.2bpb changed during the run"));
  char text[4];
  EXPECT_PROGRAM_EXIT(genome.copyBases(1, 0, 4, text), testing::ExitedWithCode(1),
                      testing::HasSubstr("changed during the run"));
}

// cp of another packing over the .2bpb writes into the held file itself: a
// shorter file must not be mapped (its missing pages would fault), one of
// the same size must not be read as the checked one.
TEST(PackedGenomeHeld, AFileOverwrittenInPlaceIsRefused) {
  for (const size_t size : {8u, 36u}) {
    SCOPED_TRACE(size);
    const PackedDirectory dir;
    const PackedGenome genome(dir.genome);
    const std::string words = dir.genome + "/g.fa.2bpb";
    ASSERT_EQ(readFile(words).size(), 36u);
    // Later than the check, as a user's cp is: past the clock's tick.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    writeFile(words, std::string(size, '\x1b'));  // truncates and rewrites the same inode
    EXPECT_PROGRAM_EXIT(genome.openReader(1), testing::ExitedWithCode(1),
                        testing::HasSubstr("genome file " + words + " changed during the run"));
  }
}

// Cut short while it is mapped: the fault is not avoidable, but it names the file.
TEST(PackedGenomeHeldDeathTest, AFileCutShortDuringAPassIsNamed) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizer takes SIGBUS itself";
#endif
  const PackedDirectory dir;
  const std::string words = dir.genome + "/g.fa.2bpb";
  EXPECT_EXIT(
      {
        const PackedGenome genome(dir.genome);
        const std::unique_ptr<FileReader> reader = genome.openReader(1);
        if (truncate(words.c_str(), 0) != 0) std::exit(3);
        const volatile uint32_t word = reader->pWord_[0];
        std::exit(static_cast<int>(word & 0));
      },
      testing::KilledBySignal(SIGBUS), "Error: genome file " + words + " was cut short while korva read it");
}

TEST(PackedGenomeHeld, UnchangedFilesAreReadEveryTime) {
  const PackedDirectory dir;
  const PackedGenome genome(dir.genome);
  char first[4], again[4];
  genome.copyBases(1, 0, 4, first);
  for (int pass = 0; pass < 3; ++pass) EXPECT_NE(genome.openReader(1), nullptr);
  genome.copyBases(1, 0, 4, again);
  EXPECT_EQ(std::string(first, 4), "ACGT");
  EXPECT_EQ(std::string(again, 4), "ACGT");
}

// Whole packed words are copied a byte at a time: every start within a
// word and every length across none, one or several words gives the text.
TEST(PackedGenomeHeld, CopiedBasesAreTheSequenceAtEveryOffset) {
  const PackedDirectory dir;
  const PackedGenome genome(dir.genome);
  const std::string sequence = bases + bases;  // chr2, the second file record
  const int64_t chr2 = static_cast<int64_t>(bases.size());
  for (int64_t first = 0; first < 20; ++first)
    for (int count = 0; count <= 60; ++count) {
      std::string copied(static_cast<size_t>(count), '?');
      genome.copyBases(1, chr2 + first, count, copied.data());
      ASSERT_EQ(copied, sequence.substr(static_cast<size_t>(first), static_cast<size_t>(count)))
          << "from " << first << ", " << count << " bases";
    }
}

std::string gzipped(const std::string& text) {
  uLongf size = compressBound(text.size()) + 32;
  std::string out(size, '\0');
  z_stream stream{};
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(size);
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

testsupport::RunResult korvaWithGenome(const TempDir& dir, const std::string& genome) {
  writeFile(dir.file("reads.txt"), bases.substr(0, 25) + "\n");
  return testsupport::run({KORVA_PATH, dir.file("reads.txt"), genome, dir.file("out.txt")});
}

TEST(GenomeDirectoryArgument, WhatIsGivenInsteadIsNamed) {
  const TempDir dir;
  const std::string fasta = ">chr1 a description\n" + bases + "\n";
  const struct {
    const char* what;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"FASTA", fasta, "Error: @ is a FASTA file; pack it first: packRef DIR @\n"},
      {"gzipped FASTA", gzipped(fasta), "Error: @ is a FASTA file; pack it first: packRef DIR @\n"},
      {"FASTQ", "@r1\n" + bases + "\n+\n" + std::string(bases.size(), 'I') + "\n",
       "Error: @ looks like a reads file, not a genome directory: the genome directory (packed by packRef) is the "
       "second argument, after the reads\n"},
      {"raw reads", bases + "\n" + bases + "\n", "Error: @ looks like a reads file"},
      {"anything else", "some notes\n", "Error: could not open genome directory @: Not a directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string given = dir.file("given");
    writeFile(given, c.bytes);
    const testsupport::RunResult result = korvaWithGenome(dir, given);
    EXPECT_EQ(result.status, 255);
    std::string message = c.message;
    for (size_t at; (at = message.find('@')) != std::string::npos;) message.replace(at, 1, given);
    EXPECT_NE(result.err.find("Trying to open directory " + given + " ...\n ... failed!\n" + message),
              std::string::npos)
        << result.err;
    EXPECT_FALSE(testsupport::fileExists(dir.file("out.txt")));
  }
}

TEST(GenomeDirectoryArgument, ADirectoryWhereTheIndexBelongsIsNamed) {
  for (const bool withManifest : {true, false}) {
    SCOPED_TRACE(withManifest);
    const PackedDirectory dir;
    const std::string index = dir.genome + "/g.fa.idx";
    std::filesystem::remove(index);
    std::filesystem::create_directory(index);
    if (!withManifest) std::filesystem::remove(dir.genome + "/g.fa.manifest");
    const testsupport::RunResult result = korvaWithGenome(dir.sources, dir.genome);
    EXPECT_EQ(result.status, 1);
    const std::string message = withManifest ? "Error in loadPackedSet: could not read file " + index + " listed in " +
                                                   dir.genome + "/g.fa.manifest: it is a directory, not a file\n"
                                             : "Error in ContigNameFinder: could not read index file " + index +
                                                   ": it is a directory, not a file\n";
    EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
  }
}

}  // namespace
