// Checks of the library's one way to fail (Misc/Log.h).
#pragma once

#include <gtest/gtest.h>
#include <regex.h>

#include <cstdlib>
#include <string>

#include "Log.h"

namespace testsupport {

// Whether pattern, a POSIX extended regular expression as the death tests
// take, matches somewhere in text.
inline bool containsMatch(const std::string& text, const std::string& pattern) {
  regex_t compiled;
  if (regcomp(&compiled, pattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0) return false;
  const bool found = regexec(&compiled, text.c_str(), 0, nullptr, 0) == 0;
  regfree(&compiled);
  return found;
}

// The Failure that body throws, checked against the status and a regular
// expression searched in its message.
template <typename Body>
void expectFailure(Body body, int status, const std::string& pattern, const char* statementText) {
  try {
    body();
    ADD_FAILURE() << "no failure from: " << statementText;
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.status(), status) << statementText << ": " << failure.message();
    EXPECT_TRUE(containsMatch(failure.message(), pattern))
        << statementText << ": message \"" << failure.message() << "\" does not match \"" << pattern << "\"";
  }
}

}  // namespace testsupport

// statement must throw Failure with that status and a message matching regex.
#define EXPECT_FAILURE(statement, status, regex) \
  ::testsupport::expectFailure([&] { statement; }, status, regex, #statement)

// statement, run as a program's body in a child process: its progress lines
// and the failure's line on standard error, and the status it ends with,
// checked as EXPECT_EXIT checks them.
#define EXPECT_PROGRAM_EXIT(statement, predicate, regex) \
  EXPECT_EXIT(std::exit(runProgram([&] { statement; return 0; })), predicate, regex)
#define ASSERT_PROGRAM_EXIT(statement, predicate, regex) \
  ASSERT_EXIT(std::exit(runProgram([&] { statement; return 0; })), predicate, regex)
