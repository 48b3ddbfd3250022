#!/usr/bin/env bash
# korva on a generated 500 Mb genome (bench/genome_generate.py: six files,
# nine records, some longer than one block of 16,777,216 bases, runs of N,
# repeated segments) with 1,000,000 simulated 25-base reads, against
# bowtie -p 1 -v 2 -k 1 --best (its index is built once and not timed), and
# korva's genome scan against the memory's limit: a micro-benchmark
# (bench/random_reads.cpp) makes the same number of look-ups as the scan,
# two per window and pass, prefetched, at random places of arrays as large
# as korva's two tables, with the page size korva got. A second row gives
# the micro-benchmark over the arrays of presence bits alone, the only ones
# the scan reads for every window. Everything runs RUNS rounds (default 3),
# one after the other; the table shows medians.
#   bash bench/korva_large_bench.sh
# The genome, reads and index are kept in KORVA_BENCH_CACHE (see bench_lib.sh).
set -euo pipefail
source "$(dirname "$0")/bench_lib.sh"
cd "$bench_root"
runs=${RUNS:-3}

bash scripts/install-deps.sh
build_korva
prepare_large_genome
prepare_large_bowtie_index
large=$bench_cache/large
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
g++ -std=c++17 -O2 -o "$work/random_reads" bench/random_reads.cpp

# Windows per pass: every 25-base window inside a valid region.
lookups=$(window_passes "$large/packed")
measure_tables "$large/reads.fa" "$large/packed" "$work/first.log"

define korva "$work/korva.txt" "$korva" "$large/reads.fa" "$large/packed" "$work/korva.txt"
define bowtie "$work/bowtie.txt" bowtie -p 1 -v 2 -k 1 --best -f "$large/bowtie/genome" "$large/reads.fa" "$work/bowtie.txt"
define tables - "$work/random_reads" "$half" "$half" "$lookups" 64 "$pages"
define presence - "$work/random_reads" $((1 << 23)) $((1 << 21)) "$lookups" 64 "$pages"
alternate "$runs" korva bowtie tables presence

# The scan's nanoseconds per window-pass in one korva run: the "... done"
# line after each file is the file's scan.
scan_ns() {  # korva's standard error
  awk -v n="$lookups" '/^Finishing block/ { scan = 1; next }
    scan && /^\.\.\. done/ { for (i = 1; i <= NF; ++i) if ($i == "Actual:") s += $(i + 1); scan = 0 }
    END { printf "%.2f\n", s * 1e9 / n }' "$1"
}
korva_ns=$(for round in $(seq "$runs"); do scan_ns "$work/korva.err.$round"; done | median)
micro_ns() {  # NAME: the micro-benchmark's median nanoseconds per look-up
  for round in $(seq "$runs"); do awk '/^ns_per_lookup/ { print $2 }' "$work/$1.out.$round"; done | median
}
tables_ns=$(micro_ns tables)
presence_ns=$(micro_ns presence)

echo "Generated 500 Mb genome: $((lookups / 3)) windows per pass; 1,000,000 reads; one thread; median of $runs rounds"
echo "korva's tables: $table_mb MB, $huge_mb MB of them in huge pages; micro-benchmark pages: $pages"
table_header
korva_seconds=$(median_seconds korva)
bowtie_seconds=$(median_seconds bowtie)
table_row "vs bowtie -p 1 -v 2 -k 1 --best (s)" "$korva_seconds" "$bowtie_seconds" \
  "$(ratio "$bowtie_seconds" "$korva_seconds")" ">= 2"
table_row "scan vs random reads, tables' size (ns)" "$korva_ns" "$tables_ns" \
  "$(ratio "$korva_ns" "$tables_ns")" "<= 2"
table_row "scan vs random reads, presence bits (ns)" "$korva_ns" "$presence_ns" \
  "$(ratio "$korva_ns" "$presence_ns")" "-"
limit=$(memory_limit_mib 1000000 "$large/packed")
table_row "peak memory (MiB) vs its limit" "$(peak_mib korva)" "$limit" \
  "$(ratio "$(peak_mib korva)" "$limit")" "<= 1"
