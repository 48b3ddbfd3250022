// The three output files: the coverage track, the junction BED file and the
// junction listing, named after the chromosome, in temp/.
#pragma once

#include <string>

#include "Stitchr_records.h"

std::string junction_label(int number, const jun_store& junction);
std::string strand_text(int kind);

// Writes the coverage track, the junction BED file and the junction listing
// into temp/; says "Jundict Size: ". False if a file could not be written
// (each failure is said); the other files are still written.
bool write_outputs(const std::string& chromName, const tally_t& tally);
