// packRef: packs FASTA files into a packed genome directory, writes one
// packed file back as text or FASTA, or lists the sequence sizes of a
// directory as XML or as a table.

#include <iostream>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "GlobalUtilities.h"
#include "PackRef.h"
#include "StandardOutput.h"

namespace {

const std::string sizesOption = "--sizes";
const std::string fastaOption = "--fasta";

// The forms of the program's first releases, printed when no argument is given.
std::string classicUsage(const std::string& program) {
  return "syntax:\n" + program + " fileToUnsquash\n" + "  - unsquash file to standard output\n" + program +
         " squashDirectory\n" + "  - output sizes of squashed files to standard output in XML\n" + program +
         " targetDirectory fileToSquash1 fileToSquash2 ...\n" + "  - squash files and place in targetDirectory";
}

std::string fullUsage(const std::string& program) {
  return classicUsage(program) + " (FASTA, plain or gzipped)\n" + program + " " + sizesOption + " squashDirectory\n" +
         "  - output name<TAB>length of every record of the squashed files to standard output\n" + program + " " +
         fastaOption + " fileToUnsquash [region ...]\n" +
         "  - output every record, or each region (name, name:start or name:start-end, from 1), as FASTA\n" + program +
         " --help | --version\n" + "  - print this text, or the version, to standard output\n";
}

[[noreturn]] void refuseCommandLine(const std::string& problem, const std::string& program) {
  fatal("packRef: " + problem + " (" + program + " --help lists the forms)");
}

// One argument: a directory is listed, anything else is unpacked.
void listOrUnpack(const std::string& argument) {
  logProgress("Trying to open directory " + argument + " ...");
  if (DIR* const directory = opendir(argument.c_str())) {
    logProgress(" ... success, will output file sizes to XML");
    outputSizesToXML(argument, directory);
  } else {
    logProgress(" ... could not open directory, will try to unsquash file");
    unsquash(argument);
  }
}

// The forms of the first releases, each framed by a timer line.
void runClassicForm(const std::vector<std::string>& arguments) {
  Timer timer;
  logProgress(timerText(timer));
  if (arguments.size() == 1) {
    listOrUnpack(arguments[0]);
  } else {
    for (size_t k = 1; k < arguments.size(); ++k) squash(arguments[0], arguments[k]);
  }
  logProgress(timerText(timer));
}

// --sizes and --fasta write data only, and no progress lines.
void runDataForm(const std::string& option, const std::vector<std::string>& arguments, const std::string& program) {
  if (option == sizesOption) {
    if (arguments.size() != 1) refuseCommandLine(sizesOption + " takes one packed genome directory", program);
    listSizes(arguments[0]);
  } else {
    if (arguments.empty()) refuseCommandLine(fastaOption + " takes a packed file and optional regions", program);
    extractFasta(arguments[0], std::vector<std::string>(arguments.begin() + 1, arguments.end()));
  }
}


int runPackRef(int argc, char** argv) {
  const std::string program = argc > 0 ? argv[0] : "packRef";
  if (argc < 2) fatal(classicUsage(program));
  const CommandLine line = parseCommandLine(argc, argv, {sizesOption, fastaOption});
  if (!line.unknown.empty()) refuseCommandLine("unknown option " + line.unknown, program);
  if (line.help || line.version) {
    std::cout << (line.help ? fullUsage(program) : std::string("packRef ") + toolkitVersion() + "\n") << std::flush;
    finishStandardOutput("packRef");
    return 0;
  }
  if (line.options.size() > 1) refuseCommandLine("give one of " + sizesOption + " and " + fastaOption, program);
  if (!line.options.empty()) {
    runDataForm(line.options[0], line.positional, program);
  } else if (line.positional.empty()) {
    fatal(classicUsage(program));
  } else {
    runClassicForm(line.positional);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return runProgram([&] { return runPackRef(argc, argv); });
}
