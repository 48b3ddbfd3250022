#!/usr/bin/env bash
# Builds the toolkit and runs the whole test suite twice, in the Release
# build and in a build with AddressSanitizer and UndefinedBehaviorSanitizer,
# then runs every fuzz target for FUZZ_SECONDS (30) from its seed corpus.
# JOBS limits the parallel build and test jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh
jobs=${JOBS:-$(nproc)}

run_suite() {  # build directory, then extra CMake options
  local dir=$1; shift
  cmake -S . -B "$dir" -DWARNINGS_AS_ERRORS=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

run_suite build -DCMAKE_BUILD_TYPE=Release
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=ON

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DFUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j "$jobs" --target fuzz_targets
tests/fuzz/run.sh build-fuzz "${FUZZ_SECONDS:-30}"
