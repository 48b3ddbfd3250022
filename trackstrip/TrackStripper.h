// The line logic of trackstrip, apart from its files: one fixed track line
// at the top, then every line of the input that is not a track line, in
// order. The program and its fuzz target both use it; it needs only the C
// library and POSIX.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>

// The junction finder's track line, without its line feed.
constexpr std::string_view fixedTrackLine = "track name=junctions description=\"Stitchr junctions\"";

// A line is a track line when its first five characters are exactly
// "track" (case-sensitive; a shorter line never is one).
bool isTrackLine(std::string_view line);

enum class StripResult {
  done,        // every line of the input was copied
  readFailed,  // the input could not be read to its end (errno set)
  writeFailed  // the output could not be written (errno set)
};

// Writes the fixed track line to output, then every line of input whose
// first five characters are not "track", in order, each ending with one
// line feed (a last line without one gets one). Bytes are copied unchanged,
// a carriage return before a line feed included. Holds one line in memory
// at a time; output is left open and unflushed.
StripResult stripTrackLines(FILE* input, FILE* output);
