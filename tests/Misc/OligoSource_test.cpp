// The read sources over small files written in each test: format detection,
// the reads, names and qualities of every format with Unix and DOS line
// ends, directories, rewinding, and every refusal with its message and exit
// status.
#include <dirent.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

#include "ExpectFailure.h"
#include "GlobalUtilities.h"
#include "ReadSourceFixtures.h"
#include "TestSupport.h"

using testing::HasSubstr;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

using readfixtures::namedFor;
using readfixtures::openSource;
using readfixtures::Opened;
using readfixtures::Read;
using readfixtures::readAll;
using readfixtures::readFileAt;
using readfixtures::readFileUncaptured;
using readfixtures::withPath;

// The entries of a directory that do not begin with '.', in readdir order.
std::vector<std::string> listDirectory(const std::string& path) {
  // Names are copied into strings because a dirent belongs to the directory stream and may be
  // overwritten by the next readdir. The order is whatever the file system gives, so the directory
  // tests build their expected reads from this list instead of assuming sorted names.
  std::vector<std::string> names;
  DIR* directory = opendir(path.c_str());
  // readdir gives null at the end of the directory, which ends the loop. The test on the first
  // character drops "." and ".." together with the hidden files.
  while (const dirent* entry = readdir(directory))
    if (entry->d_name[0] != '.') names.push_back(entry->d_name);
  closedir(directory);
  return names;
}

// These are whole lines with their line feeds, because the format tests compare the captured
// messages for equality. A Tabular file adds a second line that says whether it is the old or the
// new kind.
const char* const detectedRaw = "getOligoSourceFile: detected raw sequence format oligo file\n";
const char* const detectedFasta = "getOligoSourceFile: detected fasta format oligo file\n";
const char* const detectedQuality = "getOligoSourceFile: detected quality value format oligo file\n";
const char* const detectedTabular = "getOligoSourceFile: detected Tabular format oligo file\n";
const char* const detectedFastq = "getOligoSourceFile: detected fastq format oligo file\n";

// text with DOS line ends: a carriage return before every line feed that
// has none.
std::string withDosLineEnds(const std::string& text) {
  // Line feeds that already follow a carriage return are left alone, so "a\r\nb\n" becomes
  // "a\r\nb\r\n" and not "a\r\r\nb\r\n". A last line without a line feed stays without one.
  std::string dos;
  for (size_t k = 0; k < text.size(); ++k) {
    // k == 0 has to be tested first: for a text that begins with a line feed, k - 1 would wrap
    // round to the largest size_t.
    if (text[k] == '\n' && (k == 0 || text[k - 1] != '\r')) dos += '\r';
    dos += text[k];
  }
  return dos;
}

}  // namespace

// One byte settles raw, fasta, fastq and quality value files. A leading digit or '#' only says
// Tabular; the first data line then decides, with three integers before the sequence for the old
// kind and four for the new, so "1 2 3 -4 ACGT" is new. A leading '-' means quality values,
// although a later Tabular line may begin with one.
TEST(OligoSourceFormat, TheFirstByteChoosesTheReader) {
  const struct {
    std::string bytes;
    // type_info cannot be copied, so the row holds a reference. The object that typeid names lives
    // until the program ends, which keeps the reference valid.
    const std::type_info& type;
    std::string messages;
  } cases[] = {
      {"ACGT\n", typeid(OligoSourceRaw), detectedRaw},
      {"aCGT\n", typeid(OligoSourceRaw), detectedRaw},
      {"NNGT\n", typeid(OligoSourceRaw), detectedRaw},
      {"nCGT\n", typeid(OligoSourceRaw), detectedRaw},
      {".CGT\n", typeid(OligoSourceRaw), detectedRaw},
      // An ambiguity code is read as N, so it may begin a raw file too.
      {"RCGT\n", typeid(OligoSourceRaw), detectedRaw},
      {"vCGT\n", typeid(OligoSourceRaw), detectedRaw},
      {"1 2 3 ACRYKMSWBDHVNrykmswbdhvn.\n", typeid(OligoSourceTabularOld),
       std::string(detectedTabular) + "getOligoSourceTabular: detected old format Tabular file\n"},
      {">r1\nACGT\n", typeid(OligoSourceFasta), detectedFasta},
      {"@r1\nACGT\n+\nIIII\n", typeid(OligoSourceFastq), detectedFastq},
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
    // typeid on the dereferenced pointer gives the type of the object itself and not that of the
    // base class. The match is exact: a class derived from the expected reader would fail here.
    EXPECT_EQ(typeid(*opened.source), c.type) << c.bytes;
    EXPECT_EQ(opened.messages, c.messages) << c.bytes;
  }
}

