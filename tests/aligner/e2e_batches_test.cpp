// korva on a read source of several batches against separate runs on the
// batches: the test cuts the reads into batch files by hand, runs korva on
// each, joins the outputs with the numbering continued (joinBatchOutputs,
// written from the formats alone) and compares that byte for byte with one
// run with --batch-size.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <sstream>

#include "AlignerFixtures.h"
#include "KorvaWorkspace.h"
#include "PeerFixtures.h"
#include "TestSupport.h"

namespace {

using alignerfixtures::lines;
using alignerfixtures::reverseComplement;
using testsupport::RunResult;

struct Read {
  std::string name;  // without its format's marker
  std::string bases;
};

std::string mutated(std::string bases, size_t index) {
  bases[index] = bases[index] == 'A' ? 'C' : 'A';
  return bases;
}

// Genome g.fa of two records: chrA with a 25-base segment that occurs twice
// (its reads are R0), chrB random. The reads: exact, 1- and 2-mismatch reads
// on both strands, longer reads, N's, reads without query (QC), random reads
// (NM), duplicates of a read in the same batch and in an earlier one, and
// reads of the repeat list.
struct BatchWorkspace {
  testsupport::TempDir dir;
  std::string genome = dir.file("genome");
  std::string repeats = dir.file("repeats.txt");
  std::vector<Read> reads;

  BatchWorkspace() {
    std::mt19937 random(23);
    std::string chrA = alignerfixtures::randomBases(random, 600);
    const std::string chrB = alignerfixtures::randomBases(random, 400);
    chrA.replace(450, 25, chrA.substr(100, 25));
    const alignerfixtures::GenomeFile file{"g.fa", {{"chrA", chrA}, {"chrB", chrB}}};
    std::filesystem::create_directory(genome);
    alignerfixtures::writePackedFile(genome, file);
    alignerfixtures::writeManifest(genome, file);

    const auto at = [&](const std::string& record, size_t start, size_t length = 25) {
      return record.substr(start, length);
    };
    std::vector<std::string> bases = {
        at(chrA, 10, 30),                            // a longer first read
        at(chrA, 40),
        reverseComplement(at(chrB, 30)),
        mutated(at(chrA, 200), 3),
        at(chrA, 40),                                // read 2 again, same batch of 7
        "ACGTACGT",  // shorter than 16: QC; never a batch's first read, which a separate run would refuse
        at(chrA, 100),                               // the repeated segment: R0
        "ACGTXACGTACGTACGTACGTACGTAC",               // no query: QC
        reverseComplement(at(chrB, 30)),             // read 3 again, in a later batch
        alignerfixtures::randomBases(random, 25),    // NM
        "AC" + std::string(6, 'N') + at(chrB, 300, 17),  // too many N's: QC
        at(chrA, 300, 12) + "N" + at(chrA, 313, 12),
        "NN" + at(chrB, 200, 23),
        at(chrB, 250, 40),
        mutated(at(chrA, 500), 24),
        mutated(mutated(at(chrB, 100), 5), 20),
        reverseComplement(mutated(at(chrA, 520), 10)),
        at(chrA, 40),                                 // read 2 again, two batches later
        alignerfixtures::randomBases(random, 25),
        at(chrB, 350),
        reverseComplement(mutated(at(chrA, 520), 10)),  // read 17 again, in the same later batch
        at(chrA, 40, 20),       // read 2's first 20 bases: a read of its own length, never RB of read 2
        at(chrB, 60, 24),
        reverseComplement(mutated(at(chrB, 120, 18), 4)),
        at(chrA, 100, 16),      // in the repeated segment: R0
        at(chrA, 40, 20),       // read 22 again: RB
    };
    for (size_t k = 0; k < bases.size(); ++k) reads.push_back({"r" + std::to_string(k + 1), bases[k]});
    // The list holds two reads' sequences, in alphabetical order.
    std::vector<std::string> listed = {at(chrB, 350), at(chrA, 500)};
    listed[1] = mutated(listed[1], 24);
    std::sort(listed.begin(), listed.end());
    testsupport::writeFile(repeats, listed[0] + "\n" + listed[1] + "\n");
  }
};

// ---------------------------------------------------------------------------
// The read sources, whole and cut into batches
// ---------------------------------------------------------------------------

std::string rawText(const std::vector<Read>& reads) {
  std::string text;
  for (const Read& r : reads) text += r.bases + "\n";
  return text;
}

// Wrapped at 10 bases, with a description after the name.
std::string fastaText(const std::vector<Read>& reads) {
  std::string text;
  for (const Read& r : reads) {
    text += ">" + r.name + " a description\n";
    for (size_t at = 0; at < r.bases.size(); at += 10) text += r.bases.substr(at, 10) + "\n";
  }
  return text;
}

std::string fastqText(const std::vector<Read>& reads) {
  std::string text;
  for (const Read& r : reads) {
    std::string quality(r.bases.size(), 'I');
    quality[0] = '#';
    text += "@" + r.name + "\n" + r.bases + "\n+\n" + quality + "\n";
  }
  return text;
}

void writeGzip(const std::string& path, const std::string& text) {
  testsupport::writeFile(path + ".text", text);
  ASSERT_EQ(0, alignerfixtures::shell("gzip -n -c '" + path + ".text' > '" + path + "'"));
  std::filesystem::remove(path + ".text");
}

std::vector<Read> slice(const std::vector<Read>& reads, size_t first, size_t count) {
  const size_t end = std::min(reads.size(), first + count);
  return std::vector<Read>(reads.begin() + static_cast<long>(first), reads.begin() + static_cast<long>(end));
}

// One way of giving korva the reads: write puts the reads at path, a file or
// a directory, and returns them in the order the source gives them. A
// directory holds three files, a gzip one among them, read in the order the
// directory lists them; a batch of them is given as one file of the same
// format.
struct SourceKind {
  const char* name;
  std::function<std::vector<Read>(const std::string& path, const std::vector<Read>& reads, bool whole)> write;
};

std::vector<Read> writtenAs(const std::string& path, const std::vector<Read>& reads,
                            std::string (*text)(const std::vector<Read>&)) {
  testsupport::writeFile(path, text(reads));
  return reads;
}

// Files of 9 reads, of a single read and of the rest, gzipped: the batch
// boundaries of 7 fall inside files and, as the directory lists them, at a
// file's end.
std::vector<Read> writtenAsDirectory(const std::string& path, const std::vector<Read>& reads) {
  std::filesystem::create_directory(path);
  const std::map<std::string, std::vector<Read>> parts = {
      {"a.fq", slice(reads, 0, 9)}, {"b.fq", slice(reads, 9, 1)}, {"c.fq.gz", slice(reads, 10, reads.size())}};
  for (const auto& [name, part] : parts) {
    if (name == "c.fq.gz") {
      writeGzip(path + "/" + name, fastqText(part));
    } else {
      testsupport::writeFile(path + "/" + name, fastqText(part));
    }
  }
  std::vector<Read> listed;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    const std::vector<Read>& part = parts.at(entry.path().filename().string());
    listed.insert(listed.end(), part.begin(), part.end());
  }
  return listed;
}

