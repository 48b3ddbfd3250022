// The packer against samtools faidx: the E. coli genome that Debian's
// bowtie-examples package ships (packed from its gzip file directly), and a
// generated genome of several records with N runs, soft-masked stretches
// and other IUPAC letters.

#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "PackerTestSupport.h"

namespace {

using packertest::runPackRef;
using testsupport::fileExists;
using testsupport::readFile;
using testsupport::run;
using testsupport::TempDir;

const std::string ecoliArchive = "/usr/share/doc/bowtie/examples/genomes/NC_008253.fna.gz";
const std::string ecoliName = "gi|110640213|ref|NC_008253.1|";

bool samtoolsInstalled() { return run({"/bin/sh", "-c", "command -v samtools"}).status == 0; }

// The sequence length of the only record in a samtools faidx index.
std::string faidxLength(const std::string& fai) {
  std::istringstream line(readFile(fai));
  std::string name, length;
  line >> name >> length;
  return length;
}

// The name and length columns of a samtools faidx index: a size table.
std::string faidxSizes(const std::string& fai) {
  std::istringstream lines(readFile(fai));
  std::string table;
  for (std::string name, length, rest; lines >> name >> length && std::getline(lines, rest);) {
    table += name + "\t" + length + "\n";
  }
  return table;
}

// samtools faidx output as the packed files keep it: sequence lines in
// upper case, every letter other than A, C, G and T as N.
std::string asPacked(const std::string& fasta) {
  std::string text = fasta;
  bool header = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i == 0 || text[i - 1] == '\n') header = text[i] == '>';
    if (header || text[i] == '\n') continue;
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
    text[i] = std::string("ACGT").find(upper) == std::string::npos ? 'N' : upper;
  }
  return text;
}

// samtools faidx fasta regions... on standard output.
std::string samtoolsFaidx(const std::string& fasta, const std::vector<std::string>& regions) {
  std::vector<std::string> argv{"/bin/sh", "-c", "exec samtools faidx \"$@\" 2>/dev/null", "sh", fasta};
  argv.insert(argv.end(), regions.begin(), regions.end());
  const auto result = run(argv);
  if (result.status != 0) throw std::runtime_error("samtools faidx failed");
  return result.out;
}

std::string extract(const std::string& packedFile, const std::vector<std::string>& regions) {
  std::vector<std::string> arguments{"--fasta", packedFile};
  arguments.insert(arguments.end(), regions.begin(), regions.end());
  const auto result = runPackRef(arguments);
  EXPECT_EQ(result.status, 0) << result.err;
  return result.out;
}

TEST(RealGenome, EcoliSizeListingAgreesWithSamtoolsFaidx) {
  if (!fileExists(ecoliArchive) || !samtoolsInstalled()) GTEST_SKIP() << "needs bowtie-examples and samtools";
  TempDir dir;
  const std::string fasta = dir.file("NC_008253.fna");
  ASSERT_EQ(run({"/bin/sh", "-c", "gzip -dc \"$0\" >\"$1\"", ecoliArchive, fasta}).status, 0);
  ASSERT_EQ(run({"/bin/sh", "-c", "samtools faidx \"$0\"", fasta}).status, 0);
  const std::string length = faidxLength(fasta + ".fai");
  ASSERT_FALSE(length.empty());

  const std::string packed = dir.file("packed");
  std::filesystem::create_directory(packed);
  const auto packing = runPackRef({packed, fasta});
  ASSERT_EQ(packing.status, 0) << packing.err;
  EXPECT_NE(packing.err.find("\n" + length + " bases\n"), std::string::npos) << packing.err;

  const auto listing = runPackRef({packed});
  ASSERT_EQ(listing.status, 0) << listing.err;
  EXPECT_EQ(listing.out, "<SequenceSizes DirectoryName=\"" + packed + "\">\n<NC_008253.fna>" + length +
                             "</NC_008253.fna>\n</SequenceSizes>\n");

  const auto unpacking = runPackRef({packed + "/NC_008253.fna"});
  ASSERT_EQ(unpacking.status, 0) << unpacking.err;
  EXPECT_TRUE(unpacking.out == packertest::expectedUnpacking(readFile(fasta)));
}

