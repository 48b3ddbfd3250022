// The toolkit's one logger and its one way to fail.
//
// Library code reports what it does through the log functions and what went
// wrong by calling fatal(), which throws a Failure; it never prints on its
// own or ends the process. Each program's main sets the level and the stream
// of the log and runs its body through runProgram, which alone turns a
// Failure into the error line and the exit status.
#pragma once

#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <string>

// Every level includes the ones above it: with `warning`, warnings and errors
// are written and progress and verbose lines are dropped.
enum class LogLevel { error, warning, progress, verbose };

// The default is `progress` on standard error.
void setLogLevel(LogLevel level);
void setLogStream(std::FILE* stream);
bool isLogged(LogLevel level);

// Each writes the line, a line feed, and flushes the stream.
void logLine(LogLevel level, const std::string& line);
inline void logError(const std::string& line) { logLine(LogLevel::error, line); }
inline void logWarning(const std::string& line) { logLine(LogLevel::warning, line); }
inline void logProgress(const std::string& line) { logLine(LogLevel::progress, line); }
inline void logVerbose(const std::string& line) { logLine(LogLevel::verbose, line); }

// A line built with <<, written when the object goes out of scope:
//   LogStream(LogLevel::progress) << "read " << n << " reads";
class LogStream {
 public:
  explicit LogStream(LogLevel level) : level_(level) {}
  ~LogStream() { logLine(level_, text_.str()); }
  LogStream(const LogStream&) = delete;
  LogStream& operator=(const LogStream&) = delete;
  template <typename T>
  LogStream& operator<<(const T& value) {
    text_ << value;
    return *this;
  }

 private:
  LogLevel level_;
  std::ostringstream text_;
};

// A fatal error: the message is the one line the program prints, the status
// the one it ends with.
class Failure : public std::runtime_error {
 public:
  Failure(const std::string& message, int status) : std::runtime_error(message), message_(message), status_(status) {}
  int status() const { return status_; }
  // The whole message: what() ends at a NUL byte that a quoted name may hold.
  const std::string& message() const { return message_; }

 private:
  std::string message_;
  int status_;
};

// Throws Failure(message, status). Every fatal error of the library and of
// the programs goes through it.
[[noreturn]] void fatal(const std::string& message, int status = 1);

// Runs a program's body; a Failure it throws is logged as an error line and
// its status returned. Anything else returns the body's own status.
template <typename Body>
int runProgram(Body body) {
  try {
    return body();
  } catch (const Failure& failure) {
    logError(failure.message());
    return failure.status();
  }
}