const std::vector<SourceKind>& sourceKinds() {
  static const std::vector<SourceKind> kinds = {
      {"raw", [](const std::string& p, const std::vector<Read>& r, bool) { return writtenAs(p, r, rawText); }},
      {"fasta", [](const std::string& p, const std::vector<Read>& r, bool) { return writtenAs(p, r, fastaText); }},
      {"fastq", [](const std::string& p, const std::vector<Read>& r, bool) { return writtenAs(p, r, fastqText); }},
      {"gzip",
       [](const std::string& p, const std::vector<Read>& r, bool) {
         writeGzip(p, fastqText(r));
         return r;
       }},
      {"directory",
       [](const std::string& p, const std::vector<Read>& r, bool whole) {
         return whole ? writtenAsDirectory(p, r) : writtenAs(p, r, fastqText);
       }},
  };
  return kinds;
}

// ---------------------------------------------------------------------------
// Joining the separate runs' outputs
// ---------------------------------------------------------------------------

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> all;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, '\t');) all.push_back(field);
  return all;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string line;
  for (size_t k = 0; k < parts.size(); ++k) line += (k == 0 ? "" : "\t") + parts[k];
  return line;
}

std::string plus(const std::string& number, size_t offset) { return std::to_string(std::stoul(number) + offset); }

// A raw read's name "batchPath-k" as the whole source names it.
std::string renamed(const std::string& name, const std::string& batchPath, const std::string& sourcePath,
                    size_t offset) {
  const std::string prefix = batchPath + "-";
  if (name.compare(0, prefix.size(), prefix) != 0) return name;
  return sourcePath + "-" + plus(name.substr(prefix.size()), offset);
}

enum class Format { assembly, verbose, multi, sam, bam };

