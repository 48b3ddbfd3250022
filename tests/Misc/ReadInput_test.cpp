// Read files that cannot be read twice or must be decompressed: gzip files,
// standard input, pipes and FIFOs. Each is read once into an anonymous
// temporary file and then gives, on every reading, exactly the reads, names
// and qualities of the same text in a plain file.
#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ExpectFailure.h"
#include "GlobalUtilities.h"
#include "ReadSourceFixtures.h"
#include "TestSupport.h"

using readfixtures::gzipped;
using readfixtures::Opened;
using readfixtures::openSource;
using readfixtures::Read;
using readfixtures::TemporaryDirectorySetting;
using readfixtures::readAll;
using readfixtures::readFileAt;
using readfixtures::readFileUncaptured;
using testing::HasSubstr;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// One small file of each read format.
const struct {
  const char* format;
  std::string text;
} formats[] = {
    {"raw", "ACGTACGTAC GGTTAACC\nTTTTGGGGCCCCAAAA\n"},
    {"fasta", ">r1 first read\nACGTA\nCGTAC\n>r2\nGGTTAACC\n"},
    {"fastq", "@r1 x\nACGTACGTAC\n+\nIIIIIHHHHH\n@r2\nGGTTAACC\n+r2\n!!##%%&&\n"},
    {"old Tabular", "# comment\n1 2 3 ACGTACGT\n4 5 6 TTTTNNNN\n"},
    {"new Tabular", "1 2 3 4 ACGTACGT\n5 6 7 8 TTTTNNNN\n"},
    {"quality value", " 1 9 2 3\t4 3 2 1\n 0 0 0 7\t0 0 7 0\n"},
};

// The raw and quality value formats name their reads after the path.
std::vector<Read> renamed(std::vector<Read> reads, const std::string& from, const std::string& to) {
  for (Read& read : reads)
    if (read.name.compare(0, from.size(), from) == 0) read.name = to + read.name.substr(from.size());
  return reads;
}

// Standard input is a pipe fed by a thread while the object lives.
class StandardInputFrom {
 public:
  explicit StandardInputFrom(const std::string& bytes) : saved_(dup(STDIN_FILENO)) {
    int ends[2];
    if (pipe(ends) != 0) throw std::runtime_error("pipe failed");
    dup2(ends[0], STDIN_FILENO);
    close(ends[0]);
    writer_ = std::thread([bytes, fd = ends[1]] {
      if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
      close(fd);
    });
  }
  ~StandardInputFrom() {
    writer_.join();
    dup2(saved_, STDIN_FILENO);
    close(saved_);
  }

 private:
  int saved_;
  std::thread writer_;
};

// A FIFO at path that a thread fills once, for its first reader.
class FifoFrom {
 public:
  FifoFrom(const std::string& path, const std::string& bytes) {
    if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    writer_ = std::thread([path, bytes] {
      const int fd = open(path.c_str(), O_WRONLY);
      if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
      close(fd);
    });
  }
  ~FifoFrom() { writer_.join(); }

 private:
  std::thread writer_;
};

size_t entriesIn(const std::string& directory) {
  size_t count = 0;
  DIR* listing = opendir(directory.c_str());
  while (const dirent* entry = readdir(listing))
    if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") ++count;
  closedir(listing);
  return count;
}

// Reads the source three times, rewinding in between.
std::vector<std::vector<Read>> threeReadings(OligoSource& source) {
  std::vector<std::vector<Read>> readings;
  for (int reading = 0; reading < 3; ++reading) {
    if (reading > 0) source.rewind();
    readings.push_back(readAll(source));
  }
  return readings;
}

}  // namespace

