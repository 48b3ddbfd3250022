// Shared by the fuzz targets. The library's fatal errors throw Failure, so
// refusing input ends the call that met it: a target catches Failure as an
// answer of the parser, not a crash.
#pragma once

#include "Log.h"

namespace fuzzsupport {

// Stops the fuzzer with a report when an invariant does not hold.
inline void require(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace fuzzsupport
