// packRef: packs FASTA files into a packed genome directory, writes one
// packed file back as text, or lists the sequence sizes of a directory as XML.

#include "PackRef.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iostream>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "GlobalUtilities.h"
#include "XMLContentHandler.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "packed files are little-endian and are written and mapped as they lie in memory");

namespace {

// Counts and positions are held in 32 bits, signed where the packer reports
// them, so a FASTA file must be smaller than 2^31 bytes.
constexpr off_t inputSizeLimit = off_t{1} << 31;
constexpr off_t noSizeLimit = std::numeric_limits<off_t>::max();

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

// A read-only shared mapping of a whole file, released on destruction.
class Mapping {
 public:
  Mapping(const void* data, size_t size) : data_(static_cast<const unsigned char*>(data)), size_(size) {}
  ~Mapping() {
    if (data_ != nullptr) munmap(const_cast<unsigned char*>(data_), size_);
  }
  Mapping(Mapping&& other) noexcept : data_(std::exchange(other.data_, nullptr)), size_(other.size_) {}
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  Mapping& operator=(Mapping&&) = delete;
  const unsigned char* begin() const { return data_; }
  const unsigned char* end() const { return data_ + size_; }
  size_t size() const { return size_; }

 private:
  const unsigned char* data_;
  size_t size_;
};

// Opens path read-only, prints "squash: opened file <path> of size <n> bytes."
// and maps the whole file. Ends the process with "Error in <caller>: could
// not open file <path>" when path cannot be opened as a file, with a refusal
// when it holds sizeLimit bytes or more, and with mapFailure when it cannot be
// mapped (an empty file cannot be mapped either).
Mapping mapWholeFile(const std::string& path, const std::string& caller, const std::string& mapFailure,
                     off_t sizeLimit) {
  FileDescriptor file(open(path.c_str(), O_RDONLY));
  struct stat status;
  if (!file.isOpen() || fstat(file.get(), &status) != 0 || S_ISDIR(status.st_mode)) {
    fatal("Error in " + caller + ": could not open file " + path);
  }
  const off_t size = lseek(file.get(), 0, SEEK_END);
  if (size < 0) fatal("Error in " + caller + ": could not open file " + path);
  std::cerr << "squash: opened file " << path << " of size " << size << " bytes." << std::endl;
  if (size >= sizeLimit) {
    fatal("Error in " + caller + ": file too large (" + std::to_string(sizeLimit) + " bytes or more) " + path);
  }
  void* const data = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, file.get(), 0);
  if (data == MAP_FAILED) fatal(mapFailure);
  posix_madvise(data, static_cast<size_t>(size), POSIX_MADV_SEQUENTIAL);
  return Mapping(data, static_cast<size_t>(size));
}

// One piece of an output file's contents.
struct Piece {
  const void* data;
  size_t size;
};

// Writes all pieces to fd, going on after short writes; false on an error.
bool writePieces(int fd, std::initializer_list<Piece> pieces) {
  for (const Piece& piece : pieces) {
    const char* next = static_cast<const char*>(piece.data);
    size_t left = piece.size;
    while (left > 0) {
      const ssize_t written = write(fd, next, left);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return false;
      next += written;
      left -= static_cast<size_t>(written);
    }
  }
  return true;
}

// The outputs of one packed file. Each is written completely under a
// temporary name beside its final name; commit() then renames them all into
// place, so that no final name ever holds a half-written file and a failure
// leaves the files of an earlier packing as they were. Every failure removes
// the temporary files before it ends the process.
class StagedOutputs {
 public:
  StagedOutputs() : creationMode_(0666 & ~currentUmask()) {}
  ~StagedOutputs() { removeTemporaries(); }
  StagedOutputs(const StagedOutputs&) = delete;
  StagedOutputs& operator=(const StagedOutputs&) = delete;

  void write(const std::string& finalPath, std::initializer_list<Piece> pieces) {
    std::string temporaryPath = finalPath + ".XXXXXX";
    FileDescriptor file(mkstemp(temporaryPath.data()));
    if (!file.isOpen()) fail("Error in squash: could not open file " + finalPath);
    staged_.push_back({finalPath, temporaryPath});
    const bool complete = fchmod(file.get(), creationMode_) == 0 && writePieces(file.get(), pieces);
    if (!file.close() || !complete) fail("Error in squash: could not write file " + finalPath);
  }

