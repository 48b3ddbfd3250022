#!/usr/bin/env bash
# Peak memory of korva with the single-hit table and with --multi, on the
# same simulated 25-base reads of the E. coli genome of Debian's
# bowtie-examples. The multi-hit table spools its hits to temporary files
# during the scan, so its peak should be the single-hit run's plus what the
# print step holds: five bytes per listed hit. The table's last row is the
# single-hit peak against korva's limit (64 MiB, 40 bytes per read and the
# largest packed genome file).
#   bash bench/korva_multi_memory.sh [READ_COUNT] [MULTI_OPTION]
#   (defaults 1000000 and --multi)
set -euo pipefail
source "$(dirname "$0")/bench_lib.sh"
cd "$bench_root"
count=${1:-1000000}
option=${2:---multi}

bash scripts/install-deps.sh
build_korva
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source bench/ecoli_reads.sh
simulate_ecoli_reads "$work" "$count"
"$packRef" "$work/genome" "$work/ecoli.fa" >/dev/null 2>&1

define single "$work/single.txt" "$korva" "$work/reads.fa" "$work/genome" "$work/single.txt"
define multi "$work/multi.txt" "$korva" "$work/reads.fa" "$work/genome" "$work/multi.txt" "$option"
alternate 1 single multi
# Listed hits: the comma-separated items of each line's fourth column.
listed=$(awk -F'\t' 'NF >= 4 && $3 != "RB" { n += split($4, h, ",") } END { print n + 0 }' "$work/multi.txt")
print_mib=$(awk -v n="$listed" 'BEGIN { printf "%.1f", n * 5 / 1048576 }')
single=$(peak_mib single)
expected=$(awk -v s="$single" -v p="$print_mib" 'BEGIN { printf "%.1f", s + p }')

echo "E. coli, $count simulated 25-base reads, korva $option: $listed hits listed (${print_mib} MiB at 5 bytes each)"
table_header
table_row "--multi peak vs single-hit peak + hits (MiB)" "$(peak_mib multi)" "$expected" \
  "$(ratio "$(peak_mib multi)" "$expected")" "-"
limit=$(memory_limit_mib "$count" "$work/genome")
table_row "single-hit peak vs its limit (MiB)" "$single" "$limit" "$(ratio "$single" "$limit")" "<= 1"
