// Base code tables, packed-word helpers, the two-characters-at-a-time
// translator and the stopwatch, each against an expectation built here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <random>
#include <sstream>
#include <string>

#include "ExpectFailure.h"
#include "GlobalUtilities.h"

namespace {

// The position of c in "ACGT", either case, or -1.
int codeOfLetter(int c) {
  const char* upper = "ACGT";
  const char* lower = "acgt";
  for (int code = 0; code < 4; ++code)
    if (c == upper[code] || c == lower[code]) return code;
  return -1;
}

char complementLetter(char c) {
  switch (c) {
    case 'A': return 'T';
    case 'C': return 'G';
    case 'G': return 'C';
    default: return 'A';
  }
}

std::string reverseComplement(const std::string& text) {
  std::string result;
  for (auto it = text.rbegin(); it != text.rend(); ++it)
    result += complementLetter(static_cast<char>(std::toupper(static_cast<unsigned char>(*it))));
  return result;
}

// The bases of text as one 64-bit value, the last base in the lowest bits.
uint64_t encode(const std::string& text) {
  uint64_t value = 0;
  for (const char c : text) value = (value << 2) | static_cast<uint64_t>(codeOfLetter(c));
  return value;
}

// The four bases of a byte of codes, the first from its top two bits.
std::string decodeByte(int byte) {
  std::string text;
  for (int k = 3; k >= 0; --k) text += "ACGT"[(byte >> (2 * k)) & 3];
  return text;
}

}  // namespace

TEST(BaseCodeTables, EveryByteHasItsCode) {
  for (int byte = 0; byte < 256; ++byte) {
    const int code = codeOfLetter(byte);
    SCOPED_TRACE(byte);
    EXPECT_EQ(whichBase[byte], code < 0 ? 255 : code);
    EXPECT_EQ(baseCodes[byte], code >= 0 ? code : byte == '.' ? 4 : 63);
  }
  EXPECT_STREQ(baseNames, "ACGT");
  EXPECT_STREQ(baseChars, "ACGT.");
  EXPECT_EQ(whichBaseOf('\xC1'), 255);  // bytes above 127 through a signed char
  EXPECT_EQ(baseCodeOf('\xFF'), nc);
}

TEST(BaseCodeTables, ReverseCharIsTheReverseComplementOfFourBases) {
  EXPECT_EQ(reverseChar[0x00], 0xFF);
  EXPECT_EQ(reverseChar[0x01], 0xBF);
  EXPECT_EQ(reverseChar[0x1B], 0x1B);
  for (int byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    EXPECT_EQ(decodeByte(reverseChar[byte]), reverseComplement(decodeByte(byte)));
    EXPECT_EQ(reverseChar[reverseChar[byte]], byte);
  }
}

TEST(PackedWords, PrintWordWritesTheLowBasesMostSignificantFirst) {
  const struct {
    uint32_t word;
    int n;
    const char* expected;
  } cases[] = {
      {0x1B, 4, "ACGT"},
      {0xFFFFFF1B, 4, "ACGT"},  // bits above the 2n low ones are not printed
      {0xE4, 4, "TGCA"},
      {0x1B000000, 16, "ACGTAAAAAAAAAAAA"},
      {0xFFFFFFFF, 16, "TTTTTTTTTTTTTTTT"},
      {0x3, 1, "T"},
      {0x3, 0, ""},
      {0x3, -5, ""},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    printWord(c.word, c.n);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected) << "word " << c.word << " n " << c.n;
  }
}

TEST(PackedWords, PrefixStringFillsItsOneStaticBuffer) {
  const std::string nine = "GATTACAGC";
  const char* text = getPrefixString(static_cast<uint32_t>(encode(nine)) | 0xFFFC0000u, 9);
  EXPECT_EQ(std::string(text, 10), nine + '\0');
  const char* again = getPrefixString(0x2, 1);
  EXPECT_EQ(again, text);
  EXPECT_STREQ(text, "G");
}

TEST(PackedWords, ReverseCompOfUpperCaseLettersOnly) {
  const std::pair<char, char> cases[] = {{'A', 'T'}, {'T', 'A'}, {'C', 'G'}, {'G', 'C'},
                                         {'a', '!'}, {'N', '!'}, {'.', '!'}, {'\0', '!'}};
  for (const auto& [in, out] : cases) EXPECT_EQ(reverseComp(in), out) << in;
}

