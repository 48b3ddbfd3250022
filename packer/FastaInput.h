// Reading one FASTA file for the packer: plain text straight from a
// read-only mapping, gzip-compressed text (told by its magic bytes 1f 8b,
// whatever its name) decompressed piece by piece while it is packed.
#pragma once

#include <string>

#include "FastaPacker.h"

// Packs the FASTA file at path, printing "squash: opened file <path> of size
// <n> bytes." (and a line saying so for a gzip file). Returns only on
// success: a file that cannot be read, is 2^31 bytes or larger (or
// decompresses to that), is damaged or truncated gzip, or that FastaPacker
// refuses ends the process with a message naming it. Writes no file.
FastaPacking packFastaFile(const std::string& path);
