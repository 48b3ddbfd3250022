// halfhits: the steps between the toolkit's programs on the road from RNA
// reads to splice junctions. Each stage is one unit; main only picks the
// stage from the first argument.
//
//   cut          reads -> the junction finder's read files (one 50-base read
//                a line) and korva's batches of 25-base halves
//   chromosomes  packed genome -> the list of its chromosomes, names checked
//   convert      korva's multi-hit output -> the finder's half-hit files,
//                one set per chromosome and read file
//   find         the junction finder over the windows of every read, a read
//                counted once per junction (the finder's outputs in temp/)
//   junctions    the finder's BED file of one chromosome -> junctions.tsv and
//                a BED file, shifted equivalent junctions merged
//   bedgraph     the finder's coverage.wig -> bedGraph
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ReadNumbers.h"

class PublishedFile;

namespace halfhits {

constexpr int readLength = 50;  // the only read length the junction finder takes: a window
constexpr int halfLength = 25;  // korva's OLIGO_LENGTH
constexpr int windowStep = 25;  // a read's windows start every 25 bases, the last one at its end
constexpr int longestRead = 250;  // of a longer read the first 250 bases are used
constexpr long korvaBatchLimit = maxReadsPerBatch;  // most reads korva takes in one batch

// Names of the files that stages hand to one another.
constexpr const char* cutTableName = "cut.tsv";        // in the reads directory
constexpr const char* convertTableName = "halfhits.tsv";  // in the chromosomes directory
std::string mateFileName(int mate);                     // "mate1.txt", "mate2.txt"
// The finder's read file of window (from 0) of mate: mateFileName for the
// first window, "mate1.window2.txt", ... for the others.
std::string windowFileName(int mate, int window);
// The windows of a read of length bases (50 to longestRead): one per 25
// bases beyond the first 50, the last one ending at the read's end.
int windowsOfRead(int length);
int windowStart(int window, int length);
std::string batchFileName(int batch);                    // "halves.1.txt", ...
// A chromosome's directory lies beside the convert stage's table, so no
// chromosome may bear the table's name.
bool isReservedChromosomeName(const std::string& name);

// Each stage takes the positional arguments after its name and returns the
// exit status; failures end the process through fatal().
int cutStage(const std::vector<std::string>& arguments);
int chromosomesStage(const std::vector<std::string>& arguments);
int convertStage(const std::vector<std::string>& arguments);
int findStage(const std::vector<std::string>& arguments);
// The find stage with the reads searched in parts of readsPerPart
// consecutive read numbers (the outputs are the same whatever the parts).
constexpr int findReadsPerPart = 1 << 14;
int findStage(const std::vector<std::string>& arguments, int readsPerPart);
int junctionsStage(const std::vector<std::string>& arguments);
int bedgraphStage(const std::vector<std::string>& arguments);

// Shared by the stages: "halfhits: " + message, status 1.
[[noreturn]] void fail(const std::string& message);

// Fails with the stage's usage line unless it has min to max arguments.
void requireArguments(const std::vector<std::string>& arguments, size_t min, size_t max,
                      const char* usageLine);

// Fails, before any output is written, when an output already exists as one
// of the inputs (the same file by device and inode, under any name or link):
// publishing it would destroy the input. An input that is a directory stands
// for every file beneath it.
void refuseOutputsOverInputs(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs);

// The files of a packed genome directory that its readers read (.2bpb, .vld,
// .idx, .manifest); none when the directory cannot be listed.
std::vector<std::string> packedSetFiles(const std::string& genomeDirectory);

// Creates a directory and its parents, or fails naming it.
void makeDirectories(const std::string& path);

// Opens an output through PublishedFile with a buffer of bufferBytes, or fails naming it.
void openOutput(PublishedFile& file, const std::string& path, size_t bufferBytes = 1 << 16);
// Commits an output, or fails naming it and the reason.
void commitOutput(PublishedFile& file);
// Commits a set of outputs together (see PublishedFile::commitSet), or fails
// naming the one that failed and the reason.
void commitOutputs(const std::vector<PublishedFile*>& files);

// Reads a text file line by line (without line feeds); fails naming the file
// when it cannot be opened or read.
class LineFile {
 public:
  explicit LineFile(const std::string& path);
  LineFile(const LineFile&) = delete;
  LineFile& operator=(const LineFile&) = delete;
  // The next line, valid until the next call; false at the end of the file.
  bool next(std::string_view& line);
  long lineNumber() const { return lineNumber_; }
  const std::string& path() const { return path_; }

 private:
  struct Closer {
    void operator()(FILE* file) const { std::fclose(file); }
  };
  struct Freer {
    void operator()(char* text) const { std::free(text); }
  };
  std::string path_;
  std::unique_ptr<FILE, Closer> file_;
  std::unique_ptr<char, Freer> buffer_;  // getline's, grown as lines need
  size_t capacity_ = 0;
  long lineNumber_ = 0;
};

// Fails naming the file and its current line when text holds a NUL byte,
// which would cut short a name written as text.
void refuseNulByte(std::string_view text, const LineFile& file);

// A chromosome's one-record FASTA file, as packRef --fasta writes it: the
// record's name and its bases in upper case, position p (1-based) at
// bases[p - 1]. Fails naming the file when it is no FASTA file, holds more
// than one record or a name with a NUL byte.
struct ChromosomeSequence {
  std::string name;
  std::string bases;
};
ChromosomeSequence readChromosomeFasta(const std::string& path);

// "key<TAB>value" lines, as the stages' tables are written.
void writeTableLine(FILE* out, const std::string& key, long value);

}  // namespace halfhits
