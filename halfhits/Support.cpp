// What the stages share: failing, publishing outputs, reading lines.
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <utility>

#include "GlobalUtilities.h"
#include "HalfHits.h"
#include "PublishedFile.h"

namespace halfhits {

std::string mateFileName(int mate) { return "mate" + std::to_string(mate) + ".txt"; }
// Window 0 keeps the mate's plain name, and later windows are numbered from 1 in theirs: mate 1,
// window 1 gives mate1.window2.txt.
std::string windowFileName(int mate, int window) {
  return window == 0 ? mateFileName(mate) : "mate" + std::to_string(mate) + ".window" + std::to_string(window + 1) + ".txt";
}
// The division rounds up, so a last stretch shorter than windowStep still gets a window of its
// own. A length of readLength gives 1 window and one base more gives 2. The length must be at
// least readLength.
int windowsOfRead(int length) { return 1 + (length - readLength + windowStep - 1) / windowStep; }
// The last window is pulled back to end with the read, so it may overlap the one before it by more
// than the others do, but is still readLength bases long.
int windowStart(int window, int length) { return std::min(window * windowStep, length - readLength); }
std::string batchFileName(int batch) { return "halves." + std::to_string(batch) + ".txt"; }

bool isReservedChromosomeName(const std::string& name) { return name == convertTableName; }

void fail(const std::string& message) { fatal("halfhits: " + message, 1); }

void requireArguments(const std::vector<std::string>& arguments, size_t min, size_t max,
                      const char* usageLine) {
  if (arguments.size() < min || arguments.size() > max) fail(std::string("usage: halfhits ") + usageLine);
}

namespace {

// path itself, or for a directory every file beneath it (directory links are
// not followed, so a loop of links ends the walk).
void addFilesOf(const std::string& path, std::vector<std::string>& files) {
  std::error_code error;
  // With an error code the test answers false instead of throwing, so a path that does not exist
  // is kept as a plain file, and the caller passes over it when stat fails.
  if (!std::filesystem::is_directory(path, error)) {
    files.push_back(path);
    return;
  }
  // A directory that cannot be opened or advanced ends the walk quietly, with the files found so
  // far kept.
  for (auto entry = std::filesystem::recursive_directory_iterator(path, error);
       !error && entry != std::filesystem::recursive_directory_iterator(); entry.increment(error)) {
    if (!entry->is_directory(error)) files.push_back(entry->path().string());
  }
}

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// Each input file is looked up once, and each output once against all of
// them: the convert stage checks thousands of outputs.
void refuseOutputsOverInputs(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs) {
  std::vector<std::string> files;
  for (const std::string& input : inputs) addFilesOf(input, files);
  // Files are compared by device and inode, so another spelling of a path, a symbolic link or a
  // hard link still counts as the same file. The values point into files, which must not change
  // once this map is being filled.
  std::map<std::pair<dev_t, ino_t>, const std::string*> inputFiles;  // the first input of each file
  for (const std::string& input : files) {
    struct stat status;
    if (stat(input.c_str(), &status) == 0) inputFiles.emplace(std::make_pair(status.st_dev, status.st_ino), &input);
  }
  for (const std::string& output : outputs) {
    struct stat status;
    // An output that cannot be looked up, usually because it does not exist yet, matches no input.
    if (stat(output.c_str(), &status) != 0) continue;
    const auto input = inputFiles.find(std::make_pair(status.st_dev, status.st_ino));
    if (input != inputFiles.end()) {
      fail("output file " + output + " is the input file " + *input->second +
           ": writing it would destroy the input; choose another output name");
    }
  }
}

// Looks only at the directory itself, not beneath it, and gives the paths in whatever order the
// system lists them. A directory that cannot be read gives an empty list, not a failure. No name
// can end in two of the suffixes, so a file is listed once.
std::vector<std::string> packedSetFiles(const std::string& genomeDirectory) {
  std::vector<std::string> files;
  std::error_code error;
  for (auto entry = std::filesystem::directory_iterator(genomeDirectory, error);
       !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    for (const char* suffix : {".2bpb", ".vld", ".idx", ".manifest"}) {
      if (endsWith(name, suffix)) files.push_back(entry->path().string());
    }
  }
  return files;
}

void makeDirectories(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  // A directory that already exists leaves error clear, so repeating the call is harmless.
  if (error) fail("cannot create directory " + path + ": " + error.message());
}

void openOutput(PublishedFile& file, const std::string& path, size_t bufferBytes) {
  if (!file.open(path)) fail("cannot create output file " + path + ": " + errorText());
  // A large buffer: the stages write millions of short lines.
  std::setvbuf(file.stream(), nullptr, _IOFBF, bufferBytes);
}

void commitOutput(PublishedFile& file) {
  if (!file.commit()) fail("cannot write output file " + file.finalPath() + ": " + errorText());
}

void commitOutputs(const std::vector<PublishedFile*>& files) {
  const PublishedFile* failed = nullptr;
  // The message dereferences failed, so this relies on commitSet setting it whenever it returns
  // false.
  if (!PublishedFile::commitSet(files, &failed)) {
    fail("cannot write output file " + failed->finalPath() + ": " + errorText());
  }
}

LineFile::LineFile(const std::string& path) : path_(path), file_(std::fopen(path.c_str(), "r")) {
  if (!file_) fail("cannot open input file " + path + ": " + errorText());
  // The buffer has to be set before the first read from the stream.
  std::setvbuf(file_.get(), nullptr, _IOFBF, 1 << 20);
}

// The view points into buffer_, which the next call overwrites or moves, so a caller must copy
// what it wants to keep. A last line without a newline is still returned, and an empty line gives
// an empty view with true; false means the end of the file.
bool LineFile::next(std::string_view& line) {
  errno = 0;
  // getline may reallocate the buffer, so ownership is given up for the call and taken back
  // straight after it, before the result is looked at. Otherwise buffer_ could hold a freed
  // pointer.
  char* text = buffer_.release();
  const ssize_t length = getline(&text, &capacity_, file_.get());
  buffer_.reset(text);
  if (length < 0) {
    // getline returns -1 both at the end of the file and on a read error; only the stream's error
    // flag tells them apart.
    if (std::ferror(file_.get())) fail("cannot read input file " + path_ + ": " + errorText());
    return false;
  }
  ++lineNumber_;
  size_t kept = static_cast<size_t>(length);
  // Only the newline is cut: "ACGT\n" has length 5 and gives 4 characters, while a carriage return
  // before the newline stays in the view.
  if (kept > 0 && text[kept - 1] == '\n') --kept;
  line = std::string_view(text, kept);
  return true;
}

void refuseNulByte(std::string_view text, const LineFile& file) {
  // getline reads past NUL bytes, so a line can hold them, but printing it as a C string would
  // stop at the first.
  if (text.find('\0') != std::string_view::npos) {
    fail(file.path() + " line " + std::to_string(file.lineNumber()) + " holds a NUL byte");
  }
}

ChromosomeSequence readChromosomeFasta(const std::string& path) {
  LineFile file(path);
  ChromosomeSequence sequence;
  std::string_view line;
  // An empty file is refused here too, since the first next returns false.
  if (!file.next(line) || line.empty() || line[0] != '>') fail(path + " is not a FASTA file");
  sequence.name = std::string(line.substr(1));
  refuseNulByte(sequence.name, file);  // written as text in every output line
  while (file.next(line)) {
    if (!line.empty() && line[0] == '>') fail(path + " holds more than one record");
    for (const char c : line) {
      // Spaces and carriage returns are left out because they would shift the position of every
      // later base. The cast is needed since toupper is undefined for negative char values.
      if (c != ' ' && c != '\r') sequence.bases += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
  }
  return sequence;
}

void writeTableLine(FILE* out, const std::string& key, long value) {
  std::fprintf(out, "%s\t%ld\n", key.c_str(), value);
}

}  // namespace halfhits
