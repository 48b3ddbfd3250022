// The stages of packRef. Each one returns only on success; a failure ends
// the process with one line on standard error and a non-zero status.
#pragma once

#include <dirent.h>

#include <string>
#include <vector>

// Packs the FASTA file at path (plain or gzipped) into targetDirectory as
// <name>.2bpb, <name>.vld, for two or more records <name>.idx, and
// <name>.manifest, where <name> is the part of path after its last '/'. The
// input is read and checked before any output is touched; the outputs are
// renamed into place together once all are written, the manifest last.
void squash(const std::string& targetDirectory, const std::string& path);

// Writes the packed file path (named without its extensions) to standard
// output: the comment line, then every position up to the last valid base,
// 60 to a line, bases in upper case and 'N' outside the valid regions.
void unsquash(const std::string& path);

// Writes records of the packed file path as FASTA on standard output, 60
// bases a line: every record under ">name" when regions is empty, else each
// region ("name", "name:start" or "name:start-end", 1-based) under its text.
void extractFasta(const std::string& path, const std::vector<std::string>& regions);

// Lists, as XML on standard output, the sequence length up to the last valid
// base of every .vld file of the directory path, sorted by name; directory
// is that directory, already opened, and is closed here.
void outputSizesToXML(const std::string& path, DIR* directory);

// Writes "name<TAB>length" for every record of every packed file of the
// directory path on standard output: the files sorted by name (the order
// in which the aligner scans them), the records in file order.
void listSizes(const std::string& path);
