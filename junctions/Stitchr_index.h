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

// Reads the chromosome of the genome file and indexes it; says its name and
// size. Ends the run if the file cannot be opened or its first line is empty.
genome_t read_and_index(const std::string& path);

