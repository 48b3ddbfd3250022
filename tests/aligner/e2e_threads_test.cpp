// korva on several threads: the -p / --threads option, and every output
// format byte for byte the run's without the option, on a genome of several
// files and records (many scan chunks per thread) whose reads of mixed
// lengths have ties, repeats, duplicates, N's and counts that saturate.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>

#include "AlignerFixtures.h"
#include "KorvaWorkspace.h"
#include "TestSupport.h"

namespace {

using alignerfixtures::GenomeFile;
using alignerfixtures::randomBases;
using testsupport::RunResult;

std::string withChanges(std::mt19937& random, std::string bases, int numChanges) {
  const std::string alphabet = "ACGT";
  for (int k = 0; k < numChanges; ++k) {
    char& base = bases[random() % bases.size()];
    base = alphabet[(alphabet.find(base) + 1 + random() % 3) % 4];
  }
  return bases;
}

// About 400 kb in three files: N runs of several lengths, a segment copied
// into two files (ties between files), and a 40-base motif repeated 320
// times, some copies changed (counts past 255).
struct ThreadedWorkload {
  std::mt19937 random{2024};
  std::string motif = randomBases(random, 40);
  std::string segment = randomBases(random, 2000);
  std::vector<GenomeFile> files;
  std::vector<std::string> texts;  // every file's bases, for drawing reads

  ThreadedWorkload() {
    std::string motifs;
    for (int k = 0; k < 320; ++k)
      motifs += (k % 5 == 0 ? withChanges(random, motif, 1 + k % 2) : motif) + randomBases(random, 7);
    const std::string chrA = randomBases(random, 90000) + std::string(37, 'N') + segment +
                             randomBases(random, 30000) + "N" + randomBases(random, 20000);
    const std::string chrB = randomBases(random, 5000) + motifs + randomBases(random, 40000);
    const std::string chrC = randomBases(random, 70000) + withChanges(random, segment, 2) +
                             std::string(500, 'N') + randomBases(random, 80000) + segment;
    const std::string chrD = randomBases(random, 31000);
    files = {{"a.fa", {{"chrA", chrA}, {"chrB", chrB}}},
             {"b.fa", {{"chrC", chrC}}},
             {"c.fa", {{"chrD1", chrD.substr(0, 9000)}, {"chrD2", chrD.substr(9000)}}}};
    for (const GenomeFile& file : files) {
      std::string text;
      for (const auto& record : file.records) text += record.sequence;
      texts.push_back(text);
    }
  }

