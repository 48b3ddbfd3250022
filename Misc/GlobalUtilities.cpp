/*
 * Turns base letters into 2-bit codes, packs reads into both strands, tells whether an open file
 * has changed, and times intervals of a run. The lookup tables are built first by constexpr
 * functions, and everything that codes bases reads them: the ExpandedTranslationTable constructor
 * derives its pair table from whichBase, and translate gets the opposite strand through
 * reverseChar. A HeldFile keeps the identity taken at opening, and each later check compares
 * against it. Every Timer print moves that timer's starting point and overwrites the three elapsed
 * globals, which all timers share.
 */
#include "GlobalUtilities.h"

#include <fcntl.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>

#include "PublishedFile.h"

// ---------------------------------------------------------------------------
// Failing
// ---------------------------------------------------------------------------

void internalCheckFailed(const char* condition, const char* file, int line) {
  logError(std::string(file) + ":" + std::to_string(line) + ": internal check failed: " + condition);
  std::abort();
}

// ---------------------------------------------------------------------------
// Held files
// ---------------------------------------------------------------------------

FileIdentity FileIdentity::of(const struct stat& status) {
  // The values are listed in the order in which FileIdentity declares its members; reordering them
  // there must be matched here.
  return {status.st_dev, status.st_ino, status.st_size, status.st_mtim};
}

bool FileIdentity::operator==(const FileIdentity& o) const {
  // Device and inode tell a replaced file, size and time one rewritten in place. timespec has no
  // comparison of its own, hence the two fields.
  return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
         modified.tv_nsec == o.modified.tv_nsec;
}

std::unique_ptr<HeldFile> HeldFile::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat status;
  if (::fstat(fd, &status) != 0) {
    // close may overwrite errno, and the caller is to see why fstat failed.
    const int error = errno;
    ::close(fd);
    errno = error;
    return nullptr;
  }
  // The identity comes from the descriptor, not the path, so it describes the file really opened
  // even if the name was moved meanwhile.
  return std::make_unique<HeldFile>(fd, path, FileIdentity::of(status));
}

bool HeldFile::isUnchanged(bool byName) const {
  struct stat held, named;
  // A check that cannot be made counts as a change.
  if (::fstat(descriptor_.get(), &held) != 0 || !(FileIdentity::of(held) == identity_)) return false;
  // A file renamed over the path leaves the held inode as it was, so only a stat by name notices
  // it.
  return !byName || (::stat(path_.c_str(), &named) == 0 && FileIdentity::of(named) == identity_);
}

// ---------------------------------------------------------------------------
// Tables
// ---------------------------------------------------------------------------

namespace {

// The one place where base letters get their codes; `other` fills every byte
// that is not listed, `dotCode` is the code of '.' (or other).
constexpr std::array<int, 256> makeCodeTable(int other, int dotCode) {
  std::array<int, 256> table{};
  for (int& entry : table) entry = other;
  const char upper[] = "ACGT";
  const char lower[] = "acgt";
  for (int code = 0; code < numDifferentBases; ++code) {
    table[static_cast<unsigned char>(upper[code])] = code;
    table[static_cast<unsigned char>(lower[code])] = code;
  }
  table[static_cast<unsigned char>('.')] = dotCode;
  return table;
}

// Peels codes off the low end and pushes their complements in from the right, which reverses the
// order. AACG, 0x06, becomes CGTT, 0x6F.
constexpr std::array<unsigned char, 256> makeReverseTable() {
  std::array<unsigned char, 256> table{};
  for (int byte = 0; byte < 256; ++byte) {
    int reversed = 0;
    for (int k = 0; k < 4; ++k) {
      const int code = (byte >> (2 * k)) & 3;  // c3 first, from the low end
      reversed = (reversed << 2) | (3 - code);
    }
    table[byte] = static_cast<unsigned char>(reversed);
  }
  return table;
}

}  // namespace

const std::array<int, 256> whichBase = makeCodeTable(notABase, notABase);
const std::array<int, 256> baseCodes = makeCodeTable(nc, 4);
const std::array<unsigned char, 256> reverseChar = makeReverseTable();
const char baseNames[] = "ACGT";
const char baseChars[] = "ACGT.";

// ---------------------------------------------------------------------------
// Packed words
// ---------------------------------------------------------------------------

void printWord(uint32_t word, int n) {
  // A 17th base would shift a 32-bit word by 32, which is undefined.
  checkInternal(n <= 16);
  for (int k = n - 1; k >= 0; --k) std::putchar(baseNames[(word >> (2 * k)) & 3]);
}

const char* getPrefixString(uint32_t word, uint n) {
  static char text[10];
  checkInternal(n >= 1 && n <= 9);
  // The first character comes from the highest pair: word 6 with n = 3 reads the codes 0, 1, 2 and
  // gives "ACG".
  for (uint k = 0; k < n; ++k) text[k] = baseNames[(word >> (2 * (n - 1 - k))) & 3];
  text[n] = '\0';
  return text;
}

