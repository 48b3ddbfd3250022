// halfhits' stages on small inputs written here: the multi-hit line parser,
// the cut stage's files and refusals, chromosome names, the merging of
// shifted equivalent junctions, the bedGraph, and the convert stage's
// refusals. Programs are run for their files, statuses and messages.
#include <gtest/gtest.h>

#include "GenomeNames.h"
#include "MultiHitLine.h"
#include "TestSupport.h"

namespace {

using halfhits::MultiHitLine;
using testsupport::readFile;
using testsupport::run;
using testsupport::writeFile;

// Checks the parser by table: a row gives a line and what it must parse to. Rows with ok false are
// checked for the refusal alone, so their kind, counts and hits are only fillers.
TEST(MultiHitLineParser, TakesEveryFormOfKorvasLinesAndRefusesOthers) {
  struct Row {
    const char* line;
    bool ok;
    MultiHitLine::Kind kind;
    // The three numbers of the third field, by mismatches: 2:3:0 means two exact places, three
    // with one mismatch and none with two. They need not match the hits listed: that line lists
    // three hits, and 11:0:0 lists none.
    unsigned exact, one, two;
    size_t hits;
    const char* lastHit;  // genome name, offset, strand and mismatches of the last hit
  };
  const MultiHitLine::Kind counted = MultiHitLine::Kind::counted;
  // A genome name holds for the hits after it until another name comes, so 15R1 needs none of its
  // own, while 11F0 with no name before it is refused. NM parses as counts of zero, not as a kind
  // of its own.
  const Row rows[] = {
      {"r-1\tACGT\t1:0:0\tg.fa/chr1:11F0", true, counted, 1, 0, 0, 1, "g.fa/chr1 11 F 0"},
      {"r-1\tACGT\t2:3:0\tg.fa/chr1:11F0,15R1,g.fa/chr2:7R1", true, counted, 2, 3, 0, 3, "g.fa/chr2 7 R 1"},
      {"r-1\tACGT\t0:0:1\tg.fa:300F2", true, counted, 0, 0, 1, 1, "g.fa 300 F 2"},
      {"r-1\tACGT\t11:0:0", true, counted, 11, 0, 0, 0, ""},
      {"r-1\tACGT\tNM", true, counted, 0, 0, 0, 0, ""},
      {"r-1\tACGT\tQC", true, MultiHitLine::Kind::noQuery, 0, 0, 0, 0, ""},
      {"r-1\tACGT\tRM", true, MultiHitLine::Kind::repeatListed, 0, 0, 0, 0, ""},
      {"r-9\tACGT\tRB\t4", true, MultiHitLine::Kind::duplicate, 0, 0, 0, 0, ""},
      {"r-9\tACGT\tRB", false, counted, 0, 0, 0, 0, ""},
      {"r-9\tACGT\tRB\t0", false, counted, 0, 0, 0, 0, ""},
      {"r-1\tACGT", false, counted, 0, 0, 0, 0, ""},
      {"r-1\tACGT\t1:0", false, counted, 0, 0, 0, 0, ""},
      {"r-1\tACGT\t1:0:0\t11F0", false, counted, 0, 0, 0, 0, ""},          // a hit before any name
      {"r-1\tACGT\t1:0:0\tg.fa:11X0", false, counted, 0, 0, 0, 0, ""},     // no strand
      {"r-1\tACGT\t1:0:0\tg.fa:11F3", false, counted, 0, 0, 0, 0, ""},     // three mismatches
      {"r-1\tACGT\t1:0:0\tg.fa:0F0", false, counted, 0, 0, 0, 0, ""},      // offsets are 1-based
      {"r-1\tACGT\t1:0:0\tg.fa:99999999999F0", false, counted, 0, 0, 0, 0, ""},
      {"r-1\tACGT\t1:0:0\tg.fa:11F0,", false, counted, 0, 0, 0, 0, ""},
  };
  for (const Row& row : rows) {
    MultiHitLine parsed;
    std::string problem;
    EXPECT_EQ(row.ok, halfhits::parseMultiHitLine(row.line, parsed, problem)) << row.line << ": " << problem;
    if (!row.ok) continue;
    EXPECT_EQ(row.kind, parsed.kind) << row.line;
    EXPECT_EQ("ACGT", parsed.sequence) << row.line;
    EXPECT_EQ(row.exact, parsed.counts[0]) << row.line;
    EXPECT_EQ(row.one, parsed.counts[1]) << row.line;
    EXPECT_EQ(row.two, parsed.counts[2]) << row.line;
    // Stops the test when the number of hits is wrong, because back() below on an empty list would
    // be undefined behaviour.
    ASSERT_EQ(row.hits, parsed.hits.size()) << row.line;
    if (row.hits > 0) {
      const halfhits::MultiHit& h = parsed.hits.back();
      // Rebuilds the hit as text to compare it in one step: 7R1 under g.fa/chr2 becomes "g.fa/chr2
      // 7 R 1".
      EXPECT_EQ(row.lastHit, std::string(h.genomeName) + " " + std::to_string(h.offset) + " " +
                                 (h.reverse ? "R" : "F") + " " + std::to_string(h.mismatches))
          << row.line;
    }
  }
  // The table has no column for sameAs, the read number that an RB line names in its fourth field,
  // so it is checked here.
  MultiHitLine duplicate;
  std::string problem;
  ASSERT_TRUE(halfhits::parseMultiHitLine("r-9\tACGT\tRB\t4", duplicate, problem));
  EXPECT_EQ(4u, duplicate.sameAs);
}

const std::string read50 = "ACGTACGTAAcgtacgtaaNACGTACGTAAACGTACGTAAACGTACGTAA";  // lower case and an N
// One base more than a window holds, so this read yields two windows, bases 1 to 50 and 2 to 51.
const std::string read51 = read50 + "G";

// Two mates of two reads, with the longer read second in one file and first in the other, so that
// a mix-up of reads or mates changes the output. One input is plain lines and the other FASTA;
// both must be taken.
TEST(CutStage, WritesTheFindersReadsAndBatchesOfHalves) {
  const testsupport::TempDir dir;
  writeFile(dir.file("r1.txt"), read50 + "\n" + read51 + "\n");
  writeFile(dir.file("r2.fa"), ">a\n" + read51 + "\n>b\n" + read50 + "\n");
  const testsupport::RunResult result =
      run({HALFHITS_PATH, "cut", dir.file("reads"), "3", "1", dir.file("r1.txt"), dir.file("r2.fa")});
  ASSERT_EQ(0, result.status) << result.err;
  EXPECT_EQ(std::string::npos, result.err.find("are used")) << result.err;  // every base of a 51-base read is used
  // read50 as the cut writes it: lower case turned to upper case, the N kept.
  const std::string finder = "ACGTACGTAACGTACGTAANACGTACGTAAACGTACGTAAACGTACGTAA";
  const std::string shifted = finder.substr(1) + "G";  // the 51-base read's second window: bases 2 to 51
  const std::string none(50, 'N');                      // a 50-base read has no second window
  EXPECT_EQ(finder + "\n" + finder + "\n", readFile(dir.file("reads/mate1.txt")));
  // The line of Ns stands in for the missing window, so that line n of this file still belongs to
  // read n.
  EXPECT_EQ(none + "\n" + shifted + "\n", readFile(dir.file("reads/mate1.window2.txt")));
  EXPECT_EQ(finder + "\n" + finder + "\n", readFile(dir.file("reads/mate2.txt")));
  EXPECT_EQ(shifted + "\n" + none + "\n", readFile(dir.file("reads/mate2.window2.txt")));
  // Half k of the run: read k / 8 + 1, mate k / 4 % 2, window k / 2 % 2, half k % 2; three to a batch.
  const std::string windows[2][2] = {{finder, none}, {finder, shifted}};  // [read][window] of mate 1
  const std::string mate2[2][2] = {{finder, shifted}, {finder, none}};
  std::string halves;
  // The loops nest in the order of the formula above, with k counted from 0. For example k = 11 is
  // read 2, mate index 0, window index 1, half index 1: the last 25 bases of shifted in mate 1.
  for (int read = 0; read < 2; ++read) {
    // Both arrays decay to pointers to rows of two strings, which lets one loop variable walk them
    // as mate[read][window].
    for (const auto* mate : {windows, mate2}) {
      for (int w = 0; w < 2; ++w) halves += mate[read][w].substr(0, 25) + "\n" + mate[read][w].substr(25) + "\n";
    }
  }
  std::string batches;
  // Joining the batches in number order shows that no half is lost, doubled or moved where one
  // batch ends and the next begins.
  for (int b = 1; b <= 6; ++b) batches += readFile(dir.file("reads/halves." + std::to_string(b) + ".txt"));
  EXPECT_EQ(halves, batches);
  // A half takes 26 bytes, 25 bases and a newline, so a full batch of three has 78.
  EXPECT_EQ(3 * 26, static_cast<int>(readFile(dir.file("reads/halves.1.txt")).size()));
  // The halves are 2 reads x 2 mates x 2 windows x 2 = 16, with the N windows counted too; 16
  // halves at three to a batch round up to 6 batches, the last holding one.
  EXPECT_EQ("mates\t2\nreads\t2\nreads longer than 50 bases\t2\nwindows\t2\nhalves\t16\nbatch size\t3\nbatches\t6\n",
            readFile(dir.file("reads/cut.tsv")));

  // At least three batches of at most 100 halves: 16 halves make batches of 6.
  ASSERT_EQ(0, run({HALFHITS_PATH, "cut", dir.file("by-count"), "100", "3", dir.file("r1.txt"), dir.file("r2.fa")}).status);
  // The minimum number of batches lowers the batch size: 16 / 3 rounds up to 6, which gives
  // batches of 6, 6 and 4 in the same order as before.
  std::string byCount;
  for (int b = 1; b <= 3; ++b) byCount += readFile(dir.file("by-count/halves." + std::to_string(b) + ".txt"));
  EXPECT_EQ(halves, byCount);
  EXPECT_EQ(6 * 26, static_cast<int>(readFile(dir.file("by-count/halves.1.txt")).size()));
  EXPECT_FALSE(testsupport::fileExists(dir.file("by-count/halves.4.txt")));
}

// A read that is too long is shortened with a notice on the error stream and status 0, unlike one
// that is too short, which is refused.
TEST(CutStage, UsesTheFirst250BasesOfALongerRead) {
  const testsupport::TempDir dir;
  std::string read;
  // Yields ATGCA over and over: k = 3 gives 21 % 4 = 1, a C, and k = 5 gives (35 + 1) % 4 = 0, an
  // A again.
  for (int k = 0; k < 260; ++k) read += "ACGT"[(k * 7 + k / 5) % 4];
  writeFile(dir.file("r.txt"), read + "\n");
  const testsupport::RunResult result = run({HALFHITS_PATH, "cut", dir.file("reads"), "100", "1", dir.file("r.txt")});
  ASSERT_EQ(0, result.status) << result.err;
  EXPECT_NE(std::string::npos, result.err.find("1 reads are longer than 250 bases; their first 250 bases are used"));
  // Window 9 covers bases 201 to 250 and is the last one; bases 251 to 260 reach no window, hence
  // no file for window 10.
  EXPECT_EQ(read.substr(200, 50) + "\n", readFile(dir.file("reads/mate1.window9.txt")));
  EXPECT_FALSE(testsupport::fileExists(dir.file("reads/mate1.window10.txt")));
}

TEST(CutStage, RefusesWhatTheFinderCannotTake) {
  const testsupport::TempDir dir;
  writeFile(dir.file("ok.txt"), read50 + "\n" + read50 + "\n");
  writeFile(dir.file("one.txt"), read50 + "\n");
  writeFile(dir.file("short.txt"), read50 + "\n" + read50.substr(0, 49) + "\n");
  struct Row {
    std::vector<std::string> arguments;
    std::string message;
  };
  // The unequal mates are given in both orders, since the message must name the shorter file
  // wherever it stands. For the batch size, 0 and 16777215 lie just outside the two ends of the
  // range.
  const Row rows[] = {
      {{"cut", dir.file("out"), "10", "1", dir.file("short.txt")},
       "read 2 of " + dir.file("short.txt") + " has 49 bases; the junction finder takes reads of 50 bases"},
      {{"cut", dir.file("out"), "10", "1", dir.file("ok.txt"), dir.file("one.txt")},
       dir.file("one.txt") + " ends after 1 reads, but its mate file " + dir.file("ok.txt") + " has more"},
      {{"cut", dir.file("out"), "10", "1", dir.file("one.txt"), dir.file("ok.txt")},
       dir.file("one.txt") + " ends after 1 reads, but its mate file " + dir.file("ok.txt") + " has more"},
      {{"cut", dir.file("out"), "0", "1", dir.file("ok.txt")}, "batch size must be a number from 1 to 16777214, not 0"},
      {{"cut", dir.file("out"), "16777215", "1", dir.file("ok.txt")},
       "batch size must be a number from 1 to 16777214, not 16777215"},
      {{"cut", dir.file("out"), "10", "x", dir.file("ok.txt")}, "number of batches must be a number from 1 to 16777214, not x"},
      {{"cut", dir.file("out"), "10", "1"}, "usage: halfhits cut READS_DIR BATCH_SIZE MIN_BATCHES READS_1 [READS_2]"},
  };
  for (const Row& row : rows) {
    std::vector<std::string> command = {HALFHITS_PATH};
    command.insert(command.end(), row.arguments.begin(), row.arguments.end());
    const testsupport::RunResult result = run(command);
    EXPECT_EQ(1, result.status) << row.message;
    EXPECT_NE(std::string::npos, result.err.find("halfhits: " + row.message)) << result.err;
    // A refused cut must leave no cut.tsv. The rows share the directory out, so a table left by
    // one row would also fail the rows after it.
    EXPECT_FALSE(testsupport::fileExists(dir.file("out/cut.tsv"))) << row.message;
  }
}

TEST(ChromosomeNames, SafeOnesBecomeFileNames) {
  // Some accepted names hold characters that a shell treats specially, such as * and |, so a name
  // that passes still needs quoting in a shell command.
  for (const char* name : {"chr1", "NC_000913.3", "HLA-A*01:01", "chrUn_gl000220", "scaffold|12", "x+y=z"}) {
    EXPECT_TRUE(halfhits::isSafeChromosomeName(name)) << name;
  }
  // A slash or a leading dot could lead out of the directory or hide the file, a leading dash
  // could be read as an option, and a tab would split a column of the chromosome list.
  for (const char* name : {"", "..", ".hidden", "-rf", "a/b", "a b", "a,b", "a\tb", "$(x)", "a;b", "a'b"}) {
    EXPECT_FALSE(halfhits::isSafeChromosomeName(name)) << name;
  }
  // Plain letters throughout, so only the length can be the ground for refusing it.
  EXPECT_FALSE(halfhits::isSafeChromosomeName(std::string(201, 'a')));
}

// Packs two good files into g and one with an unsafe record name into bad. Packing accepts that
// name, so it is the chromosomes stage that has to refuse it.
TEST(ChromosomesStage, ListsRecordsOfEveryPackedFileAndRefusesUnsafeNames) {
  const testsupport::TempDir dir;
  run({"/bin/mkdir", dir.file("g"), dir.file("bad")});
  writeFile(dir.file("two.fa"), ">chrA desc\nACGTACGT\n>chrB\nGGGG\n");
  writeFile(dir.file("one.fa"), ">chrM mito\nACGT\n");
  writeFile(dir.file("unsafe.fa"), ">chr1\nACGT\n>../up\nACGT\n");
  ASSERT_EQ(0, run({PACKREF_PATH, dir.file("g"), dir.file("two.fa"), dir.file("one.fa")}).status);
  ASSERT_EQ(0, run({PACKREF_PATH, dir.file("bad"), dir.file("unsafe.fa")}).status);

  testsupport::RunResult result = run({HALFHITS_PATH, "chromosomes", dir.file("g"), dir.file("list.tsv")});
  ASSERT_EQ(0, result.status) << result.err;
  const std::string g = dir.file("g");
  // one.fa comes first although it was packed last: files are listed by name, and records within a
  // file in their own order. A name ends at the first blank, so "chrA desc" is listed as chrA.
  EXPECT_EQ("chrM\t" + g + "/one.fa\nchrA\t" + g + "/two.fa\nchrB\t" + g + "/two.fa\n", readFile(dir.file("list.tsv")));

  result = run({HALFHITS_PATH, "chromosomes", dir.file("bad"), dir.file("bad.tsv")});
  EXPECT_EQ(1, result.status);
  EXPECT_NE(std::string::npos, result.err.find("chromosome name '../up' in " + dir.file("bad") + "/unsafe.fa is unsafe"))
      << result.err;
  // The safe chr1 comes before the unsafe name in that file, yet no list may be left behind, not
  // even one with chr1 alone.
  EXPECT_FALSE(testsupport::fileExists(dir.file("bad.tsv")));
}

// A chromosome where the exon end CAG before an intron repeats the intron's
// end, so that the junctions after 21, 22 and 23 splice the same sequence.
// Positions (1-based): 1-20 exon, 21-23 CAG, intron 24-75 (GT...AG), then
// CAG again at 76-78 and the next exon.
std::string shiftedChromosome() {
  // The literals join into one sequence. Moving a junction one base right gives the first exon a
  // base and takes one from the second, so the spliced text stays the same only if both are equal:
  // from 20/72 to 21/73 bases 21 and 73 are both C, but from 19/71 to 20/72 base 20 is T and base
  // 72 is C.
  std::string s = "TTTTTTTTTTTTTTTTTTTT" "CAG" "GTAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAACCAG" "CAG" "TTTTTTTTTTTTTTTTTTTTTT";
  return ">chrS\n" + s + "\n";
}

// Writes a finder line from 1-based positions. The BED interval runs from the last exon base to
// the first base after the intron: 20 and 72 give start 19 and end 73. The two blocks are one base
// long, the second at offset 72 + 1 - 20 = 53.
std::string bedLine(long lastExon, long lastIntron, long reads, char strand, int n) {
  return "chrS\t" + std::to_string(lastExon - 1) + "\t" + std::to_string(lastIntron + 1) + "\tJun" +
         std::to_string(n) + "(" + std::to_string(reads) + ")[1_1]\t1\t" + strand + "\t" +
         std::to_string(lastExon - 1) + "\t" + std::to_string(lastIntron + 1) + "\t255,0,0\t2\t1,1\t0," +
         std::to_string(lastIntron + 1 - lastExon);
}

// Runs the junctions stage on a fresh directory for each row and compares both outputs whole: the
// table, which holds the summed reads, and the BED file, which holds the chosen lines.
TEST(JunctionsStage, MergesShiftedJunctionsOfOneSplicedSequenceOnly) {
  struct Row {
    const char* what;
    std::vector<std::string> finderLines;
    // Columns are the chromosome, the first and last base of the intron counted from 1, the strand
    // and the reads: b, with its last exon base at 21, shows as 22 and 73.
    std::string tsv;
    // Finder lines that must come through unchanged. In the chain of three, b keeps its own count
    // of 5 in the BED file, while the table gives 2 + 5 + 1 = 8.
    std::vector<std::string> keptLines;
  };
  const std::string a = bedLine(20, 72, 2, '+', 1), b = bedLine(21, 73, 5, '+', 2), c = bedLine(23, 75, 1, '+', 3);
  const std::string d = bedLine(21, 74, 3, '+', 4);   // another intron length
  const std::string e = bedLine(20, 73, 3, '+', 5);
  // The strands differ on purpose: the two still merge, and the result bears the strand of the
  // line that stands for them.
  const std::string tied1 = bedLine(21, 73, 4, '+', 1), tied2 = bedLine(22, 74, 4, '-', 2);
  const Row rows[] = {
      {"a chain of three (shifts 1 and 2), the best supported stands for them",
       {a, b, c}, "chrS\t22\t73\t+\t8\n", {b}},
      {"the same reads: the leftmost", {tied1, tied2}, "chrS\t22\t73\t+\t8\n", {tied1}},
      {"other intron lengths stay apart", {e, d}, "chrS\t21\t73\t+\t3\nchrS\t22\t74\t+\t3\n", {e, d}},
      {"a shift whose bases differ stays apart (T at 20 is no C after the intron)",
       {bedLine(19, 71, 1, '+', 1), a}, "chrS\t20\t71\t+\t1\nchrS\t21\t72\t+\t2\n",
       {bedLine(19, 71, 1, '+', 1), a}},
      {"no junctions", {}, "", {}},
  };
  for (const Row& row : rows) {
    const testsupport::TempDir dir;
    writeFile(dir.file("chrS.fa"), shiftedChromosome());
    std::string finder = "track name=junctions description=\"Stitchr junctions\"\n";
    for (const std::string& line : row.finderLines) finder += line + "\n";
    writeFile(dir.file("finder.bed"), finder);
    const testsupport::RunResult result =
        run({HALFHITS_PATH, "junctions", dir.file("chrS.fa"), dir.file("finder.bed"), dir.file("j.tsv"), dir.file("j.bed")});
    ASSERT_EQ(0, result.status) << row.what << ": " << result.err;
    EXPECT_EQ(row.tsv, readFile(dir.file("j.tsv"))) << row.what;
    // The track line is expected in the output even when no junction follows it.
    std::string kept = "track name=junctions description=\"Stitchr junctions\"\n";
    for (const std::string& line : row.keptLines) kept += line + "\n";
    EXPECT_EQ(kept, readFile(dir.file("j.bed"))) << row.what;
  }
}

TEST(JunctionsStage, RefusesLinesThatAreNoFinderJunctions) {
  const testsupport::TempDir dir;
  writeFile(dir.file("chrS.fa"), shiftedChromosome());
  writeFile(dir.file("other.bed"), "chrX\t19\t74\tJun1(2)[1_1]\t1\t+\t19\t74\t255,0,0\t2\t1,1\t0,54\n");
  const testsupport::RunResult result =
      run({HALFHITS_PATH, "junctions", dir.file("chrS.fa"), dir.file("other.bed"), dir.file("j.tsv"), dir.file("j.bed")});
  EXPECT_EQ(1, result.status);
  EXPECT_NE(std::string::npos, result.err.find(dir.file("other.bed") + " line 1 is not a junction line of the finder on chrS"));
  EXPECT_FALSE(testsupport::fileExists(dir.file("j.tsv")));
}

TEST(BedgraphStage, RunsOfEqualCountsBecomeHalfOpenIntervals) {
  const testsupport::TempDir dir;
  // Positions in the wig count from 1 and the intervals start from 0, so 5 and 6 with count 2
  // become 4 to 6. Positions 7 and 9 have equal counts but stay apart, since 8 is missing, and a
  // new chromosome starts a new run.
  writeFile(dir.file("c.wig"), "chr1\t5\t5\t2\nchr1\t6\t6\t2\nchr1\t7\t7\t3\nchr1\t9\t9\t3\nchr2\t1\t1\t1\n");
  testsupport::RunResult result = run({HALFHITS_PATH, "bedgraph", dir.file("c.wig"), dir.file("c.bedGraph")});
  ASSERT_EQ(0, result.status) << result.err;
  EXPECT_EQ("chr1\t4\t6\t2\nchr1\t6\t7\t3\nchr1\t8\t9\t3\nchr2\t0\t1\t1\n", readFile(dir.file("c.bedGraph")));

  // In turn: a position given twice, a line that spans two positions, a missing count, and spaces
  // in place of tabs. The first has a good line before the bad one and must still leave no output.
  for (const char* bad : {"chr1\t5\t5\t2\nchr1\t5\t5\t2\n", "chr1\t5\t6\t2\n", "chr1\t5\t5\n", "chr1 5 5 2\n"}) {
    writeFile(dir.file("bad.wig"), bad);
    result = run({HALFHITS_PATH, "bedgraph", dir.file("bad.wig"), dir.file("bad.bedGraph")});
    EXPECT_EQ(1, result.status) << bad;
    EXPECT_NE(std::string::npos, result.err.find("is not a coverage line")) << bad;
    EXPECT_FALSE(testsupport::fileExists(dir.file("bad.bedGraph"))) << bad;
  }
}

// One 50-base read gives one window, so the single batch holds two halves, r-1 and r-2. The rows
// are korva outputs that disagree with that batch or with the genome.
TEST(ConvertStage, RefusesKorvaOutputThatDoesNotFitTheCut) {
  const testsupport::TempDir dir;
  run({"/bin/mkdir", dir.file("g")});
  writeFile(dir.file("g.fa"), ">chr1\n" + std::string(60, 'A') + "\n>chr2\n" + std::string(60, 'C') + "\n");
  ASSERT_EQ(0, run({PACKREF_PATH, dir.file("g"), dir.file("g.fa")}).status);
  writeFile(dir.file("r.txt"), std::string(50, 'A') + "\n");
  ASSERT_EQ(0, run({HALFHITS_PATH, "cut", dir.file("reads"), "10", "1", dir.file("r.txt")}).status);
  const std::string half(25, 'A');
  struct Row {
    std::string korva;  // the one batch's output
    std::string message;
  };
  const Row rows[] = {
      {"r-1\t" + half + "\t1:0:0\tg.fa/chr1:1F0\n", "holds 1 lines, but its batch has 2 halves"},
      {"r-1\t" + half + "\t1:0:0\tg.fa/chr9:1F0\nr-2\t" + half + "\tNM\n", "names the contig g.fa/chr9, which the genome directory does not hold"},
      {"r-1\t" + half + "\tRB\t2\nr-2\t" + half + "\tNM\n", "RB names read 2, which is not an earlier read of the batch"},
      {"r-1\t" + half + "\t1:0:0\tg.fa/chr1:1F0\nr-2\tACGT\tNM\n", "line 2: the read is not a 25-base half"},
      {"r-1\t" + half + "\tXX\n", "line 1: neither counts nor a code in the third field"},
  };
  for (const Row& row : rows) {
    writeFile(dir.file("k.txt"), row.korva);
    const testsupport::RunResult result =
        run({HALFHITS_PATH, "convert", dir.file("reads"), dir.file("g"), dir.file("chromosomes"), dir.file("k.txt")});
    EXPECT_EQ(1, result.status) << row.message;
    EXPECT_NE(std::string::npos, result.err.find(row.message)) << result.err;
    EXPECT_FALSE(testsupport::fileExists(dir.file("chromosomes/halfhits.tsv"))) << row.message;
  }
  // k.txt still holds the bad code of the last row, yet the message must be about the number of
  // files, which has to equal the number of batches.
  const testsupport::RunResult two = run({HALFHITS_PATH, "convert", dir.file("reads"), dir.file("g"),
                                         dir.file("chromosomes"), dir.file("k.txt"), dir.file("k.txt")});
  EXPECT_NE(std::string::npos, two.err.find("the reads were cut into 1 batches, but 2 korva outputs are given"));
}

}  // namespace