// ExitedWithCode(1) asks for an ordinary exit with status 1, so a process killed by a signal does
// not pass. The expected text ends in a line feed, which pins down that nothing follows the path
// or the reason.
TEST(OligoSourceFormatDeathTest, UnreadableAndUnknownFilesEndWithStatusOne) {
  const TempDir dir;
  // HasSubstr heeds case, so the small "error" of the Tabular rows is part of what is checked.
  // 99999999999 is above 2147483647, the largest 32-bit int, and is refused just as the letter x
  // is. An empty line after a comment counts as the first data line and fails, even with a good
  // line below it.
  const struct {
    const char* bytes;  // null: no file
    std::string messageBeforePath;
    // The default lets rows whose message ends at the path leave this item out.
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
  // The cases share one directory, so each takes a name of its own, from reads1 to reads10.
  // Without that, the row for a missing file could find one if it were moved below another row.
  int fileNumber = 0;
  for (const auto& c : cases) {
    const std::string path = dir.file("reads" + std::to_string(++fileNumber));
    if (c.bytes) writeFile(path, c.bytes);
    EXPECT_PROGRAM_EXIT(OligoSource::getOligoSource(path.c_str()), testing::ExitedWithCode(1),
                HasSubstr(c.messageBeforePath + path + c.reason + "\n"))
        << (c.bytes ? c.bytes : "(no file)");
  }
}

// These calls go round getOligoSource, which would stop at a bad path first, so the readers' own
// checks and their own wording are reached.
TEST(OligoSourceFormatDeathTest, ReadersBuiltDirectlyEndWithStatusOne) {
  const TempDir dir;
  // No file is written under this name; the first two checks depend on that.
  const std::string missing = dir.file("missing");
  const std::string plainFile = dir.file("plain");
  writeFile(plainFile, "ACGT\n");
  EXPECT_PROGRAM_EXIT(OligoSourceRaw{missing.c_str()}, testing::ExitedWithCode(1),
              HasSubstr("Error in OligoSourceFile: could not open file " + missing + ": No such file or directory\n"));
  EXPECT_PROGRAM_EXIT(OligoSourceTabular::getOligoSourceTabular(missing.c_str()), testing::ExitedWithCode(1),
              HasSubstr("Error in getOligoSourceTabular: could not open file " + missing +
                        ": No such file or directory\n"));
  // On Linux a directory can be opened for reading and fails only when bytes are asked for. The
  // statement therefore goes on to getNextOligo, and the message speaks of reading, not of
  // opening.
  EXPECT_PROGRAM_EXIT(OligoSourceRaw{dir.path().c_str()}.getNextOligo(), testing::ExitedWithCode(1),
              HasSubstr("Error in OligoSourceFile: could not read file " + dir.path() + ": Is a directory\n"));
  EXPECT_PROGRAM_EXIT(OligoSourceDirectory{plainFile.c_str()}, testing::ExitedWithCode(1),
              HasSubstr("Error: failed to open directory " + plainFile + ": Not a directory\n"));
  // The name buffer holds the path, '-' and a read number of up to 10 digits.
  const std::string longPath(8181, 'a');
  // 8181 characters, the '-' and 10 digits make 8192, one more than the 8191 that fit beside the
  // terminating null. No such file exists, yet the length is what is reported, so the length has
  // to be checked before a failed open can end the process.
  EXPECT_PROGRAM_EXIT(OligoSourceRaw{longPath.c_str()}, testing::ExitedWithCode(1),
              HasSubstr("Error in OligoSourceRaw: path too long to name its reads: " + longPath + "\n"));
}

// Each row goes through the same steps twice, once as written and once with DOS line ends, against
// a single list of expected reads. A format that let a carriage return into a name, a sequence or
// a quality would fail only in the second round.
TEST(OligoSourceFile, EveryFormatGivesItsReadsAndNamesAndTheSameAgainAfterRewind) {
  // In the quality value row the scores stand in the order A, C, G, T. "5 7 7 3" ties and gives
  // '.', "5 3 5 7" gives T, "-1 -2 -3 -4" gives A and "0 0 0 0" ties again, hence ".TA.". The tab
  // at the end of the second line starts no further cycle, and the fifth number in "1 2 3 4 99" is
  // ignored.
  const struct {
    const char* format;
    std::string bytes;
    std::vector<Read> expected;  // PATH stands for the file's path
    // Fasta and fastq expect false; raw, both kinds of Tabular and quality value files expect
    // true.
    bool useAssembleFormat;
  } cases[] = {
      {"raw: any white space separates reads", "ACGTA CCGGN\n\n  tttt\t.A.A\r\nGG",
       {{"PATH-1", "ACGTA"}, {"PATH-2", "CCGGN"}, {"PATH-3", "tttt"}, {"PATH-4", ".A.A"}, {"PATH-5", "GG"}},
       true},
      // The header's first word is the name and the rest of it is dropped; a
      // sequence is every line up to the next header, joined without white
      // space; one-word headers and one-line records read as they always did.
      {"fasta: records of a header and the lines up to the next one",
       ">SRR001666.1 071112_SLXA-EAS1_s_7:5:1:817:345 length=36\nGGGTGATGGCCGCTGCCGATGGCGTCAAATCCCACC\n"
       ">r2\tx\nCCCC\n>r3\n\nGG\nGG\n>r4 wrapped\nAC GT\n  TT \n\nNN\n>r5\nAC",
       {{">SRR001666.1", "GGGTGATGGCCGCTGCCGATGGCGTCAAATCCCACC"},
        {">r2", "CCCC"},
        {">r3", "GGGG"},
        {">r4", "ACGTTTNN"},
        {">r5", "AC"}},
       false},
      // The header's first word is the name; the '+' line may repeat it; an
      // empty sequence has an empty quality; empty lines between records and
      // at the end are passed over; the last line needs no line end.
      {"fastq: four lines a record",
       "@r1 some description\nACGTA\n+r1 some description\nII#!~\n\n@r2\tx\nCC\n+\n@+\n@r3\n\n+\n\n\n\n@r4\nN\n+\n5",
       {{"@r1", "ACGTA", "II#!~"}, {"@r2", "CC", "@+"}, {"@r3", "", ""}, {"@r4", "N", "5"}},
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
  // A carriage return before a line feed is part of the line end in every
  // format: DOS text gives exactly the reads of Unix text.
  for (const bool dos : {false, true}) {
    for (const auto& c : cases) {
      const std::string label = std::string(c.format) + (dos ? ", DOS line ends" : "");
      const TempDir dir;
      const std::string path = dir.file("reads");
      // Rows that already hold a "\r\n" keep it as it is, so those line ends are covered in both
      // rounds.
      writeFile(path, dos ? withDosLineEnds(c.bytes) : c.bytes);
      // Raw and quality value reads are named after the file and a count from 1, so the expected
      // names can be filled in only once the path is known.
      const std::vector<Read> expected = namedFor(c.expected, path);
      const Opened opened = openSource(path);
      OligoSource& source = *opened.source;
      EXPECT_EQ(readAll(source), expected) << label;
      // readAll has already met the end. Asking again must give null again, neither starting over
      // nor failing.
      EXPECT_EQ(source.getNextOligo(), nullptr) << label;
      // Reaching the end does not clear the last read: its text is still there after getNextOligo
      // has returned null.
      EXPECT_EQ(source.getLastOligo(), expected.back().text) << label;
      EXPECT_EQ(source.useAssembleFormat(), c.useAssembleFormat) << label;
      // rewind has to set back the count of reads as well as the position in the file. Otherwise
      // the first raw read would come back as PATH-6 instead of PATH-1.
      source.rewind();
      EXPECT_EQ(readAll(source), expected) << label << ", after rewind";
    }
  }
}

TEST(OligoSourceFastaDeathTest, ANameWithoutSequenceEndsWithStatusOne) {
  // The first row ends the file after the header, the second goes on with another record. Its
  // empty line and its line with one space hold no bases, so they do not count as a sequence. The
  // name is shown as its first word, without "desc".
  const struct {
    std::string bytes;
    std::string message;
  } cases[] = {
      {">r1 desc\nACGT\n>r2 desc\n", "found name but no sequence at the end of file PATH (read 2, >r2)"},
      {">r1\nACGT\n>r2\n\n \n>r3\nACGT\n", "found name but no sequence before the next name in file PATH (read 2, >r2)"},
  };
  for (const auto& c : cases) {
    const TempDir dir;
    const std::string path = dir.file("reads.fa");
    writeFile(path, c.bytes);
    // Only the source is kept. Opening succeeds, since the first byte is '>', and the exit has to
    // come from readAll, after it has taken the good first record.
    auto source = openSource(path).source;
    EXPECT_PROGRAM_EXIT(readAll(*source), testing::ExitedWithCode(1),
                        HasSubstr("Error in OligoSourceFasta: " + withPath(c.message, path) + "\n"));
  }
}

// A record that lacks a line, has lines out of place or a quality that does
// not fit its sequence is refused, naming the file and the record.
TEST(OligoSourceFastqDeathTest, RefusesRecordsThatAreNotFourMatchingLines) {
  // A good record in front makes the faulty one number 2, so the tests see that records are
  // counted and that the reader gets past a correct one first.
  const std::string good = "@r1\nACGT\n+\nIIII\n";
  // Positions in a quality line count from 1: in "II I" the space is at position 3. The bytes 32
  // and 127 lie just outside the range, next to '!' (33) and '~' (126). A NUL is added as a string
  // of its own, because inside a literal it would cut the text short. In the last row both the
  // length and the quality are wrong, and the length is what must be reported.
  const struct {
    std::string bytes;
    std::string message;
  } cases[] = {
      {good + "@r2\n", "record 2 of file PATH ends after its header line"},
      {good + "@r2\nACGT", "record 2 of file PATH ends after its sequence line"},
      {good + "@r2\nACGT\n+r2\n", "record 2 of file PATH ends before its quality line"},
      {good + "@r2\nACGT\nIIII\n",
       "record 2 of file PATH has no '+' line after its sequence line (a record is four lines; a sequence "
       "wrapped over several lines is not taken)"},
      {"@r1\nACGTAC\nGTAC\n+\nIIIIIIIIII\n",
       "record 1 of file PATH has no '+' line after its sequence line (a record is four lines; a sequence "
       "wrapped over several lines is not taken)"},
      {good + "@r2\nACGT\n+\nIII\n", "record 2 of file PATH has 3 quality characters for 4 bases"},
      {good + "@r2\nACGT\n+\nIIIII\n", "record 2 of file PATH has 5 quality characters for 4 bases"},
      {good + "@r2\nACG\r\n+\r\nIIII\r\n", "record 2 of file PATH has 4 quality characters for 3 bases"},
      {good + "@r2\nACGT\n+\nII I\n",
       "record 2 of file PATH has the byte 32 at position 3 of its quality line, "
       "outside '!' to '~'"},
      {good + "@r2\nACGT\n+\nIII\x7f\n",
       "record 2 of file PATH has the byte 127 at position 4 of its quality "
       "line, outside '!' to '~'"},
      {good + "@r2\nACGT\n+\nII" + std::string(1, '\0') + "I\n",
       "record 2 of file PATH has the byte 0 at position 3 of its quality line, outside '!' to '~'"},
      {good + "@r2\nAC" + std::string(1, '\0') + "T\n+\nIIII\n",
       "record 2 of file PATH has a NUL byte in its sequence line"},
      {good + ">r2\nACGT\n+\nIIII\n", "record 2 of file PATH does not begin with '@'"},
      {good + " @r2\nACGT\n+\nIIII\n", "record 2 of file PATH does not begin with '@'"},
      {good + "@r2\n" + std::string(oligoBufferSize, 'A') + "\n+\nI\n",
       "record 2 of file PATH is longer than 8191 characters"},
  };
  for (const auto& c : cases) {
    const TempDir dir;
    const std::string path = dir.file("reads.fq");
    writeFile(path, c.bytes);
    // One statement opens the file and reads it to the end. The first byte of each row is '@', so
    // detection succeeds and the refusal comes from reading the records.
    EXPECT_PROGRAM_EXIT(readFileUncaptured(path), testing::ExitedWithCode(1),
                HasSubstr(withPath("Error in OligoSourceFastq: " + c.message + "\n", path)))
        << c.message;
  }
}

TEST(OligoSourceFastq, TakesTheLongestLinesThatFitWithEitherLineEnd) {
  // 8191 characters and the terminating null fill the buffer exactly; one more is refused in the
  // test above.
  const std::string longest(oligoBufferSize - 1, 'A');
  const std::string quality(oligoBufferSize - 1, 'I');
  // With "\r\n" the sequence line takes 8193 bytes in the file. It still has to be accepted, so
  // neither byte of the line end may count towards the limit of 8191.
  for (const char* lineEnd : {"\n", "\r\n"}) {
    const TempDir dir;
    writeFile(dir.file("reads.fq"),
              "@r1" + std::string(lineEnd) + longest + lineEnd + "+" + lineEnd + quality + lineEnd);
    const std::vector<Read> expected = {{"@r1", longest, quality}};
    // EXPECT_TRUE on a comparison reports only that it failed, where EXPECT_EQ would print both
    // reads of 8191 bases.
    EXPECT_TRUE(readFileAt(dir.file("reads.fq")) == expected) << (lineEnd[0] == '\r' ? "CR LF" : "LF");
  }
}

// Without a data line nothing can tell the old kind from the new, so that message is absent and
// another takes its place. This is no error: a source is returned and its first getNextOligo gives
// null. A data line that lacks its sequence, as in "#c\n1 2 3\n", ends the process instead.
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
  // The space before the first cycle makes ' ' the first byte, by which the file is taken for
  // quality values; tabs part the later cycles. Each cycle adds 8 characters, 2048 in all, far
  // below the limit on a line, so only the number of cycles is put to the test. G has the 9 in
  // each of them.
  for (int cycle = 0; cycle < 256; ++cycle) line += (cycle ? "\t" : " ") + std::string("0 0 9 0");
  writeFile(path, line + "\n");
  const std::vector<Read> expected = {{path + "-1", std::string(256, 'G')}};
  EXPECT_EQ(readFileAt(path), expected);
}

// Input that does not fit the buffers, fields that a line lacks and cycles
// beyond the score table are refused, never cut or guessed at: a cut read
// would align wrongly.
TEST(OligoSourceFileDeathTest, RefusesInputItCannotHoldWhole) {
  // At 8192 characters this is one more than fits, so every line, word or name that holds it is
  // too long.
  const std::string tooLong(oligoBufferSize, 'A');
  std::string tooMany;
  // One cycle more than TakesUpTo256Cycles allows. The line has 2056 characters, so it is refused
  // for its cycles and not for its length.
  for (int cycle = 0; cycle < 257; ++cycle) tooMany += (cycle ? "\t" : " ") + std::string("0 0 9 0");
  const struct {
    std::string bytes;
    std::string message;
  } cases[] = {
      {"#h\n1 2 3 ACGT\n#c\n4 5 ACGT\n",
       "Error in OligoSourceTabular: line 4 of file PATH does not hold 3 integers and a sequence"},
      {"1 2 3 4 ACGT\n5 6 7 8\n",
       "Error in OligoSourceTabular: line 2 of file PATH does not hold 4 integers and a sequence"},
      {"1 2 3 4 ACGT\n\n", "Error in OligoSourceTabular: line 2 of file PATH does not hold 4 integers and a sequence"},
      {" 1 2 3 4\n5 6 7\t1 2 3 4\n",
       "Error in OligoSourceScore: read 2 of file PATH has fewer than four scores in cycle 1"},
      {" 1 2 3 4\t1 2 3 x 4\n", "Error in OligoSourceScore: read 1 of file PATH has fewer than four scores in cycle 2"},
      {" 1 2 3 4\t\t1 2 3 4\n", "Error in OligoSourceScore: read 1 of file PATH has fewer than four scores in cycle 2"},
      {" 1 2 3 4\n" + tooMany + "\n", "Error in OligoSourceScore: read 2 of file PATH has more than 256 cycles"},
      {"ACGT\n" + tooLong + "\n", "Error in OligoSourceRaw: read 2 of file PATH is longer than 8191 characters"},
      {">r1\n" + tooLong + "\n", "Error in OligoSourceFasta: read 1 of file PATH is longer than 8191 characters"},
      {">r1\nA\n>" + tooLong + "\nA\n",
       "Error in OligoSourceFasta: read 2 of file PATH is longer than 8191 characters"},
      {">r1\nA\n>r2\n" + tooLong.substr(0, 8000) + "\n" + tooLong.substr(0, 192) + "\n",
       "Error in OligoSourceFasta: read 2 of file PATH is longer than 8191 characters"},
      {"#\n1 2 3 A\n1 2 3 " + tooLong + "\n",
       "Error in OligoSourceTabular: line 3 of file PATH is longer than 8191 characters"},
      {"#" + tooLong + "\n1 2 3 A\n",
       "Error in getOligoSourceTabular: line 1 of file PATH is longer than 8191 characters"},
      {" 1 2 3 4\n 1 2 3 4" + std::string(8190, ' ') + "\n",
       "Error in OligoSourceScore: read 2 of file PATH is longer than 8191 characters"},
  };
  for (const auto& c : cases) {
    const TempDir dir;
    const std::string path = dir.file("reads");
    writeFile(path, c.bytes);
    // The statement covers opening and reading, because the refusals come at different times. The
    // overlong comment line is met while the kind of Tabular file is being found out, the others
    // when the reads are taken.
    EXPECT_PROGRAM_EXIT(readFileUncaptured(path), testing::ExitedWithCode(1), HasSubstr(withPath(c.message + "\n", path)))
        << c.message;
  }
}

TEST(OligoSourceBuffers, ReadsAndLinesThatCrossTheScannerBufferComeWhole) {
  // Over two megabytes of reads of random lengths, so that words and lines
  // fall across every refill of the reader's buffer.
  std::mt19937 random(3);
  std::vector<std::string> texts;
  // A read adds between 13 and 72 to the sum, so there are at least 30556 of them. Even with one
  // separator each, the texts run well past a single fill of the buffer.
  for (size_t bytes = 0; bytes < 2200000;) {
    std::string text;
    // The numbers of mt19937 for a given seed are fixed by the C++ standard, and the plain
    // remainder keeps the lengths (1 to 60) and the bases the same on each platform. The results
    // of a standard distribution class could differ between libraries.
    const int length = 1 + static_cast<int>(random() % 60);
    for (int i = 0; i < length; ++i) text += "ACGTN"[random() % 5];
    bytes += text.size() + 12;
    texts.push_back(text);
  }
  const TempDir dir;
  std::string raw, fasta, tabular, fastq;
  std::vector<Read> rawReads, fastaReads, tabularReads, fastqReads;
  for (size_t k = 0; k < texts.size(); ++k) {
    const std::string number = std::to_string(k + 1);
    // Every third read, from the first on, ends its line and the others are followed by a space,
    // so both separators fall in many places relative to the buffer's edge.
    raw += texts[k] + (k % 3 ? " " : "\n");
    rawReads.push_back({dir.file("raw") + "-" + number, texts[k]});
    fasta += ">r" + number + "\n" + texts[k] + "\n";
    fastaReads.push_back({">r" + number, texts[k]});
    // The running number is the fourth integer, which makes the file new Tabular and gives each
    // read a name of its own. A lost or doubled line would therefore show.
    tabular += "1 2 3 " + number + " " + texts[k] + "\n";
    tabularReads.push_back({">1-2-3-" + number, texts[k]});
    // DOS line ends, so that a carriage return also falls at the end of a
    // fill with its line feed at the start of the next.
    const std::string quality(texts[k].size(), static_cast<char>('!' + k % 94));
    // The quality character runs from '!' (33) to '~' (126) and starts again at k = 94. At k = 10
    // the quality line begins with '+' and at k = 31 with '@', and neither may be taken for the
    // start of another line of the record.
    fastq += "@r" + number + " d\r\n" + texts[k] + "\r\n+\r\n" + quality + "\r\n";
    fastqReads.push_back({"@r" + number, texts[k], quality});
  }
  writeFile(dir.file("raw"), raw);
  writeFile(dir.file("fasta"), fasta);
  writeFile(dir.file("tabular"), tabular);
  writeFile(dir.file("fastq"), fastq);
  // The comparison is made inside EXPECT_TRUE, so a failure does not print tens of thousands of
  // reads.
  EXPECT_TRUE(readFileAt(dir.file("raw")) == rawReads);
  EXPECT_TRUE(readFileAt(dir.file("fasta")) == fastaReads);
  EXPECT_TRUE(readFileAt(dir.file("tabular")) == tabularReads);
  EXPECT_TRUE(readFileAt(dir.file("fastq")) == fastqReads);
}

// The scanner reads 1 MiB at a time. A first record of 47 bases (109 bytes)
// and 17188 records of 25 (61 bytes each) put the carriage return of the
// last one's quality line at byte 1048575, the last of the first fill, and
// its line feed at the start of the next; more records follow.
TEST(OligoSourceBuffers, ACarriageReturnAtTheEndOfAFillStaysPartOfTheLineEnd) {
  // A record takes 10 + name + 2 * length bytes: '@', '+' and four line ends of two bytes, the
  // name, and the sequence and quality. That is 10 + 5 + 94 = 109 for "first" and 10 + 1 + 50 = 61
  // for "p".
  const auto record = [](const std::string& name, size_t length) {
    return "@" + name + "\r\n" + std::string(length, 'C') + "\r\n+\r\n" + std::string(length, 'I') + "\r\n";
  };
  std::string fastq = record("first", 47);
  std::vector<Read> expected = {{"@first", std::string(47, 'C'), std::string(47, 'I')}};
  // 109 + 17188 * 61 = 1048577 bytes, so the record that straddles the edge ends with its line
  // feed at byte 1048576. The two further records show that reading goes on correctly after it.
  for (int k = 0; k < 17190; ++k) {
    fastq += record("p", 25);
    expected.push_back({"@p", std::string(25, 'C'), std::string(25, 'I')});
  }
  // Checks the sum before anything is read. If a length or a name above is changed, the carriage
  // return leaves the edge and the test would pass without testing it; this stops it instead.
  ASSERT_EQ(fastq.substr(1048574, 3), "I\r\n");
  const TempDir dir;
  writeFile(dir.file("reads.fq"), fastq);
  EXPECT_TRUE(readFileAt(dir.file("reads.fq")) == expected);
}

TEST(OligoSourceBuffers, TheLongestWordsAndLinesThatFitAreReadWhole) {
  const std::string longest(oligoBufferSize - 1, 'A');
  const TempDir dir;
  writeFile(dir.file("raw"), longest + "\n");
  EXPECT_EQ(readFileAt(dir.file("raw")).at(0).text, longest);
  // The limit holds for the whole Tabular line: the 6 characters of "1 2 3 " and 8185 bases make
  // 8191. at(0) throws if no read came back, which fails the test instead of reading past the end.
  writeFile(dir.file("tab"), "1 2 3 " + longest.substr(6) + "\n");
  EXPECT_EQ(readFileAt(dir.file("tab")).at(0).text, longest.substr(6));
}

// The hidden files show up in different ways if they are not skipped. "TTTT" would appear as an
// extra read, while "XXXX" has no known format and would end the process.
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
  // The return type is spelled out so that a reference into byFile comes back and not a copy. Any
  // name not listed falls through to the reads of nested/four.tab.
  const auto readsOf = [&](const std::string& name) -> const std::vector<Read>& {
    if (name == "one.txt") return byFile[0];
    if (name == "two.fa") return byFile[1];
    if (name == "nested/three.txt") return byFile[2];
    return byFile[3];
  };
  std::vector<Read> expected;
  // A nested directory is read in full at the place where it is listed, before the entries that
  // follow it. The inner loop inserts its reads at that same place.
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
  // Two reads from one.txt and one from each of the three other files. This guards the expected
  // list itself, which would be short if listDirectory missed an entry.
  ASSERT_EQ(expected.size(), 5u);

  const Opened opened = openSource(top);
  OligoSource& source = *opened.source;
  EXPECT_THAT(opened.messages, HasSubstr("getOligoSource: assuming " + top + " is a directory of oligo files\n"));
  EXPECT_EQ(readAll(source), expected);
  EXPECT_EQ(source.getNextOligo(), nullptr);
  // After the last file there is no current name, yet the text of the last read is kept, as it is
  // for a single file.
  EXPECT_EQ(source.getLastName(), nullptr);
  EXPECT_EQ(source.getLastOligo(), expected.back().text);
  // Going through the files again may write their detection messages to stderr again. They are
  // captured and dropped, since only the reads matter here.
  testing::internal::CaptureStderr();
  source.rewind();
  EXPECT_EQ(readAll(source), expected);
  testing::internal::GetCapturedStderr();
}

TEST(OligoSourceDirectory, TakesItsFormatFlagFromItsFirstFile) {
  for (const bool fastaFirst : {true, false}) {
    const TempDir dir;
    // Both files are first made empty so that the order of the directory can be learnt. Filling
    // them afterwards under the same names puts the chosen format into whichever file is listed
    // first.
    writeFile(dir.file("a"), "");
    writeFile(dir.file("b"), "");
    const std::vector<std::string> order = listDirectory(dir.path());
    writeFile(dir.file(order[0]), fastaFirst ? ">r\nACGT\n" : "ACGT\n");
    writeFile(dir.file(order[1]), fastaFirst ? "ACGT\n" : ">r\nACGT\n");
    const Opened opened = openSource(dir.path());
    OligoSource& source = *opened.source;
    testing::internal::CaptureStderr();
    // Asked before any read has been taken, so the answer must be known from the first file
    // without getNextOligo having been called.
    EXPECT_EQ(source.useAssembleFormat(), !fastaFirst);
    ASSERT_NE(source.getNextOligo(), nullptr);
    ASSERT_NE(source.getNextOligo(), nullptr);  // now in the second file
    // The second file has the other format, and the flag must not follow it: callers see one value
    // for the whole directory.
    EXPECT_EQ(source.useAssembleFormat(), !fastaFirst);
    testing::internal::GetCapturedStderr();
  }
}

TEST(OligoSourceDirectoryDeathTest, ADirectoryWithoutUsableEntriesEndsWithStatusOne) {
  const TempDir dir;
  writeFile(dir.file(".hidden"), "ACGT\n");
  EXPECT_PROGRAM_EXIT(OligoSource::getOligoSource(dir.path().c_str()), testing::ExitedWithCode(1),
              HasSubstr("Error: directory " + dir.path() + " is empty\n"));

  // The whole tree is listed when the source is made, so a nested empty
  // directory stops the process before any read is taken.
  const TempDir outer;
  // A good file beside the empty directory does not save the run.
  writeFile(outer.file("reads"), "ACGT\n");
  mkdir(outer.file("empty").c_str(), 0755);
  EXPECT_PROGRAM_EXIT(OligoSource::getOligoSource(outer.path().c_str()), testing::ExitedWithCode(1),
              HasSubstr("Error: directory " + outer.file("empty") + " is empty\n"));
}

// What cannot be read as a file of reads is refused when the tree is listed:
// a FIFO would block the reading for ever, a loop would never end.
TEST(OligoSourceDirectoryDeathTest, RefusesEntriesThatAreNeitherReadFilesNorDirectories) {
  const struct {
    const char* what;
    // The lambdas capture nothing, so they convert to plain function pointers. Each makes its
    // entry inside sub, which shows that entries below the top level are checked too.
    void (*make)(const std::string& top);
    std::string message;  // TOP stands for the directory
  } cases[] = {
      {"a FIFO", [](const std::string& top) { mkfifo((top + "/sub/fifo").c_str(), 0644); },
       "Error in OligoSourceDirectory: TOP/sub/fifo is a FIFO, neither a regular file nor a directory; a read "
       "directory holds only read files and directories"},
      {"a dangling link", [](const std::string& top) { symlink("nowhere", (top + "/sub/link").c_str()); },
       "Error in OligoSourceDirectory: could not read TOP/sub/link: No such file or directory"},
      {"a device", [](const std::string& top) { symlink("/dev/null", (top + "/sub/null").c_str()); },
       "Error in OligoSourceDirectory: TOP/sub/null is a character device, neither a regular file nor a "
       "directory; a read directory holds only read files and directories"},
      {"a link to the directory itself", [](const std::string& top) { symlink(".", (top + "/sub/self").c_str()); },
       "Error in OligoSourceDirectory: TOP/sub/self leads back to a directory that holds it (through a symbolic "
       "link), so it would be read without end"},
      {"a link to the top", [](const std::string& top) { symlink(top.c_str(), (top + "/sub/up").c_str()); },
       "Error in OligoSourceDirectory: TOP/sub/up leads back to a directory that holds it (through a symbolic "
       "link), so it would be read without end"},
  };
  for (const auto& c : cases) {
    const TempDir dir;
    mkdir(dir.file("sub").c_str(), 0755);
    writeFile(dir.file("reads.txt"), "ACGT\n");
    writeFile(dir.file("sub/more.txt"), "ACGT\n");
    // Runs after sub and the two good files exist: the entry needs its directory, and the readable
    // files around it must not keep the tree from being refused.
    c.make(dir.path());
    std::string message = c.message + "\n";
    // The search starts again from the beginning after each replacement, so it relies on a
    // directory path that does not itself contain "TOP".
    for (size_t at; (at = message.find("TOP")) != std::string::npos;) message.replace(at, 3, dir.path());
    EXPECT_PROGRAM_EXIT(OligoSource::getOligoSource(dir.path().c_str()), testing::ExitedWithCode(1), HasSubstr(message))
        << c.what;
  }
}

// Two links to one directory that is not their parent are no loop: its
// files are read twice, where each link is listed.
TEST(OligoSourceDirectory, ReadsADirectoryLinkedTwiceTwice) {
  // The shared directory lies beside the one that is opened, not above it, so neither link leads
  // back to a directory that holds it.
  const TempDir dir;
  mkdir(dir.file("reads").c_str(), 0755);
  mkdir(dir.file("shared").c_str(), 0755);
  writeFile(dir.file("shared/one.txt"), "ACGT\n");
  symlink(dir.file("shared").c_str(), dir.file("reads/a").c_str());
  symlink(dir.file("shared").c_str(), dir.file("reads/b").c_str());
  // Reads are named by the path through the link, reads/a/one.txt-1 and reads/b/one.txt-1, and not
  // by the place the links point to.
  std::vector<Read> expected;
  for (const std::string& name : listDirectory(dir.file("reads")))
    expected.push_back({dir.file("reads/" + name + "/one.txt-1"), "ACGT"});
  const Opened opened = openSource(dir.file("reads"));
  testing::internal::CaptureStderr();
  EXPECT_EQ(readAll(*opened.source), expected);
  testing::internal::GetCapturedStderr();
}