TEST(SpooledInput, GzipStandardInputPipesAndFifosGiveThePlainFilesReadsOnEveryReading) {
  enum class Kind { gzipFile, twoMemberGzipFile, standardInput, gzipStandardInput, devStdin, fifo, gzipFifo };
  const struct {
    Kind kind;
    const char* label;
    const char* spooled;  // how the message names the spooled input; PATH stands for the path
  } kinds[] = {
      {Kind::gzipFile, "gzip file", "file PATH, gzip,"},
      {Kind::twoMemberGzipFile, "gzip file of two members", "file PATH, gzip,"},
      {Kind::standardInput, "- on a pipe", "standard input"},
      {Kind::gzipStandardInput, "- on a pipe of gzip data", "standard input, gzip,"},
      {Kind::devStdin, "/dev/stdin on a pipe", "file PATH"},
      {Kind::fifo, "FIFO", "file PATH"},
      {Kind::gzipFifo, "FIFO of gzip data", "file PATH, gzip,"},
  };
  const TempDir work;  // made before TMPDIR changes, so that it lies elsewhere
  const TempDir spoolDirectory;
  const TemporaryDirectorySetting tmpdir(spoolDirectory.path());
  int formatNumber = 0;
  for (const auto& format : formats) {
    const std::string dir = work.file(std::to_string(++formatNumber));
    mkdir(dir.c_str(), 0755);
    const std::string plain = dir + "/plain";
    writeFile(plain, format.text);
    const std::vector<Read> plainReads = readFileAt(plain);
    ASSERT_GE(plainReads.size(), 2u) << format.format;
    for (const auto& k : kinds) {
      const std::string label = std::string(format.format) + " from a " + k.label;
      std::string path = dir + "/input" + std::to_string(static_cast<int>(k.kind));
      std::unique_ptr<StandardInputFrom> standardInput;
      std::unique_ptr<FifoFrom> fifo;
      const std::string half = format.text.substr(0, format.text.size() / 2);
      switch (k.kind) {
        case Kind::gzipFile:
          writeFile(path, gzipped(format.text));
          break;
        case Kind::twoMemberGzipFile:
          writeFile(path, gzipped(half) + gzipped(format.text.substr(half.size())));
          break;
        case Kind::standardInput:
          path = "-";
          standardInput = std::make_unique<StandardInputFrom>(format.text);
          break;
        case Kind::gzipStandardInput:
          path = "-";
          standardInput = std::make_unique<StandardInputFrom>(gzipped(format.text));
          break;
        case Kind::devStdin:
          path = "/dev/stdin";
          standardInput = std::make_unique<StandardInputFrom>(format.text);
          break;
        case Kind::fifo:
          fifo = std::make_unique<FifoFrom>(path, format.text);
          break;
        case Kind::gzipFifo:
          fifo = std::make_unique<FifoFrom>(path, gzipped(format.text));
          break;
      }
      const Opened opened = openSource(path);
      EXPECT_THAT(opened.messages,
                  HasSubstr(readfixtures::withPath(std::string("getOligoSourceFile: read ") + k.spooled +
                                                       " once into a temporary file in " + spoolDirectory.path() + " (",
                                                   path)))
          << label;
      testing::internal::CaptureStderr();
      const std::vector<Read> expected = renamed(plainReads, plain, path);
      for (const std::vector<Read>& reading : threeReadings(*opened.source)) EXPECT_EQ(reading, expected) << label;
      testing::internal::GetCapturedStderr();
      // The spool has no name in the temporary directory.
      EXPECT_EQ(entriesIn(spoolDirectory.path()), 0u) << label;
    }
  }
}

TEST(SpooledInput, AGzipFileInADirectoryIsDecompressedOnceForAllReadings) {
  const TempDir dir;
  writeFile(dir.file("a.fa.gz"), gzipped(">a1\nACGT\n>a2\nCCCC\n"));
  writeFile(dir.file("b.fq"), "@b1\nGGGG\n+\nIIII\n");
  testing::internal::CaptureStderr();
  {
    const std::unique_ptr<OligoSource> source(OligoSource::getOligoSource(dir.path().c_str()));
    const std::vector<std::vector<Read>> readings = threeReadings(*source);
    for (const std::vector<Read>& reading : readings) {
      ASSERT_EQ(reading.size(), 3u);
      EXPECT_EQ(reading, readings[0]);
    }
  }
  const std::string messages = testing::internal::GetCapturedStderr();
  const std::string decompressed = "read file " + dir.file("a.fa.gz") + ", gzip, once into a temporary file";
  EXPECT_EQ(messages.find(decompressed), messages.rfind(decompressed)) << messages;
  EXPECT_NE(messages.find(decompressed), std::string::npos) << messages;
}

TEST(SpooledInputDeathTest, DamagedGzipDataIsRefusedNamingTheFile) {
  const std::string reads = ">r1\nACGTACGTACGTACGTACGTACGTA\n>r2\nTTTTACGTACGTACGTACGTACGTA\n";
  const std::string whole = gzipped(reads);
  std::string badCheck = whole;
  badCheck[badCheck.size() - 6] ^= 0x5a;  // in the CRC-32 of the trailer
  const struct {
    const char* what;
    std::string bytes;
    std::string message;  // PATH stands for the file
  } cases[] = {
      {"cut short", whole.substr(0, whole.size() / 2),
       "Error in GzipStream: file PATH holds damaged gzip data: unexpected end of file"},
      {"without its trailer", whole.substr(0, whole.size() - 8),
       "Error in GzipStream: file PATH holds damaged gzip data: unexpected end of file"},
      {"only the magic bytes", "\x1f\x8b",
       "Error in GzipStream: file PATH holds damaged gzip data: unexpected end of file"},
      {"a wrong check value", badCheck, "Error in GzipStream: file PATH holds damaged gzip data: incorrect data check"},
      {"bytes after the member", whole + "trailing",
       "Error in GzipStream: file PATH holds damaged gzip data: the bytes after member 1 do not begin another gzip "
       "member"},
      {"one stray byte after the member", whole + std::string(1, '\0'),
       "Error in GzipStream: file PATH holds damaged gzip data: the bytes after member 1 do not begin another gzip "
       "member"},
      {"no text", gzipped(""), "Error in getOligoSourceFile: could not read first char from file PATH"},
  };
  for (const auto& c : cases) {
    const TempDir dir;
    const std::string path = dir.file("reads.fa.gz");
    writeFile(path, c.bytes);
    EXPECT_PROGRAM_EXIT(readFileUncaptured(path), testing::ExitedWithCode(1),
                HasSubstr(readfixtures::withPath(c.message, path) + "\n"))
        << c.what;
  }
}

