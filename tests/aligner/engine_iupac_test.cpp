// Ambiguity codes in reads (R Y K M S W B D H V, either case) are searched as
// N's: the coding of a read with a code equals that of the read with an N
// there, and korva gives such a read the brute force's answer for the N read
// in every output, the read's own text kept.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "AlignerFixtures.h"
#include "KORVA_inner.h"
#include "KorvaWorkspace.h"
#include "TestSupport.h"

namespace {

const std::string ambiguityCodes = "RYKMSWBDHVrykmswbdhv";

std::string withCharacterAt(std::string read, size_t position, char c) {
  read[position] = c;
  return read;
}

TEST(AmbiguityCodes, AreCodedAsTheNCharacterAtTheirPlace) {
  const std::string read = "ACGTTGCAACGTAGGCTTACGATCA";
  // A leading, an inner and a trailing place, and two codes beside an N.
  for (const size_t position : {size_t{0}, size_t{12}, size_t{24}}) {
    for (const char code : ambiguityCodes) {
      const std::string withN = withCharacterAt(read, position, 'N');
      const std::string withCode = withCharacterAt(read, position, code);
      SCOPED_TRACE(withCode);
      const QueryGenerator::ForwardQuery n = QueryGenerator::forwardQuery(withN.c_str());
      const QueryGenerator::ForwardQuery q = QueryGenerator::forwardQuery(withCode.c_str());
      ASSERT_TRUE(q.exists);
      EXPECT_EQ(n.bases, q.bases);
      EXPECT_EQ(n.nBits, q.nBits);
      EXPECT_EQ(1, q.numNs);
      // The repeat list codes its entries and the reads it checks this way.
      Oligo nOligo, nMask, oligo, mask;
      EXPECT_EQ(1, QueryGenerator::encodeRead(withCode.c_str(), oligo, mask));
      QueryGenerator::encodeRead(withN.c_str(), nOligo, nMask);
      EXPECT_TRUE(nOligo == oligo && nMask == mask);
    }
  }
  // Three codes between called bases are three inner N's: no query.
  EXPECT_FALSE(QueryGenerator::forwardQuery("ACGTRCGTAYGTACGTKCGTACGTA").exists);
  // Characters that are neither bases nor N characters still give none.
  for (const char other : std::string("XxUuEe-*")) {
    const QueryGenerator::ForwardQuery q =
        QueryGenerator::forwardQuery(withCharacterAt(read, 7, other).c_str());
    EXPECT_FALSE(q.exists) << other;
    EXPECT_EQ(-1, q.numNs) << other;
  }
}

// Reads of a two-record genome with 0 to 2 changes on either strand and one
// N among their first 25 characters (two for every fourth read, beside the
// first), and the same reads with a random ambiguity code at each N. The
// first read begins with its code, so that the raw format is recognised by
// a code.
struct ReadPairs {
  std::vector<std::string> withN;
  std::vector<std::string> withCodes;
};

ReadPairs makeReads(std::mt19937& random, const std::string& genome) {
  ReadPairs reads;
  const std::string alphabet = "ACGT";
  for (int i = 0; i < 400; ++i) {
    const size_t start = random() % (genome.size() - 40);
    std::string read = genome.substr(start, 25 + random() % 10);
    if (read.find('N') != std::string::npos) continue;
    for (int m = static_cast<int>(random() % 3); m > 0; --m) {
      char& base = read[random() % 25];
      base = alphabet[(alphabet.find(base) + 1 + random() % 3) % 4];
    }
    if (random() % 2) read = alignerfixtures::reverseComplement(read);
    read[reads.withN.empty() ? 0 : random() % 25] = 'N';
    if (i % 4 == 0) read[random() % 25] = 'N';
    std::string coded = read;
    for (char& c : coded)
      if (c == 'N') c = ambiguityCodes[random() % ambiguityCodes.size()];
    reads.withN.push_back(read);
    reads.withCodes.push_back(coded);
  }
  return reads;
}

std::string joinedLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The columns of a tab-separated output line after the read's name and
// text, which are the first two in every tab format.
std::string afterNameAndRead(const std::string& line) {
  const size_t nameEnd = line.find('\t');
  const size_t readEnd = line.find('\t', nameEnd + 1);
  return readEnd == std::string::npos ? "" : line.substr(readEnd + 1);
}

std::string replacedOnce(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

std::string fastq(const std::vector<std::string>& reads) {
  std::string text;
  for (size_t i = 0; i < reads.size(); ++i)
    text += "@r" + std::to_string(i + 1) + "\n" + reads[i] + "\n+\n" +
            std::string(reads[i].size(), 'I') + "\n";
  return text;
}

std::vector<std::string> tabFields(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t end; (end = line.find('\t', start)) != std::string::npos; start = end + 1)
    fields.push_back(line.substr(start, end - start));
  fields.push_back(line.substr(start));
  return fields;
}

class AmbiguityCodesEndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    std::mt19937 random(1812);
    using alignerfixtures::randomBases;
    const std::string segment = randomBases(random, 200);
    files_ = {{"g.fa",
               {{"one", randomBases(random, 3000) + segment + std::string(30, 'N') +
                            randomBases(random, 1000)},
                {"two", randomBases(random, 1500) + segment + randomBases(random, 500)}}}};
    std::filesystem::create_directory(genomeDir_);
    alignerfixtures::writePackedFile(genomeDir_, files_[0]);
    std::string genome;
    for (const alignerfixtures::Record& r : files_[0].records) genome += r.sequence;
    reads_ = makeReads(random, genome);
    testsupport::writeFile(dir_.file("n.txt"), joinedLines(reads_.withN));
    testsupport::writeFile(dir_.file("codes.txt"), joinedLines(reads_.withCodes));
  }

  // korva on a read file into an output named name; the output's lines.
  std::vector<std::string> align(const std::string& reads, const std::string& name,
                                 const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv{KORVA_PATH, dir_.file(reads), genomeDir_, dir_.file(name)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    const testsupport::RunResult run = testsupport::run(argv);
    EXPECT_EQ(0, run.status) << run.err;
    return alignerfixtures::lines(testsupport::readFile(dir_.file(name)));
  }

  testsupport::TempDir dir_;
  std::string genomeDir_ = dir_.file("genome");
  std::vector<alignerfixtures::GenomeFile> files_;
  ReadPairs reads_;
};