// The gzip file packs to the files of the decompressed one, and the FASTA
// extraction and the size table give what samtools faidx gives.
TEST(RealGenome, EcoliFromItsGzipFileAgainstSamtoolsFaidx) {
  if (!fileExists(ecoliArchive) || !samtoolsInstalled()) GTEST_SKIP() << "needs bowtie-examples and samtools";
  TempDir dir;
  const std::string fasta = dir.file("ecoli.fa");
  const std::string gzipped = dir.file("ecoli.fa.gz");
  ASSERT_EQ(run({"/bin/sh", "-c", "gzip -dc \"$0\" >\"$1\" && cp \"$0\" \"$2\"", ecoliArchive, fasta, gzipped}).status,
            0);
  std::filesystem::create_directory(dir.file("plain"));
  std::filesystem::create_directory(dir.file("gzip"));
  ASSERT_EQ(runPackRef({dir.file("plain"), fasta}).status, 0);
  ASSERT_EQ(runPackRef({dir.file("gzip"), gzipped}).status, 0);
  for (const char* suffix : {".2bpb", ".vld", ".manifest"}) {
    EXPECT_TRUE(readFile(dir.file("plain/ecoli.fa") + suffix) == readFile(dir.file("gzip/ecoli.fa.gz") + suffix))
        << suffix;
  }

  const std::string packedFile = dir.file("gzip/ecoli.fa.gz");
  const std::string whole = extract(packedFile, {});
  EXPECT_GT(whole.size(), 4900000u);
  EXPECT_TRUE(whole == asPacked(samtoolsFaidx(fasta, {ecoliName})));
  const std::vector<std::string> regions = {ecoliName + ":1-100", ecoliName + ":1,000,001-1,002,000",
                                            ecoliName + ":4938000-4999999", ecoliName + ":4938920"};
  EXPECT_EQ(extract(packedFile, regions), asPacked(samtoolsFaidx(fasta, regions)));

  const auto sizes = runPackRef({"--sizes", dir.file("gzip")});
  ASSERT_EQ(sizes.status, 0) << sizes.err;
  EXPECT_EQ(sizes.out, faidxSizes(fasta + ".fai"));
}

// Records of uneven lengths in lines of 70, lower-case stretches, N runs
// (one at a record's end, one record of N's only) and other IUPAC letters.
std::string generatedGenome() {
  std::mt19937 random(11);
  const size_t lengths[] = {5000, 61, 60, 12345, 3000, 1};
  std::string fasta;
  for (size_t r = 0; r < std::size(lengths); ++r) {
    fasta += ">chr" + std::to_string(r + 1) + " generated record\n";
    std::string sequence;
    while (sequence.size() < lengths[r]) {
      const int kind = static_cast<int>(random() % 20);
      const size_t run = 1 + random() % 300;
      for (size_t i = 0; i < run; ++i) {
        const char base = "ACGT"[random() % 4];
        sequence += kind == 0   ? 'N'
                    : kind == 1 ? static_cast<char>(std::tolower(base))
                    : kind == 2 ? "RYKMSW"[random() % 6]
                                : base;
      }
    }
    sequence.resize(lengths[r]);
    if (r == 3) sequence.replace(sequence.size() - 500, 500, std::string(500, 'N'));
    if (r == 4) sequence = std::string(lengths[r], 'N');
    for (size_t i = 0; i < sequence.size(); i += 70) fasta += sequence.substr(i, 70) + "\n";
  }
  return fasta;
}

TEST(RealGenome, GeneratedGenomeAgainstSamtoolsFaidx) {
  if (!samtoolsInstalled()) GTEST_SKIP() << "needs samtools";
  TempDir dir;
  const std::string fasta = dir.file("genome.fa");
  testsupport::writeFile(fasta, generatedGenome());
  ASSERT_EQ(runPackRef({dir.path(), fasta}).status, 0);
  ASSERT_EQ(run({"/bin/sh", "-c", "samtools faidx \"$0\"", fasta}).status, 0);

  const std::vector<std::string> names = {"chr1", "chr2", "chr3", "chr4", "chr5", "chr6"};
  const std::string whole = extract(fasta, {});
  EXPECT_GT(whole.size(), 20000u);
  EXPECT_EQ(whole, asPacked(samtoolsFaidx(fasta, names)));
  const std::vector<std::string> regions = {"chr1:1-1",         "chr1:4,000-4,999", "chr2:60-61", "chr4:11800-12345",
                                            "chr4:12000-20000", "chr5:10-20",       "chr6",       "chr3:7"};
  EXPECT_EQ(extract(fasta, regions), asPacked(samtoolsFaidx(fasta, regions)));

  const auto sizes = runPackRef({"--sizes", dir.path()});
  ASSERT_EQ(sizes.status, 0) << sizes.err;
  EXPECT_EQ(sizes.out, faidxSizes(fasta + ".fai"));
}

}  // namespace