  void commit() {
    for (Staged& file : staged_) {
      if (rename(file.temporaryPath.c_str(), file.finalPath.c_str()) != 0) {
        fail("Error in squash: could not replace file " + file.finalPath);
      }
      file.temporaryPath.clear();
    }
  }

 private:
  struct Staged {
    std::string finalPath;
    std::string temporaryPath;  // empty once renamed
  };

  static mode_t currentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
  }

  void removeTemporaries() {
    for (const Staged& file : staged_) {
      if (!file.temporaryPath.empty()) unlink(file.temporaryPath.c_str());
    }
  }

  [[noreturn]] void fail(const std::string& message) {
    removeTemporaries();
    fatal(message);
  }

  const mode_t creationMode_;
  std::vector<Staged> staged_;
};

// Ends a stage that wrote to standard output: everything must have reached
// it, or the process ends with a message naming it.
void finishStandardOutput(const std::string& caller) {
  const bool written = std::fflush(stdout) == 0 && !std::ferror(stdout);
  if (std::fclose(stdout) != 0 || !written) fatal("Error in " + caller + ": could not write to standard output");
}

// ---------------------------------------------------------------------------
// Packing
// ---------------------------------------------------------------------------

// What the packer does with each byte value: 0 to 3 are the codes of the
// base letters (from whichBase), the other values classes of their own.
enum ByteClass : uint8_t { lastBaseCode = 3, nonBase = 4, lineFeed = 5, headerStart = 6 };

const std::array<uint8_t, 256>& byteClasses() {
  static const std::array<uint8_t, 256> table = [] {
    std::array<uint8_t, 256> classes{};
    for (int byte = 0; byte < 256; ++byte) {
      classes[byte] = static_cast<uint8_t>(whichBase[byte] == notABase ? int{nonBase} : whichBase[byte]);
    }
    classes['\n'] = lineFeed;
    classes['>'] = headerStart;
    return classes;
  }();
  return table;
}

// Packs the sequence part of one FASTA text (everything after its first line)
// into positions, packed words, valid regions and the contig index.
class SequencePacker {
 public:
  // inputSize bounds the number of positions; firstName is the first word of
  // line 1 and indexPath the .idx path, both for the index's first line.
  SequencePacker(size_t inputSize, std::string firstName, std::string indexPath)
      : words_(new uint32_t[inputSize / 16 + 1]),
        classes_(byteClasses().data()),
        firstName_(std::move(firstName)),
        indexPath_(std::move(indexPath)) {
    regions_.reserve(inputSize / 1000);
  }

  // Reads every byte of [p, end) once: line feeds are skipped, a '>' starts
  // a header that runs to the end of its line, any other byte is a position.
  void scan(const unsigned char* p, const unsigned char* end) {
    while (p < end) {
      const uint8_t byteClass = classes_[*p];
      if (byteClass == lineFeed) {
        ++p;
      } else if (byteClass == headerStart) {
        p = startRecord(p, end);
      } else if (byteClass == nonBase) {
        p = packRun<false>(p, end);
      } else {
        const uint32_t first = positionCount_;
        p = packRun<true>(p, end);
        regions_.push_back({first, positionCount_ - 1});
        validCount_ += positionCount_ - first;
      }
    }
  }

  // Leaves code 0 in the positions after the last base of a partial word.
  void finish() {
    if (positionCount_ % 16 != 0) words_[positionCount_ / 16] <<= 2 * (16 - positionCount_ % 16);
  }

  uint32_t positionCount() const { return positionCount_; }
  uint32_t validCount() const { return validCount_; }
  Piece words() const { return {words_.get(), sizeof(uint32_t) * ((positionCount_ + 15) / 16)}; }
  Piece regions() const { return {regions_.data(), sizeof(ValidRegion) * regions_.size()}; }
  size_t regionCount() const { return regions_.size(); }
  bool hasIndex() const { return entryCount_ > 0; }
  Piece index() const { return {index_.data(), index_.size()}; }
  uint32_t entryCount() const { return entryCount_; }

