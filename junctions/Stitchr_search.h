// The junction search: seeds extended across splice signals, the rest of
// each read found through the 10-mer index, and the two passes merged.
#pragma once

#include <vector>

#include "Stitchr_records.h"

// Extends the seeds of MIX 0, then of MIX 1, across splice sites and merges
// the results of the two passes. working holds the exonic records.
good_map junction_search(mix_list mix0, mix_list mix1, good_map working, const genome_t& genome);

// The records of one pass (g = 0 or 1) over its seeds, appended to working.
good_map search_pass(int g, mix_list seeds, good_map working, const genome_t& genome);

good_map checkgoodlists(good_map first, good_map second);
std::vector<good_t> combine_result_list(std::vector<good_t> a, std::vector<good_t> b);
