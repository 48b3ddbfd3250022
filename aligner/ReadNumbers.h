// The read-number word that travels with every query, table entry and
// reported alignment, and the largest batch that it allows. The driver,
// the engine, the writers and halfhits (which cuts batches to korva's
// limit) take these from here.
#pragma once

#include <cstdint>

// Bits 0-23 the read number (reads are numbered from 1), bit 24 the strand:
// 1 for the reverse complement query.
constexpr uint32_t oligoNumMask = 0xFFFFFF;
constexpr uint32_t reverseStrandBit = 0x1000000;
static_assert((oligoNumMask & reverseStrandBit) == 0 && oligoNumMask + 1 == reverseStrandBit,
              "the strand bit lies just above the read number");

// The most reads of one batch: one fewer than 24 bits could number. Batches
// already cut to this size must keep fitting, so it stays as it was.
constexpr uint32_t maxReadsPerBatch = oligoNumMask - 1;  // 16,777,214