  // Reads of 30 bases, or 15 to 24, from anywhere (N's included), with 0 to
  // 3 changes, on either strand; motif and segment reads; duplicates; random
  // reads.
  std::vector<std::string> reads() {
    std::vector<std::string> all;
    while (all.size() < 12000) {
      const int kind = static_cast<int>(random() % 20);
      std::string read;
      if (kind == 0 && !all.empty()) {
        read = all[random() % all.size()];
      } else if (kind == 1) {
        read = withChanges(random, motif.substr(random() % 10, 30), random() % 3);
      } else if (kind == 2) {
        read = segment.substr(random() % 1900, 30);
      } else if (kind == 3) {
        read = randomBases(random, 30);
      } else {
        const std::string& text = texts[random() % texts.size()];
        read = withChanges(random, text.substr(random() % (text.size() - 30), 30), random() % 4);
        if (kind == 4) read[random() % 30] = 'N';
        if (kind == 5) read.replace(random() % 20, 5, "NNNNN");  // no query
      }
      // A third of the reads are cut to 15 to 24 bases: short reads of every
      // length aligned whole, and a few too short for a query (QC).
      // (A repeated read may be one of them already: it is never lengthened.)
      if (!all.empty() && random() % 3 == 0) read.resize(std::min<size_t>(read.size(), 15 + random() % 10));
      if (random() % 2) read = alignerfixtures::reverseComplement(read);
      all.push_back(read);
    }
    return all;
  }
};

// The repeat list: every 97th read of 25 bases or more without N, sorted
// bytewise, once each.
std::string repeatList(const std::vector<std::string>& reads) {
  std::vector<std::string> listed;
  for (size_t k = 0; k < reads.size(); k += 97)
    if (reads[k].size() >= 25 && reads[k].find('N') == std::string::npos) listed.push_back(reads[k]);
  std::sort(listed.begin(), listed.end());
  listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
  std::string text;
  for (const std::string& r : listed) text += r + "\n";
  return text;
}

// The reads as FASTQ, named q1, q2, ..., with qualities of every value;
// the name of read badName (from 1, 0 for none) is too long for SAM.
std::string fastq(const std::vector<std::string>& reads, size_t badName = 0) {
  std::string text;
  for (size_t k = 0; k < reads.size(); ++k) {
    std::string quality;
    for (size_t j = 0; j < reads[k].size(); ++j) quality.push_back(static_cast<char>('!' + (k * 7 + j) % 94));
    const std::string name = k + 1 == badName ? std::string(300, 'n') : "q" + std::to_string(k + 1);
    text += "@" + name + "\n" + reads[k] + "\n+\n" + quality + "\n";
  }
  return text;
}

// SAM text without the @PG line, which holds the command line.
std::string withoutProgramLine(const std::string& text) {
  std::string kept;
  for (const std::string& line : alignerfixtures::lines(text))
    if (line.compare(0, 4, "@PG\t") != 0) kept += line + "\n";
  return kept;
}

// The output as compared: SAM and BAM (decoded by samtools) without the
// @PG line.
std::string comparable(const std::string& path) {
  std::string text;
  if (path.size() > 4 && path.compare(path.size() - 4, 4, ".bam") == 0) {
    const RunResult view = testsupport::run({"/usr/bin/samtools", "view", "-h", "--no-PG", path});
    EXPECT_EQ(0, view.status) << view.err;
    text = view.out;
  } else {
    text = testsupport::readFile(path);
  }
  if (path.size() < 4 || path.compare(path.size() - 4, 4, ".txt") == 0 ||
      path.compare(path.size() - 4, 4, ".vmf") == 0)
    return text;
  return withoutProgramLine(text);
}

class Threads : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir;
    ThreadedWorkload workload;
    std::filesystem::create_directory(genome());
    for (const GenomeFile& file : workload.files) alignerfixtures::writePackedFile(genome(), file);
    const std::vector<std::string> reads = workload.reads();
    std::string text;
    for (const std::string& r : reads) text += r + "\n";
    testsupport::writeFile(readFile(), text);
    testsupport::writeFile(fastqFile(), fastq(reads));
    testsupport::writeFile(badNameFile(), fastq(reads, 10001));
    testsupport::writeFile(repeats(), repeatList(reads));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string genome() { return dir_->file("genome"); }
  static std::string readFile() { return dir_->file("reads.txt"); }
  static std::string fastqFile() { return dir_->file("reads.fq"); }
  // Read 10001, in the second chunk of the printing, cannot be a SAM read.
  static std::string badNameFile() { return dir_->file("bad-name.fq"); }
  static std::string repeats() { return dir_->file("repeats.txt"); }

  static testsupport::TempDir* dir_;
};

testsupport::TempDir* Threads::dir_ = nullptr;

TEST_F(Threads, EveryFormatIsByteForByteTheOneThreadRun) {
  // Batches of 5000 reads end within the chunks that the output is
  // formatted in, and the last one is shorter than a chunk.
  const std::vector<std::string> batches{"--batch-size", "5000"};
  const struct {
    const char* name;
    std::string output;
    std::vector<std::string> after;  // arguments after the output name
    std::vector<std::string> before;  // options before the file names
    std::string reads = readFile();
  } formats[] = {
      {"assembly", "out.txt", {}, {}},
      {"vmf", "out.vmf", {}, {}},
      {"multi", "out.txt", {"--multi"}, {}},
      {"multi 3,2,1", "out.txt", {"--multi=3,2,1"}, {}},
      {"repeat list", "out.txt", {repeats()}, {}},
      {"multi with repeat list", "out.vmf", {"--multi", repeats()}, {}},
      {"SAM", "out.sam", {"--multi=3,2,1"}, {}},
      {"BAM", "out.bam", {repeats()}, {}},
      {"SAM of FASTQ with a read group", "out.sam", {"--multi=3,2,1"}, {"--rg-id", "g1"}, fastqFile()},
      {"BAM of FASTQ", "out.bam", {"--multi"}, {}, fastqFile()},
      {"vmf in batches", "out.vmf", {repeats()}, batches},
      {"multi in batches", "out.txt", {"--multi=3,2,1"}, batches},
      {"BAM of FASTQ in batches", "out.bam", {"--multi=3,2,1", repeats()}, batches, fastqFile()},
  };
  for (const auto& format : formats) {
    const std::string single = dir_->file("single." + format.output);
    std::vector<std::string> argv{KORVA_PATH, "-q"};
    argv.insert(argv.end(), format.before.begin(), format.before.end());
    argv.insert(argv.end(), {format.reads, genome(), single});
    argv.insert(argv.end(), format.after.begin(), format.after.end());
    const RunResult base = testsupport::run(argv);
    ASSERT_EQ(0, base.status) << format.name << ": " << base.err;
    const std::string expected = comparable(single);
    ASSERT_GT(expected.size(), 100000u) << format.name;
    for (const int threads : {1, 2, 3, 8}) {
      const std::string many = dir_->file(std::to_string(threads) + "." + format.output);
      std::vector<std::string> threaded{KORVA_PATH, "-q"};
      threaded.insert(threaded.end(), format.before.begin(), format.before.end());
      threaded.insert(threaded.end(), {format.reads, genome(), many});
      threaded.insert(threaded.end(), format.after.begin(), format.after.end());
      // The option before the file names, and after them.
      const std::vector<std::string> option{threads % 2 ? "-p" : "--threads", std::to_string(threads)};
      threaded.insert(threads % 2 ? threaded.begin() + 1 : threaded.end(), option.begin(), option.end());
      const RunResult run = testsupport::run(threaded);
      ASSERT_EQ(0, run.status) << format.name << " on " << threads << ": " << run.err;
      EXPECT_EQ(base.err, run.err) << format.name << " on " << threads;
      EXPECT_TRUE(expected == comparable(many)) << format.name << " differs on " << threads << " threads";
    }
  }
}