// One line of a batch's output with the read numbers of the whole source:
// the .vmf's first column, RB's read, SAM's YB tag, and raw names.
std::string renumbered(const std::string& line, Format format, size_t offset, const std::string& batchPath,
                       const std::string& sourcePath) {
  std::vector<std::string> f = fields(line);
  const size_t nameField = format == Format::verbose ? 1 : 0;
  f[nameField] = renamed(f[nameField], batchPath, sourcePath, offset);
  if (format == Format::sam || format == Format::bam) {
    for (std::string& tag : f)
      if (tag.compare(0, 5, "YB:i:") == 0) tag = "YB:i:" + plus(tag.substr(5), offset);
    return joined(f);
  }
  if (format == Format::verbose) f[0] = plus(f[0], offset);
  const size_t codeField = nameField + 2;
  if (f.size() > codeField + 1 && f[codeField] == "RB") f[codeField + 1] = plus(f[codeField + 1], offset);
  return joined(f);
}

// The text of an output, SAM and BAM as samtools prints them with the header.
std::string outputText(const std::string& path, Format format) {
  if (format != Format::sam && format != Format::bam) return testsupport::readFile(path);
  const std::string text = path + ".view";
  EXPECT_EQ(0, alignerfixtures::shell("samtools view --no-PG -h '" + path + "' > '" + text + "'")) << path;
  return testsupport::readFile(text);
}

// The separate outputs joined: one header (the first batch's), then every
// batch's lines renumbered. batchOffsets[b] is the reads before batch b.
std::string joinBatchOutputs(const std::vector<std::string>& outputs, const std::vector<size_t>& batchOffsets,
                             const std::vector<std::string>& batchPaths, const std::string& sourcePath,
                             Format format) {
  std::string text;
  for (size_t b = 0; b < outputs.size(); ++b) {
    for (const std::string& line : lines(outputs[b])) {
      if ((format == Format::sam || format == Format::bam) && line[0] == '@') {
        if (b == 0) text += line + "\n";
        continue;
      }
      text += renumbered(line, format, batchOffsets[b], batchPaths[b], sourcePath) + "\n";
    }
  }
  return text;
}

// @PG's command line is the one place where one run and the joined runs
// differ.
std::string withoutProgramLine(const std::string& text) {
  std::string kept;
  for (const std::string& line : lines(text))
    if (line.compare(0, 4, "@PG\t") != 0) kept += line + "\n";
  return kept;
}

struct OutputCase {
  const char* what;
  const char* suffix;
  Format format;
  std::vector<std::string> extra;  // arguments after the output
};

const std::vector<OutputCase>& outputCases() {
  static const std::vector<OutputCase> cases = {
      {"assembly", ".txt", Format::assembly, {}},
      {"vmf", ".vmf", Format::verbose, {}},
      {"multi", ".txt", Format::multi, {"--multi=3,2,1"}},
      {"sam", ".sam", Format::sam, {}},
      {"bam", ".bam", Format::bam, {}},
      {"repeat list", ".vmf", Format::verbose, {"REPEATS"}},
      {"multi with repeat list", ".txt", Format::multi, {"--multi", "REPEATS"}},
  };
  return cases;
}

RunResult korva(const BatchWorkspace& w, const std::string& reads, const std::string& out, const OutputCase& c,
                const std::vector<std::string>& options = {}) {
  std::vector<std::string> argv{KORVA_PATH, "-q"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), {reads, w.genome, out});
  for (const std::string& e : c.extra) argv.push_back(e == "REPEATS" ? w.repeats : e);
  return testsupport::run(argv);
}

// For each output case: one run over the whole source with batches of
// batchSize reads, against the separate runs on the batches, joined.
void compareWithSeparateRuns(const BatchWorkspace& w, const SourceKind& kind, size_t batchSize,
                             const std::vector<OutputCase>& cases) {
  const std::string source = w.dir.file(std::string("reads.") + kind.name);
  const std::vector<Read> inOrder = kind.write(source, w.reads, true);
  std::vector<std::string> batchPaths;
  std::vector<size_t> offsets;
  for (size_t first = 0; first < inOrder.size(); first += batchSize) {
    batchPaths.push_back(w.dir.file("batch" + std::to_string(offsets.size() + 1)));
    offsets.push_back(first);
    kind.write(batchPaths.back(), slice(inOrder, first, batchSize), false);
  }
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(std::string(kind.name) + ", " + c.what + ", batches of " + std::to_string(batchSize));
    std::vector<std::string> outputs;
    for (size_t b = 0; b < batchPaths.size(); ++b) {
      const std::string out = batchPaths[b] + ".out" + c.suffix;
      const RunResult separate = korva(w, batchPaths[b], out, c);
      ASSERT_EQ(0, separate.status) << separate.err;
      outputs.push_back(outputText(out, c.format));
    }
    const std::string out = w.dir.file(std::string("whole.out") + c.suffix);
    const RunResult one = korva(w, source, out, c, {"--batch-size", std::to_string(batchSize)});
    ASSERT_EQ(0, one.status) << one.err;
    const std::string expected = joinBatchOutputs(outputs, offsets, batchPaths, source, c.format);
    EXPECT_EQ(withoutProgramLine(expected), withoutProgramLine(outputText(out, c.format)));
    EXPECT_NE(std::string::npos, one.err.find("# reads processed: " + std::to_string(w.reads.size())));
  }
}

