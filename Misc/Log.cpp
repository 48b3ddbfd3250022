/*
 * Keeps the log level and stream shared by the whole process, writes the lines that the level lets
 * through, and throws a Failure for a fatal error.
 */
#include "Log.h"

namespace {
LogLevel currentLevel = LogLevel::progress;
std::FILE* currentStream = nullptr;  // standard error
}  // namespace

void setLogLevel(LogLevel level) { currentLevel = level; }

void setLogStream(std::FILE* stream) { currentStream = stream; }

// Levels count up from error (0), so warning (1) passes under progress (2).
bool isLogged(LogLevel level) { return static_cast<int>(level) <= static_cast<int>(currentLevel); }

void logLine(LogLevel level, const std::string& line) {
  if (!isLogged(level)) return;
  std::FILE* const stream = currentStream != nullptr ? currentStream : stderr;
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

void fatal(const std::string& message, int status) { throw Failure(message, status); }