// A read that cannot be written stops the run where the one-thread run
// stops: the same message, and on standard output the same records before
// it, though later chunks were being formatted on other threads.
TEST_F(Threads, AReadThatCannotBeWrittenStopsTheRunAsOnOneThread) {
  const RunResult single = testsupport::run({KORVA_PATH, "-q", badNameFile(), genome(), "-"});
  ASSERT_EQ(1, single.status) << single.err;
  EXPECT_NE(std::string::npos, single.err.find("read 10001 of " + badNameFile() + " cannot be written as SAM"))
      << single.err;
  EXPECT_NE(std::string::npos, single.out.find("\nq10000\t")) << "the records before the read go out";
  for (const int threads : {2, 8}) {
    const RunResult run =
        testsupport::run({KORVA_PATH, "-q", "-p", std::to_string(threads), badNameFile(), genome(), "-"});
    EXPECT_EQ(single.status, run.status) << threads;
    EXPECT_EQ(single.err, run.err) << threads;
    EXPECT_TRUE(withoutProgramLine(single.out) == withoutProgramLine(run.out)) << threads;
  }
}

// Read files of several megabytes, which the threads parse in blocks cut
// anywhere: the same output and messages as on one thread, in every text
// form the readers take, gzip and standard input included, and the same
// failure at a bad record in a late block.
TEST_F(Threads, ReadFilesParsedInBlocksGiveTheOneThreadRun) {
  ThreadedWorkload workload;
  std::vector<std::string> reads;
  for (int k = 0; k < 4; ++k) {
    const std::vector<std::string> more = workload.reads();
    reads.insert(reads.end(), more.begin(), more.end());
  }
  // FASTQ with descriptions, CRLF records, blank lines between records and
  // quality lines that begin with '@'; FASTA wrapped over two lines; raw
  // reads among runs of white space.
  std::string fastqText, fastaText, rawText;
  for (size_t k = 0; k < reads.size(); ++k) {
    const std::string& read = reads[k];
    const char* end = k % 3 == 0 ? "\r\n" : "\n";
    fastqText += "@q" + std::to_string(k + 1) + (k % 4 == 0 ? " run=7" : "") + end + read + end + "+" + end + "@" +
                 std::string(read.size() - 1, 'I') + end + (k % 50 == 0 ? "\n" : "");
    fastaText += ">f" + std::to_string(k + 1) + " d" + end + read.substr(0, 10) + "\n" + read.substr(10) + end;
    rawText += read + (k % 5 == 0 ? " \t\r\n" : "\n");
  }
  ASSERT_GT(fastqText.size(), 3u << 20);
  const std::string fastqPath = dir_->file("blocks.fq"), fastaPath = dir_->file("blocks.fa");
  const std::string rawPath = dir_->file("blocks.txt"), gzipPath = dir_->file("blocks.fq.gz");
  const std::string badPath = dir_->file("late-bad.fq");
  testsupport::writeFile(fastqPath, fastqText);
  testsupport::writeFile(fastaPath, fastaText);
  testsupport::writeFile(rawPath, rawText + rawText);
  const RunResult gzip = testsupport::run({"/bin/gzip", "-c", fastqPath});
  ASSERT_EQ(0, gzip.status) << gzip.err;
  testsupport::writeFile(gzipPath, gzip.out);
  testsupport::writeFile(badPath, fastqText + "@bad\nACGTACGTACGTACGTACGTACGTA\n+\nIIII\n" + fastqText);

  const struct {
    const char* name;
    std::string reads;
    std::string output;
    std::string stdinText;
  } inputs[] = {
      {"FASTQ", fastqPath, "out.sam", ""},
      {"FASTA", fastaPath, "out.txt", ""},
      {"raw", rawPath, "out.vmf", ""},
      {"gzip FASTQ", gzipPath, "gzip.sam", ""},
      {"FASTA on standard input", "-", "stdin.txt", fastaText},
      {"a bad record in a late block", badPath, "bad.txt", ""},
  };
  for (const auto& input : inputs) {
    const std::string single = dir_->file("blocks-1." + input.output);
    const RunResult base = testsupport::run({KORVA_PATH, "-q", input.reads, genome(), single}, "", input.stdinText);
    const std::string many = dir_->file("blocks-8." + input.output);
    const RunResult run =
        testsupport::run({KORVA_PATH, "-q", "-p", "8", input.reads, genome(), many}, "", input.stdinText);
    EXPECT_EQ(base.status, run.status) << input.name;
    EXPECT_EQ(base.err, run.err) << input.name;
    if (base.status != 0) {
      EXPECT_NE(std::string::npos, base.err.find("record 48001 of file " + badPath + " has 4 quality characters"))
          << input.name << ": " << base.err;
      EXPECT_FALSE(testsupport::fileExists(many)) << input.name;
      continue;
    }
    EXPECT_TRUE(comparable(single) == comparable(many)) << input.name << " differs on 8 threads";
  }
}

