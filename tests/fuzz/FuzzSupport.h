// Shared by the fuzz targets: the library's fatal errors end the call that
// met the bad input instead of the process, so that refusing input is an
// answer of the parser and not a crash.
#pragma once

#include <string>

#include "GlobalUtilities.h"

namespace fuzzsupport {

struct Refused {
  std::string message;
};

[[noreturn]] inline void throwRefusal(const std::string& message, int) { throw Refused{message}; }

// Call first in every target that reaches the library's fatal().
inline void refuseByThrowing() {
  static const bool installed = (setFatalHandler(throwRefusal), true);
  (void)installed;
}

// Stops the fuzzer with a report when an invariant does not hold.
inline void require(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace fuzzsupport