char reverseComp(char c) {
  switch (c) {
    case 'A': return 'T';
    case 'T': return 'A';
    case 'C': return 'G';
    case 'G': return 'C';
    default: return '!';
  }
}

// ---------------------------------------------------------------------------
// ExpandedTranslationTable
// ---------------------------------------------------------------------------

ExpandedTranslationTable::ExpandedTranslationTable(int length)
    : pairCodes_(65536),
      isOdd_((length & 1) != 0),
      pairsInSecondWord_((length - 16) / 2),
      rightShift_(64 - 2 * length),
      leftShift_(2 * length - 32) {
  // Lengths 16 and 32 would each make one of the shifts 32, undefined on a 32-bit word. For length
  // 25 there are 4 pairs in the second word, a right shift of 14 and a left shift of 18.
  checkInternal(length >= 17 && length <= 31);
  for (int first = 0; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      const int a = whichBase[first];
      const int b = whichBase[second];
      pairCodes_[first + 256 * second] = (a == notABase || b == notABase) ? notABase : (a << 2) | b;
    }
  }
}

void ExpandedTranslationTable::translate(const char* text, Oligo& forward, Oligo& reverse) const {
  const auto pairAt = [&](const char* p) {
    return static_cast<uint32_t>(pairCodes_[static_cast<unsigned char>(p[0]) +
                                            256 * static_cast<unsigned char>(p[1])]);
  };
  forward.first = forward.second = 0;
  // Taking the odd base first leaves whole pairs. With 25 bases, second gets 1 + 8 and first the
  // last 16.
  if (isOdd_) forward.second = static_cast<uint32_t>(whichBaseOf(*text++));
  for (int k = 0; k < pairsInSecondWord_; ++k, text += 2) forward.second = (forward.second << 4) | pairAt(text);
  for (int k = 0; k < 8; ++k, text += 2) forward.first = (forward.first << 4) | pairAt(text);

  // Byte j of reverse is reverseChar of byte 7 - j of forward (byte 0 being
  // the low byte of forward.first): the reverse complement of all 32 slots.
  const uint64_t f = (static_cast<uint64_t>(forward.second) << 32) | forward.first;
  uint64_t r = 0;
  for (int j = 0; j < 8; ++j) r |= static_cast<uint64_t>(reverseChar[(f >> (8 * (7 - j))) & 0xFF]) << (8 * j);
  // The empty top slots of forward are zeros, which complement to T's at the low end of r.
  // Shifting right by 64 - 2L drops them, 14 bits for 25 bases; the left shift carries the bits
  // that cross from the upper word into the lower.
  reverse.first = static_cast<uint32_t>(r) >> rightShift_ | static_cast<uint32_t>(r >> 32) << leftShift_;
  reverse.second = static_cast<uint32_t>(r >> 32) >> rightShift_;
}

// ---------------------------------------------------------------------------
// Timer
// ---------------------------------------------------------------------------

double elapsedUser = 0;
double elapsedSystem = 0;
double elapsedActual = 0;

Timer::Reading Timer::takeReading() {
  Reading reading;
  if (gettimeofday(&reading.wall, nullptr) != 0 || getrusage(RUSAGE_SELF, &reading.usage) != 0)
    fatal("Error in Timer: could not read the clock: " + errorText(), 255);
  return reading;
}

Timer::Timer() : last_(takeReading()) {}

namespace {
double secondsBetween(const timeval& earlier, const timeval& later) {
  // The microsecond part may be negative: from 1.9 s to 2.1 s gives 1 - 0.8 = 0.2.
  return static_cast<double>(later.tv_sec - earlier.tv_sec) +
         static_cast<double>(later.tv_usec - earlier.tv_usec) / 1000000.0;
}
}  // namespace

std::ostream& Timer::print(std::ostream& os) {
  const Reading now = takeReading();
  elapsedUser = secondsBetween(last_.usage.ru_utime, now.usage.ru_utime);
  elapsedSystem = secondsBetween(last_.usage.ru_stime, now.usage.ru_stime);
  elapsedActual = secondsBetween(last_.wall, now.wall);
  // CPU time is summed over the threads of the process, so this can pass 100: 3 s user and 1 s
  // system in 2 s actual give 200%.
  const double efficiency = elapsedActual == 0 ? 0 : (elapsedUser + elapsedSystem) * 100 / elapsedActual;
  os << "User: " << elapsedUser << "s System: " << elapsedSystem << "s Actual: " << elapsedActual
     << "s Efficiency: " << efficiency << '%';
  // Reusing the same reading leaves no gap between intervals.
  last_ = now;
  return os;
}

const char* Timer::timeNow() const {
  const time_t now = time(nullptr);
  // ctime ends its text with a line feed.
  return ctime(&now);
}

std::ostream& operator<<(std::ostream& os, Timer& timer) { return timer.print(os); }

std::string timerText(Timer& timer) {
  std::ostringstream text;
  text << timer;
  return text.str();
}
