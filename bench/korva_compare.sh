#!/usr/bin/env bash
# Checks that korva's output files are byte for byte those of a reference
# build: the assembly format, the .vmf format, --multi and --multi=3,2,1, on
# the E. coli genome of Debian's bowtie-examples with simulated reads and on
# the generated 500 Mb genome of bench/genome_generate.py with 1M reads.
#
#   bash bench/korva_compare.sh [REFERENCE] [WORKLOAD...]
#
# REFERENCE is a commit (default: where this branch left main, git
# merge-base HEAD main), exported with git archive and built in a temporary
# directory; the current tree is built in BUILD_DIR (default build).
# WORKLOADs: ecoli100k, ecoli1m, ecoli16m, ecoli1m-n (the 1M reads with one
# to five N's in every fifth read, and a repeat list of 2000 of them), and
# large (default: ecoli1m-n large).
# The current korva runs twice, on one thread and with -p THREADS (default
# 8). Prints the md5 of the three outputs per workload and format, and
# exits with status 1 if any differs.
set -euo pipefail
source "$(dirname "$0")/bench_lib.sh"
cd "$bench_root"
reference=${1:-$(git merge-base HEAD main)}
shift || true
workloads=("$@")
[ ${#workloads[@]} -gt 0 ] || workloads=(ecoli1m-n large)

build_korva
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/reference"
git archive "$reference" | tar -x -C "$work/reference"
cmake -S "$work/reference" -B "$work/reference/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/reference/build" -j "${JOBS:-4}" --target korva packRef >/dev/null
reference_korva=$work/reference/build/aligner/korva
reference_packRef=$work/reference/build/packer/packRef

# pack_for_reference DIR FASTA...: the reference korva reads a genome that
# the reference packRef packed (a newer packRef may write a newer manifest).
pack_for_reference() {
  local dir=$1; shift
  rm -rf "$dir"
  mkdir -p "$dir"
  "$reference_packRef" "$dir" "$@" >/dev/null 2>&1
}

source bench/ecoli_reads.sh

# with_ns IN OUT: the reads of IN with one to five N's, anywhere, in every
# fifth read (a fixed seed); some of them get no query and print QC.
with_ns() {
  awk 'BEGIN { srand(11) }
    NR % 2 == 1 { print; next }
    rand() < 0.2 { n = 1 + int(rand() * 5); for (i = 0; i < n; ++i) { p = 1 + int(rand() * length($0)); $0 = substr($0, 1, p - 1) "N" substr($0, p + 1) } }
    { print }' "$1" >"$2"
}

# reads_and_genome WORKLOAD: sets reads, genome, reference_genome (the same
# genome packed by the reference packRef) and repeats (a repeat list, or
# empty) for it.
reads_and_genome() {
  repeats=
  case $1 in
    ecoli1m-n)
      reads_and_genome ecoli1m
      with_ns "$reads" "$work/ecoli1m/reads_n.fa"
      reads=$work/ecoli1m/reads_n.fa
      awk 'NR % 2 == 0 && NR % 1000 == 0 && !/N/' "$reads" | sort -u >"$work/ecoli1m/repeats.txt"
      repeats=$work/ecoli1m/repeats.txt
      ;;
    ecoli100k | ecoli1m | ecoli16m)
      local count=${1#ecoli}
      count=${count/k/000}
      count=${count/m/000000}
      if [ ! -d "$work/$1" ]; then
        mkdir "$work/$1"
        simulate_ecoli_reads "$work/$1" "$count"
        "$packRef" "$work/$1/genome" "$work/$1/ecoli.fa" >/dev/null 2>&1
        pack_for_reference "$work/$1/reference-genome" "$work/$1/ecoli.fa"
      fi
      reads=$work/$1/reads.fa
      genome=$work/$1/genome
      reference_genome=$work/$1/reference-genome
      ;;
    large)
      prepare_large_genome
      reads=$bench_cache/large/reads.fa
      genome=$bench_cache/large/packed
      pack_for_reference "$work/large-reference-genome" "$bench_cache/large/genome/"*.fa
      reference_genome=$work/large-reference-genome
      ;;
    *) echo "korva_compare: unknown workload $1" >&2; exit 1 ;;
  esac
}

threads=${THREADS:-8}
printf '%-10s %-14s %-32s %-32s %-32s %s\n' workload format reference current "current -p $threads" same
status=0
for workload in "${workloads[@]}"; do
  reads_and_genome "$workload"
  formats=(assembly vmf multi multi321)
  [ -z "$repeats" ] || formats+=(repeats multirepeats)
  for format in "${formats[@]}"; do
    case $format in
      assembly) name=out.txt; options=() ;;
      vmf) name=out.vmf; options=() ;;
      multi) name=out.txt; options=(--multi) ;;
      multi321) name=out.txt; options=(--multi=3,2,1) ;;
      repeats) name=out.txt; options=("$repeats") ;;
      multirepeats) name=out.txt; options=(--multi "$repeats") ;;
    esac
    "$reference_korva" "$reads" "$reference_genome" "$work/reference.$name" "${options[@]}" 2>/dev/null
    "$korva" "$reads" "$genome" "$work/current.$name" "${options[@]}" 2>/dev/null
    "$korva" -p "$threads" "$reads" "$genome" "$work/threaded.$name" "${options[@]}" 2>/dev/null
    before=$(md5sum <"$work/reference.$name" | cut -d' ' -f1)
    after=$(md5sum <"$work/current.$name" | cut -d' ' -f1)
    threaded=$(md5sum <"$work/threaded.$name" | cut -d' ' -f1)
    same=yes
    [ "$before" = "$after" ] && [ "$before" = "$threaded" ] || { same=NO; status=1; }
    printf '%-10s %-14s %-32s %-32s %-32s %s\n' "$workload" "$format" "$before" "$after" "$threaded" "$same"
  done
done
exit $status
