"""summary.txt of a run: reads, halves aligned, half hits and junctions per
chromosome, and time and peak memory per step (from Snakemake's benchmark
files). Run by the workflow's summary rule."""
import collections
import glob
import os


def table(path):
    """A key<TAB>value table of halfhits."""
    with open(path) as lines:
        return dict(line.rstrip("\n").split("\t", 1) for line in lines)


def line_count(path, skip_track=False):
    with open(path) as lines:
        return sum(1 for line in lines if not (skip_track and line.startswith("track")))


def step_times(directory):
    """Per step: jobs, seconds in all, seconds of the longest job, peak memory in MB."""
    steps = collections.OrderedDict()
    order = ["pack", "chromosomes", "split", "cut", "align", "convert", "find", "junctions", "bedgraph", "junction_bed"]
    for step in order:
        files = glob.glob(os.path.join(directory, step + ".tsv")) + glob.glob(os.path.join(directory, step, "*.tsv"))
        runs = []
        for path in files:
            with open(path) as lines:
                header = next(lines).rstrip("\n").split("\t")
                values = dict(zip(header, next(lines).rstrip("\n").split("\t")))
            rss = values.get("max_rss", "NA")
            runs.append((float(values["s"]), float(rss) if rss not in ("NA", "-") else 0.0))
        if runs:
            steps[step] = (len(runs), sum(s for s, _ in runs), max(s for s, _ in runs), max(m for _, m in runs))
    return steps


def main(inputs, output):
    cut = table(os.path.join(inputs.cut, "cut.tsv"))
    halfhits = table(inputs.halfhits)
    with open(inputs.chromosomes) as lines:
        names = [line.split("\t")[0] for line in lines]
    junctions = collections.Counter()
    with open(inputs.junctions) as lines:
        for line in lines:
            junctions[line.split("\t")[0]] += 1
    finder = {name: line_count(bed, skip_track=True) for name, bed in zip(names, inputs.finder_beds)}

    out = []
    mates = int(cut["mates"])
    out.append(f"reads\t{cut['reads']} ({'pairs' if mates == 2 else 'single reads'})")
    out.append(f"reads longer than 50 bases (first 50 used)\t{cut['reads longer than 50 bases']}")
    out.append(f"korva batches\t{cut['batches']}")
    for key, value in halfhits.items():
        if not key.startswith("half hits on "):
            out.append(f"{key}\t{value}")
    out.append("")
    seed_mismatches = int(snakemake.config["seed_mismatches"])  # noqa: F821 (set by Snakemake)

    def hits(name, most=2):
        return sum(int(halfhits[f"half hits on {name} with {m} mismatches"]) for m in range(most + 1))

    out.append(f"chromosome\thalf hits\tseeds (at most {seed_mismatches} mismatches)\tfinder's junctions\tjunctions")
    for name in names:
        out.append(f"{name}\t{hits(name)}\t{hits(name, seed_mismatches)}\t{finder[name]}\t{junctions[name]}")
    out.append(f"all\t{sum(hits(n) for n in names)}\t{sum(hits(n, seed_mismatches) for n in names)}\t"
               f"{sum(finder.values())}\t{sum(junctions.values())}")
    out.append("")
    out.append("step\tjobs\tseconds\tlongest job (s)\tpeak memory (MB, sampled twice a second)")
    for step, (jobs, seconds, longest, peak) in step_times("work/benchmarks").items():
        out.append(f"{step}\t{jobs}\t{seconds:.2f}\t{longest:.2f}\t{peak:.0f}")
    with open(output, "w") as summary:
        summary.write("\n".join(out) + "\n")


main(snakemake.input, snakemake.output[0])  # noqa: F821 (set by Snakemake)
