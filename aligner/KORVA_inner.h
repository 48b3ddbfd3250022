// korva's search engine: reads become queries, queries go into the two
// partition hash tables of a pass, and the genome slides past the tables.
// Every alignment with at most two mismatches is handed to the match table
// (KORVA_outer.h), which keeps the results. The engine's units, by job:
//   EngineSettings.h     limits, and the settings chosen by measurement
//   QueryCoding.h        the layout of a read of 16 to 25 bases, read characters, queries
//   PassHashers.h        the fragments that key each pass's tables
//   HugePageMemory.h     arrays on huge pages
//   CodedReads.h         the reads of a batch, coded once
//   EntryLayout.h        the 64-bit table entry
//   PartitionHashTable.h buckets, repeated entries, lookup
//   PassDriver.h         one pass: its tables, build and scan
//   TableBuild.h         counting and filling the tables
//   DuplicateMarking.h   reads that repeat an earlier one
//   GenomeScan.h         the scan's pipeline over the genome's words
//   OrderedWork.h        tasks made on threads and taken in order
//   BatchSearch.h        a batch's passes, one search per read length (includes this header)
#pragma once

#include "CodedReads.h"
#include "DuplicateMarking.h"
#include "EngineSettings.h"
#include "EntryLayout.h"
#include "GenomeScan.h"
#include "HugePageMemory.h"
#include "OrderedWork.h"
#include "PartitionHashTable.h"
#include "PassDriver.h"
#include "PassHashers.h"
#include "QueryCoding.h"
#include "TableBuild.h"
