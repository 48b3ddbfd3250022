// The read sources over small files written in each test: format detection,
// the reads and names of every format, directories, rewinding, and every
// refusal with its message and exit status.
#include <dirent.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

#include "GlobalUtilities.h"
#include "TestSupport.h"

using testing::HasSubstr;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

struct Read {
  std::string name;  // "(none)" when the source gives no name
  std::string text;
  bool operator==(const Read& o) const { return name == o.name && text == o.text; }
};

std::ostream& operator<<(std::ostream& os, const Read& read) { return os << read.name << ' ' << read.text; }

std::vector<Read> readAll(OligoSource& source) {
  std::vector<Read> reads;
  while (const char* text = source.getNextOligo()) {
    const char* name = source.getLastName();
    reads.push_back({name ? name : "(none)", text});
  }
  return reads;
}

struct Opened {
  std::unique_ptr<OligoSource> source;
  std::string messages;  // what opening it printed on standard error
};

Opened openSource(const std::string& path) {
  testing::internal::CaptureStderr();
  std::unique_ptr<OligoSource> source(OligoSource::getOligoSource(path.c_str()));
  return {std::move(source), testing::internal::GetCapturedStderr()};
}

std::vector<Read> readFileAt(const std::string& path) { return readAll(*openSource(path).source); }

// As readFileAt, for the statements of death tests, whose own capture of
// standard error leaves no room for a second one.
std::vector<Read> readFileUncaptured(const std::string& path) {
  const std::unique_ptr<OligoSource> source(OligoSource::getOligoSource(path.c_str()));
  return readAll(*source);
}

// The entries of a directory that do not begin with '.', in readdir order.
std::vector<std::string> listDirectory(const std::string& path) {
  std::vector<std::string> names;
  DIR* directory = opendir(path.c_str());
  while (const dirent* entry = readdir(directory))
    if (entry->d_name[0] != '.') names.push_back(entry->d_name);
  closedir(directory);
  return names;
}

// text with every "PATH" replaced by path.
std::string withPath(std::string text, const std::string& path) {
  for (size_t at = text.find("PATH"); at != std::string::npos; at = text.find("PATH", at + path.size()))
    text.replace(at, 4, path);
  return text;
}

const char* const detectedRaw = "getOligoSourceFile: detected raw sequence format oligo file\n";
const char* const detectedFasta = "getOligoSourceFile: detected fasta format oligo file\n";
const char* const detectedQuality = "getOligoSourceFile: detected quality value format oligo file\n";
const char* const detectedTabular = "getOligoSourceFile: detected Tabular format oligo file\n";

}  // namespace

TEST(OligoSourceFormat, TheFirstByteChoosesTheReader) {
  const struct {
    std::string bytes;
    const std::type_info& type;
    std::string messages;
  } cases[] = {
      {"ACGT\n", typeid(OligoSourceRaw), detectedRaw},
      {"aCGT\n", typeid(OligoSourceRaw), detectedRaw},
      {"NNGT\n", typeid(OligoSourceRaw), detectedRaw},
      {"nCGT\n", typeid(OligoSourceRaw), detectedRaw},
      {".CGT\n", typeid(OligoSourceRaw), detectedRaw},
      {">r1\nACGT\n", typeid(OligoSourceFasta), detectedFasta},
      {" 1 2 3 4\n", typeid(OligoSourceScore), detectedQuality},
      {"-1 2 3 4\n", typeid(OligoSourceScore), detectedQuality},
      {"# comment\n1 2 3 ACGT\n", typeid(OligoSourceTabularOld),
       std::string(detectedTabular) + "getOligoSourceTabular: detected old format Tabular file\n"},
      {"7 2 3 4 ACGT\n", typeid(OligoSourceTabularNew),
       std::string(detectedTabular) + "getOligoSourceTabular: detected new format Tabular file\n"},
      {"1 2 3 -4 ACGT\n", typeid(OligoSourceTabularNew),
       std::string(detectedTabular) + "getOligoSourceTabular: detected new format Tabular file\n"},
  };
  for (const auto& c : cases) {
    const TempDir dir;
    const std::string path = dir.file("reads");
    writeFile(path, c.bytes);
    const Opened opened = openSource(path);
    EXPECT_EQ(typeid(*opened.source), c.type) << c.bytes;
    EXPECT_EQ(opened.messages, c.messages) << c.bytes;
  }
}

