#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a while from its seed corpus.
#   tests/fuzz/run.sh BUILD_DIR [SECONDS]
# JOBS targets run at a time (default: all cores). The seed corpora stay as
# committed: each run works on a scratch copy, and a crash leaves its input
# in the scratch directory, which is then kept and named. Prints executions
# and coverage per target.
set -euo pipefail
build=$1
seconds=${2:-30}
jobs=${JOBS:-$(nproc)}
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/fuzz-run-XXXXXX")

# One target: its corpus copied to work/, its log and any crashing input kept there.
fuzz_one() {
  local target=$1 binary work
  binary=$(find "$build" -type f -name "$target" -perm -u+x | head -n 1)
  work="$scratch/$target"
  mkdir -p "$work/corpus" "$work/artifacts"
  if [ -z "$binary" ]; then
    echo "$target: not built in $build" >"$work/result"
    return 1
  fi
  cp "$here/corpus/$target/"* "$work/corpus/"
  # -close_fd_mask=2 drops what the library prints on standard error (the
  # index parser's line per entry would fill gigabytes); libFuzzer and the
  # sanitizers report on a copy of it.
  if ASAN_OPTIONS=detect_leaks=1 "$binary" -max_total_time="$seconds" -print_final_stats=1 \
      -close_fd_mask=2 -artifact_prefix="$work/artifacts/" "$work/corpus" >"$work/log" 2>&1; then
    printf '%-20s ok   %s\n' "$target" "$(grep -E 'DONE' "$work/log" | tail -n 1)" >"$work/result"
  else
    { printf '%-20s FAILED, log and input in %s\n' "$target" "$work"; tail -n 30 "$work/log"; } >"$work/result"
    return 1
  fi
}
export -f fuzz_one
export build seconds here scratch

failed=0
ls "$here/corpus" | xargs -P "$jobs" -I{} bash -c 'fuzz_one {}' || failed=1
cat "$scratch"/*/result
[ "$failed" -eq 0 ] && rm -rf "$scratch"
exit "$failed"
