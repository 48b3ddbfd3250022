#!/usr/bin/env bash
# The toolkit's road from RNA reads to splice junctions (splice-junctions:
# packing, korva on the halves, halfhits, the finder) against hisat2 and STAR
# from scratch (index build + alignment), on a generated genome of several
# chromosomes with skewed expression, paralogs and read pairs of known
# junctions. Runs the methods alternately, ROUNDS times, and prints one
# table: recall, precision, recall by read support, median time per step and
# peak memory; then the ratios that the goals name.
#
#   bench/junctions_workflow_bench.sh [work directory]
#   GENOME_SIZE (40000000) CHROMOSOMES (4) PAIRS (1000000) ROUNDS (3) SEED (1)
#   SKEW (1.5) PARALOGS (0.1) READ_LENGTH (50) ERROR_RATE (per base; unset:
#   one error in about one read in seven) CORES4 (1: also toolkit -j 4 and hisat2 -p 4)
#   STAR (1: also STAR) BUILD_DIR override the defaults. The toolkit's steps
#   are timed and measured by GNU time through stand-ins for its programs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
work=$(mkdir -p "${1:-$(mktemp -d)}" && cd "${1:-.}" && pwd)
size=${GENOME_SIZE:-40000000}
chromosomes=${CHROMOSOMES:-4}
pairs=${PAIRS:-1000000}
rounds=${ROUNDS:-3}
cores4=${CORES4:-1}
star=${STAR:-1}

bash "$root/scripts/install-deps.sh" --bench
source "$root/bench/junctions_lib.sh"
install_toolkit
errors=()
[ -n "${ERROR_RATE:-}" ] && errors=(--error-rate "$ERROR_RATE")
generate_junction_data "$size" "$chromosomes" "$pairs" --read-length "${READ_LENGTH:-50}" "${errors[@]}"
genome=$data/genome.fa
mates=("$data/mates1.fa" "$data/mates2.fa")
runs=$work/runs.tsv
: > "$runs"

# timed round method step command...: one line "round method step seconds peakMB" per command.
timed() {
  local round=$1 method=$2 step=$3; shift 3
  /usr/bin/time -v "$@" > "$work/$method.$step.out" 2> "$work/$method.$step.time"
  awk -F': ' -v r="$round" -v m="$method" -v s="$step" '
    /Elapsed \(wall clock\)/ { n = split($2, t, ":"); wall = (n == 3 ? t[1] * 3600 + t[2] * 60 + t[3] : t[1] * 60 + t[2]) }
    /Maximum resident set size/ { peak = $2 / 1024 }
    END { printf "%s\t%s\t%s\t%.2f\t%.0f\n", r, m, s, wall, peak }' "$work/$method.$step.time" >> "$runs"
}

# Stand-ins for the toolkit's programs that run the real ones under GNU time
# and note "step seconds peakKB" per call (Snakemake's own benchmark files
# sample memory only twice a second): the workflow takes them through its
# bin setting.
measured_bin() {
  local dir=$work/measured-bin
  mkdir -p "$dir"
  for program in packRef korva halfhits StitchrCC trackstrip; do
    cat > "$dir/$program" <<SH
#!/bin/sh
step=$program
[ "$program" = halfhits ] && step="halfhits-\$1"
exec /usr/bin/time -a -o "\$MEASURED_LOG" -f "\$step\t%e\t%M" "$work/install/bin/$program" "\$@"
SH
    chmod +x "$dir/$program"
  done
  echo "$dir"
}

# The toolkit's steps (seconds summed over a step's jobs, the largest peak),
# and the whole run's wall time.
toolkit() {  # round method cores [--config key=value ...]
  local round=$1 method=$2 cores=$3 out=$work/$2
  shift 3
  rm -rf "$out"
  export MEASURED_LOG=$work/$method.steps
  : > "$MEASURED_LOG"
  timed "$round" "$method" wall "$work/install/bin/splice-junctions" -g "$genome" -o "$out" -j "$cores" \
    --config "bin=$(measured_bin)" "$@" -- "${mates[@]}"
  python3 - "$round" "$method" "$MEASURED_LOG" >> "$runs" <<'PY'
import collections, sys
round_, method, log = sys.argv[1:]
groups = {"packRef": "pack", "halfhits-chromosomes": "pack", "halfhits-cut": "cut", "korva": "align",
          "halfhits-convert": "convert", "StitchrCC": "find", "halfhits-find": "find", "halfhits-junctions": "tables",
          "halfhits-bedgraph": "tables", "halfhits-blocks": "tables", "halfhits-depth": "tables",
          "trackstrip": "tables"}
seconds, peaks = collections.defaultdict(float), collections.defaultdict(float)
for line in open(log):
    step, wall, peak_kb = line.rstrip("\n").split("\t")
    group = groups[step]
    seconds[group] += float(wall)
    peaks[group] = max(peaks[group], int(peak_kb) / 1024)
for group in ["pack", "cut", "align", "convert", "find", "tables"]:
    print(f"{round_}\t{method}\t{group}\t{seconds[group]:.2f}\t{peaks[group]:.0f}")
PY
}

hisat() {
  local round=$1 method=$2 threads=$3
  rm -rf "$work/$method.index" && mkdir -p "$work/$method.index"
  timed "$round" "$method" index hisat2-build -p "$threads" "$genome" "$work/$method.index/genome"
  timed "$round" "$method" align hisat2 -p "$threads" -f -x "$work/$method.index/genome" -1 "${mates[0]}" -2 "${mates[1]}" \
    -S "$work/$method.sam"
}