TEST(KorvaBatches, EqualTheSeparateRunsOnTheBatchesJoined) {
  for (const SourceKind& kind : sourceKinds()) {
    const BatchWorkspace w;
    compareWithSeparateRuns(w, kind, 7, outputCases());
  }
}

// Only a source's first read is measured: a separate run on a batch of a
// read shorter than 16 bases refuses it, one run marks it QC. So this
// source holds none.
TEST(KorvaBatches, ABatchOfOneReadEachEqualsTheSeparateRuns) {
  BatchWorkspace w;
  w.reads.erase(std::remove_if(w.reads.begin(), w.reads.end(), [](const Read& r) { return r.bases.size() < 16; }),
                w.reads.end());
  const std::vector<OutputCase> cases = {outputCases()[1], outputCases()[3]};  // .vmf and SAM
  compareWithSeparateRuns(w, sourceKinds()[0], 1, cases);
}

// A source of exactly one batch, or less, is aligned as without the option:
// the same bytes (SAM: all but @PG's command line).
TEST(KorvaBatches, ASourceOfOneBatchGivesTheOutputOfARunWithoutTheOption) {
  const BatchWorkspace w;
  const std::string source = w.dir.file("reads.raw");
  testsupport::writeFile(source, rawText(w.reads));
  for (const OutputCase& c : outputCases()) {
    for (const size_t batchSize : {w.reads.size(), w.reads.size() + 1}) {
      SCOPED_TRACE(std::string(c.what) + ", batch size " + std::to_string(batchSize));
      const std::string plain = w.dir.file(std::string("plain") + c.suffix);
      const std::string batched = w.dir.file(std::string("batched") + c.suffix);
      ASSERT_EQ(0, korva(w, source, plain, c).status);
      ASSERT_EQ(0, korva(w, source, batched, c, {"--batch-size=" + std::to_string(batchSize)}).status);
      if (c.format == Format::sam || c.format == Format::bam) {
        EXPECT_EQ(withoutProgramLine(outputText(plain, c.format)), withoutProgramLine(outputText(batched, c.format)));
      } else {
        EXPECT_EQ(testsupport::readFile(plain), testsupport::readFile(batched));
      }
    }
  }
}

TEST(KorvaBatches, ABatchSizeThatIsNotAWholeNumberInRangeIsRefused) {
  const BatchWorkspace w;
  const std::string source = w.dir.file("reads.raw");
  testsupport::writeFile(source, rawText(w.reads));
  const std::string out = w.dir.file("out.txt");
  for (const std::string value : {"0", "16777215", "-3", "7x", "", "1e3", "99999999999999999999"}) {
    SCOPED_TRACE("--batch-size '" + value + "'");
    const RunResult r = testsupport::run({KORVA_PATH, "--batch-size", value, source, w.genome, out});
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos,
              r.err.find("korva: --batch-size must be a whole number from 1 to 16777214, not '" + value + "'"))
        << r.err;
    EXPECT_FALSE(testsupport::fileExists(out));
  }
  const RunResult missing = testsupport::run({KORVA_PATH, source, w.genome, out, "--batch-size"});
  EXPECT_EQ(1, missing.status);
  EXPECT_NE(std::string::npos, missing.err.find("option --batch-size needs a value")) << missing.err;
  // The largest batch is taken, and the option stands anywhere.
  EXPECT_EQ(0, testsupport::run({KORVA_PATH, source, w.genome, "--batch-size=16777214", out}).status);
}

// A failure in a later batch publishes nothing: the earlier batches' lines
// are not left behind as if they were the whole output.
TEST(KorvaBatches, AFailureInALaterBatchLeavesNoOutput) {
  const BatchWorkspace w;
  const std::string source = w.dir.file("reads.fa");
  testsupport::writeFile(source, fastaText(w.reads) + ">nameless\n");
  const std::string out = w.dir.file("out.txt");
  const RunResult r = testsupport::run({KORVA_PATH, "--batch-size", "7", source, w.genome, out});
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("found name but no sequence")) << r.err;
  EXPECT_FALSE(testsupport::fileExists(out));
}

}  // namespace
