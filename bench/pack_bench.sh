#!/usr/bin/env bash
# Times packRef against samtools faidx indexing the same generated FASTA file
# (at least 200 MB, several records, lines of 60, soft-masked stretches and
# runs of N) in the same run, and prints both times and their ratio.
#
#   bench/pack_bench.sh [build directory] [megabases]
#
# The build directory defaults to build (configured and built in Release
# when packRef is missing there); megabases defaults to 220.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
megabases=${2:-220}
runs=5

if [ ! -x "$build/packer/packRef" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j "$(nproc)" --target packRef >/dev/null
fi
packRef=$(realpath "$build/packer/packRef")
for tool in samtools hyperfine python3; do
  command -v "$tool" >/dev/null || { echo "pack_bench: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/packed"

python3 - "$work/genome.fa" "$megabases" <<'PY'
import os, random, sys
path, megabases = sys.argv[1], int(sys.argv[2])
random.seed(7)
records = 8
per_record = megabases * 1_000_000 // records
to_bases = bytes.maketrans(bytes(range(256)), b"ACGT" * 64)
with open(path, "wb") as out:
    for r in range(records):
        seq = bytearray(os.urandom(per_record).translate(to_bases))
        for _ in range(20):  # soft-masked repeats
            start = random.randrange(per_record - 100_000)
            seq[start:start + 100_000] = seq[start:start + 100_000].lower()
        for start in random.sample(range(per_record - 50_000), 30):  # assembly gaps
            length = random.randrange(100, 50_000)
            seq[start:start + length] = b"N" * length
        out.write(b">chr%d generated record %d\n" % (r + 1, r + 1))
        for i in range(0, per_record, 60):
            out.write(seq[i:i + 60] + b"\n")
PY

size=$(stat -c %s "$work/genome.fa")
cat "$work/genome.fa" >/dev/null  # both tools start from a warm page cache
hyperfine --style none --warmup 1 --runs "$runs" --export-json "$work/times.json" \
  --prepare "rm -f $work/genome.fa.fai" \
  -n "samtools faidx" "samtools faidx $work/genome.fa" \
  -n "packRef" "$packRef $work/packed $work/genome.fa" >/dev/null

python3 - "$work/times.json" "$size" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
size_mb = int(sys.argv[2]) / 1e6
faidx, pack = results["samtools faidx"], results["packRef"]
print(f"input: {size_mb:.1f} MB FASTA, median of {len(pack['times'])} runs each")
print(f"{'program':<16}{'median s':>10}{'min s':>10}{'MB/s':>10}")
for name, r in (("samtools faidx", faidx), ("packRef", pack)):
    print(f"{name:<16}{r['median']:>10.3f}{r['min']:>10.3f}{size_mb / r['median']:>10.0f}")
print(f"ratio packRef / samtools faidx: {pack['median'] / faidx['median']:.2f} (goal: at most 1.5)")
PY
