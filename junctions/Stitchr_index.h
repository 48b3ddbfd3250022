// The chromosome file and its 10-mer position index: reading the one
// chromosome of the genome file and indexing every 10-base word of it.
#pragma once

#include <string>

#include "Stitchr_records.h"

// Key of the ten characters at bases, or -1 if one of them is not A, C, G or
// T. bases holds at least ten characters.
int wordKey(const char* bases);

// The index of every 10-base word of A, C, G and T in the sequence.
kmer_index_t build_kmer_index(const std::string& sequence);

// Whether a chromosome name can stand in front of the output file names in
// temp/: not "." or "..", and without '/' or NUL bytes, which would put the
// outputs elsewhere or cut their names short.
bool usable_as_file_name_part(const std::string& name);

// Reads the one chromosome of the genome file and indexes it; says its name
// and size. Line ends may be LF or CR LF. Ends the run if the file cannot be
// opened, its first line is empty, the name cannot be part of a file name,
// a second record begins (a second '>' line) or a sequence line holds a tab
// or carriage return.
genome_t read_and_index(const std::string& path);

