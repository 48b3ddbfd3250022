#!/usr/bin/env bash
# korva on the same simulated reads in four read formats: plain FASTA (the
# reference), gzipped FASTQ (the goal: at most 1.25 times the FASTA run),
# plain FASTQ and gzipped FASTA. E. coli genome of Debian's bowtie-examples
# packed with packRef, 25-base wgsim reads as bench/ecoli_reads.sh makes
# them. The formats run in turn, round after round, so that a change in the
# machine's load falls on all of them; each row is the median of the rounds.
# The outputs must agree apart from the read names.
#   bash bench/korva_formats_bench.sh [READ_COUNT] [ROUNDS]
#   (defaults 1000000 and 5; BUILD_DIR, default build, is where it builds)
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-1000000}
rounds=${2:-5}
build=${BUILD_DIR:-build}
bash scripts/install-deps.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target korva packRef >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

source bench/ecoli_reads.sh
simulate_ecoli_reads "$work" "$count"
"$build"/packer/packRef "$work/genome" "$work/ecoli.fa" 2>/dev/null
cp "$work/r1.fq" "$work/reads.fq"
gzip -c "$work/reads.fq" >"$work/reads.fq.gz"
gzip -c "$work/reads.fa" >"$work/reads.fa.gz"
formats=(reads.fa reads.fq.gz reads.fq reads.fa.gz)

seconds_of() {  # read file: runs korva once on it, prints its wall seconds
  local start end
  start=$(date +%s.%N)
  "$build"/aligner/korva "$work/$1" "$work/genome" "$work/out.$1.txt" 2>"$work/log.txt" ||
    { cat "$work/log.txt" >&2; exit 1; }
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }'
}

for ((round = 1; round <= rounds; round++)); do
  for format in "${formats[@]}"; do seconds_of "$format" >>"$work/times.$format"; done
done

median_of() { sort -n "$1" | awk '{ t[NR] = $1 } END { print (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2 }'; }

cut -f2- "$work/out.reads.fa.txt" >"$work/reference.txt"
reference=$(median_of "$work/times.reads.fa")
echo "korva on E. coli, $count simulated 25-base reads, median of $rounds rounds"
printf '%-12s %10s %10s %14s %8s\n' reads "file MB" "wall s" "/ FASTA run" goal
for format in "${formats[@]}"; do
  cut -f2- "$work/out.$format.txt" | cmp -s - "$work/reference.txt" ||
    { echo "korva's output for $format differs from the FASTA run's" >&2; exit 1; }
  median=$(median_of "$work/times.$format")
  ratio=$(awk -v m="$median" -v r="$reference" 'BEGIN { printf "%.2f", m / r }')
  goal=""
  [ "$format" = reads.fq.gz ] && goal=$(awk -v q="$ratio" 'BEGIN { print (q <= 1.25) ? "<= 1.25 met" : "<= 1.25 MISSED" }')
  printf '%-12s %10d %10.2f %14s %8s\n' "$format" $(($(stat -c %s "$work/$format") / 1000000)) "$median" "$ratio" "$goal"
done