 private:
  // Packs the run of positions from p that are all bases (or all not bases),
  // skipping line feeds, and returns the byte that ends the run.
  //
  // Each position shifts the running word left by 2 and ORs its code into
  // the two low bits (code 0 for a byte that is no base), and the word is
  // stored into the slot of the position, words_[position / 16]. After the
  // slot's sixteenth position it holds base k of its 16 in bits 31-2k and
  // 30-2k, the older codes having left through the top: a packed word.
  template <bool bases>
  const unsigned char* packRun(const unsigned char* p, const unsigned char* end) {
    uint32_t* const words = words_.get();
    uint32_t word = word_;
    uint32_t position = positionCount_;
    for (; p < end; ++p) {
      const uint8_t byteClass = classes_[*p];
      if (bases ? byteClass > lastBaseCode : byteClass != nonBase) {
        if (byteClass == lineFeed) continue;
        break;
      }
      word = word << 2 | (bases ? byteClass : 0);
      words[position / 16] = word;
      ++position;
    }
    word_ = word;
    positionCount_ = position;
    return p;
  }

  // p is at a '>': adds the index entry of the record that starts here (and
  // the first record's, at the second header) and returns the byte after
  // the header line.
  const unsigned char* startRecord(const unsigned char* p, const unsigned char* end) {
    const unsigned char* nameEnd = p;
    while (nameEnd < end && *nameEnd != ' ' && *nameEnd != '\n') ++nameEnd;
    const unsigned char* const lineEnd = std::find(nameEnd, end, '\n');
    if (entryCount_ == 0) {
      std::cerr << "Opened file " << indexPath_ << '\n';
      addEntry(0, firstName_);
    }
    addEntry(positionCount_, std::string(p, nameEnd));
    return lineEnd == end ? end : lineEnd + 1;
  }

  // Index line: record start in decimal, a tab, the name, a line feed.
  void addEntry(uint32_t recordStart, const std::string& name) {
    std::cerr << "Adding entry" << '\n';
    index_ += std::to_string(recordStart) + '\t' + name + '\n';
    ++entryCount_;
  }

  std::unique_ptr<uint32_t[]> words_;  // one slot per 16 positions, see packRun
  const uint8_t* classes_;
  uint32_t word_ = 0;
  uint32_t positionCount_ = 0;
  uint32_t validCount_ = 0;
  std::vector<ValidRegion> regions_;
  std::string firstName_;
  std::string indexPath_;
  std::string index_;
  uint32_t entryCount_ = 0;
};

// Percentage of valid positions; a sequence without positions has 0%.
double validPercentage(const SequencePacker& packer) {
  return packer.positionCount() == 0 ? 0.0 : packer.validCount() * 100.0 / packer.positionCount();
}

void printSummary(const std::string& path, const SequencePacker& packer) {
  std::cerr << "finished file " << path << '\n'
            << packer.positionCount() << " bases" << '\n'
            << packer.validCount() << " valid bases (" << validPercentage(packer) << "%)" << '\n'
            << packer.regionCount() << " valid regions" << std::endl;
  if (packer.hasIndex()) std::cerr << packer.entryCount() << " entries" << std::endl;
}

// Removes an index left by an earlier multi-record file of the same name,
// which would otherwise name the contigs of this single-record file.
void removeStaleIndex(const std::string& indexPath) {
  if (unlink(indexPath.c_str()) != 0 && errno != ENOENT) {
    fatal("Error in squash: could not remove file " + indexPath);
  }
}

}  // namespace

void squash(const std::string& targetDirectory, const std::string& path) {
  std::cerr << "Full file path: " << path << '\n';
  const std::string fileName = path.substr(path.rfind('/') + 1);
  std::cerr << "Extracted file name:" << fileName << '\n';
  const std::string outputBase = targetDirectory + "/" + fileName;
  const std::string wordPath = outputBase + ".2bpb";
  const std::string validPath = outputBase + ".vld";
  const std::string indexPath = outputBase + ".idx";
  std::cerr << wordPath << ' ' << validPath << std::endl;

  std::string line1;
  std::unique_ptr<SequencePacker> packer;
  {
    const Mapping input =
        mapWholeFile(path, "squash", "Error in squash: could not perform memory mapping", inputSizeLimit);
    const auto* const lineEnd = static_cast<const unsigned char*>(std::memchr(input.begin(), '\n', input.size()));
    line1.assign(input.begin(), lineEnd == nullptr ? input.end() : lineEnd);
    if (lineEnd != nullptr && !line1.empty() && line1.back() == '\r') {
      fatal("ERROR: can't squash file " + path + " as it's a DOS format text file!!", 255);
    }
    packer = std::make_unique<SequencePacker>(input.size(), line1.substr(0, line1.find(' ')), indexPath);
    if (lineEnd != nullptr) packer->scan(lineEnd + 1, input.end());
    packer->finish();
  }

  StagedOutputs outputs;
  outputs.write(wordPath, {packer->words()});
  outputs.write(validPath, {{line1.data(), line1.size()}, {"\n", 1}, packer->regions()});
  if (packer->hasIndex()) outputs.write(indexPath, {packer->index()});
  outputs.commit();
  if (!packer->hasIndex()) removeStaleIndex(indexPath);
  printSummary(path, *packer);
}

