// The finder's records of one window's reads, parked between the find
// stage's two passes in an unnamed file of the output folder: the rescue of
// short ends needs every junction of the chromosome first, and holding
// every window's records of every read in memory until then would cost more
// than the finder's index.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "Stitchr_records.h"

namespace halfhits {

class ParkedRecords {
 public:
  // An unnamed file in directory, gone when the object is.
  explicit ParkedRecords(const std::string& directory);
  // Parks the records of map's reads, which lie beyond those parked before.
  void park(const good_map& map);
  // After the last park: the parked reads up to lastRead, taken in order by
  // successive calls.
  good_map take(int lastRead);

 private:
  struct Closer {
    void operator()(FILE* file) const { std::fclose(file); }
  };
  struct ReadHeader {
    int read;
    int records;
  };
  bool readHeader();
  void failReading() const;

  std::string directory_;
  std::unique_ptr<FILE, Closer> file_;
  bool reading_ = false;
  bool pending_ = false;  // header_ is read, its records are not
  ReadHeader header_{};
};

}  // namespace halfhits
