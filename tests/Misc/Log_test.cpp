// The logger's levels and stream, and the one way to fail.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "ExpectFailure.h"
#include "Log.h"
#include "TestSupport.h"

namespace {

// Logs into a scratch file at a level, and gives back what was written.
class LoggedText {
 public:
  // Stream and level belong to the whole logger, not to this object, so only one of these should
  // be alive at a time.
  explicit LoggedText(LogLevel level) : file_(std::tmpfile()) {
    setLogStream(file_);
    setLogLevel(level);
  }
  // The logger lets go of the file before it is closed. The level goes back to progress, not to
  // whatever it was before.
  ~LoggedText() {
    setLogStream(nullptr);
    setLogLevel(LogLevel::progress);
    std::fclose(file_);
  }
  std::string text() {
    std::string bytes;
    std::rewind(file_);
    // An int keeps EOF apart from a 0xFF byte, and reading by character keeps NUL bytes.
    for (int c; (c = std::fgetc(file_)) != EOF;) bytes += static_cast<char>(c);
    return bytes;
  }

 private:
  std::FILE* file_;
};

void logOneOfEach() {
  logError("e");
  logWarning("w");
  logProgress("p");
  // The two pieces come out as one line, v1.
  LogStream(LogLevel::verbose) << "v" << 1;
}

TEST(Log, EachLevelWritesItselfAndTheLevelsAboveIt) {
  const struct {
    LogLevel level;
    const char* expected;
  } rows[] = {{LogLevel::error, "e\n"},
              {LogLevel::warning, "e\nw\n"},
              {LogLevel::progress, "e\nw\np\n"},
              {LogLevel::verbose, "e\nw\np\nv1\n"}};
  for (const auto& row : rows) {
    LoggedText logged(row.level);
    logOneOfEach();
    EXPECT_EQ(logged.text(), row.expected) << static_cast<int>(row.level);
  }
}

TEST(Log, RunProgramTurnsAFailureIntoItsLineAndStatus) {
  LoggedText logged(LogLevel::error);
  EXPECT_EQ(runProgram([] { return 0; }), 0);
  // The length 15 keeps the NUL and the b after it; a plain literal would end at the a. The lambda
  // never returns, so its int type has to be spelled out.
  EXPECT_EQ(runProgram([]() -> int { fatal(std::string("Error in X: a\0b", 15), 255); }), 255);
  // Also shows that the successful run before it logged nothing.
  EXPECT_EQ(logged.text(), std::string("Error in X: a\0b\n", 16));
}

TEST(Log, FatalThrowsTheMessageAndStatus) {
  // Without a status argument, fatal uses 1.
  EXPECT_FAILURE(fatal("Error in Y: could not open file z"), 1, "^Error in Y: .* file z$");
  EXPECT_FAILURE(fatal("usage", 2), 2, "usage");
}

}  // namespace
