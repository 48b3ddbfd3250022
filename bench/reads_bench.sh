#!/usr/bin/env bash
# One full pass of the read sources over raw, FASTA, FASTQ and gzipped FASTQ
# files of 10 million 25-base reads, timed against `wc -w` over the same
# text in the same run (`gzip -dc | wc -w` for the gzipped file). Goal: a
# pass takes at most twice as long as `wc -w`. The pass and `wc -w` run in
# turn, five times each, and each column is the median, so a change in the
# machine's load falls on both.
#   bash bench/reads_bench.sh [READ_COUNT]      (default 10000000)
#   (BUILD_DIR, default build, is where the library is built)
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-10000000}
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target GlobalUtilities >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

g++ -std=c++17 -O2 -IMisc -o "$work/reads_pass" bench/reads_pass.cpp \
  "$build/Misc/libGlobalUtilities.a" "$build/Misc/libProgramSupport.a" -lz

seconds_of() {  # command...: prints its wall-clock seconds
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f\n", e - s }'
}
median_of() { sort -n | awk '{ t[NR] = $1 } END { print (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2 }'; }
word_count() { if [[ $1 == *.gz ]]; then gzip -dc "$1" | wc -w; else wc -w "$1"; fi; }

printf '%-9s %12s %10s %10s %8s\n' format "file MB" "pass s" "wc -w s" ratio
for format in raw fasta fastq fastq.gz; do
  file="$work/reads.$format"
  if [ "$format" = fastq.gz ]; then
    "$work/reads_pass" generate fastq "$count" "$work/reads.fastq"
    gzip -1 "$work/reads.fastq"
  else
    "$work/reads_pass" generate "$format" "$count" "$file"
  fi
  expected="$count reads, $((count * 25)) bases"
  got=$("$work/reads_pass" pass "$file" 2>/dev/null)
  [ "$got" = "$expected" ] || { echo "pass over $format read '$got', expected '$expected'" >&2; exit 1; }
  : >"$work/pass.times"
  : >"$work/wc.times"
  for _ in 1 2 3 4 5; do
    seconds_of "$work/reads_pass" pass "$file" >>"$work/pass.times"
    seconds_of word_count "$file" >>"$work/wc.times"
  done
  pass_s=$(median_of <"$work/pass.times")
  wc_s=$(median_of <"$work/wc.times")
  megabytes=$(($(stat -c %s "$file") / 1000000))
  printf '%-9s %12s %10.3f %10.3f %8.2f\n' "$format" "$megabytes" "$pass_s" "$wc_s" \
    "$(awk -v p="$pass_s" -v w="$wc_s" 'BEGIN { print p / w }')"
  rm -f "$file"
done
