#!/usr/bin/env bash
# The main job on a small built-in default: builds the toolkit, generates a
# reference with N runs and repeats and reads with known origins, packs the
# reference with packRef, aligns the reads with korva and prints a summary.
# JOBS limits the parallel build jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh
cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-demo -j "${JOBS:-$(nproc)}" >/dev/null

work=demo
rm -rf "$work" && mkdir -p "$work/genome"
python3 scripts/demo_data.py "$work" 5000
./build-demo/packer/packRef "$work/genome" "$work/reference.fa" 2>"$work/packRef.log"
./build-demo/aligner/korva "$work/reads.txt" "$work/genome" "$work/alignments.txt" 2>"$work/korva.log"
python3 scripts/demo_summary.py "$work/alignments.txt" "$work/truth.tsv" reference.fa
echo "files: $work/alignments.txt (one line per read), $work/truth.tsv, logs in $work/*.log"
