#!/usr/bin/env bash
# One full pass of the read sources over a raw file and a FASTA file of
# 10 million 25-base reads, timed against `wc -w` over the same file in the
# same run. Goal: a pass takes at most twice as long as `wc -w`.
#   bash bench/reads_bench.sh [READ_COUNT]      (default 10000000)
# Each timing is the best of three runs, so the file sits in the page cache.
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-10000000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

g++ -std=c++17 -O2 -IMisc -o "$work/reads_pass" bench/reads_pass.cpp Misc/*.cpp

best_of_three() {  # command...: prints the least wall-clock seconds of three runs
  local best=""
  for _ in 1 2 3; do
    local start end seconds
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    best=$(awk -v s="$start" -v e="$end" -v b="$best" 'BEGIN { t = e - s; print (b == "" || t < b) ? t : b }')
  done
  printf '%.3f' "$best"
}

printf '%-6s %12s %10s %10s %8s\n' format "file MB" "pass s" "wc -w s" ratio
for format in raw fasta; do
  file="$work/reads.$format"
  "$work/reads_pass" generate "$format" "$count" "$file"
  expected="$count reads, $((count * 25)) bases"
  got=$("$work/reads_pass" pass "$file" 2>/dev/null)
  [ "$got" = "$expected" ] || { echo "pass over $format read '$got', expected '$expected'" >&2; exit 1; }
  pass_s=$(best_of_three "$work/reads_pass" pass "$file")
  wc_s=$(best_of_three wc -w "$file")
  megabytes=$(( $(stat -c %s "$file") / 1000000 ))
  printf '%-6s %12s %10s %10s %8.2f\n' "$format" "$megabytes" "$pass_s" "$wc_s" "$(awk -v p="$pass_s" -v w="$wc_s" 'BEGIN { print p / w }')"
  rm -f "$file"
done
