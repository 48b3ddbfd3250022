// The pair filtering: which records of a read count, and their addition to
// the coverage map and the junction dictionary.
#pragma once

#include <optional>
#include <vector>

#include "Stitchr_records.h"

coverage_map junction2coverage(coverage_map coverage, const good_t& record, int increment);
jundict_map addToJundict(jundict_map jundict, int left, int right, int kind, int len);

// Counts the records in order: exonic and junction records into the
// coverage, junction records into the jundict. The coverage of the whole
// batch is added in one ordered sweep.
tally_t count_records(tally_t tally, const std::vector<good_t>& records);

// Single mode (no second map): every record counts. Pair mode: a record
// counts only if the mate has a record on the opposite strand within
// mateDistance positions.
tally_t pair_read_filter(tally_t tally, good_map list1, std::optional<good_map> list2);