// The progress lines without what differs from run to run: the times and
// the huge pages the system happened to give.
std::string withoutTimes(const std::string& log) {
  std::string kept;
  for (std::string line : alignerfixtures::lines(log)) {
    if (line.compare(0, 13, "hash tables: ") == 0) continue;
    for (const char* stamp : {"User: ", "Time now: "}) {
      const size_t at = line.find(stamp);
      if (at != std::string::npos) line.erase(at);
    }
    kept += line + "\n";
  }
  return kept;
}

// SAM's records open the genome files on first use, with progress lines:
// on several threads the files are opened as one thread opens them.
TEST_F(Threads, TheProgressLinesOfSamAreTheOneThreadRuns) {
  const std::string out = dir_->file("progress.sam");
  const RunResult single = testsupport::run({KORVA_PATH, fastqFile(), genome(), out, "--multi=3,2,1"});
  ASSERT_EQ(0, single.status) << single.err;
  ASSERT_NE(std::string::npos, single.err.find("FileReader: opened file")) << single.err;
  const RunResult many = testsupport::run({KORVA_PATH, "-p", "8", fastqFile(), genome(), out, "--multi=3,2,1"});
  ASSERT_EQ(0, many.status) << many.err;
  EXPECT_EQ(withoutTimes(single.err), withoutTimes(many.err));
}

// The workload has what the comparison needs: ties, saturated counts,
// duplicates, listed repeats and reads without a query.
TEST_F(Threads, TheWorkloadHoldsEveryKindOfResult) {
  const std::string out = dir_->file("kinds.txt");
  ASSERT_EQ(0, testsupport::run({KORVA_PATH, "-q", "-p", "3", readFile(), genome(), out, repeats()}).status);
  std::map<std::string, int> codes;  // reads per code
  bool saturated = false;            // a count of 255
  for (const std::string& line : alignerfixtures::lines(testsupport::readFile(out))) {
    std::vector<std::string> columns;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) columns.push_back(field);
    ASSERT_GE(columns.size(), 3u) << line;
    ++codes[columns[2]];
    saturated |= std::find(columns.begin(), columns.end(), "255") != columns.end();
  }
  for (const char* code : {"U0", "U1", "U2", "R0", "R1", "R2", "NM", "QC", "RM", "RB"})
    EXPECT_LT(10, codes[code]) << code;
  EXPECT_TRUE(saturated);
}

TEST(ThreadsOption, AValueThatIsNoWholeNumberFrom1To1024IsRefused) {
  const alignerfixtures::KorvaWorkspace w(std::string(100, 'A'), std::string(25, 'A') + "\n");
  for (const std::string value : {"0", "-1", "2x", "", " 3", "+3", "1025", "99999999999"}) {
    for (const std::string& form : {std::string("-p"), std::string("--threads")}) {
      const RunResult run = w.korva({form, value});
      EXPECT_EQ(1, run.status) << form << " '" << value << "'";
      EXPECT_EQ("korva: option -p/--threads needs a whole number of threads from 1 to 1024, not '" +
                    value + "'\n",
                run.err)
          << form << " '" << value << "'";
      EXPECT_FALSE(testsupport::fileExists(w.out));
    }
  }
  const RunResult missing = w.korva({"--threads"});
  EXPECT_EQ(1, missing.status);
  EXPECT_NE(std::string::npos, missing.err.find("option --threads needs a value")) << missing.err;
  for (const std::vector<std::string>& accepted :
       std::vector<std::vector<std::string>>{{"--threads=1024"}, {"-p", "2"}}) {
    const RunResult run = w.korva(accepted);
    EXPECT_EQ(0, run.status) << accepted[0] << ": " << run.err;
  }
}

}  // namespace
