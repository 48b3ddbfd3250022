#!/usr/bin/env bash
# Benchmark of the junction finder: generates a chromosome with genes on
# both strands (50 Mb by default), read pairs sampled from the spliced
# transcripts (1,000,000 by default) with their half-hit files, runs StitchrCC
# in pair mode and prints its wall time and peak memory, and the recall and
# precision of the junctions it finds against the generated introns.
#
#   bench/junctions_bench.sh [work directory]
#   GENOME_SIZE=... PAIRS=... SEED=... BUILD_DIR=... override the defaults.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
size=${GENOME_SIZE:-50000000}
pairs=${PAIRS:-1000000}
seed=${SEED:-1}
work=${1:-$(mktemp -d)}
mkdir -p "$work"

if [ ! -x "$build/junctions/StitchrCC" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target StitchrCC >/dev/null

if [ ! -f "$work/truth.txt" ]; then
  echo "generating $size bases and $pairs read pairs in $work ..."
  python3 "$root/bench/junctions_generate.py" "$work" --size "$size" --pairs "$pairs" --seed "$seed"
fi

cd "$work"
/usr/bin/time -v "$build/junctions/StitchrCC" genome.fa L-list1.txt L-list2.txt M1 -S >stitchr.log 2>time.log
wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' time.log)
peak_kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' time.log)

python3 - "$wall" "$peak_kb" "$size" "$pairs" <<'PY'
import sys
wall, peak_kb, size, pairs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
truth = {}
for line in open("truth.txt"):
    left, right, strand, findable = line.split()
    truth[(int(left), int(right))] = (strand, findable == "1")
found = {}
with open("temp/chrBjunction.bed") as bed:
    next(bed)
    for line in bed:
        fields = line.split("\t")
        found[(int(fields[1]) + 1, int(fields[2]) - 1)] = fields[5]
true_found = sum(1 for key, strand in found.items() if key in truth and truth[key][0] == strand)
findable = sum(1 for strand, can in truth.values() if can)
findable_found = sum(1 for key, strand in found.items() if key in truth and truth[key][1] and truth[key][0] == strand)
rows = [
    ("chromosome size", f"{size:,} bases"),
    ("read pairs", f"{pairs:,}"),
    ("StitchrCC wall time", wall),
    ("StitchrCC peak memory", f"{peak_kb / 1024:.0f} MB"),
    ("introns crossed by reads", f"{len(truth):,}"),
    ("  of them findable (10-40 bases before)", f"{findable:,}"),
    ("junctions found", f"{len(found):,}"),
    ("  true (position and strand)", f"{true_found:,}"),
    ("recall, all crossed introns", f"{true_found / len(truth):.4f}"),
    ("recall, findable introns", f"{findable_found / findable:.4f}"),
    ("precision", f"{true_found / len(found):.4f}" if found else "n/a"),
]
width = max(len(name) for name, _ in rows)
for name, value in rows:
    print(f"{name:<{width}}  {value}")
PY
