// The three output files: the coverage track, the junction BED file and the
// junction listing, named after the chromosome, in temp/.
#pragma once

#include <array>
#include <functional>
#include <string>

#include "Stitchr_records.h"

std::string junction_label(int number, const jun_store& junction);
std::string strand_text(int kind);

// The coverage track, the junction BED file and the junction listing of the
// chromosome, in this order: temp/ + chromName + coverage.wig, junction.bed,
// junction_ref.txt.
std::array<std::string, 3> output_file_names(const std::string& chromName);

// The marker temp/outputs.complete: it exists exactly when the three
// outputs in temp/ come from one run. It is removed before the first of them
// is replaced and created, empty and on disk, after the last; a reader trusts
// the three files only while it exists.
std::string completion_marker_name();

// Writes the coverage track, the junction BED file and the junction listing
// under temporary names; says "Jundict Size: " after the first. Only when
// all three are complete do they replace the files of their final names,
// one after the other, between the removal and the creation of the
// completion marker. False if a file could not be created, written or put
// in place (each failure is said); when one cannot be completed none is
// replaced. betweenRenames, when given, is called after each rename with
// the number of files replaced so far (for tests of an interrupted set).
bool write_outputs(const std::string& chromName, const tally_t& tally,
                   const std::function<void(int)>& betweenRenames = {});