TEST(SpooledInputDeathTest, ASpoolThatCannotBeCreatedIsRefusedNamingTheDirectory) {
  const TempDir dir;
  const std::string missing = dir.file("missing");
  writeFile(dir.file("reads.fa.gz"), gzipped(">r1\nACGT\n"));
  const TemporaryDirectorySetting tmpdir(missing);
  EXPECT_PROGRAM_EXIT(readFileUncaptured(dir.file("reads.fa.gz")), testing::ExitedWithCode(1),
              HasSubstr("Error in ReadSpool: could not create a temporary file in " + missing +
                        " for the reads: No such file or directory\n"));
}

namespace {
// A gzip file of member repeated: a small file that decompresses to
// copies times the member's text.
void writeRepeatedMember(const std::string& path, const std::string& member, int copies) {
  std::string bytes;
  for (int k = 0; k < copies; ++k) bytes += member;
  writeFile(path, bytes);
}

void readWritingAtMost8MiB(const std::string& path) {
  signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{8 << 20, 8 << 20};
  setrlimit(RLIMIT_FSIZE, &limit);
  readFileUncaptured(path);
}
}  // namespace

// A few kilobytes of gzip data that decompress to gigabytes of one read are
// refused as the reader refuses a read too long for its buffer, as soon as
// the read crosses the limit: the spool never grows to the text's size (the
// child may write only 8 MiB to any file).
TEST(SpooledInputDeathTest, AGzipBombIsRefusedOnceItsFirstReadIsTooLong) {
  const std::string megabyteOfA(1 << 20, 'A');
  std::string wrappedLines;
  while (wrappedLines.size() < (1 << 20)) wrappedLines += std::string(60, 'C') + "\n";
  const struct {
    const char* format;
    std::string head;  // the first member's text, before the repeated text
    std::string repeated;
    std::string message;
  } cases[] = {
      {"raw", "", megabyteOfA, "Error in OligoSourceRaw: read 1 of file PATH is longer than 8191 characters"},
      {"raw, second read", "ACGT ", megabyteOfA,
       "Error in OligoSourceRaw: read 2 of file PATH is longer than 8191 characters"},
      {"wrapped FASTA", ">r1 d\nACGT\n>r2 d\n", wrappedLines,
       "Error in OligoSourceFasta: read 2 of file PATH is longer than 8191 characters"},
      {"FASTQ", "@r1\n", megabyteOfA, "Error in OligoSourceFastq: record 1 of file PATH is longer than 8191 characters"},
      {"quality values", " 1 2 3 4\n", megabyteOfA,
       "Error in OligoSourceScore: read 2 of file PATH is longer than 8191 characters"},
      {"Tabular", "#\n1 2 3 ", megabyteOfA,
       "Error in getOligoSourceTabular: line 2 of file PATH is longer than 8191 characters"},
  };
  for (const auto& c : cases) {
    const TempDir dir;
    const std::string path = dir.file("bomb.gz");
    writeFile(path, gzipped(c.head + c.repeated));
    writeRepeatedMember(path + ".tail", gzipped(c.repeated), 4000);  // 4 GB of text
    ASSERT_EQ(system(("cat " + path + ".tail >> " + path + " && rm " + path + ".tail").c_str()), 0);
    EXPECT_PROGRAM_EXIT(readWritingAtMost8MiB(path), testing::ExitedWithCode(1), HasSubstr(readfixtures::withPath(c.message, path) + "\n"))
        << c.format;
  }
}

