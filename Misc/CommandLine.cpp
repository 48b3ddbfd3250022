/*
 * Sorts the arguments after the program name into flags, known options, the first unknown option
 * and positional arguments.
 */
#include "CommandLine.h"

#include <algorithm>

CommandLine parseCommandLine(int argc, const char* const* argv, const std::vector<std::string>& known) {
  CommandLine line;
  int k = 1;
  for (; k < argc; ++k) {
    const std::string argument = argv[k];
    if (argument == "--") {
      ++k;
      break;
    }
    if (argument.size() < 2 || argument[0] != '-') break;  // "-" and file names are positional
    if (argument == "-h" || argument == "--help") {
      line.help = true;
    } else if (argument == "--version") {
      line.version = true;
    } else if (std::find(known.begin(), known.end(), argument) != known.end()) {
      line.options.push_back(argument);
    } else if (line.unknown.empty()) {
      line.unknown = argument;
    }
  }
  // Options end at the first positional argument: in "-a x -b", both x and -b land here.
  for (; k < argc; ++k) line.positional.push_back(argv[k]);
  return line;
}

const char* toolkitVersion() { return TOOLKIT_VERSION; }