TEST(OligoSourceFormatDeathTest, UnreadableAndUnknownFilesEndWithStatusOne) {
  const TempDir dir;
  const struct {
    const char* bytes;  // null: no file
    std::string messageBeforePath;
    std::string reason = "";  // after the path
  } cases[] = {
      {nullptr, "Error in getOligoSourceFile: could not open file ", ": No such file or directory"},
      {"", "Error in getOligoSourceFile: could not read first char from file "},
      {"XACGT\n", "Error in getOligoSourceFile: could not recognize format of file "},
      {"\tACGT\n", "Error in getOligoSourceFile: could not recognize format of file "},
      {"1 2 3 XYZ\n", "error in getOligoSourceTabular: could not recognize format of file "},
      {"1 2 3 AC4\n", "error in getOligoSourceTabular: could not recognize format of file "},
      {"#c\n1 2 3\n", "error in getOligoSourceTabular: could not recognize format of file "},
      {"#c\n\n1 2 3 ACGT\n", "error in getOligoSourceTabular: could not recognize format of file "},
      {"1 2 x ACGT\n", "error in getOligoSourceTabular: could not recognize format of file "},
      {"1 2 99999999999 ACGT\n", "error in getOligoSourceTabular: could not recognize format of file "},
  };
  int fileNumber = 0;
  for (const auto& c : cases) {
    const std::string path = dir.file("reads" + std::to_string(++fileNumber));
    if (c.bytes) writeFile(path, c.bytes);
    EXPECT_EXIT(OligoSource::getOligoSource(path.c_str()), testing::ExitedWithCode(1),
                HasSubstr(c.messageBeforePath + path + c.reason + "\n"))
        << (c.bytes ? c.bytes : "(no file)");
  }
}

TEST(OligoSourceFormatDeathTest, ReadersBuiltDirectlyEndWithStatusOne) {
  const TempDir dir;
  const std::string missing = dir.file("missing");
  const std::string plainFile = dir.file("plain");
  writeFile(plainFile, "ACGT\n");
  EXPECT_EXIT(OligoSourceRaw{missing.c_str()}, testing::ExitedWithCode(1),
              HasSubstr("Error in OligoSourceFile: could not open file " + missing + ": No such file or directory\n"));
  EXPECT_EXIT(OligoSourceTabular::getOligoSourceTabular(missing.c_str()), testing::ExitedWithCode(1),
              HasSubstr("Error in getOligoSourceTabular: could not open file " + missing +
                        ": No such file or directory\n"));
  EXPECT_EXIT(OligoSourceRaw{dir.path().c_str()}.getNextOligo(), testing::ExitedWithCode(1),
              HasSubstr("Error in OligoSourceFile: could not read file " + dir.path() + ": Is a directory\n"));
  EXPECT_EXIT(OligoSourceDirectory{plainFile.c_str()}, testing::ExitedWithCode(1),
              HasSubstr("Error: failed to open directory " + plainFile + ": Not a directory\n"));
  // The name buffer holds the path, '-' and a read number of up to 10 digits.
  const std::string longPath(8181, 'a');
  EXPECT_EXIT(OligoSourceRaw{longPath.c_str()}, testing::ExitedWithCode(1),
              HasSubstr("Error in OligoSourceRaw: path too long to name its reads: " + longPath + "\n"));
}