// What the readers take at their limits, the guard of the spool takes too.
TEST(SpooledInput, ReadsAtTheLengthLimitPassTheSpoolsGuard) {
  const std::string longest(oligoBufferSize - 1, 'G');
  const std::string tabularLine = "1 2 3 " + longest.substr(6);
  const std::string texts[] = {
      "ACGT " + longest + "\r\nAC\n",
      ">r1 " + std::string(oligoBufferSize - 5, 'd') + "\r\n" + longest.substr(0, 4000) + " \t\r\n" +
          longest.substr(4000) + "\r\n>r2\nAC\n",
      "@r1\r\n" + longest + "\r\n+" + std::string(3 * oligoBufferSize, '+') + "\r\n" + std::string(longest.size(), 'I') +
          "\r\n\r\n\n@r2\nAC\n+\nII\n",
      "#" + longest.substr(1) + "\r\n" + tabularLine + "\r\n" + tabularLine + "\n",
  };
  for (const std::string& text : texts) {
    const TempDir dir;
    writeFile(dir.file("plain"), text);
    writeFile(dir.file("gz"), gzipped(text));
    const std::vector<Read> plain = readFileAt(dir.file("plain"));
    EXPECT_EQ(renamed(readFileAt(dir.file("gz")), dir.file("gz"), dir.file("plain")), plain) << text.substr(0, 10);
    EXPECT_GE(plain.size(), 2u) << text.substr(0, 10);
  }
}

namespace {
// The reads of the file at path, or the message that refused it.
std::string readsOrRefusal(const std::string& path) {
  try {
    testing::internal::CaptureStderr();
    const std::unique_ptr<OligoSource> source(OligoSource::getOligoSource(path.c_str()));
    std::string all;
    for (const Read& read : readAll(*source)) all += read.name + " " + read.text + "\n";
    testing::internal::GetCapturedStderr();
    return all;
  } catch (const Failure& failure) {
    testing::internal::GetCapturedStderr();
    return std::string("refused: ") + failure.what();
  }
}
}  // namespace

// Texts whose words, lines and records lie around the limit, with blanks,
// carriage returns and empty lines: the spool's guard refuses exactly the
// gzipped texts whose plain file the readers refuse, and the accepted ones
// give the same reads.
TEST(SpooledInput, TheSpoolsGuardRefusesWhatTheReadersRefuseAndNothingElse) {
  std::mt19937 random(5);
  const auto around = [&](char c) { return std::string(oligoBufferSize - 4 + random() % 8, c); };
  const auto end = [&] { return random() % 3 == 0 ? "\r\n" : random() % 2 ? "\n\n" : "\n"; };
  int refused = 0, accepted = 0;
  for (int k = 0; k < 120; ++k) {
    std::string text;
    switch (k % 5) {
      case 0: text = "AC " + around('A') + end() + around('C') + " GG"; break;
      case 1: {
        const std::string bases = around('G');
        const size_t split = random() % bases.size();
        text = ">r1 " + std::string(random() % 2 ? 10 : oligoBufferSize - 8 + random() % 8, 'd') + end() +
               bases.substr(0, split) + (random() % 2 ? " " : "") + end() + bases.substr(split) + end() + ">r2\nA";
        break;
      }
      case 2: {
        const std::string bases = around('T');
        text = "@r1" + std::string(random() % 2 ? 0 : oligoBufferSize - 8 + random() % 8, 'h') + end() + bases + end() +
               "+" + around('+') + around('+') + end() + std::string(bases.size(), 'I') + end() + "@r2\nA\n+\nI";
        break;
      }
      case 3: text = " 1 2 3 4" + std::string(oligoBufferSize - 12 + random() % 8, ' ') + end() + " 1 2 3 4"; break;
      case 4: text = "#" + around('#') + end() + "1 2 3 " + around('A').substr(4) + end() + "1 2 3 A"; break;
    }
    const TempDir dir;
    writeFile(dir.file("plain"), text);
    writeFile(dir.file("gz"), gzipped(text));
    std::string fromGzip = readsOrRefusal(dir.file("gz"));
    const std::string fromPlain = readsOrRefusal(dir.file("plain"));
    for (size_t at = fromGzip.find(dir.file("gz")); at != std::string::npos; at = fromGzip.find(dir.file("gz")))
      fromGzip.replace(at, dir.file("gz").size(), dir.file("plain"));
    const bool plainRefused = fromPlain.compare(0, 8, "refused:") == 0;
    // A text refused for another fault may be refused for its length first
    // while it is spooled.
    if (plainRefused && fromPlain.find(" is longer than ") == std::string::npos) {
      EXPECT_EQ(fromGzip.compare(0, 8, "refused:"), 0) << "text " << k << ": " << fromGzip;
    } else {
      EXPECT_EQ(fromGzip, fromPlain) << "text " << k;
    }
    ++(plainRefused ? refused : accepted);
  }
  // Both kinds occur, so the comparison says something.
  EXPECT_GT(refused, 20);
  EXPECT_GT(accepted, 20);
}