// ---------------------------------------------------------------------------
// Unpacking
// ---------------------------------------------------------------------------

namespace {

// The two mapped files of one packed sequence, path.2bpb and path.vld.
class PackedSequence {
 public:
  explicit PackedSequence(const std::string& path)
      : wordName(path + ".2bpb"),
        validName(path + ".vld"),
        wordFile_(mapWholeFile(wordName, "unsquash", "Error in unsquash: could not memory map file " + wordName,
                               noSizeLimit)),
        validFile_(mapWholeFile(validName, "unsquash", "Error in unsquash: could not memory map file " + validName,
                                noSizeLimit)),
        commentEnd_(std::find(validFile_.begin(), validFile_.end(), '\n')),
        regionCount_(commentEnd_ == validFile_.end()
                         ? 0
                         : static_cast<size_t>(validFile_.end() - (commentEnd_ + 1)) / sizeof(ValidRegion)) {}

  const uint32_t* words() const { return reinterpret_cast<const uint32_t*>(wordFile_.begin()); }
  uint64_t positionsInWords() const { return 16 * static_cast<uint64_t>(wordFile_.size() / 4); }
  // The comment line: the bytes before the first line feed, or all of them.
  const unsigned char* commentBegin() const { return validFile_.begin(); }
  const unsigned char* commentEnd() const { return commentEnd_; }
  // The whole region records after the comment line's line feed.
  const ValidRegion* regions() const { return reinterpret_cast<const ValidRegion*>(commentEnd_ + 1); }
  size_t regionCount() const { return regionCount_; }

  const std::string wordName;
  const std::string validName;

 private:
  const Mapping wordFile_;
  const Mapping validFile_;
  const unsigned char* const commentEnd_;
  const size_t regionCount_;
};

// Stops with a message when the two files cannot belong together: no
// region, regions out of order or beyond the packed bases, or a non-zero
// code outside the regions (the packer stores code 0 there).
void checkConsistent(const PackedSequence& packed) {
  const size_t count = packed.regionCount();
  if (count == 0) fatal("Error in unsquash: no valid region in file " + packed.validName);
  const ValidRegion* const regions = packed.regions();
  uint64_t next = 0;  // the first position not yet checked
  for (size_t r = 0; r < count; ++r) {
    const ValidRegion region = regions[r];
    if (region.first < next || region.last < region.first || region.last >= packed.positionsInWords()) {
      fatal("Error in unsquash: valid regions out of order or beyond the packed bases in file " + packed.validName);
    }
    for (uint32_t i = static_cast<uint32_t>(next); i < region.first; ++i) {
      if (getNextBase(packed.words(), i) != 0) {
        fatal("Error in unsquash: non-zero code outside the valid regions at position " + std::to_string(i) +
              " in file " + packed.wordName);
      }
    }
    next = static_cast<uint64_t>(region.last) + 1;
  }
}

// Collects text for standard output and writes it in large pieces.
class StandardOutputText {
 public:
  StandardOutputText() { text_.reserve(capacity); }
  void put(char c) {
    text_.push_back(c);
    if (text_.size() == capacity) flush();
  }
  void put(const unsigned char* begin, const unsigned char* end) {
    flush();
    if (std::fwrite(begin, 1, static_cast<size_t>(end - begin), stdout) != static_cast<size_t>(end - begin)) fail();
  }
  void finish() {
    flush();
    finishStandardOutput("unsquash");
  }

 private:
  static constexpr size_t capacity = 1 << 16;
  void flush() {
    if (std::fwrite(text_.data(), 1, text_.size(), stdout) != text_.size()) fail();
    text_.clear();
  }
  [[noreturn]] static void fail() { fatal("Error in unsquash: could not write to standard output"); }
  std::string text_;
};

// Writes the letter of position i, after a line feed where a line of 60 begins.
void putPosition(StandardOutputText& out, uint64_t i, char letter) {
  if (i % 60 == 0) out.put('\n');
  out.put(letter);
}

}  // namespace