TEST(OligoSourceFile, EveryFormatGivesItsReadsAndNamesAndTheSameAgainAfterRewind) {
  const struct {
    const char* format;
    std::string bytes;
    std::vector<Read> expected;  // PATH stands for the file's path
    bool useAssembleFormat;
  } cases[] = {
      {"raw: any white space separates reads", "ACGTA CCGGN\n\n  tttt\t.A.A\r\nGG",
       {{"PATH-1", "ACGTA"}, {"PATH-2", "CCGGN"}, {"PATH-3", "tttt"}, {"PATH-4", ".A.A"}, {"PATH-5", "GG"}},
       true},
      // A description after a blank is taken for the sequence, and every word
      // after it shifts by one: the real sequence becomes the next read's name.
      {"fasta: words regardless of lines", ">r1 some description\nACGTA\n>r2\nCCCC\n>r3\n\nGGGG",
       {{">r1", "some"}, {"description", "ACGTA"}, {">r2", "CCCC"}, {">r3", "GGGG"}},
       false},
      {"old Tabular", "# run 1\n1 2 3 ACGT\n# more\n#\n-4\t5 6 GGNN.\n",
       {{">1-2-3", "ACGT"}, {">-4-5-6", "GGNN."}},
       true},
      {"new Tabular", "1 2 3 4 ACGT extra\n10 20 30 40\tTTTT\r\n",
       {{">1-2-3-4", "ACGT"}, {">10-20-30-40", "TTTT"}},
       true},
      // Per cycle the base whose score beats the three others, '.' on a tie.
      {"quality value",
       " 5 7 7 3\t5 3 5 7\t-1 -2 -3 -4\t0 0 0 0\n"
       "-9 9 8 -9\t1 2 3 4\t\n"
       "1 2 3 4 99\t 4 3 2 1 \r\n",
       {{"PATH-1", ".TA."}, {"PATH-2", "CT"}, {"PATH-3", "TA"}},
       true},
  };
  for (const auto& c : cases) {
    const TempDir dir;
    const std::string path = dir.file("reads");
    writeFile(path, c.bytes);
    std::vector<Read> expected = c.expected;
    for (Read& read : expected) read.name = withPath(read.name, path);
    const Opened opened = openSource(path);
    OligoSource& source = *opened.source;
    EXPECT_EQ(readAll(source), expected) << c.format;
    EXPECT_EQ(source.getNextOligo(), nullptr) << c.format;
    EXPECT_EQ(source.getLastOligo(), expected.back().text) << c.format;
    EXPECT_EQ(source.useAssembleFormat(), c.useAssembleFormat) << c.format;
    source.rewind();
    EXPECT_EQ(readAll(source), expected) << c.format << ", after rewind";
  }
}

TEST(OligoSourceFastaDeathTest, ANameWithoutSequenceEndsWithStatusOne) {
  const TempDir dir;
  const std::string path = dir.file("reads.fa");
  writeFile(path, ">r1 desc\nACGT\n");
  auto source = openSource(path).source;
  EXPECT_EXIT(readAll(*source), testing::ExitedWithCode(1),
              HasSubstr("Error in OligoSourceFasta: found name but no sequence at the end of file " + path +
                        " (read 2, ACGT)\n"));
}

TEST(OligoSourceTabular, AFileOfCommentsAloneHoldsNoReads) {
  const TempDir dir;
  const std::string path = dir.file("reads.tab");
  writeFile(path, "# nothing\n# here\n");
  const Opened opened = openSource(path);
  EXPECT_EQ(opened.messages, std::string(detectedTabular) + "getOligoSourceTabular: no data line in file " + path +
                                 ", so it holds no reads\n");
  EXPECT_EQ(opened.source->getNextOligo(), nullptr);
}

TEST(OligoSourceScore, TakesUpTo256Cycles) {
  const TempDir dir;
  const std::string path = dir.file("reads.qv");
  std::string line;
  for (int cycle = 0; cycle < 256; ++cycle) line += (cycle ? "\t" : " ") + std::string("0 0 9 0");
  writeFile(path, line + "\n");
  const std::vector<Read> expected = {{path + "-1", std::string(256, 'G')}};
  EXPECT_EQ(readFileAt(path), expected);
}

