#!/usr/bin/env bash
# splice-junctions over many small chromosomes: the same read pairs (5,000 by
# default) against a genome cut into 2 kb chromosomes, once as 300 of them
# and once as 2,000, at -j 4. Runs the two alternately, ROUNDS times, and
# prints the median wall time of each, their ratio against the goal (at most
# 3×) and the machine's load before and after.
#
# The reads are sampled from the spliced transcripts of one generated 4 Mb
# chromosome; its bases cut into 2,000 pieces of 2 kb make the larger genome
# and the first 300 pieces the smaller, so both runs align the same reads.
#
#   bench/many_chromosomes_bench.sh [work directory]
#   PAIRS (5000) ROUNDS (3) CORES (4) SEED (1) BUILD_DIR override the
#   defaults; PREFIX runs an existing installation instead of building one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
work=$(mkdir -p "${1:-$(mktemp -d)}" && cd "${1:-.}" && pwd)
pairs=${PAIRS:-5000}
rounds=${ROUNDS:-3}
cores=${CORES:-4}
pieces=(300 2000)
pieceBases=2000

prefix=${PREFIX:-}
if [ -z "$prefix" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j "${JOBS:-4}" >/dev/null
  prefix=$work/install
  cmake --install "$build" --prefix "$prefix" >/dev/null
fi

data=$work/data
if [ ! -f "$data/genome${pieces[-1]}.fa" ]; then
  echo "generating $pairs read pairs on $((pieces[-1] * pieceBases)) bases in $data ..."
  python3 "$root/bench/junctions_generate.py" "$data" --size $((pieces[-1] * pieceBases)) --chromosomes 1 \
    --pairs "$pairs" --seed "${SEED:-1}" --reads-format fasta --no-half-hits
  python3 - "$data" "$pieceBases" "${pieces[@]}" <<'PY'
import sys
data, piece_bases, counts = sys.argv[1], int(sys.argv[2]), [int(n) for n in sys.argv[3:]]
with open(f"{data}/genome.fa") as genome:
    bases = "".join(line.strip() for line in genome if not line.startswith(">"))
for count in counts:
    with open(f"{data}/genome{count}.fa", "w") as out:
        for piece in range(count):
            out.write(f">piece{piece + 1}\n{bases[piece * piece_bases:(piece + 1) * piece_bases]}\n")
PY
fi

times=$work/times.tsv
: > "$times"
echo "load before: $(uptime)"
for round in $(seq 1 "$rounds"); do
  for count in "${pieces[@]}"; do
    out=$work/run$count
    rm -rf "$out"
    start=$(date +%s.%N)
    "$prefix/bin/splice-junctions" -g "$data/genome$count.fa" -o "$out" -j "$cores" -- \
      "$data/mates1.fa" "$data/mates2.fa" > "$work/run$count.log" 2>&1
    end=$(date +%s.%N)
    seconds=$(python3 -c "print(f'{$end - $start:.2f}')")
    printf '%s\t%s\t%s\n' "$round" "$count" "$seconds" >> "$times"
    echo "round $round, $count chromosomes: $seconds s"
  done
done
echo "load after: $(uptime)"

python3 - "$times" "${pieces[@]}" <<'PY'
import collections, statistics, sys
seconds = collections.defaultdict(list)
for line in open(sys.argv[1]):
    _, count, wall = line.split("\t")
    seconds[int(count)].append(float(wall))
small, large = (int(n) for n in sys.argv[2:4])
for count in (small, large):
    print(f"{count:>5} chromosomes: median {statistics.median(seconds[count]):.2f} s "
          f"({', '.join(f'{s:.2f}' for s in seconds[count])})")
ratio = statistics.median(seconds[large]) / statistics.median(seconds[small])
print(f"{large} / {small} chromosomes: {ratio:.2f}× (goal: at most 3×) {'met' if ratio <= 3 else 'not met'}")
PY
