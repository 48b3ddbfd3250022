# Sourced by the junction workflow benchmarks: the toolkit built and
# installed for a run from scratch, and the generated data set made once.
#
# Expects root (the source tree), build (its build directory) and work (the
# benchmark's folder).

install_toolkit() {  # builds the toolkit in Release in $build and installs it in $work/install
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j "${JOBS:-4}" >/dev/null
  cmake --install "$build" --prefix "$work/install" >/dev/null
}

# SIZE CHROMOSOMES PAIRS [GENERATOR OPTIONS...]: the genome, the read pairs
# (FASTA, without half hits) and the truth of bench/junctions_generate.py in
# $work/data, unless they are there already; skewed expression (SKEW, 1.5)
# and paralogous copies (PARALOGS, 0.1), seed SEED (1).
generate_junction_data() {
  local size=$1 chromosomes=$2 pairs=$3
  shift 3
  data=$work/data
  [ -f "$data/junctions_truth.tsv" ] && return
  echo "generating $size bases on $chromosomes chromosomes and $pairs read pairs ${*:+($*) }in $data ..."
  python3 "$root/bench/junctions_generate.py" "$data" --size "$size" --chromosomes "$chromosomes" \
    --pairs "$pairs" --seed "${SEED:-1}" --skew "${SKEW:-1.5}" --paralogs "${PARALOGS:-0.1}" "$@" \
    --reads-format fasta --no-half-hits
}
