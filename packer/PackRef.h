// The stages of packRef. Each one returns only on success; a failure ends
// the process with one line on standard error and a non-zero status.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <string>

// Packs the FASTA file at path into targetDirectory as <name>.2bpb,
// <name>.vld and, for two or more records, <name>.idx, where <name> is the
// part of path after its last '/'. The input is checked before any output is
// touched, and the outputs replace earlier ones only once all are complete.
void squash(const std::string& targetDirectory, const std::string& path);

// Writes the packed file path (named without its extensions) to standard
// output: the comment line, then every position up to the last valid base,
// 60 to a line, bases in upper case and 'N' outside the valid regions.
void unsquash(const std::string& path);

// Lists, as XML on standard output, the sequence length up to the last valid
// base of every .vld file of the directory path; directory is that
// directory, already opened, and is closed here.
void outputSizesToXML(const std::string& path, DIR* directory);

// The code of base i of a run of packed words (see Word in GlobalUtilities.h).
inline uint32_t getNextBase(const uint32_t* words, uint32_t i) {
  return (words[i / 16] >> (2 * (15 - i % 16))) & 3;
}
