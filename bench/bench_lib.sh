# Sourced by the korva benchmarks: building, the cached large genome, paired
# timing and the table every benchmark prints.
#
# BUILD_DIR (default build) is where korva and packRef are built, in
# Release, with at most JOBS (default 4) jobs. KORVA_BENCH_CACHE (default
# /tmp/korva-bench) keeps what takes long to make again: the generated
# 500 Mb genome, its reads, its packing and bowtie's index of it.

bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-build}
bench_cache=${KORVA_BENCH_CACHE:-/tmp/korva-bench}

build_korva() {  # builds korva and packRef in $build
  (cd "$bench_root" && cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null &&
    cmake --build "$build" -j "${JOBS:-4}" --target korva packRef >/dev/null)
  korva=$(cd "$bench_root" && realpath "$build/aligner/korva")
  packRef=$(cd "$bench_root" && realpath "$build/packer/packRef")
}

# Makes $bench_cache/large once: the six FASTA files of bench/genome_generate.py
# (genome/), all of them in one file (genome.fa), 1,000,000 simulated 25-base
# reads of it (reads.fa, wgsim with a fixed seed, as for E. coli) and its
# packing (packed/). Built under a temporary name, so an interrupted run
# leaves nothing that a later one would take for complete.
prepare_large_genome() {
  large=$bench_cache/large
  [ -f "$large/reads.fa" ] && return 0
  local making=$bench_cache/large.making
  rm -rf "$making"
  mkdir -p "$making"
  python3 "$bench_root/bench/genome_generate.py" "$making/genome" >/dev/null
  cat "$making"/genome/*.fa >"$making/genome.fa"
  wgsim -N 1000000 -1 25 -2 25 -e 0.02 -r 0.005 -R 0 -S 7 \
    "$making/genome.fa" "$making/r1.fq" "$making/r2.fq" >/dev/null 2>&1
  awk 'NR % 4 == 1 { print ">r" NR } NR % 4 == 2 { print }' "$making/r1.fq" >"$making/reads.fa"
  rm "$making/r1.fq" "$making/r2.fq"
  mkdir "$making/packed"
  "$packRef" "$making/packed" "$making"/genome/*.fa >/dev/null 2>&1
  rm -rf "$large"
  mv "$making" "$large"
}

# bowtie's index of the large genome, once (its time is not measured).
prepare_large_bowtie_index() {
  [ -f "$bench_cache/large/bowtie/genome.1.ebwt" ] && return 0
  rm -rf "$bench_cache/large/bowtie.making"
  mkdir -p "$bench_cache/large/bowtie.making"
  bowtie-build --threads "${JOBS:-4}" "$bench_cache/large/genome.fa" \
    "$bench_cache/large/bowtie.making/genome" >/dev/null
  mv "$bench_cache/large/bowtie.making" "$bench_cache/large/bowtie"
}

declare -A bench_commands bench_outputs

# define NAME OUTPUT COMMAND...: the command that alternate runs as NAME,
# and the file it writes (- for none). alternate removes the file before
# each run, so that no run pays for dropping the pages of an earlier one.
define() {
  local name=$1 output=$2; shift 2
  bench_commands[$name]=$(printf '%q ' "$@")
  bench_outputs[$name]=$output
}

# alternate RUNS NAME...: runs the defined commands one after the other,
# RUNS rounds, under /usr/bin/time; appends "wall-seconds peak-kB" of each
# run to $work/times/NAME and keeps its standard output and error as
# $work/NAME.out.ROUND and $work/NAME.err.ROUND. Alternating spreads the
# load of other processes over all of them.
alternate() {
  local runs=$1; shift
  mkdir -p "$work/times"
  for ((round = 1; round <= runs; ++round)); do
    for name in "$@"; do
      [ "${bench_outputs[$name]}" = - ] || rm -f "${bench_outputs[$name]}"
      /usr/bin/time -f "%e %M" -o "$work/time.txt" bash -c "${bench_commands[$name]}" \
        >"$work/$name.out.$round" 2>"$work/$name.err.$round" ||
        { echo "benchmark: $name failed, see $work/$name.err.$round" >&2; exit 1; }
      tail -n 1 "$work/time.txt" >>"$work/times/$name"
    done
  done
}

median() {  # the median of the numbers on standard input, one a line
  sort -n | awk '{ t[NR] = $1 } END { print (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2 }'
}

median_seconds() {  # NAME: the median wall-clock seconds of its runs
  cut -d' ' -f1 "$work/times/$1" | median
}

peak_mib() {  # NAME: the largest peak resident memory of its runs, in MiB
  sort -n -k2,2 "$work/times/$1" | tail -n 1 | awk '{ printf "%.1f", $2 / 1024 }'
}

table_header() {
  printf '%-44s %12s %12s %10s %8s\n' workload korva peer ratio goal
}

# table_row WORKLOAD KORVA PEER RATIO GOAL
table_row() {
  printf '%-44s %12s %12s %10s %8s\n' "$@"
}

ratio() {  # A B: A / B with two decimals
  awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'
}

# The memory goal: 64 MiB + 40 bytes per read + the largest packed genome file, in MiB.
memory_limit_mib() {  # READS GENOME_DIRECTORY
  local largest
  largest=$(find "$2" -name '*.2bpb' -printf '%s\n' | sort -n | tail -n 1)
  awk -v r="$1" -v g="$largest" 'BEGIN { printf "%.1f", 64 + (40 * r + g) / 1048576 }'
}

# window_passes GENOME_DIR: the look-ups of one run, three passes of one
# look-up in each table for every 25-base window inside a valid region.
window_passes() {
  local windows
  windows=$(python3 - "$1"/*.vld <<'PY'
import struct, sys
total = 0
for path in sys.argv[1:]:
    data = open(path, "rb").read()
    regions = data[data.index(b"\n") + 1:]
    for i in range(0, len(regions) - len(regions) % 8, 8):
        first, last = struct.unpack_from("<II", regions, i)
        total += max(0, last - first + 1 - 24)
print(total)
PY
)
  echo $((3 * windows))
}

# measure_tables READS GENOME LOG: one run of korva tells the tables' size
# and whether they got huge pages; sets table_mb, huge_mb, pages and half
# (half the tables' bytes, the micro-benchmark's array size).
measure_tables() {
  "$korva" "$1" "$2" "$work/korva.txt" 2>"$3"
  read -r table_mb huge_mb < <(sed -n 's/^hash tables: \([0-9]*\) MB, of which \([0-9]*\) MB in huge pages$/\1 \2/p' "$3" | head -n 1)
  pages=small
  [ "$huge_mb" -ge $((table_mb * 9 / 10)) ] && pages=huge
  half=$((table_mb * 1048576 / 2))
}