TEST(ExpandedTranslationTable, MatchesABaseByBaseEncoderForEveryLength) {
  std::mt19937 random(7);
  const char letters[] = "ACGTacgt";
  for (int length = 17; length <= 31; ++length) {
    const ExpandedTranslationTable table(length);
    for (int trial = 0; trial < 200; ++trial) {
      std::string text;
      for (int i = 0; i < length; ++i) text += letters[random() % 8];
      const std::string padded = text + "ACGT";  // characters after the L bases are not read
      Oligo forward, reverse;
      forward.first = reverse.second = 0xDEADBEEF;
      table.translate(padded.c_str(), forward, reverse);
      const uint64_t expectedForward = encode(text);
      const uint64_t expectedReverse = encode(reverseComplement(text));
      SCOPED_TRACE(text);
      EXPECT_EQ(forward.first, static_cast<uint32_t>(expectedForward));
      EXPECT_EQ(forward.second, static_cast<uint32_t>(expectedForward >> 32));
      EXPECT_EQ(reverse.first, static_cast<uint32_t>(expectedReverse));
      EXPECT_EQ(reverse.second, static_cast<uint32_t>(expectedReverse >> 32));
    }
  }
}

TEST(Timer, PrintsTheIntervalSinceItsLastPrint) {
  Timer timer;
  volatile double sink = 0;
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(30)) sink = sink + 1;
  std::ostringstream first;
  first << timer;
  EXPECT_THAT(first.str(), testing::MatchesRegex("User: [^ ]+s System: [^ ]+s Actual: [^ ]+s Efficiency: [^ ]+%"));
  EXPECT_GE(elapsedActual, 0.03);
  EXPECT_GT(elapsedUser + elapsedSystem, 0.0);

  std::ostringstream second;
  timer.print(second);
  EXPECT_LT(elapsedActual, 0.01);  // the interval since the previous print only
}

namespace {
// The wall clock that the library's Timer reads, defined in this test
// program in place of the C library's: the real time, a reading that a test
// holds still, or a failing call.
enum class WallClock { real, held, failing };
WallClock wallClock = WallClock::real;
timeval heldReading{1000, 500};
}  // namespace

extern "C" int gettimeofday(struct timeval* __restrict tv, void* __restrict) noexcept {
  if (wallClock == WallClock::failing) return -1;
  if (wallClock == WallClock::held) {
    *tv = heldReading;
    return 0;
  }
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tv->tv_sec = now.tv_sec;
  tv->tv_usec = now.tv_nsec / 1000;
  return 0;
}

TEST(Timer, EfficiencyIsCpuTimeOverWallClockTimeAndZeroWithoutWallClockTime) {
  wallClock = WallClock::held;
  Timer timer;
  volatile double sink = 0;
  for (int k = 0; k < 20000000; ++k) sink = sink + 1;  // some CPU time while the wall clock stands still
  std::ostringstream still;
  timer.print(still);
  EXPECT_EQ(elapsedActual, 0.0);
  EXPECT_EQ(still.str().substr(still.str().size() - 14), "Efficiency: 0%") << still.str();

  heldReading.tv_sec += 2;
  heldReading.tv_usec -= 500;  // 1.9995 s later
  std::ostringstream moved;
  timer.print(moved);
  wallClock = WallClock::real;
  EXPECT_DOUBLE_EQ(elapsedActual, 1.9995);
  std::ostringstream expectedTail;
  expectedTail << "s Actual: " << 1.9995 << "s Efficiency: " << (elapsedUser + elapsedSystem) * 100 / 1.9995 << '%';
  EXPECT_NE(moved.str().find(expectedTail.str()), std::string::npos) << moved.str();
}

TEST(TimerDeathTest, AFailingClockFailsWith255AndSaysSo) {
  EXPECT_PROGRAM_EXIT(
      {
        wallClock = WallClock::failing;
        Timer timer;
      },
      testing::ExitedWithCode(255), testing::HasSubstr("Error in Timer: could not read the clock: "));
}

TEST(Timer, TimeNowIsACtimeLine) {
  const Timer timer;
  const std::string now = timer.timeNow();
  EXPECT_EQ(now.size(), 25u);
  EXPECT_EQ(now.back(), '\n');
}
