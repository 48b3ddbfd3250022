// The half-hit files and the seed collection: the two halves' hits of every
// read, cleaned of local repeats, give exonic records and the seeds of the
// junction search.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Stitchr_records.h"
#include "Stitchr_utils.h"

struct segment_t {
  int start;  // 1-based, inclusive
  int end;
};
std::vector<segment_t> designsuffix(int readLength);
std::vector<std::string> make_onesegment_namelist(const std::string& path, int readLength);
std::string get_filename(const std::string& path);
std::string half_hit_file_name(const std::string& segmentName, int half);

// Parses one half-hit line. Its fields are separated by blanks or tabs, so
// blanks at its ends (what trim2 would remove) make no field. cutAtDot cuts
// the chromosome name at its first '.'.
line_t parse_half_hit(std::string_view line, bool cutAtDot);

// Removes every hit that has another hit of the list less than distance
// positions away.
std::vector<line_t> DelLocalHalfMappableHits(std::vector<line_t> hits, int distance);

// Appends record to the records of read n.
good_map InsertGoodMapVector(good_map map, int n, const good_t& record);

// Appends the exonic records of read n: pairs of a first-half and a
// second-half hit that lie next to each other on the same strand.
good_map FindExonicRead(good_map map, int n, const std::vector<line_t>& firstHalf,
                        const std::vector<line_t>& secondHalf);

struct seeds_t {
  good_map working;    // the exonic records
  mix_list mix[2];     // MIX 0: left parts of reads, MIX 1: right parts
};

struct seed_options_t {
  std::string chromName;
  char mode;            // 'E' or 'e' cut hit chromosome names at '.'
  int maxMismatches;    // M
};

// Reads the reads file and its two half-hit files in step, read by read.
// reads is open and unread. Ends the run on an unopenable half-hit file,
// read numbers out of order, too few or too short read lines. Warns when
// the half-hit files have hits but none on the chromosome's name.
seeds_t seed_search(LineReader& reads, const segment_t& segment, const std::string& segmentName,
                    const seed_options_t& options, int chromSize);

// The seed search in parts of consecutive reads, so that a caller can hold
// the seeds of a few reads at a time: the parts together are seed_search's
// seeds, read by read, with its checks and messages. reads must outlive the
// reader.
class seed_reader_t {
 public:
  seed_reader_t(LineReader& reads, const segment_t& segment, const std::string& segmentName,
                const seed_options_t& options, int chromSize);
  ~seed_reader_t();
  seed_reader_t(const seed_reader_t&) = delete;
  seed_reader_t& operator=(const seed_reader_t&) = delete;
  // The seeds of the reads after those of the previous part, up to read lastRead.
  seeds_t next(int lastRead);
  // Whether both half-hit files are read to their end: no read after the last part has a hit.
  bool exhausted() const;
  // After the last part: the warning when no half hit named the chromosome.
  void finish();

 private:
  struct state_t;
  std::unique_ptr<state_t> state_;
};