// Input that does not fit the buffers, fields that a line lacks and cycles
// beyond the score table are refused, never cut or guessed at: a cut read
// would align wrongly.
TEST(OligoSourceFileDeathTest, RefusesInputItCannotHoldWhole) {
  const std::string tooLong(oligoBufferSize, 'A');
  std::string tooMany;
  for (int cycle = 0; cycle < 257; ++cycle) tooMany += (cycle ? "\t" : " ") + std::string("0 0 9 0");
  const struct {
    std::string bytes;
    std::string message;
  } cases[] = {
      {"#h\n1 2 3 ACGT\n#c\n4 5 ACGT\n",
       "Error in OligoSourceTabular: line 4 of file PATH does not hold 3 integers and a sequence"},
      {"1 2 3 4 ACGT\n5 6 7 8\n", "Error in OligoSourceTabular: line 2 of file PATH does not hold 4 integers and a sequence"},
      {"1 2 3 4 ACGT\n\n", "Error in OligoSourceTabular: line 2 of file PATH does not hold 4 integers and a sequence"},
      {" 1 2 3 4\n5 6 7\t1 2 3 4\n", "Error in OligoSourceScore: read 2 of file PATH has fewer than four scores in cycle 1"},
      {" 1 2 3 4\t1 2 3 x 4\n", "Error in OligoSourceScore: read 1 of file PATH has fewer than four scores in cycle 2"},
      {" 1 2 3 4\t\t1 2 3 4\n", "Error in OligoSourceScore: read 1 of file PATH has fewer than four scores in cycle 2"},
      {" 1 2 3 4\n" + tooMany + "\n", "Error in OligoSourceScore: read 2 of file PATH has more than 256 cycles"},
      {"ACGT\n" + tooLong + "\n", "Error in OligoSourceRaw: read 2 of file PATH is longer than 8191 characters"},
      {">r1\n" + tooLong + "\n", "Error in OligoSourceFasta: read 1 of file PATH is longer than 8191 characters"},
      {">r1\nA\n>" + tooLong + "\nA\n", "Error in OligoSourceFasta: read 2 of file PATH is longer than 8191 characters"},
      {"#\n1 2 3 A\n1 2 3 " + tooLong + "\n",
       "Error in OligoSourceTabular: line 3 of file PATH is longer than 8191 characters"},
      {"#" + tooLong + "\n1 2 3 A\n", "Error in getOligoSourceTabular: line 1 of file PATH is longer than 8191 characters"},
      {" 1 2 3 4\n 1 2 3 4" + std::string(8190, ' ') + "\n",
       "Error in OligoSourceScore: read 2 of file PATH is longer than 8191 characters"},
  };
  for (const auto& c : cases) {
    const TempDir dir;
    const std::string path = dir.file("reads");
    writeFile(path, c.bytes);
    EXPECT_EXIT(readFileUncaptured(path), testing::ExitedWithCode(1), HasSubstr(withPath(c.message + "\n", path)))
        << c.message;
  }
}

TEST(OligoSourceBuffers, ReadsAndLinesThatCrossTheScannerBufferComeWhole) {
  // Over two megabytes of reads of random lengths, so that words and lines
  // fall across every refill of the reader's buffer.
  std::mt19937 random(3);
  std::vector<std::string> texts;
  for (size_t bytes = 0; bytes < 2200000;) {
    std::string text;
    const int length = 1 + static_cast<int>(random() % 60);
    for (int i = 0; i < length; ++i) text += "ACGTN"[random() % 5];
    bytes += text.size() + 12;
    texts.push_back(text);
  }
  const TempDir dir;
  std::string raw, fasta, tabular;
  std::vector<Read> rawReads, fastaReads, tabularReads;
  for (size_t k = 0; k < texts.size(); ++k) {
    const std::string number = std::to_string(k + 1);
    raw += texts[k] + (k % 3 ? " " : "\n");
    rawReads.push_back({dir.file("raw") + "-" + number, texts[k]});
    fasta += ">r" + number + "\n" + texts[k] + "\n";
    fastaReads.push_back({">r" + number, texts[k]});
    tabular += "1 2 3 " + number + " " + texts[k] + "\n";
    tabularReads.push_back({">1-2-3-" + number, texts[k]});
  }
  writeFile(dir.file("raw"), raw);
  writeFile(dir.file("fasta"), fasta);
  writeFile(dir.file("tabular"), tabular);
  EXPECT_TRUE(readFileAt(dir.file("raw")) == rawReads);
  EXPECT_TRUE(readFileAt(dir.file("fasta")) == fastaReads);
  EXPECT_TRUE(readFileAt(dir.file("tabular")) == tabularReads);
}

TEST(OligoSourceBuffers, TheLongestWordsAndLinesThatFitAreReadWhole) {
  const std::string longest(oligoBufferSize - 1, 'A');
  const TempDir dir;
  writeFile(dir.file("raw"), longest + "\n");
  EXPECT_EQ(readFileAt(dir.file("raw")).at(0).text, longest);
  writeFile(dir.file("tab"), "1 2 3 " + longest.substr(6) + "\n");
  EXPECT_EQ(readFileAt(dir.file("tab")).at(0).text, longest.substr(6));
}

