#!/usr/bin/env bash
# korva on small-RNA reads: 1,000,000 simulated reads of 18 to 24 bases
# (wgsim, the seven lengths interleaved in one file) on the E. coli genome
# of Debian's bowtie-examples, against bowtie -v 1 -a --best --strata and
# bowtie -v 2 -a, all on one thread. korva counts every alignment of every
# level: it runs twice, writing the assembly format (the counts of each
# level) and --multi with limits no read reaches (every hit listed), and
# with -v 1 (whole reads with at most one mismatch, as bowtie -v 1). Then
# the same reads drawn from the generated 500 Mb genome (bench_lib.sh),
# korva alone unless LARGE_PEERS=1: bowtie's index of that genome takes
# long to build on a shared machine (it is built once, kept in the cache
# and never timed). The programs run one after the other, RUNS rounds
# (default 3); the tables show medians and the peer's time over korva's.
#   [RUNS=3] [LARGE=1] [LARGE_PEERS=0] bash bench/small_rna_bench.sh [READ_COUNT]
set -euo pipefail
source "$(dirname "$0")/bench_lib.sh"
cd "$bench_root"
count=${1:-1000000}
runs=${RUNS:-3}
lengths=(18 19 20 21 22 23 24)
no_limit=--multi=1000000,1000000,1000000