void unsquash(const std::string& path) {
  const PackedSequence packed(path);
  checkConsistent(packed);

  StandardOutputText out;
  out.put(packed.commentBegin(), packed.commentEnd());
  const ValidRegion* const regions = packed.regions();
  uint64_t i = 0;  // wide enough to step past a region that ends at the largest position
  for (size_t r = 0; r < packed.regionCount(); ++r) {
    const ValidRegion region = regions[r];
    for (; i < region.first; ++i) putPosition(out, i, 'N');
    for (; i <= region.last; ++i) {
      putPosition(out, i, baseNames[getNextBase(packed.words(), static_cast<uint32_t>(i))]);
    }
  }
  out.put('\n');
  out.finish();
}

// ---------------------------------------------------------------------------
// Size listing
// ---------------------------------------------------------------------------

namespace {

constexpr char validSuffix[] = ".vld";
constexpr size_t validSuffixLength = sizeof(validSuffix) - 1;

// Only names that end in ".vld" after a sequence name are listed; others,
// such as a backup "chr1.fa.vld.old" or a packer's temporary file, are not.
bool isValidRegionFileName(const std::string& name) {
  return name.size() > validSuffixLength &&
         name.compare(name.size() - validSuffixLength, validSuffixLength, validSuffix) == 0;
}

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

// The length of the sequence of a .vld file up to its last valid base: last
// + 1 of its last whole region record, or 0 when it holds no region.
int32_t sequenceLength(const std::string& fullName) {
  const std::unique_ptr<FILE, FileCloser> file(std::fopen(fullName.c_str(), "rb"));
  if (!file) fatal("Error in outputSizesToXML: could not open file " + fullName);
  long commentLength = 0;
  int c;
  while ((c = std::getc(file.get())) != EOF && c != '\n') ++commentLength;
  if (std::ferror(file.get())) fatal("Error in outputSizesToXML: failed to fread in " + fullName);
  if (c == EOF) return 0;  // no line feed ends the comment: no regions follow it

  const long regionsStart = commentLength + 1;
  if (std::fseek(file.get(), 0, SEEK_END) != 0) fatal("Error in outputSizesToXML: failed to fseek in " + fullName);
  const long size = std::ftell(file.get());
  if (size < regionsStart) fatal("Error in outputSizesToXML: failed to fseek in " + fullName);
  const long regionCount = (size - regionsStart) / static_cast<long>(sizeof(ValidRegion));
  if (regionCount == 0) return 0;
  const long lastRegion = regionsStart + (regionCount - 1) * static_cast<long>(sizeof(ValidRegion));
  if (std::fseek(file.get(), lastRegion, SEEK_SET) != 0) {
    fatal("Error in outputSizesToXML: failed to fseek in " + fullName);
  }
  ValidRegion region;
  if (std::fread(&region, sizeof region, 1, file.get()) != 1) {
    fatal("Error in outputSizesToXML: failed to fread in " + fullName);
  }
  return static_cast<int32_t>(region.last + 1);
}

void writeLineFeed(XMLFileWriter& writer) { writer.characters("\n", 0, 1); }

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
      if (!isValidRegionFileName(name)) continue;
      const std::string sequenceName = name.substr(0, name.size() - validSuffixLength);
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

// ---------------------------------------------------------------------------
// Command line
// ---------------------------------------------------------------------------

namespace {

std::string usageText(const std::string& program) {
  return "syntax:\n" + program + " fileToUnsquash\n" +
         "  - unsquash file to standard output\n" + program + " squashDirectory\n" +
         "  - output sizes of squashed files to standard output in XML\n" + program +
         " targetDirectory fileToSquash1 fileToSquash2 ...\n" + "  - squash files and place in targetDirectory";
}

// One argument: a directory is listed, anything else is unpacked.
void listOrUnpack(const std::string& argument) {
  std::cerr << "Trying to open directory " << argument << " ..." << std::endl;
  if (DIR* const directory = opendir(argument.c_str())) {
    std::cerr << " ... success, will output file sizes to XML" << std::endl;
    outputSizesToXML(argument, directory);
  } else {
    std::cerr << " ... could not open directory, will try to unsquash file" << std::endl;
    unsquash(argument);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) fatal(usageText(argc > 0 ? argv[0] : "packRef"));
  Timer timer;
  std::cerr << timer << std::endl;
  if (argc == 2) {
    listOrUnpack(argv[1]);
  } else {
    for (int i = 2; i < argc; ++i) squash(argv[1], argv[i]);
  }
  std::cerr << timer << std::endl;
  return 0;
}
