#!/usr/bin/env bash
# korva on N threads: its speed-up over its own one-thread run, and the
# peers on the same thread counts (bowtie -p N -v 2 -a, bowtie -p N -v 2 -k 1
# --best, bwa aln -t N -n 2 without samse), on the E. coli genome of
# Debian's bowtie-examples with simulated 25-base reads or on the generated
# 500 Mb genome (bench/genome_generate.py) with its 1M reads; and korva's
# scan against the machine's limit at N threads: the scan's nanoseconds per
# window-pass beside those per look-up of the random-read micro-benchmark
# (bench/random_reads.cpp) on N threads, making the scan's number of
# look-ups in all at random places of two arrays as large as korva's
# tables. Programs at one thread count run one after the other, RUNS rounds
# (default 3), and every figure is the median wall time. Index building and
# packing are not timed.
#   bash bench/korva_threads_bench.sh [WORKLOAD] [PEER...]
# WORKLOAD: ecoliN (N reads, such as ecoli16000000; default
# ecoli16000000) or large. PEERs (default all three): bowtie_all,
# bowtie_best, bwa; for the large genome only bowtie_best; "-" for none
# (then bowtie's index of the large genome is not built either). THREADS
# lists the thread counts (default 1 up to the machine's cores, nproc);
# PEER_THREADS those of them at which the peers run too (default all).
# The load of other processes on the machine is printed with the table.
set -euo pipefail
source "$(dirname "$0")/bench_lib.sh"
cd "$bench_root"
workload=${1:-ecoli16000000}
shift || true
peers=("$@")
runs=${RUNS:-3}
read -r -a thread_counts <<<"${THREADS:-$(seq -s ' ' 1 "$(nproc)")}"
peer_threads=" ${PEER_THREADS:-${thread_counts[*]}} "
runs_peers() { [[ $peer_threads == *" $1 "* ]]; }

bash scripts/install-deps.sh
build_korva
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
g++ -std=c++17 -O2 -pthread -o "$work/random_reads" bench/random_reads.cpp

