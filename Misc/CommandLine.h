// The command-line conventions that every program of the toolkit follows
// before its positional arguments: -h or --help prints the usage on standard
// output (status 0), --version prints the program's name and version
// (status 0), "--" ends the options, and any other argument beginning with
// '-' where an option may stand is refused (status 1) instead of being taken
// for a file name. "-" alone is a positional argument (standard input or
// output). Options stand only before the first positional argument, so a
// positional command line means what it always meant.
#pragma once

#include <string>
#include <vector>

struct CommandLine {
  bool help = false;
  bool version = false;
  std::vector<std::string> options;     // the program's own options that were given, in order
  std::vector<std::string> positional;  // every argument from the first positional one on
  std::string unknown;                  // the first unknown option; empty when there is none
};

// Splits argv[1..argc-1]; known lists the program's own options, which take
// no value (for example "-q", "--quiet").
CommandLine parseCommandLine(int argc, const char* const* argv, const std::vector<std::string>& known = {});

// The version of the toolkit, the same for every program.
const char* toolkitVersion();
