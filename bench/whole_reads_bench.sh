#!/usr/bin/env bash
# korva -v K (every read aligned over its whole length) against its peers,
# all on one thread, on the E. coli genome of Debian's bowtie-examples with
# wgsim reads (about 1% errors, no indels):
#   v3: 100-base reads, korva -v 3 against bowtie -v 3 -a (goal 10);
#   v3short: reads of 25 to 31 bases (the seven lengths in turn), korva
#       -v 3 against bowtie -v 3 -a (reported);
#   v5: 100-base reads, korva -v 5 against RazerS3 at full sensitivity
#       with mismatches only (razers3 -i 95 -rr 100 -ng -m 1000000, goal 3);
#   v8: 150-base reads, korva -v 8 against the same RazerS3 (reported).
# korva writes SAM, as RazerS3 does. The two programs of a workload run one
# after the other, RUNS rounds (default 3); the table shows the median wall
# time of each, the peer's time over korva's, and korva's peak memory
# against its limit (64 MiB, 48 + L/4 bytes per read of L bases and the
# largest packed genome file). Index building and packing are not timed.
#   bash bench/whole_reads_bench.sh [READ_COUNT] [WORKLOAD...]
# READ_COUNT defaults to 1000000; WORKLOADs (default v3 v5 v8): v3 v3short
# v5 v8.
set -euo pipefail
source "$(dirname "$0")/bench_lib.sh"
cd "$bench_root"
count=${1:-1000000}
shift || true
workloads=("$@")
[ ${#workloads[@]} -gt 0 ] || workloads=(v3 v5 v8)
runs=${RUNS:-3}

bash scripts/install-deps.sh --bench
build_korva
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
zcat /usr/share/doc/bowtie/examples/genomes/NC_008253.fna.gz >"$work/ecoli.fa"
mkdir "$work/genome"
"$packRef" "$work/genome" "$work/ecoli.fa" >/dev/null 2>&1

simulate() {  # LENGTH: $work/readsLENGTH.fa, COUNT wgsim reads of LENGTH bases
  wgsim -N "$count" -1 "$1" -2 "$1" -e 0.01 -r 0.001 -R 0 -S 7 \
    "$work/ecoli.fa" "$work/r1.fq" "$work/r2.fq" >/dev/null 2>&1
  awk 'NR % 4 == 1 { print ">r" NR } NR % 4 == 2 { print }' "$work/r1.fq" >"$work/reads$1.fa"
  rm "$work/r1.fq" "$work/r2.fq"
}

# $work/reads25-31.fa: the 31-base reads cut to 25, 26, ..., 31 bases in turn.
simulate_mixed_short() {
  [ -f "$work/reads31.fa" ] || simulate 31
  awk '/^>/ { print; next } { print substr($0, 1, 25 + n++ % 7) }' "$work/reads31.fa" >"$work/reads25-31.fa"
}

# The memory goal for reads of LENGTH bases (on average), in MiB.
whole_read_limit_mib() {  # LENGTH
  local largest
  largest=$(find "$work/genome" -name '*.2bpb' -printf '%s\n' | sort -n | tail -n 1)
  awk -v r="$count" -v l="$1" -v g="$largest" 'BEGIN { printf "%.1f", 64 + ((48 + l / 4) * r + g) / 1048576 }'
}

razers() {  # NAME LENGTH
  define "$1" "$work/$1.sam" razers3 -i 95 -rr 100 -ng -m 1000000 -tc 1 -o "$work/$1.sam" "$work/ecoli.fa" \
    "$work/reads$2.fa"
}

declare -A korva_of peer_of length_of goal_of label_of
for workload in "${workloads[@]}"; do
  case $workload in
    v3) length_of[v3]=100 goal_of[v3]=10 label_of[v3]="100 bases: -v 3 vs bowtie -v 3 -a" ;;
    v3short) length_of[v3short]=25-31 goal_of[v3short]=- label_of[v3short]="25-31 bases: -v 3 vs bowtie -v 3 -a" ;;
    v5) length_of[v5]=100 goal_of[v5]=3 label_of[v5]="100 bases: -v 5 vs razers3 -i 95" ;;
    v8) length_of[v8]=150 goal_of[v8]=- label_of[v8]="150 bases: -v 8 vs razers3 -i 95" ;;
    *) echo "unknown workload $workload (v3, v3short, v5, v8)" >&2; exit 1 ;;
  esac
  length=${length_of[$workload]}
  if [ "$workload" = v3short ]; then
    [ -f "$work/reads$length.fa" ] || simulate_mixed_short
  else
    [ -f "$work/reads$length.fa" ] || simulate "$length"
  fi
  k=${workload#v}
  k=${k%short}
  define "korva_$workload" "$work/korva_$workload.sam" "$korva" -q "$work/reads$length.fa" "$work/genome" \
    "$work/korva_$workload.sam" -v "$k"
  if [ "$k" = 3 ]; then
    [ -f "$work/ecoli.1.ebwt" ] || bowtie-build --threads 1 "$work/ecoli.fa" "$work/ecoli" >/dev/null
    define "peer_$workload" "$work/peer_$workload.txt" bowtie -p 1 -v 3 -a -f "$work/ecoli" \
      "$work/reads$length.fa" "$work/peer_$workload.txt"
  else
    razers "peer_$workload" "$length"
  fi
  alternate "$runs" "korva_$workload" "peer_$workload"
done

echo "E. coli, $count wgsim reads (1% errors), one thread, median of $runs paired runs (seconds)"
table_header
for workload in "${workloads[@]}"; do
  korva_seconds=$(median_seconds "korva_$workload")
  peer_seconds=$(median_seconds "peer_$workload")
  table_row "${label_of[$workload]}" "$korva_seconds" "$peer_seconds" \
    "$(ratio "$peer_seconds" "$korva_seconds")" "${goal_of[$workload]}"
done
for workload in "${workloads[@]}"; do
  length=${length_of[$workload]} name="-v ${workload#v}"
  [ "$workload" = v3short ] && length=28 name="-v 3, 25-31 bases,"
  limit=$(whole_read_limit_mib "$length")
  table_row "$name peak memory (MiB) vs its limit" "$(peak_mib "korva_$workload")" "$limit" \
    "$(ratio "$(peak_mib "korva_$workload")" "$limit")" "<= 1"
done
