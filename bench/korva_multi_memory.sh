#!/usr/bin/env bash
# Peak memory of korva with the single-hit table and with --multi, on the
# same simulated 25-base reads of the E. coli genome of Debian's
# bowtie-examples. The multi-hit table spools its hits to temporary files
# during the scan, so its peak should be the single-hit run's plus what the
# print step holds: five bytes per listed hit.
#   bash bench/korva_multi_memory.sh [READ_COUNT] [MULTI_OPTION]
#   (defaults 1000000 and --multi; BUILD_DIR, default build, is where it builds)
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-1000000}
option=${2:---multi}
build=${BUILD_DIR:-build}
bash scripts/install-deps.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target korva packRef >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

source bench/ecoli_reads.sh
simulate_ecoli_reads "$work" "$count"
"$build"/packer/packRef "$work/genome" "$work/ecoli.fa" 2>/dev/null

peak_kb() {  # output file, then korva's options: runs korva once, prints its peak RSS in kB
  local out=$1; shift
  /usr/bin/time -v -o "$work/time.txt" \
    "$build"/aligner/korva "$work/reads.fa" "$work/genome" "$out" "$@" 2>"$work/log.txt"
  awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt"
}

single_kb=$(peak_kb "$work/single.txt")
multi_kb=$(peak_kb "$work/multi.txt" "$option")
stored=$(sed -n 's/^Info: \([0-9]*\) matches were stored$/\1/p' "$work/log.txt")
# Listed hits: the comma-separated items of each line's fourth column.
listed=$(awk -F'\t' 'NF >= 4 && $3 != "RB" { n += split($4, h, ",") } END { print n + 0 }' "$work/multi.txt")
print_kb=$(( (listed * 5 + 1023) / 1024 ))

echo "E. coli genome, $count simulated 25-base reads, korva $option"
printf '%-42s %12s\n' "single-hit table, peak RSS (kB)" "$single_kb"
printf '%-42s %12s\n' "multi-hit table, peak RSS (kB)" "$multi_kb"
printf '%-42s %12s\n' "difference (kB)" "$((multi_kb - single_kb))"
printf '%-42s %12s\n' "hits stored in the temp files" "$stored"
printf '%-42s %12s\n' "hits listed in the output" "$listed"
printf '%-42s %12s\n' "print step's hits, 5 bytes each (kB)" "$print_kb"
awk -v m="$multi_kb" -v s="$single_kb" -v p="$print_kb" \
  'BEGIN { printf "%-42s %12.3f\n", "multi / (single + print step)", m / (s + p) }'
