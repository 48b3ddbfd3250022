// The chromosomes of a packed genome directory and the names korva gives
// them in its output.
#pragma once

#include <string>
#include <vector>

namespace halfhits {

struct Chromosome {
  std::string name;        // the record's name: its FASTA header's first word without '>'
  std::string korvaName;   // korva's name of it: "file" for a one-record file, else "file/name"
  std::string packedPath;  // the packed file, without extension (as packRef --fasta takes it)
};

// Every record of every packed file of the directory: files in name order,
// records in file order. A record's name comes from the packing's manifest,
// else from the .idx, else (one record, no index) from the first line that
// the .vld keeps. Fails, naming the file, when a name is unsafe as a file
// name (isSafeChromosomeName), when two records share a name, or when the
// directory holds no packed file.
std::vector<Chromosome> readChromosomes(const std::string& genomeDirectory);

// A chromosome name becomes a directory and file name of the workflow and a
// field of korva's hit lists: 1 to 200 letters, digits and _ . - + = | : *,
// not beginning with '.' or '-'. Everything else (a '/', blanks, ',', a
// leading '-', "..") is refused.
bool isSafeChromosomeName(const std::string& name);

}  // namespace halfhits