bash scripts/install-deps.sh
build_korva
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# simulate_small_rna GENOME_FASTA OUT: count reads of the seven lengths,
# one of each length in turn, named r1, r2, ... (wgsim, fixed seeds).
simulate_small_rna() {
  local fasta=$1 out=$2 per=$(((count + ${#lengths[@]} - 1) / ${#lengths[@]}))
  for length in "${lengths[@]}"; do
    wgsim -N "$per" -1 "$length" -2 "$length" -e 0.01 -r 0.005 -R 0 -S "$length" \
      "$fasta" "$work/r1_$length.fq" "$work/r2.fq" >/dev/null 2>&1
    awk 'NR % 4 == 2' "$work/r1_$length.fq" >"$work/s_$length.txt"
    rm "$work/r1_$length.fq" "$work/r2.fq"
  done
  local files=()
  for length in "${lengths[@]}"; do files+=("$work/s_$length.txt"); done
  paste -d '\n' "${files[@]}" | awk -v n="$count" 'NF && ++k <= n { print ">r" k; print }' >"$out"
  rm "${files[@]}"
}

# print_rows LABEL PEER...: the table of one genome.
print_rows() {
  local label=$1; shift
  table_header
  local assembly multi
  assembly=$(median_seconds korva)
  multi=$(median_seconds korva_multi)
  table_row "$label: korva, assembly counts" "$assembly" - - -
  table_row "$label: korva $no_limit" "$multi" - - -
  local whole_v1
  whole_v1=$(median_seconds korva_v1)
  table_row "$label: korva -v 1" "$whole_v1" - - -
  for peer in "$@"; do
    local seconds
    seconds=$(median_seconds "$peer")
    table_row "vs ${labels[$peer]} (assembly)" "$assembly" "$seconds" "$(ratio "$seconds" "$assembly")" ">= 10"
    table_row "vs ${labels[$peer]} (--multi)" "$multi" "$seconds" "$(ratio "$seconds" "$multi")" ">= 10"
    [ "$peer" = bowtie_v1 ] && table_row "vs ${labels[$peer]} (korva -v 1)" "$whole_v1" "$seconds" "$(ratio "$seconds" "$whole_v1")" ">= 10"
  done
  table_row "korva peak memory (MiB), --multi" "$(peak_mib korva_multi)" - - -
}
declare -A labels=([bowtie_v1]="bowtie -v 1 -a --best --strata" [bowtie_v2]="bowtie -v 2 -a")

# E. coli.
zcat /usr/share/doc/bowtie/examples/genomes/NC_008253.fna.gz >"$work/ecoli.fa"
simulate_small_rna "$work/ecoli.fa" "$work/reads.fa"
mkdir "$work/genome"
"$packRef" "$work/genome" "$work/ecoli.fa" >/dev/null 2>&1
bowtie-build --threads 1 "$work/ecoli.fa" "$work/ecoli" >/dev/null
define korva "$work/korva.txt" "$korva" "$work/reads.fa" "$work/genome" "$work/korva.txt"
define korva_multi "$work/korva_multi.txt" "$korva" "$work/reads.fa" "$work/genome" "$work/korva_multi.txt" "$no_limit"
define korva_v1 "$work/korva_v1.txt" "$korva" "$work/reads.fa" "$work/genome" "$work/korva_v1.txt" -v 1
define bowtie_v1 "$work/bowtie_v1.txt" bowtie -p 1 -v 1 -a --best --strata -f "$work/ecoli" "$work/reads.fa" "$work/bowtie_v1.txt"
define bowtie_v2 "$work/bowtie_v2.txt" bowtie -p 1 -v 2 -a -f "$work/ecoli" "$work/reads.fa" "$work/bowtie_v2.txt"
alternate "$runs" korva korva_multi korva_v1 bowtie_v1 bowtie_v2
echo "E. coli, $count simulated reads of 18 to 24 bases, one thread, median of $runs paired runs (seconds)"
print_rows "E. coli" bowtie_v1 bowtie_v2
# Where korva's time goes, from its timer lines (first round): the tables'
# builds, the scans, and the output (with -v: from the last scan to the
# end, the reads read again and written).
phases() {
  awk -v label="$1" 'function actual(  i) { for (i = 1; i <= NF; ++i) if ($i == "Actual:") return $(i + 1); return 0 }
    /^Built hash tables/ { build += actual() }
    /^Finishing block/ { scan = 1; next }
    /^Outputting results/ { output = 1; next }
    /^\.\.\. done/ { if (scan) scans += actual(); else if (output) out += actual(); scan = 0; output = 0 }
    END { printf "%s seconds: builds %.2f, scans %.2f, output %.2f\n", label, build, scans, out }' "$2"
}
phases "korva, assembly counts" "$work/korva.err.1"
phases "korva -v 1" "$work/korva_v1.err.1"

# The generated 500 Mb genome (LARGE=0 skips it).
[ "${LARGE:-1}" = 1 ] || exit 0
prepare_large_genome
large=$bench_cache/large
small=$bench_cache/large-small-rna-$count
if [ ! -f "$small/reads.fa" ]; then
  rm -rf "$small.making" && mkdir -p "$small.making"
  simulate_small_rna "$large/genome.fa" "$small.making/reads.fa"
  rm -rf "$small" && mv "$small.making" "$small"
fi
peers=()
if [ "${LARGE_PEERS:-0}" = 1 ]; then
  prepare_large_bowtie_index
  define bowtie_v1 "$work/bowtie_v1.txt" bowtie -p 1 -v 1 -a --best --strata -f "$large/bowtie/genome" "$small/reads.fa" "$work/bowtie_v1.txt"
  define bowtie_v2 "$work/bowtie_v2.txt" bowtie -p 1 -v 2 -a -f "$large/bowtie/genome" "$small/reads.fa" "$work/bowtie_v2.txt"
  peers=(bowtie_v1 bowtie_v2)
fi
rm -rf "$work/times"
define korva "$work/korva.txt" "$korva" "$small/reads.fa" "$large/packed" "$work/korva.txt"
define korva_multi "$work/korva_multi.txt" "$korva" "$small/reads.fa" "$large/packed" "$work/korva_multi.txt" "$no_limit"
define korva_v1 "$work/korva_v1.txt" "$korva" "$small/reads.fa" "$large/packed" "$work/korva_v1.txt" -v 1
alternate "$runs" korva korva_multi korva_v1 "${peers[@]}"
echo "Generated 500 Mb genome, $count simulated reads of 18 to 24 bases, one thread, median of $runs paired runs (seconds)"
print_rows "500 Mb" "${peers[@]}"
