// Packing the E. coli genome that Debian's bowtie-examples package ships,
// checked against samtools faidx of the same file.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "PackerTestSupport.h"

namespace {

using packertest::runPackRef;
using testsupport::fileExists;
using testsupport::readFile;
using testsupport::run;
using testsupport::TempDir;

const std::string ecoliArchive = "/usr/share/doc/bowtie/examples/genomes/NC_008253.fna.gz";

bool samtoolsInstalled() { return run({"/bin/sh", "-c", "command -v samtools"}).status == 0; }

// The sequence length of the only record in a samtools faidx index.
std::string faidxLength(const std::string& fai) {
  std::istringstream line(readFile(fai));
  std::string name, length;
  line >> name >> length;
  return length;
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

}  // namespace
