#!/usr/bin/env bash
# splice-junctions at scale: a generated genome of 24 chromosomes (200 Mb)
# and 10M read pairs, run from scratch at 1, 2 and 4 cores (Snakemake's
# --cores), ROUNDS times each, alternately. Prints the median wall time, the
# speed-up over one core and the largest step's peak memory per core count,
# and whether the junctions, the BED file and the coverage are byte for byte
# the same whatever the cores. 40M halves are more than korva's batch limit:
# the workflow aligns them in three batches and merges them.
#
#   bench/junctions_scale_bench.sh [work directory]
#   GENOME_SIZE (200000000) CHROMOSOMES (24) PAIRS (10000000) CORES ("1 2 4")
#   ROUNDS (1) SEED (1) BUILD_DIR override the defaults.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
work=$(mkdir -p "${1:-$(mktemp -d)}" && cd "${1:-.}" && pwd)
size=${GENOME_SIZE:-200000000}
chromosomes=${CHROMOSOMES:-24}
pairs=${PAIRS:-10000000}
cores_list=${CORES:-1 2 4}
rounds=${ROUNDS:-1}

bash "$root/scripts/install-deps.sh"
source "$root/bench/junctions_lib.sh"
install_toolkit
generate_junction_data "$size" "$chromosomes" "$pairs"

runs=$work/scale.tsv
: > "$runs"
for round in $(seq 1 "$rounds"); do
  for cores in $cores_list; do
    out=$work/cores-$cores
    rm -rf "$out"
    echo "round $round: $cores cores ..."
    start=$(date +%s.%N)
    "$work/install/bin/splice-junctions" -g "$data/genome.fa" -o "$out" -j "$cores" \
      "$data/mates1.fa" "$data/mates2.fa" > "$work/cores-$cores.log" 2>&1
    end=$(date +%s.%N)
    peak=$(awk -F'\t' 'p && NF == 5 { if ($5 > m) m = $5 } /^step\t/ { p = 1 } END { print m }' "$out/summary.txt")
    batches=$(awk -F'\t' '$1 == "korva batches" { print $2 }' "$out/summary.txt")
    printf '%s\t%s\t%.1f\t%s\t%s\n' "$round" "$cores" "$(echo "$end - $start" | bc)" "$peak" "$batches" >> "$runs"
  done
done

python3 - "$runs" "$work" "$cores_list" <<'PY'
import collections, filecmp, statistics, sys
runs, work, cores_list = sys.argv[1], sys.argv[2], sys.argv[3].split()
walls, peaks, batches = collections.defaultdict(list), {}, {}
for line in open(runs):
    _, cores, wall, peak, batch = line.rstrip("\n").split("\t")
    walls[cores].append(float(wall))
    peaks[cores], batches[cores] = peak, batch
base = statistics.median(walls[cores_list[0]])
files = ["junctions.tsv", "junctions.bed", "coverage.bedGraph", "junction_ref.txt"]
print(f"{'cores':>5}  {'wall (s)':>9}  {'speed-up':>8}  {'korva batches':>13}  {'largest step peak (MB)':>22}  identical to {cores_list[0]} core(s)")
for cores in cores_list:
    wall = statistics.median(walls[cores])
    same = all(filecmp.cmp(f"{work}/cores-{cores_list[0]}/{name}", f"{work}/cores-{cores}/{name}", shallow=False) for name in files)
    print(f"{cores:>5}  {wall:>9.1f}  {base / wall:>8.2f}  {batches[cores]:>13}  {peaks[cores]:>22}  {'yes' if same else 'NO'}")
junctions = sum(1 for _ in open(f"{work}/cores-{cores_list[0]}/junctions.tsv"))
print(f"\njunctions: {junctions}; files compared: {', '.join(files)}")
PY
