/*
 * Writes each read as a header with its number and record count, then its raw good_t array, and
 * reads them back in the same order. Parking must be finished before the first take, which rewinds
 * the file once.
 */
#include "ParkedRecords.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "HalfHits.h"
#include "PublishedFile.h"

namespace halfhits {

ParkedRecords::ParkedRecords(const std::string& directory) : directory_(directory) {
  std::string name = directory + "/.parked-records.XXXXXX";
  const int descriptor = mkstemp(name.data());
  if (descriptor < 0) fail("cannot create a file for the finder's records in " + directory + ": " + errorText());
  unlink(name.c_str());  // unnamed from the start: nothing is left behind, whatever ends the run
  // Once this succeeds the stream owns the descriptor; otherwise it must be closed by hand.
  file_.reset(fdopen(descriptor, "w+b"));
  if (!file_) {
    close(descriptor);
    fail("cannot open a file for the finder's records in " + directory + ": " + errorText());
  }
}

void ParkedRecords::park(const good_map& map) {
  for (const auto& [read, records] : map) {
    const ReadHeader header{read, static_cast<int>(records.size())};
    // A read without records leaves just its header, as writing zero items returns 0, equal to
    // size().
    if (std::fwrite(&header, sizeof header, 1, file_.get()) != 1 ||
        std::fwrite(records.data(), sizeof(good_t), records.size(), file_.get()) != records.size()) {
      fail("cannot write the finder's records in " + directory_ + ": " + errorText());
    }
  }
}

void ParkedRecords::failReading() const {
  fail("cannot read back the finder's records in " + directory_ + ": " +
       (std::ferror(file_.get()) ? errorText() : std::string("the file ends early")));
}

bool ParkedRecords::readHeader() {
  if (std::fread(&header_, sizeof header_, 1, file_.get()) == 1) return true;
  if (std::ferror(file_.get())) failReading();
  return false;
}

// With reads 3, 9 and 20 parked, take(10) returns 3 and 9; the header of 20 stays pending for the
// next call.
good_map ParkedRecords::take(int lastRead) {
  if (!reading_) {
    // A stream must be flushed or repositioned between writing and reading.
    if (std::fflush(file_.get()) != 0 || std::fseek(file_.get(), 0, SEEK_SET) != 0) failReading();
    reading_ = true;
    pending_ = readHeader();
  }
  good_map map;
  while (pending_ && header_.read <= lastRead) {
    std::vector<good_t> records(static_cast<size_t>(header_.records));
    if (std::fread(records.data(), sizeof(good_t), records.size(), file_.get()) != records.size()) failReading();
    map.emplace_hint(map.end(), header_.read, std::move(records));
    pending_ = readHeader();
  }
  return map;
}

}  // namespace halfhits
