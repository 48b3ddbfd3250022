#!/usr/bin/env bash
# How often a read kept at a MAPQ threshold is wrongly placed, korva against
# bwa aln/samse on the same simulated reads.
#
#     bench/mapq_bench.sh [KORVA_OPTIONS]
#
# KORVA_OPTIONS (one string, for example "-v 5") is given to korva after its
# file arguments; without it korva runs in its default mode. READS (default
# 200000) reads of 25, 50 and 100 bases (wgsim, one end, 1% substitutions,
# no indels and no variants, so that a read's origin is exactly known) are
# simulated on two genomes:
#   - ecoli: the E. coli genome of Debian's bowtie-examples;
#   - repeats: a 5 Mb generated genome about half of which is families of
#     2 to 20 copies diverged by 1 to 5% (bench/genome_generate.py 0.01
#     --repeat-families 0.5).
# For each genome, length and tool, the table gives the mapped reads and,
# at MAPQ >= 20 and >= 30, the reads kept and the fraction of them whose
# primary record does not lie at the read's origin (within 5 bases, the
# clipped bases of a longer read counted at their place). The goal: at
# each threshold korva's wrong fraction at most bwa's, keeping at least as
# many reads. One thread each; nothing is timed.
set -euo pipefail
source "$(dirname "$0")/bench_lib.sh"
korva_options=${1:-}
reads=${READS:-200000}
work=$(mktemp -d /tmp/mapq-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
build_korva

# prepare_genome NAME FASTA: packs the FASTA for korva and indexes it for bwa.
prepare_genome() {
  mkdir -p "$work/$1/packed"
  "$packRef" "$work/$1/packed" "$2" >/dev/null 2>&1
  cp "$2" "$work/$1/genome.fa"
  bwa index "$work/$1/genome.fa" >/dev/null 2>&1
}

zcat /usr/share/doc/bowtie/examples/genomes/NC_008253.fna.gz >"$work/ecoli.fa"
prepare_genome ecoli "$work/ecoli.fa"
python3 "$bench_root/bench/genome_generate.py" "$work/generated" 0.01 2024 --repeat-families 0.5 >/dev/null
cat "$work"/generated/*.fa >"$work/repeats.fa"
prepare_genome repeats "$work/repeats.fa"

# The evaluation of one SAM file: mapped reads, and kept and wrong at each
# threshold. The truth is in wgsim's read names: CHROM_START_END_..., the
# read lying at START on the forward strand or ending at END on the reverse.
evaluate() {  # SAM
  python3 - "$1" <<'PY'
import re, sys
thresholds = (20, 30)
mapped = 0
kept = {t: 0 for t in thresholds}
wrong = {t: 0 for t in thresholds}
for line in open(sys.argv[1]):
    if line.startswith("@"):
        continue
    f = line.split("\t", 10)
    flag = int(f[1])
    if flag & 0x904:  # unmapped, secondary or supplementary
        continue
    mapped += 1
    chrom, start, end = f[0].rsplit("_", 5)[:3]
    ops = re.findall(r"(\d+)([MIDNSHP=X])", f[5])
    lead = int(ops[0][0]) if ops[0][1] in "SH" else 0
    span = sum(int(n) for n, op in ops if op in "MDN=XSH") - lead
    first = int(f[3]) - lead
    last = int(f[3]) + span - 1
    right = f[2] == chrom and (abs(first - int(start)) <= 5 if not flag & 16 else abs(last - int(end)) <= 5)
    for t in thresholds:
        if int(f[4]) >= t:
            kept[t] += 1
            wrong[t] += not right
print(mapped, *(f"{kept[t]} {100.0 * wrong[t] / max(kept[t], 1):.3f}" for t in thresholds))
PY
}

printf '%-8s %4s %-6s %8s %9s %8s %9s %8s\n' genome len tool mapped kept20 wrong20% kept30 wrong30%
for genome in ecoli repeats; do
  for length in 25 50 100; do
    fq=$work/$genome/reads$length.fq
    wgsim -N "$reads" -1 "$length" -2 "$length" -e 0.01 -r 0 -R 0 -X 0 -S 11 \
      "$work/$genome/genome.fa" "$fq" /dev/null >/dev/null 2>&1
    # shellcheck disable=SC2086  # the options are words for korva
    "$korva" -q "$fq" "$work/$genome/packed" "$work/korva.sam" $korva_options 2>"$work/korva.err" ||
      { cat "$work/korva.err" >&2; exit 1; }
    bwa aln -t 1 "$work/$genome/genome.fa" "$fq" >"$work/bwa.sai" 2>/dev/null
    bwa samse "$work/$genome/genome.fa" "$work/bwa.sai" "$fq" >"$work/bwa.sam" 2>/dev/null
    for tool in korva bwa; do
      read -r mapped k20 w20 k30 w30 < <(evaluate "$work/$tool.sam")
      printf '%-8s %4s %-6s %8s %9s %8s %9s %8s\n' "$genome" "$length" "$tool" "$mapped" "$k20" "$w20" "$k30" "$w30"
    done
  done
done
