// Checks of the library's one way to fail (Misc/Log.h).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "Log.h"

namespace testsupport {

// The Failure that body throws, checked against the status and a regular
// expression searched in its message.
template <typename Body>
void expectFailure(Body body, int status, const std::string& pattern, const char* statementText) {
  try {
    body();
    ADD_FAILURE() << "no failure from: " << statementText;
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.status(), status) << statementText << ": " << failure.what();
    EXPECT_TRUE(std::regex_search(failure.what(), std::regex(pattern)))
        << statementText << ": message \"" << failure.what() << "\" does not match \"" << pattern << "\"";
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
