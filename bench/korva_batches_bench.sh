#!/usr/bin/env bash
# korva on many E. coli reads in one run of several batches, against the
# separate runs on the same batches one after the other (the batches cut by
# hand, as a user had to before): wall time and peak memory. The goals: the
# one run takes at most 1.1 times the separate runs' sum, and its peak is at
# most that of the largest separate run (one full batch) plus 64 MiB.
#
#   bash bench/korva_batches_bench.sh [READS [BATCH]]
#
# READS simulated 25-base reads (default 20000000) in batches of BATCH
# (default 3000000; 16777214 is korva's largest). Both forms run RUNS rounds
# (default 3), paired one after the other; the table shows medians. The
# first round also checks that the one run's output is the separate outputs
# joined, their RB numbers continued.
set -euo pipefail
source "$(dirname "$0")/bench_lib.sh"
cd "$bench_root"
reads=${1:-20000000}
batch=${2:-3000000}
runs=${RUNS:-3}

build_korva
source bench/ecoli_reads.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/korva-batches.XXXXXX")
trap 'rm -rf "$work"' EXIT
simulate_ecoli_reads "$work" "$reads"
rm -f "$work/r1.fq" "$work/r2.fq"
"$packRef" "$work/genome" "$work/ecoli.fa" >/dev/null 2>&1

# The batches by hand: two FASTA lines a read.
mkdir "$work/batches"
split -l $((2 * batch)) -d -a 3 "$work/reads.fa" "$work/batches/b"
batch_files=("$work"/batches/b*)
num_batches=${#batch_files[@]}

define one "$work/one.txt" "$korva" -q --batch-size "$batch" "$work/reads.fa" "$work/genome" "$work/one.txt"
separate_runs="for f in ${batch_files[*]}; do $korva -q \$f $work/genome \$f.txt || exit 1; done"
define separate - bash -c "$separate_runs"
alternate "$runs" one separate

# The separate outputs joined: an RB line names a read of its own batch.
offset=0
for f in "${batch_files[@]}"; do
  awk -v o="$offset" 'BEGIN { FS = OFS = "\t" } $3 == "RB" { $4 += o } { print }' "$f.txt"
  offset=$((offset + batch))
done >"$work/joined.txt"
# The one run's output of the last round.
cmp -s "$work/joined.txt" "$work/one.txt" || { echo "benchmark: the one run's output is not the joined separate outputs" >&2; exit 1; }

one_s=$(median_seconds one)
separate_s=$(median_seconds separate)
one_peak=$(peak_mib one)
separate_peak=$(peak_mib separate)
echo "E. coli, $reads reads in $num_batches batches of at most $batch, $runs rounds (medians), output checked"
table_header
table_row "time (s): one run against the separate runs" "$one_s" "$separate_s" "$(ratio "$one_s" "$separate_s")" "<=1.10"
table_row "peak (MiB): one run against one full batch" "$one_peak" "$separate_peak" \
  "$(awk -v a="$one_peak" -v b="$separate_peak" 'BEGIN { printf "%+.1f", a - b }')" "<=+64"
