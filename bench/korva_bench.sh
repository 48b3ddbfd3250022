#!/usr/bin/env bash
# korva against bowtie (-v 2 -a, and -v 2 -k 1 --best) and bwa aln -n 2
# (without samse), all on one thread, on the E. coli genome of Debian's
# bowtie-examples with simulated 25-base reads. The programs run one after
# the other, RUNS rounds (default 3), and the table shows the median wall
# time of each, the peer's time over korva's, and the goal for that ratio;
# the last row is korva's peak memory against its limit (64 MiB, 40 bytes
# per read and the largest packed genome file). Index building and packing
# are not timed.
#   bash bench/korva_bench.sh [READ_COUNT] [PEER...]
# READ_COUNT defaults to 1000000; PEERs (default all three): bowtie_all,
# bowtie_best, bwa.
set -euo pipefail
source "$(dirname "$0")/bench_lib.sh"
cd "$bench_root"
count=${1:-1000000}
shift || true
peers=("$@")
[ ${#peers[@]} -gt 0 ] || peers=(bowtie_all bowtie_best bwa)
runs=${RUNS:-3}

bash scripts/install-deps.sh
build_korva
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source bench/ecoli_reads.sh
simulate_ecoli_reads "$work" "$count"
"$packRef" "$work/genome" "$work/ecoli.fa" >/dev/null 2>&1
bowtie-build --threads 1 "$work/ecoli.fa" "$work/ecoli" >/dev/null
bwa index "$work/ecoli.fa" 2>/dev/null

define korva "$work/korva.txt" "$korva" "$work/reads.fa" "$work/genome" "$work/korva.txt"
define bowtie_all "$work/bowtie_all.txt" bowtie -p 1 -v 2 -a -f "$work/ecoli" "$work/reads.fa" "$work/bowtie_all.txt"
define bowtie_best "$work/bowtie_best.txt" bowtie -p 1 -v 2 -k 1 --best -f "$work/ecoli" "$work/reads.fa" "$work/bowtie_best.txt"
define bwa "$work/bwa.sai" bwa aln -t 1 -n 2 -f "$work/bwa.sai" "$work/ecoli.fa" "$work/reads.fa"
alternate "$runs" korva "${peers[@]}"

# The goals by read count: 100k reads only against bowtie --best.
declare -A goals
case $count in
  1000000) goals=([bowtie_all]=25 [bowtie_best]=6 [bwa]=12) ;;
  16000000) goals=([bowtie_all]=40 [bowtie_best]=8) ;;
  100000) goals=([bowtie_best]=2) ;;
esac
declare -A labels=([bowtie_all]="bowtie -p 1 -v 2 -a" [bowtie_best]="bowtie -p 1 -v 2 -k 1 --best"
  [bwa]="bwa aln -t 1 -n 2")

echo "E. coli, $count simulated 25-base reads, one thread, median of $runs paired runs (seconds)"
table_header
korva_seconds=$(median_seconds korva)
for peer in "${peers[@]}"; do
  peer_seconds=$(median_seconds "$peer")
  table_row "vs ${labels[$peer]}" "$korva_seconds" "$peer_seconds" \
    "$(ratio "$peer_seconds" "$korva_seconds")" "${goals[$peer]:--}"
done
limit=$(memory_limit_mib "$count" "$work/genome")
table_row "peak memory (MiB) vs its limit" "$(peak_mib korva)" "$limit" \
  "$(ratio "$(peak_mib korva)" "$limit")" "<= 1"
