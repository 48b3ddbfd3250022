// The finder's records of a read's windows joined into the records of the
// read, so that the pair filtering counts the read once per junction.
#pragma once

#include "Stitchr_records.h"

namespace halfhits {

// Adds the records of a later window to the records of the earlier windows,
// read by read. A junction record that an earlier window of the read already
// holds (the same last exon base, last intron base and kind) is dropped,
// the earlier one kept with its number of bases after the intron; an exonic
// record that overlaps or touches an earlier one of the same kind extends it
// to their union, so that the read covers each position once; the other
// records are appended.
good_map joinWindow(good_map earlier, good_map later);

}  // namespace halfhits
