// The junction finder: its phases, one unit each, and the run that calls
// them in order.
#pragma once

#include "Stitchr_filter.h"
#include "Stitchr_index.h"
#include "Stitchr_output.h"
#include "Stitchr_records.h"
#include "Stitchr_search.h"
#include "Stitchr_seeds.h"
#include "Stitchr_utils.h"

// The whole run from the command line; returns the exit status.
int StitchrCC(int argc, char** argv);
