#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a while from its seed corpus.
#   tests/fuzz/run.sh BUILD_DIR [SECONDS]
# The seed corpora stay as committed: each run works on a scratch copy, and
# a crash leaves its input in the scratch directory, which is then kept and
# named. Prints executions and coverage per target.
set -euo pipefail
build=$1
seconds=${2:-30}
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/fuzz-run-XXXXXX")
failed=0
for seeds in "$here"/corpus/*/; do
  target=$(basename "$seeds")
  binary=$(find "$build" -type f -name "$target" -perm -u+x | head -n 1)
  [ -n "$binary" ] || { echo "fuzz target $target not built in $build" >&2; exit 1; }
  work="$scratch/$target"
  mkdir -p "$work/corpus" "$work/artifacts"
  cp "$seeds"* "$work/corpus/"
  if ASAN_OPTIONS=detect_leaks=1 "$binary" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$work/artifacts/" "$work/corpus" >"$work/log" 2>&1; then
    stats=$(grep -E '^(stat::number_of_executed_units|#[0-9]+.*DONE)' "$work/log" | tr '\n' ' ')
    printf '%-20s ok   %s\n' "$target" "$stats"
  else
    failed=1
    printf '%-20s FAILED, log and input in %s\n' "$target" "$work"
    tail -n 30 "$work/log"
  fi
done
[ "$failed" -eq 0 ] && rm -rf "$scratch"
exit "$failed"
