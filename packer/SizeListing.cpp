// outputSizesToXML and listSizes: the sequence sizes of a packed genome
// directory, as XML or as a table of record sizes.

#include <dirent.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "GlobalUtilities.h"
#include "PackRef.h"
#include "PackedSequence.h"
#include "PublishedFile.h"
#include "StandardOutput.h"
#include "XMLContentHandler.h"

namespace {

// Whether name ends in suffix after at least one character: "chr1.fa.vld"
// does, a backup "chr1.fa.vld.old" or a packer's temporary file does not.
bool hasSuffixAfterName(const std::string& name, const std::string& suffix) {
  return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

// The length of the sequence of a .vld file up to its last valid base: last
// + 1 of its last whole region record, or 0 when it holds no region.
int32_t sequenceLength(const std::string& fullName) {
  const auto failed = [&fullName](const char* what) {
    fatal(std::string("Error in outputSizesToXML: ") + what + fullName + ": " + errorText());
  };
  const std::unique_ptr<FILE, FileCloser> file(std::fopen(fullName.c_str(), "rb"));
  if (!file) failed("could not open file ");
  long commentLength = 0;
  int c;
  while ((c = std::getc(file.get())) != EOF && c != '\n') ++commentLength;
  if (std::ferror(file.get())) failed("failed to fread in ");
  if (c == EOF) return 0;  // no line feed ends the comment: no regions follow it

  const long regionsStart = commentLength + 1;
  if (std::fseek(file.get(), 0, SEEK_END) != 0) failed("failed to fseek in ");
  const long size = std::ftell(file.get());
  if (size < regionsStart) failed("failed to fseek in ");
  const long regionCount = (size - regionsStart) / static_cast<long>(sizeof(ValidRegion));
  if (regionCount == 0) return 0;
  const long lastRegion = regionsStart + (regionCount - 1) * static_cast<long>(sizeof(ValidRegion));
  if (std::fseek(file.get(), lastRegion, SEEK_SET) != 0) failed("failed to fseek in ");
  ValidRegion region;
  if (std::fread(&region, sizeof region, 1, file.get()) != 1) failed("failed to fread in ");
  return static_cast<int32_t>(region.last + 1);
}

void writeLineFeed(XMLFileWriter& writer) { writer.characters("\n", 0, 1); }

constexpr char validSuffix[] = ".vld";
constexpr char wordSuffix[] = ".2bpb";

// The packed sequences of a directory (its entries ending in ".2bpb", the
// genome files of the aligner), without the suffix, in directory order.
std::vector<std::string> packedSequencesOf(const std::string& path) {
  const std::unique_ptr<DIR, int (*)(DIR*)> directory(opendir(path.c_str()), closedir);
  if (!directory) fatal("Error in listSizes: could not open directory " + path + ": " + errorText());
  std::vector<std::string> names;
  while (const dirent* entry = readdir(directory.get())) {
    const std::string name = entry->d_name;
    if (hasSuffixAfterName(name, wordSuffix)) names.push_back(name.substr(0, name.size() - (sizeof wordSuffix - 1)));
  }
  return names;
}

}  // namespace

void outputSizesToXML(const std::string& path, DIR* directory) {
  {
    XMLFileWriter writer;
    writer.setFileHandle(stdout);
    Attributes list;
    list.addAttribute("DirectoryName", path);
    writer.startElement("SequenceSizes", &list);
    writeLineFeed(writer);
    while (const dirent* entry = readdir(directory)) {
      const std::string name = entry->d_name;
      if (!hasSuffixAfterName(name, validSuffix)) continue;
      const std::string sequenceName = name.substr(0, name.size() - (sizeof validSuffix - 1));
      const std::string length = std::to_string(sequenceLength(path + "/" + name));
      writer.startElement(sequenceName, nullptr);
      writer.characters(length, 0, length.size());
      writer.endElement(sequenceName);
      writeLineFeed(writer);
    }
    closedir(directory);
    writer.endElement("SequenceSizes");
    writeLineFeed(writer);
  }
  finishStandardOutput("outputSizesToXML");
}

void listSizes(const std::string& path) {
  std::vector<PackedLayout> layouts;
  for (const std::string& name : packedSequencesOf(path)) layouts.push_back(loadLayout(path + "/" + name, "listSizes"));
  StandardOutput out("listSizes");
  for (const PackedLayout& layout : layouts) {
    for (const PackedRecord& record : layout.records)
      out.put(record.name + '\t' + std::to_string(record.length) + '\n');
  }
  out.finish();
}
