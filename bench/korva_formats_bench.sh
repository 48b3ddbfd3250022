#!/usr/bin/env bash
# korva on the same simulated reads, under the same names, in four read
# formats: plain FASTA (the reference), gzipped FASTQ (the goal: at most 1.25
# times the FASTA run), plain FASTQ and gzipped FASTA. E. coli genome of
# Debian's bowtie-examples packed with packRef, 25-base wgsim reads as
# bench/ecoli_reads.sh makes them. The formats run in turn, round after
# round, so that a change in the machine's load falls on all of them; each
# row holds the medians of the rounds, of wall time and of CPU time (user and
# system, which the load of other processes disturbs less).
# The outputs must agree apart from the first character of the read names.
#   bash bench/korva_formats_bench.sh [READ_COUNT] [ROUNDS]
#   (defaults 1000000 and 7; BUILD_DIR, default build, is where it builds)
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-1000000}
rounds=${2:-7}
build=${BUILD_DIR:-build}
bash scripts/install-deps.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target korva packRef >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

source bench/ecoli_reads.sh
simulate_ecoli_reads "$work" "$count"
"$build"/packer/packRef "$work/genome" "$work/ecoli.fa" 2>/dev/null
# The same reads under the same names in every format: the FASTA file is
# made from the FASTQ one ('@' becomes '>').
cp "$work/r1.fq" "$work/reads.fq"
awk 'NR % 4 == 1 { print ">" substr($0, 2) } NR % 4 == 2 { print }' "$work/reads.fq" >"$work/reads.fa"
gzip -c "$work/reads.fq" >"$work/reads.fq.gz"
gzip -c "$work/reads.fa" >"$work/reads.fa.gz"
formats=(reads.fa reads.fq.gz reads.fq reads.fa.gz)

seconds_of() {  # read file: runs korva once on it, prints its wall and CPU (user + system) seconds
  /usr/bin/time -f '%e %U %S' -o "$work/time.txt" \
    "$build"/aligner/korva "$work/$1" "$work/genome" "$work/out.$1.txt" 2>"$work/log.txt" ||
    { cat "$work/log.txt" >&2; exit 1; }
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' "$work/time.txt"
}

for ((round = 1; round <= rounds; round++)); do
  for format in "${formats[@]}"; do seconds_of "$format" >>"$work/times.$format"; done
done

median_of() {  # file, column: the median of that column
  awk -v c="$2" '{ print $c }' "$1" | sort -n |
    awk '{ t[NR] = $1 } END { print (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2 }'
}
ratio_of() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

cut -f2- "$work/out.reads.fa.txt" >"$work/reference.txt"
reference_wall=$(median_of "$work/times.reads.fa" 1)
reference_cpu=$(median_of "$work/times.reads.fa" 2)
echo "korva on E. coli, $count simulated 25-base reads, median of $rounds rounds"
printf '%-12s %8s %8s %8s %12s %12s  %s\n' reads "file MB" "wall s" "CPU s" "wall / FASTA" "CPU / FASTA" goal
for format in "${formats[@]}"; do
  cut -f2- "$work/out.$format.txt" | cmp -s - "$work/reference.txt" ||
    { echo "korva's output for $format differs from the FASTA run's" >&2; exit 1; }
  wall=$(median_of "$work/times.$format" 1)
  cpu=$(median_of "$work/times.$format" 2)
  wall_ratio=$(ratio_of "$wall" "$reference_wall")
  goal=""
  [ "$format" = reads.fq.gz ] &&
    goal=$(awk -v q="$wall_ratio" 'BEGIN { print (q <= 1.25) ? "wall <= 1.25: met" : "wall <= 1.25: MISSED" }')
  printf '%-12s %8d %8.2f %8.2f %12s %12s  %s\n' "$format" $(($(stat -c %s "$work/$format") / 1000000)) \
    "$wall" "$cpu" "$wall_ratio" "$(ratio_of "$cpu" "$reference_cpu")" "$goal"
done
