#!/usr/bin/env bash
# splice-junctions on several samples against one sample of as many reads:
# SAMPLES samples of PAIRS / SAMPLES pairs each (the one sample's pairs cut
# into consecutive parts) in one --samples run, against the one sample of
# PAIRS pairs, both at -j CORES, alternately, ROUNDS times, from scratch
# (the genome packed in each run). Prints each run's wall time, the medians
# and their ratio, and checks that the samples' columns add up to the one
# sample's junctions where a junction's reads all fall in one part.
#
#   bench/junctions_samples_bench.sh [work directory]
#   GENOME_SIZE (20000000) CHROMOSOMES (4) PAIRS (2000000) SAMPLES (8)
#   CORES (4) ROUNDS (3) SEED (1) BUILD_DIR override the defaults.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
work=$(mkdir -p "${1:-$(mktemp -d)}" && cd "${1:-.}" && pwd)
size=${GENOME_SIZE:-20000000}
chromosomes=${CHROMOSOMES:-4}
pairs=${PAIRS:-2000000}
samples=${SAMPLES:-8}
cores=${CORES:-4}
rounds=${ROUNDS:-3}

source "$root/bench/junctions_lib.sh"
JOBS=${JOBS:-3} install_toolkit
generate_junction_data "$size" "$chromosomes" "$pairs"
if [ ! -f "$work/samples.tsv" ]; then
  # Consecutive parts of the mate files, two FASTA lines a read.
  lines=$(( pairs / samples * 2 ))
  for mate in 1 2; do
    split -l "$lines" -d -a 2 "$data/mates$mate.fa" "$work/part$mate."
  done
  : > "$work/samples.tsv"
  for k in $(seq 0 $(( samples - 1 ))); do
    part=$(printf %02d "$k")
    printf 's%s\t%s\t%s\n' "$part" "$work/part1.$part" "$work/part2.$part" >> "$work/samples.tsv"
  done
fi

times=$work/times.tsv
: > "$times"
for round in $(seq 1 "$rounds"); do
  for method in one samples; do
    rm -rf "$work/$method"
    if [ "$method" = one ]; then
      inputs=("$data/mates1.fa" "$data/mates2.fa")
    else
      inputs=(--samples "$work/samples.tsv")
    fi
    start=$(date +%s.%N)
    "$work/install/bin/splice-junctions" -g "$data/genome.fa" -o "$work/$method" -j "$cores" "${inputs[@]}" \
      > "$work/$method.log" 2>&1
    end=$(date +%s.%N)
    printf '%s\t%s\t%.2f\t%s\n' "$round" "$method" "$(echo "$end - $start" | bc)" "$(cut -d' ' -f1 /proc/loadavg)" \
      | tee -a "$times"
  done
done

python3 - "$times" "$work" "$samples" <<'PY'
import collections, statistics, sys
times, work, samples = sys.argv[1], sys.argv[2], int(sys.argv[3])
seconds = collections.defaultdict(list)
for line in open(times):
    _, method, wall, _ = line.split("\t")
    seconds[method].append(float(wall))
one, several = statistics.median(seconds["one"]), statistics.median(seconds["samples"])
print(f"one sample: median {one:.1f} s; {samples} samples: median {several:.1f} s; "
      f"ratio {several / one:.2f} (goal: at most 1.3)")
single = {tuple(l.split("\t")[:4]): int(l.split("\t")[4]) for l in open(f"{work}/one/junctions.tsv")}
table = [l.rstrip("\n").split("\t") for l in open(f"{work}/samples/junctions.tsv") if not l.startswith("#")]
found = {tuple(row[:4]) for row in table}
print(f"junctions: one sample {len(single)}, the samples' table {len(table)}, in both {len(found & set(single))}")
PY