TEST_F(AmbiguityCodesEndToEnd, AReadWithCodesGetsTheBruteForceAnswerOfTheReadWithNs) {
  const std::vector<std::string> output = align("codes.txt", "out.txt");
  ASSERT_EQ(reads_.withCodes.size(), output.size());
  const alignerfixtures::BruteForceAligner brute(
      alignerfixtures::inListingOrder(genomeDir_, files_));
  const std::vector<alignerfixtures::Expectation> expected = brute.expect(reads_.withN);
  std::map<std::string, int> codes;
  int compared = 0;
  for (size_t i = 0; i < output.size(); ++i) {
    const std::string name = dir_.file("codes.txt") + "-" + std::to_string(i + 1) + "\t";
    const std::string nameAndRead = name + reads_.withCodes[i] + "\t";
    ASSERT_EQ(nameAndRead, output[i].substr(0, nameAndRead.size()));
    ++codes[afterNameAndRead(output[i]).substr(0, 2)];
    if (!expected[i].comparable) continue;
    ++compared;
    EXPECT_EQ(afterNameAndRead(name + expected[i].line), afterNameAndRead(output[i]))
        << "read " << i + 1 << " " << reads_.withCodes[i];
  }
  EXPECT_GT(compared, static_cast<int>(output.size()) * 9 / 10);
  for (const char* code : {"U0", "U1", "U2", "R0", "NM"}) EXPECT_GT(codes[code], 0) << code;
  EXPECT_EQ(0, codes["QC"]);
}

TEST_F(AmbiguityCodesEndToEnd, EveryOutputGivesTheCodedReadTheAnswerOfTheReadWithNs) {
  for (const std::vector<std::string>& options :
       std::vector<std::vector<std::string>>{{}, {"--multi=3,2,1"}}) {
    for (const std::string& name : {std::string("out.vmf"), std::string("out.txt")}) {
      SCOPED_TRACE(name + (options.empty() ? "" : " " + options[0]));
      const std::vector<std::string> withN = align("n.txt", name, options);
      const std::vector<std::string> withCodes = align("codes.txt", name, options);
      ASSERT_EQ(reads_.withN.size(), withN.size());
      ASSERT_EQ(withN.size(), withCodes.size());
      for (size_t i = 0; i < withN.size(); ++i) {
        std::string expected = replacedOnce(withN[i], dir_.file("n.txt"), dir_.file("codes.txt"));
        expected = replacedOnce(expected, "\t" + reads_.withN[i] + "\t",
                                "\t" + reads_.withCodes[i] + "\t");
        EXPECT_EQ(expected, withCodes[i]);
      }
    }
  }
  // FASTQ into SAM: the same records. An aligned record's SEQ holds N for
  // each code; an unmapped one's holds the read as given, in upper case.
  testsupport::writeFile(dir_.file("n.fq"), fastq(reads_.withN));
  testsupport::writeFile(dir_.file("codes.fq"), fastq(reads_.withCodes));
  const std::vector<std::string> samWithN = align("n.fq", "n.sam");
  const std::vector<std::string> samWithCodes = align("codes.fq", "codes.sam");
  ASSERT_EQ(samWithN.size(), samWithCodes.size());
  int unmapped = 0;
  for (size_t i = 0; i < samWithN.size(); ++i) {
    if (samWithN[i].compare(0, 3, "@PG") == 0) continue;  // names the read file
    std::vector<std::string> expected = tabFields(samWithN[i]);
    if (expected.size() > 9 && expected[1] == "4") {
      const size_t read = std::stoul(expected[0].substr(1)) - 1;
      for (char& c : expected[9] = reads_.withCodes[read]) c = static_cast<char>(std::toupper(c));
      ++unmapped;
    }
    EXPECT_EQ(expected, tabFields(samWithCodes[i]));
  }
  EXPECT_GT(unmapped, 0);
}

}  // namespace
