#!/usr/bin/env bash
# korva on a genome of a human genome's size: bench/genome_generate.py at
# SCALE (default 6.2, 3.1 Gb in six files), READS simulated 25-base reads
# of it (default 16,000,000; wgsim with a fixed seed, as for E. coli), one
# run on THREADS threads (default all cores, nproc). Prints the wall time
# and the peak memory beside the goal: under 2 minutes, and a peak under
# twice the packed genome plus one batch's tables (korva's "hash tables"
# line). The genome, the reads and the packing are made once, in
# $KORVA_BENCH_CACHE/human-SCALE (about 5 GB at 6.2: FASTA, packing and
# reads), and are not timed.
#   bash bench/korva_human_size_bench.sh
set -euo pipefail
source "$(dirname "$0")/bench_lib.sh"
cd "$bench_root"
scale=${SCALE:-6.2}
count=${READS:-16000000}
threads=${THREADS:-$(nproc)}

bash scripts/install-deps.sh
build_korva
data=$bench_cache/human-$scale
if [ ! -f "$data/reads-$count.fa" ]; then
  making=$data.making
  rm -rf "$making"
  mkdir -p "$making"
  [ ! -d "$data" ] || mv "$data"/* "$making"/
  if [ ! -d "$making/packed" ]; then
    python3 bench/genome_generate.py "$making/genome" "$scale" >/dev/null
    mkdir "$making/packed"
    "$packRef" "$making/packed" "$making"/genome/*.fa >/dev/null 2>&1
  fi
  cat "$making"/genome/*.fa >"$making/genome.fa"
  wgsim -N "$count" -1 25 -2 25 -e 0.02 -r 0.005 -R 0 -S 7 \
    "$making/genome.fa" "$making/r1.fq" "$making/r2.fq" >/dev/null 2>&1
  awk 'NR % 4 == 1 { print ">r" NR } NR % 4 == 2 { print }' "$making/r1.fq" >"$making/reads-$count.fa"
  rm "$making/r1.fq" "$making/r2.fq" "$making/genome.fa"
  rm -rf "$data"
  mv "$making" "$data"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
define korva "$work/korva.txt" "$korva" -p "$threads" "$data/reads-$count.fa" "$data/packed" "$work/korva.txt"
alternate 1 korva
seconds=$(median_seconds korva)
peak=$(peak_mib korva)
packed_mib=$(du -sm --apparent-size "$data/packed" | cut -f1)
table_mib=$(sed -n 's/^hash tables: \([0-9]*\) MB.*/\1/p' "$work/korva.err.1" | sort -n | tail -n 1)
limit=$(awk -v g="$packed_mib" -v t="$table_mib" 'BEGIN { printf "%.0f", 2 * (g + t) }')
echo "generated genome at scale $scale ($(du -sh --apparent-size "$data/genome" | cut -f1) of FASTA), $count reads, $threads threads; load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-36s %12s %12s\n' measure korva goal
printf '%-36s %12s %12s\n' "wall time (s)" "$seconds" "< 120"
printf '%-36s %12s %12s\n' "peak memory (MiB)" "$peak" "< $limit"
printf '%-36s %12s\n' "packed genome (MiB)" "$packed_mib"
printf '%-36s %12s\n' "one batch's tables (MiB)" "$table_mib"
# The phases from korva's timer lines, each of which ends an interval.
read -r build0 scan0 build1 scan1 build2 scan2 output < <(awk '
  { actual = $0; sub(/.*Actual: /, "", actual); sub(/s .*/, "", actual) }
  /^About to build hash tables for pass/ { match($0, /pass [0-9]/); pass = substr($0, RSTART + 5, 1) }
  /^Built hash tables:/ { build[pass] = actual }
  /^\.\.\. done/ { if (outputting) output = actual; else scan[pass] += actual }
  /^Outputting results:/ { outputting = 1 }
  END { printf "%s %.2f %s %.2f %s %.2f %s\n", build[0], scan[0], build[1], scan[1], build[2], scan[2], output }
' "$work/korva.err.1")
passes=$(window_passes "$data/packed")
printf '%-36s %12s\n' "window-passes" "$passes"
printf '%-36s %12s\n' "scan, ns per window-pass" \
  "$(awk -v a="$scan0" -v b="$scan1" -v c="$scan2" -v n="$passes" 'BEGIN { printf "%.2f", (a + b + c) * 1e9 / n }')"
echo "phases (s): pass 0 build $build0, scan $scan0; pass 1 build $build1, scan $scan1; pass 2 build $build2, scan $scan2; output $output"
