#!/usr/bin/env bash
# How often a read kept at a MAPQ threshold is wrongly placed, korva against
# bwa aln/samse on the same simulated reads.
#
#     bench/mapq_bench.sh [KORVA_OPTIONS [LENGTHS]]
#
# KORVA_OPTIONS (one string, for example "-v 5") is given to korva after its
# file arguments; without it, or with "", korva runs in its default mode.
# READS (default 200000) reads of each of the LENGTHS (default "25 50 100";
# whole-read modes take their own, "-v 5" "50 100" and "-v 2" 25, say) are
# simulated with wgsim (one end, 1% substitutions, no indels, no variants,
# none from the genome's N's, so that a read's origin is exactly known) on
# two genomes:
#   - ecoli: the E. coli genome of Debian's bowtie-examples;
#   - repeats: a 5 Mb generated genome about half of which is families of
#     2 to 20 copies diverged by 1 to 5% (bench/genome_generate.py 0.01
#     --repeat-families 0.5).
# For each genome, length and tool, the table gives the mapped reads and,
# at MAPQ >= 20 and >= 30, the reads kept and the fraction of them whose
# primary record does not lie at the read's origin (within 5 bases, the
# clipped bases of a longer read counted at their place). The goal: at
# each threshold korva's wrong fraction at most bwa's, keeping at least as
# many reads. One thread each; nothing is timed. wgsim comes with Debian's
# samtools, bwa with its own package (scripts/install-deps.sh).
set -euo pipefail
source "$(dirname "$0")/bench_lib.sh"
korva_options=${1:-}
lengths=${2:-25 50 100}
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

# The evaluation of one SAM file: "mapped kept20 wrong20 kept30 wrong30".
# The truth is in wgsim's read names: CHROM_START_END_..., the read lying at
# START or ending at END (either strand: a read of a palindrome may be
# placed on the other one, at the same bases).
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
    right = f[2] == chrom and (abs(first - int(start)) <= 5 or abs(last - int(end)) <= 5)
    for t in thresholds:
        if int(f[4]) >= t:
            kept[t] += 1
            wrong[t] += not right
print(mapped, *(f"{kept[t]} {wrong[t]}" for t in thresholds))
PY
}

# row GENOME LENGTH TOOL MAPPED KEPT20 WRONG20 KEPT30 WRONG30 [GOAL]
row() {
  awk -v g="$1" -v l="$2" -v t="$3" -v m="$4" -v k2="$5" -v w2="$6" -v k3="$7" -v w3="$8" -v goal="${9:-}" 'BEGIN {
    printf "%-8s %4s %-6s %8s %9s %6s %8.4f %9s %6s %8.4f %s\n", g, l, t, m, k2, w2, 100 * w2 / (k2 ? k2 : 1), k3,
      w3, 100 * w3 / (k3 ? k3 : 1), goal }'
}

met() {  # KEPT WRONG PEER_KEPT PEER_WRONG: the goal at one threshold
  awk -v k="$1" -v w="$2" -v pk="$3" -v pw="$4" 'BEGIN { print (k >= pk && w * pk <= pw * k) ? "met" : "not-met" }'
}

printf '%-8s %4s %-6s %8s %9s %6s %8s %9s %6s %8s %s\n' genome len tool mapped kept20 wrong "wrong%" kept30 wrong \
  "wrong%" "goal at 20, 30"
for genome in ecoli repeats; do
  for length in $lengths; do
    fq=$work/$genome/reads$length.fq
    # -A 0: no read from the genome's N's, which no aligner can place.
    wgsim -N "$reads" -1 "$length" -2 "$length" -e 0.01 -r 0 -R 0 -X 0 -A 0 -S 11 \
      "$work/$genome/genome.fa" "$fq" /dev/null >/dev/null 2>&1
    # shellcheck disable=SC2086  # the options are words for korva
    "$korva" -q "$fq" "$work/$genome/packed" "$work/korva.sam" $korva_options 2>"$work/korva.err" ||
      { cat "$work/korva.err" >&2; exit 1; }
    bwa aln -t 1 "$work/$genome/genome.fa" "$fq" >"$work/bwa.sai" 2>/dev/null
    bwa samse "$work/$genome/genome.fa" "$work/bwa.sai" "$fq" >"$work/bwa.sam" 2>/dev/null
    read -r km k20 w20 k30 w30 < <(evaluate "$work/korva.sam")
    read -r bm b20 v20 b30 v30 < <(evaluate "$work/bwa.sam")
    row "$genome" "$length" korva "$km" "$k20" "$w20" "$k30" "$w30" \
      "$(met "$k20" "$w20" "$b20" "$v20"), $(met "$k30" "$w30" "$b30" "$v30")"
    row "$genome" "$length" bwa "$bm" "$b20" "$v20" "$b30" "$v30"
  done
done
