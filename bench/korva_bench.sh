#!/usr/bin/env bash
# Times korva against bowtie (-v 2 -a, and -v 2 -k 1 --best) and bwa aln -n 2
# (without samse), all single-threaded, on the E. coli genome of Debian's
# bowtie-examples with simulated 25-base reads, in one run. The peers' index
# building is timed on lines of its own, as is korva's packing. Prints wall
# seconds and peak memory (from /usr/bin/time -v) and each peer's ratio to
# korva's alignment.
#   bash bench/korva_bench.sh [READ_COUNT]      (default 1000000)
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-1000000}
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target korva packRef >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

source bench/ecoli_reads.sh
simulate_ecoli_reads "$work" "$count"

rows=()
measure() {  # label, command...: runs the command once under /usr/bin/time -v
  local label=$1; shift
  /usr/bin/time -v -o "$work/time.txt" "$@" >"$work/stdout.txt" 2>"$work/stderr.txt"
  local wall kb
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0;
    for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' "$work/time.txt")
  kb=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt")
  rows+=("$label|$wall|$((kb / 1024))")
}

measure "packRef (pack genome)" build/packer/packRef "$work/genome" "$work/ecoli.fa"
measure "korva (align)" build/aligner/korva "$work/reads.fa" "$work/genome" "$work/korva.txt"
measure "bowtie-build (index)" bowtie-build --threads 1 "$work/ecoli.fa" "$work/ecoli"
measure "bowtie -p 1 -v 2 -a" bowtie -p 1 -v 2 -a -f "$work/ecoli" "$work/reads.fa" "$work/bowtie_all.txt"
measure "bowtie -p 1 -v 2 -k 1 --best" bowtie -p 1 -v 2 -k 1 --best -f "$work/ecoli" "$work/reads.fa" "$work/bowtie_best.txt"
measure "bwa index" bwa index "$work/ecoli.fa"
measure "bwa aln -n 2 (no samse)" bwa aln -t 1 -n 2 -f "$work/bwa.sai" "$work/ecoli.fa" "$work/reads.fa"

echo "E. coli genome, $count simulated 25-base reads, one thread each"
printf '%-32s %10s %10s %16s\n' step "wall s" "peak MB" "wall / korva"
korva_seconds=$(printf '%s\n' "${rows[@]}" | awk -F'|' '$1 == "korva (align)" { print $2 }')
for row in "${rows[@]}"; do
  IFS='|' read -r label wall mb <<<"$row"
  ratio=$(awk -v w="$wall" -v k="$korva_seconds" 'BEGIN { printf "%.2f", w / k }')
  printf '%-32s %10.2f %10d %16s\n' "$label" "$wall" "$mb" "$ratio"
done
