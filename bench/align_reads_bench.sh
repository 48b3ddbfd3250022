#!/usr/bin/env bash
# align-reads -j CORES on simulated 25-base E. coli reads (FASTQ, as wgsim
# writes them) against what it stands for: korva -p CORES on the same reads
# into BAM, then samtools sort -@ CORES of that BAM. Both from scratch
# (align-reads packs the genome, splits, aligns, merges and indexes; korva's
# genome is packed beforehand, untimed). The two run alternately, RUNS rounds
# (default 3), and the table shows the medians, the ratio and the goal. Then
# align-reads once with -j 1 and once with -j CORES on batches of
# BATCH_SIZE reads (default a quarter of the reads): the BAM must be the
# same, byte for byte.
#   bash bench/align_reads_bench.sh [READ_COUNT]
# READ_COUNT defaults to 20000000 (korva alone takes them in two batches
# in one run). CORES defaults to 8.
set -euo pipefail
source "$(dirname "$0")/bench_lib.sh"
cd "$bench_root"
count=${1:-20000000}
cores=${CORES:-8}
runs=${RUNS:-3}
batch_size=${BATCH_SIZE:-$(((count + 3) / 4))}

bash scripts/install-deps.sh
build_korva
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/install" >/dev/null
source bench/ecoli_reads.sh
simulate_ecoli_reads "$work" "$count"
reads=$work/r1.fq  # simulate_ecoli_reads keeps wgsim's FASTQ
rm -f "$work/r2.fq" "$work/reads.fa"  # not used here: room on the disk for the runs
"$packRef" "$work/genome" "$work/ecoli.fa" >/dev/null 2>&1
mkdir -p "$work/times"

# timed NAME COMMAND...: one "wall-seconds peak-kB" line in $work/times/NAME.
timed() {
  local name=$1; shift
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >"$work/$name.out" 2>"$work/$name.err" ||
    { echo "benchmark: $name failed, see $work/$name.err" >&2; exit 1; }
  tail -n 1 "$work/time.txt" >>"$work/times/$name"
}

for ((round = 1; round <= runs; ++round)); do
  rm -rf "$work/run"
  timed align_reads "$work/install/bin/align-reads" -j "$cores" -g "$work/ecoli.fa" -o "$work/run" "$reads"
  rm -f "$work/korva.bam" "$work/sorted.bam"
  timed korva_sort bash -c "$(printf '%q ' "$korva" -p "$cores" "$reads" "$work/genome" "$work/korva.bam") &&
    samtools sort -@ $cores -o $(printf '%q' "$work/sorted.bam") $(printf '%q' "$work/korva.bam")"
done

echo "E. coli, $count simulated 25-base reads (FASTQ), $cores cores, median of $runs paired runs (seconds)"
table_header
ours=$(median_seconds align_reads)
peer=$(median_seconds korva_sort)
table_row "align-reads -j $cores / korva -p $cores + sort" "$ours" "$peer" "$(ratio "$ours" "$peer")" "<= 1.20"
echo "align-reads peak $(peak_mib align_reads) MiB; korva + sort peak $(peak_mib korva_sort) MiB"
echo "align-reads steps (last round):"
for step in pack split align merge; do
  for file in "$work/run/work/benchmarks/$step.tsv" "$work/run/work/benchmarks/$step"/*.tsv; do
    if [ -f "$file" ]; then awk -v s="$step" 'NR == 2 { printf "  %-8s %8.2f s\n", s, $1 }' "$file"; fi
  done
done

# The timings are printed first: the runs below need room for two more
# outputs, and a failure there keeps what was measured.
rm -rf "$work/run" "$work/korva.bam" "$work/sorted.bam"
for j in 1 "$cores"; do
  rm -rf "$work/j$j"
  "$work/install/bin/align-reads" -j "$j" -g "$work/ecoli.fa" -o "$work/j$j" --config batch_size="$batch_size" \
    "$reads" >"$work/j$j.err" 2>&1 || { echo "benchmark: align-reads -j $j failed:" >&2; tail -n 20 "$work/j$j.err" >&2; exit 1; }
done
batches=$(wc -l <"$work/j1/work/batches/batches.tsv")
same=$(cmp -s "$work/j1/alignments.bam" "$work/j$cores/alignments.bam" && echo identical || echo DIFFERENT)
echo "BAM at -j 1 and -j $cores ($batches batches of $batch_size reads): $same"
