// outputSizesToXML and listSizes: the sequence sizes of a packed genome
// directory, as XML or as a table of record sizes.

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "GlobalUtilities.h"
#include "PackRef.h"
#include "PackedFormat.h"
#include "MappedPacking.h"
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

// The .vld files of an opened directory, without the suffix, sorted
// bytewise as the packed sequences are (listPackedSequences); the directory
// is closed.
std::vector<std::string> validRegionFilesOf(DIR* directory) {
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(directory, closedir);
  const std::string suffix = validRegionSuffix;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(listing.get())) {
    const std::string name = entry->d_name;
    if (hasSuffixAfterName(name, suffix)) names.push_back(name.substr(0, name.size() - suffix.size()));
  }
  std::sort(names.begin(), names.end());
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
    for (const std::string& sequenceName : validRegionFilesOf(directory)) {
      const std::string length = std::to_string(sequenceLength(path + "/" + sequenceName + validRegionSuffix));
      writer.startElement(sequenceName, nullptr);
      writer.characters(length, 0, length.size());
      writer.endElement(sequenceName);
      writeLineFeed(writer);
    }
    writer.endElement("SequenceSizes");
    writeLineFeed(writer);
  }
  finishStandardOutput("outputSizesToXML");
}

void listSizes(const std::string& path) {
  std::vector<std::string> names;
  if (!listPackedSequences(path, names)) fatal("Error in listSizes: could not open directory " + path + ": " + errorText());
  std::vector<PackedLayout> layouts;
  for (const std::string& name : names) layouts.push_back(loadLayout(path + "/" + name, "listSizes"));
  StandardOutput out("listSizes");
  for (const PackedLayout& layout : layouts) {
    for (const PackedRecord& record : layout.records)
      out.put(record.name + '\t' + std::to_string(record.length) + '\n');
  }
  out.finish();
}
