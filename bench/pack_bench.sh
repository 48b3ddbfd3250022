#!/usr/bin/env bash
# Times packRef against samtools faidx indexing the same generated FASTA file
# (at least 200 MB, several records, lines of 60, soft-masked stretches and
# runs of N), plain and block-gzipped, in the same run, and prints the times
# and their ratios. The commands of each case run alternately, runs times
# each, and the medians are compared. For the gzipped file, zcat | wc -c
# (decompression alone) is the floor that packRef cannot beat.
#
#   bench/pack_bench.sh [build directory] [megabases] [runs]
#
# The build directory defaults to build (configured and built in Release
# when packRef is missing there); megabases defaults to 220, runs to 5.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
megabases=${2:-220}
runs=${3:-5}

if [ ! -x "$build/packer/packRef" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j "${JOBS:-$(nproc)}" --target packRef >/dev/null
fi
packRef=$(realpath "$build/packer/packRef")
for tool in samtools bgzip python3; do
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
bgzip -@ "${JOBS:-4}" -c "$work/genome.fa" >"$work/genome.fa.gz"

python3 - "$work" "$packRef" "$runs" <<'PY'
import os, statistics, subprocess, sys, time
work, pack_ref, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
plain, gzipped, packed = f"{work}/genome.fa", f"{work}/genome.fa.gz", f"{work}/packed"

def faidx(path):
    for suffix in (".fai", ".gzi"):
        if os.path.exists(path + suffix):
            os.remove(path + suffix)
    return ["samtools", "faidx", path]

cases = [
    ("plain FASTA", plain, [("samtools faidx", lambda: faidx(plain)),
                            ("packRef", lambda: [pack_ref, packed, plain])]),
    ("bgzipped FASTA", gzipped, [("samtools faidx", lambda: faidx(gzipped)),
                                 ("zcat | wc -c", lambda: ["sh", "-c", f"zcat {gzipped} | wc -c"]),
                                 ("packRef", lambda: [pack_ref, packed, gzipped])]),
]

def timed(make_command):
    command = make_command()
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start

for title, path, commands in cases:
    size_mb = os.path.getsize(path) / 1e6
    subprocess.run(["cat", path], check=True, stdout=subprocess.DEVNULL)  # every command starts from a warm cache
    times = {name: [] for name, _ in commands}
    for name, make in commands:  # one warm-up run each
        timed(make)
    for _ in range(runs):  # alternately, so that a change in the machine's load meets every command
        for name, make in commands:
            times[name].append(timed(make))
    print(f"{title}: {size_mb:.1f} MB, median of {runs} alternating runs each")
    print(f"  {'program':<16}{'median s':>10}{'min s':>10}{'MB/s':>10}")
    for name, _ in commands:
        median = statistics.median(times[name])
        print(f"  {name:<16}{median:>10.3f}{min(times[name]):>10.3f}{size_mb / median:>10.0f}")
    pack = statistics.median(times["packRef"])
    for name, _ in commands[:-1]:
        goal = " (goal: at most 1.5)" if name == "samtools faidx" and path == plain else ""
        print(f"  ratio packRef / {name}: {pack / statistics.median(times[name]):.2f}{goal}")
PY