star_run() {
  local round=$1 method=$2 index=$work/star.index
  rm -rf "$index" "$work/star." && mkdir -p "$index"
  # --genomeSAindexNbases as STAR's manual asks for small genomes: log2(size) / 2 - 1.
  local nbases
  nbases=$(python3 -c "import math; print(min(14, int(math.log2($size) / 2 - 1)))")
  timed "$round" "$method" index STAR --runMode genomeGenerate --runThreadN 1 --genomeDir "$index" \
    --genomeFastaFiles "$genome" --genomeSAindexNbases "$nbases" --outFileNamePrefix "$work/star.gen."
  timed "$round" "$method" align STAR --runThreadN 1 --genomeDir "$index" --readFilesIn "${mates[@]}" \
    --outSAMtype None --outFileNamePrefix "$work/star."
}

for round in $(seq 1 "$rounds"); do
  echo "round $round of $rounds ..."
  toolkit "$round" toolkit-1 1
  hisat "$round" hisat2-1 1
  [ "$star" = 1 ] && star_run "$round" STAR-1
  if [ "$cores4" = 1 ]; then
    toolkit "$round" toolkit-4 4
    # The same with the halves in four korva batches, one per core.
    toolkit "$round" toolkit-4b 4 --config min_batches=4
    hisat "$round" hisat2-4 4
  fi
done

python3 - "$runs" "$work" "$star" "$cores4" > "$work/results.json" <<'PY'
import collections, json, statistics, sys
runs, work, star, cores4 = sys.argv[1], sys.argv[2], sys.argv[3] == "1", sys.argv[4] == "1"
values = collections.defaultdict(list)
order = collections.defaultdict(list)
for line in open(runs):
    _, method, step, seconds, peak = line.split("\t")
    if step not in order[method]:
        order[method].append(step)
    values[(method, step)].append((float(seconds), float(peak)))
def steps(method, skip=()):
    return [[step, statistics.median(s for s, _ in values[(method, step)]), max(p for _, p in values[(method, step)])]
            for step in order[method] if step not in skip]
results = [{"method": "toolkit -j 1", "junctions": f"{work}/toolkit-1/junctions.tsv", "format": "tsv", "steps": steps("toolkit-1", ["wall"])},
           {"method": "hisat2 -p 1", "junctions": f"{work}/hisat2-1.sam", "format": "sam", "steps": steps("hisat2-1")}]
if star:
    results.append({"method": "STAR 1 thread", "junctions": f"{work}/star.SJ.out.tab", "format": "star", "steps": steps("STAR-1")})
if cores4:
    results.append({"method": "toolkit -j 4 (wall)", "junctions": f"{work}/toolkit-4/junctions.tsv", "format": "tsv",
                    "steps": [s for s in steps("toolkit-4") if s[0] == "wall"]})
    results.append({"method": "toolkit -j 4, 4 batches (wall)", "junctions": f"{work}/toolkit-4b/junctions.tsv", "format": "tsv",
                    "steps": [s for s in steps("toolkit-4b") if s[0] == "wall"]})
    results.append({"method": "hisat2 -p 4", "junctions": f"{work}/hisat2-4.sam", "format": "sam", "steps": steps("hisat2-4")})
json.dump(results, sys.stdout)
PY
python3 "$root/bench/junctions_compare.py" "$data/junctions_truth.tsv" "$work/results.json"

python3 - "$runs" "$cores4" <<'PY'
import collections, statistics, sys
values = collections.defaultdict(list)
for line in open(sys.argv[1]):
    _, method, step, seconds, peak = line.split("\t")
    values[(method, step)].append((float(seconds), float(peak)))
def median(method, step):
    return statistics.median(s for s, _ in values[(method, step)])
def peak(method, step=None):
    return max(p for (m, s), runs in values.items() if m == method and s != "wall" and step in (None, s) for _, p in runs)
toolkit1 = median("toolkit-1", "wall")
steps1 = sum(median("toolkit-1", step) for step in ("pack", "cut", "align", "convert", "find", "tables"))
hisat1 = median("hisat2-1", "index") + median("hisat2-1", "align")
print(f"\ntoolkit -j 1 wall {toolkit1:.1f} s (its steps {steps1:.1f} s, the rest Snakemake's) / hisat2 -p 1 from scratch "
      f"{hisat1:.1f} s = {toolkit1 / hisat1:.2f}, steps alone {steps1 / hisat1:.2f} (goal: at most 0.5)")
if sys.argv[2] == "1":
    toolkit4 = median("toolkit-4", "wall")
    hisat4 = median("hisat2-4", "index") + median("hisat2-4", "align")
    print(f"toolkit -j 4 wall {toolkit4:.1f} s / hisat2 -p 4 from scratch {hisat4:.1f} s = {toolkit4 / hisat4:.2f} (goal: at most 1)")
    toolkit4b = median("toolkit-4b", "wall")
    print(f"toolkit -j 4 with 4 batches wall {toolkit4b:.1f} s / hisat2 -p 4 from scratch {hisat4:.1f} s = {toolkit4b / hisat4:.2f}")
build_peak = peak("hisat2-1", "index")
print(f"largest peak of a toolkit step {peak('toolkit-1'):.0f} MB / hisat2-build's peak {build_peak:.0f} MB = "
      f"{peak('toolkit-1') / build_peak:.2f} (goal: at most 1)")
PY