TEST(OligoSourceDirectory, ReadsItsFilesInDirectoryOrderAndSkipsHiddenOnes) {
  const TempDir dir;
  const std::string top = dir.file("reads");
  mkdir(top.c_str(), 0755);
  mkdir((top + "/nested").c_str(), 0755);
  writeFile(top + "/one.txt", "AAAA CCCC\n");
  writeFile(top + "/two.fa", ">t1\nGGGG\n");
  writeFile(top + "/.hidden", "TTTT\n");
  writeFile(top + "/nested/three.txt", "ACAC\n");
  writeFile(top + "/nested/.also-hidden", "XXXX\n");
  writeFile(top + "/nested/four.tab", "1 2 3 4 GTGT\n");

  const std::vector<Read> byFile[] = {
      {{top + "/one.txt-1", "AAAA"}, {top + "/one.txt-2", "CCCC"}},
      {{">t1", "GGGG"}},
      {{top + "/nested/three.txt-1", "ACAC"}},
      {{">1-2-3-4", "GTGT"}},
  };
  const auto readsOf = [&](const std::string& name) -> const std::vector<Read>& {
    if (name == "one.txt") return byFile[0];
    if (name == "two.fa") return byFile[1];
    if (name == "nested/three.txt") return byFile[2];
    return byFile[3];
  };
  std::vector<Read> expected;
  for (const std::string& name : listDirectory(top)) {
    if (name != "nested") {
      const auto& reads = readsOf(name);
      expected.insert(expected.end(), reads.begin(), reads.end());
      continue;
    }
    for (const std::string& inner : listDirectory(top + "/nested")) {
      const auto& reads = readsOf("nested/" + inner);
      expected.insert(expected.end(), reads.begin(), reads.end());
    }
  }
  ASSERT_EQ(expected.size(), 5u);

  const Opened opened = openSource(top);
  OligoSource& source = *opened.source;
  EXPECT_THAT(opened.messages, HasSubstr("getOligoSource: assuming " + top + " is a directory of oligo files\n"));
  EXPECT_EQ(readAll(source), expected);
  EXPECT_EQ(source.getNextOligo(), nullptr);
  EXPECT_EQ(source.getLastName(), nullptr);
  EXPECT_EQ(source.getLastOligo(), expected.back().text);
  testing::internal::CaptureStderr();
  source.rewind();
  EXPECT_EQ(readAll(source), expected);
  testing::internal::GetCapturedStderr();
}

TEST(OligoSourceDirectory, TakesItsFormatFlagFromItsFirstFile) {
  for (const bool fastaFirst : {true, false}) {
    const TempDir dir;
    writeFile(dir.file("a"), "");
    writeFile(dir.file("b"), "");
    const std::vector<std::string> order = listDirectory(dir.path());
    writeFile(dir.file(order[0]), fastaFirst ? ">r\nACGT\n" : "ACGT\n");
    writeFile(dir.file(order[1]), fastaFirst ? "ACGT\n" : ">r\nACGT\n");
    const Opened opened = openSource(dir.path());
    OligoSource& source = *opened.source;
    testing::internal::CaptureStderr();
    EXPECT_EQ(source.useAssembleFormat(), !fastaFirst);
    ASSERT_NE(source.getNextOligo(), nullptr);
    ASSERT_NE(source.getNextOligo(), nullptr);  // now in the second file
    EXPECT_EQ(source.useAssembleFormat(), !fastaFirst);
    testing::internal::GetCapturedStderr();
  }
}

TEST(OligoSourceDirectoryDeathTest, ADirectoryWithoutUsableEntriesEndsWithStatusOne) {
  const TempDir dir;
  writeFile(dir.file(".hidden"), "ACGT\n");
  EXPECT_EXIT(OligoSource::getOligoSource(dir.path().c_str()), testing::ExitedWithCode(1),
              HasSubstr("Error: directory " + dir.path() + " is empty\n"));

  // A nested empty directory stops the process only when it is reached.
  const TempDir outer;
  writeFile(outer.file("reads"), "ACGT\n");
  mkdir(outer.file("empty").c_str(), 0755);
  EXPECT_EXIT(readFileUncaptured(outer.path()), testing::ExitedWithCode(1),
              HasSubstr("Error: directory " + outer.file("empty") + " is empty\n"));
}
