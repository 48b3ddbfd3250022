// The quality score providers: the scores of a quality value read, a table
// by cycle loaded from a score file, and three fixed scores.
#include <cctype>
#include <cstring>

#include "GlobalUtilities.h"
#include "PublishedFile.h"
#include "TextInput.h"

namespace {

// Ends the process for a base code or cycle outside every provider's range.
void checkScoreQuery(const char* who, uint baseNum, uint32_t cycle) {
  if (baseNum < static_cast<uint>(numDifferentBases) && cycle < static_cast<uint32_t>(maxSeqSize)) return;
  fatal(std::string("Error in ") + who + "::getScore: base code " + std::to_string(baseNum) + " or cycle " +
        std::to_string(cycle) + " out of range (base codes 0 to 3, cycles 0 to 255)");
}

// The read's character at cycle, or '.' (no base) past its end; never reads
// beyond the read's terminator.
char readCharAt(const char* read, uint32_t cycle) {
  if (!read || std::strlen(read) <= cycle) return '.';
  return read[cycle];
}

uint baseCodeOfChar(char base) { return static_cast<uint>(baseCodeOf(base)); }

}  // namespace

ScoreSource::~ScoreSource() = default;

// ---------------------------------------------------------------------------
// OligoSourceScore
// ---------------------------------------------------------------------------

BaseScore OligoSourceScore::getScore(uint baseNum, uint32_t cycle) const {
  checkScoreQuery("OligoSourceScore", baseNum, cycle);
  return scores_[baseNum][cycle];
}

BaseScore OligoSourceScore::getScore(char base, uint32_t cycle) const { return getScore(baseCodeOfChar(base), cycle); }

// ---------------------------------------------------------------------------
// ScoreSourceBasic
// ---------------------------------------------------------------------------

ScoreSourceBasic::ScoreSourceBasic(OligoSource& source, BaseScore matchScore, BaseScore noBaseScore,
                                   BaseScore mismatchScore)
    : source_(source), matchScore_(matchScore), noBaseScore_(noBaseScore), mismatchScore_(mismatchScore) {}

BaseScore ScoreSourceBasic::getScore(uint baseNum, uint32_t cycle) const {
  checkScoreQuery("ScoreSourceBasic", baseNum, cycle);
  return getScore(baseChars[baseNum], cycle);
}

BaseScore ScoreSourceBasic::getScore(char base, uint32_t cycle) const {
  checkScoreQuery("ScoreSourceBasic", 0, cycle);
  const char read = readCharAt(source_.getLastOligo(), cycle);
  if (read == 'n' || read == '.' || read == 'N' || isAmbiguityCode(read)) return noBaseScore_;
  const bool same = std::toupper(static_cast<unsigned char>(base)) == std::toupper(static_cast<unsigned char>(read));
  return same ? matchScore_ : mismatchScore_;
}

// ---------------------------------------------------------------------------
// ScoreSourceCycle
// ---------------------------------------------------------------------------

namespace {
constexpr BaseScore unsetScore = -20000;
constexpr int noCallRow = 4;  // baseCodes value of '.'
}  // namespace

ScoreSourceCycle::ScoreSourceCycle(OligoSource& source, const char* path) : source_(source) {
  const std::string name(path);
  logProgress("Reading score information from file " + name);
  for (auto& cycle : scores_)
    for (auto& row : cycle)
      for (BaseScore& score : row) score = unsetScore;

  TextInput input(name, "ScoreSourceCycle");
  if (!input.isOpen()) fatal("Error: could not open file " + name + ": " + errorText());
  char line[oligoBufferSize];
  for (long lineNumber = 1;; ++lineNumber) {
    const TextInput::Status status = input.readLine(line, sizeof line);
    if (status == TextInput::Status::end) break;
    if (status == TextInput::Status::tooLong)
      fatal("Error in ScoreSourceCycle: line " + std::to_string(lineNumber) + " of file " + name +
            " is longer than " + std::to_string(oligoBufferSize - 1) + " characters");
    if (line[0] == '>') loadLine(line, lineNumber, name);
  }
}

// A score line reads ">%i\t%c\t%i\t%i\t%i\t%i": the cycle from 1, the read
// character and the scores of A, C, G and T; each tab stands for any run of
// white space and the integers take their base from their prefix.
void ScoreSourceCycle::loadLine(const char* line, long lineNumber, const std::string& path) {
  const std::string where = "Error in ScoreSourceCycle: line " + std::to_string(lineNumber) + " of file " + path;
  const char* p = line + 1;
  long cycle = 0;
  if (!scanInteger(p, 0, cycle)) fatal(where + " is not a score line");
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  const char c = *p;
  if (c != '\0') ++p;
  long values[numDifferentBases];
  for (long& value : values)
    if (!scanInteger(p, 0, value)) fatal(where + " is not a score line");
  if (cycle < 1 || cycle > maxSeqSize)
    fatal(where + " has cycle " + std::to_string(cycle) + " outside 1 to " + std::to_string(maxSeqSize));
  const int row = baseCodeOf(c);
  if (row > noCallRow) fatal(where + " has the character '" + std::string(1, c) + "', neither a base letter nor '.'");
  for (int base = 0; base < numDifferentBases; ++base)
    scores_[cycle - 1][row][base] = static_cast<BaseScore>(values[base]);  // cut to 16 bits
}

BaseScore ScoreSourceCycle::getScore(uint baseNum, uint32_t cycle) const {
  checkScoreQuery("ScoreSourceCycle", baseNum, cycle);
  const int row = baseCodeOf(readCharAt(source_.getLastOligo(), cycle));
  return scores_[cycle][row > noCallRow ? noCallRow : row][baseNum];
}

BaseScore ScoreSourceCycle::getScore(char base, uint32_t cycle) const { return getScore(baseCodeOfChar(base), cycle); }