case $workload in
  ecoli*)
    count=${workload#ecoli}
    [ ${#peers[@]} -gt 0 ] || peers=(bowtie_all bowtie_best bwa)
    source bench/ecoli_reads.sh
    simulate_ecoli_reads "$work" "$count"
    rm -f "$work/r1.fq" "$work/r2.fq"
    "$packRef" "$work/genome" "$work/ecoli.fa" >/dev/null 2>&1
    bowtie-build --threads "${JOBS:-4}" "$work/ecoli.fa" "$work/index" >/dev/null
    bwa index -p "$work/index" "$work/ecoli.fa" 2>/dev/null
    reads=$work/reads.fa genome=$work/genome index=$work/index
    title="E. coli, $count simulated 25-base reads"
    ;;
  large)
    [ ${#peers[@]} -gt 0 ] || peers=(bowtie_best)
    prepare_large_genome
    [ "${peers[*]}" = - ] || prepare_large_bowtie_index
    reads=$bench_cache/large/reads.fa genome=$bench_cache/large/packed
    index=$bench_cache/large/bowtie/genome
    title="generated 500 Mb genome, 1M simulated 25-base reads"
    ;;
  *) echo "korva_threads_bench: unknown workload $workload" >&2; exit 1 ;;
esac

[ "${peers[*]}" != - ] || peers=()
lookups=$(window_passes "$genome")
measure_tables "$reads" "$genome" "$work/first.log"

declare -A labels=([bowtie_all]="bowtie -p N -v 2 -a" [bowtie_best]="bowtie -p N -v 2 -k 1 --best"
  [bwa]="bwa aln -t N -n 2")
# The goals at 8 threads: korva's speed-up over itself, and over each peer.
declare -A goals
case $workload in
  ecoli16000000) goals=([self]=6 [bowtie_all]=40 [bowtie_best]=10) ;;
  large) goals=([self]=6 [bowtie_best]=3) ;;
esac

define_runs() {  # THREADS: the commands of one thread count
  local n=$1
  define "korva$n" "$work/korva.txt" "$korva" -p "$n" "$reads" "$genome" "$work/korva.txt"
  define "bowtie_all$n" "$work/bowtie_all.txt" bowtie -p "$n" -v 2 -a -f "$index" "$reads" "$work/bowtie_all.txt"
  define "bowtie_best$n" "$work/bowtie_best.txt" bowtie -p "$n" -v 2 -k 1 --best -f "$index" "$reads" \
    "$work/bowtie_best.txt"
  define "bwa$n" "$work/bwa.sai" bwa aln -t "$n" -n 2 -f "$work/bwa.sai" "$index" "$reads"
  define "limit$n" - "$work/random_reads" "$half" "$half" $((lookups / n)) 64 "$pages" "$n"
}

for n in "${thread_counts[@]}"; do
  define_runs "$n"
  names=("korva$n" "limit$n")
  if runs_peers "$n"; then
    for peer in ${peers[@]+"${peers[@]}"}; do names+=("$peer$n"); done
  fi
  alternate "$runs" "${names[@]}"
done

# The random reads' nanoseconds per look-up at one thread count (median).
limit_ns() {
  for ((round = 1; round <= runs; ++round)); do
    awk '$1 == "ns_per_lookup" { print $2 }' "$work/limit$1.out.$round"
  done | median
}
# The scan's nanoseconds per window-pass at one thread count (median): the
# "... done" line after each file is the file's scan.
scan_ns() {
  for ((round = 1; round <= runs; ++round)); do
    awk -v n="$lookups" '/^Finishing block/ { scan = 1; next }
      scan && /^\.\.\. done/ { for (i = 1; i <= NF; ++i) if ($i == "Actual:") s += $(i + 1); scan = 0 }
      END { printf "%.2f\n", s * 1e9 / n }' "$work/korva$1.err.$round"
  done | median
}

echo "$title, median of $runs paired runs (seconds); $(nproc) cores; load: $(uptime | sed 's/.*load average: //')"
echo "$((lookups / 3)) windows per pass; korva's tables: $table_mb MB, $huge_mb MB of them in huge pages; micro-benchmark pages: $pages"
printf '%-8s ' threads
table_header
one=$(median_seconds "korva${thread_counts[0]}")
for n in "${thread_counts[@]}"; do
  korva_seconds=$(median_seconds "korva$n")
  self_goal=-
  [ "$n" != 8 ] || self_goal=${goals[self]:--}
  printf '%-8s ' "$n"
  table_row "korva on ${thread_counts[0]} vs korva" "$korva_seconds" "$one" \
    "$(ratio "$one" "$korva_seconds")" "$self_goal"
  peers_here=()
  if runs_peers "$n"; then peers_here=(${peers[@]+"${peers[@]}"}); fi
  for peer in ${peers_here[@]+"${peers_here[@]}"}; do
    peer_seconds=$(median_seconds "$peer$n")
    goal=-
    [ "$n" != 8 ] || goal=${goals[$peer]:--}
    printf '%-8s ' "$n"
    table_row "vs ${labels[$peer]}" "$korva_seconds" "$peer_seconds" \
      "$(ratio "$peer_seconds" "$korva_seconds")" "$goal"
  done
  scan_goal=-
  [ "$n" != 8 ] || [ "$workload" != large ] || scan_goal="<= 2"
  printf '%-8s ' "$n"
  table_row "scan vs random reads (ns)" "$(scan_ns "$n")" "$(limit_ns "$n")" \
    "$(ratio "$(scan_ns "$n")" "$(limit_ns "$n")")" "$scan_goal"
done
echo "peak memory of korva on ${thread_counts[-1]} threads: $(peak_mib "korva${thread_counts[-1]}") MiB"
