# Sourced by the korva benchmarks: simulate_ecoli_reads DIR COUNT writes the
# E. coli genome of Debian's bowtie-examples to DIR/ecoli.fa and COUNT
# simulated 25-base reads of it (wgsim, fixed seed) to DIR/reads.fa, and makes
# the empty packed genome directory DIR/genome.
simulate_ecoli_reads() {
  local work=$1 count=$2
  zcat /usr/share/doc/bowtie/examples/genomes/NC_008253.fna.gz >"$work/ecoli.fa"
  wgsim -N "$count" -1 25 -2 25 -e 0.02 -r 0.005 -R 0 -S 7 \
    "$work/ecoli.fa" "$work/r1.fq" "$work/r2.fq" >/dev/null 2>&1
  awk 'NR % 4 == 1 { print ">r" NR } NR % 4 == 2 { print }' "$work/r1.fq" >"$work/reads.fa"
  mkdir "$work/genome"
}
