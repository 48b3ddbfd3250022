"""summary.txt of a run: reads, halves aligned, half hits and junctions per
chromosome, and time (from Snakemake's benchmark files) and peak memory per
step (the largest resident set of any program of the step, as
/usr/bin/time -f %M measures it: Snakemake's benchmarks only sample it).
Run by the workflow's summary rule as a plain program (without Snakemake's
script machinery, whose start costs more than a summary: a run of several
samples has one per sample)."""
import argparse
import collections
import glob
import os


def table(path):
    """A key<TAB>value table of halfhits."""
    with open(path) as lines:
        return dict(line.rstrip("\n").split("\t", 1) for line in lines)


def job_files(directories, step, extension):
    """The file of a step's one job, or those of its jobs in the step's folder,
    in any of the directories (the genome's steps and the run's)."""
    return [path for directory in directories for path in glob.glob(os.path.join(directory, step + extension)) +
            glob.glob(os.path.join(directory, step, "*" + extension))]


def peak_kilobytes(path):
    """/usr/bin/time's %M: the last line (after its note of a failed command)."""
    with open(path) as lines:
        return int(lines.read().split()[-1])


def step_times(benchmarks, peaks):
    """Per step: jobs, seconds in all, seconds of the longest job, peak memory in MB."""
    steps = collections.OrderedDict()
    order = ["pack", "chromosomes", "sizes", "split", "cut", "align", "convert", "find", "junctions", "bedgraph",
             "junction_bed"]
    for step in order:
        seconds = []
        for path in job_files(benchmarks, step, ".tsv"):
            with open(path) as lines:
                header = next(lines).rstrip("\n").split("\t")
                values = dict(zip(header, next(lines).rstrip("\n").split("\t")))
            seconds.append(float(values["s"]))
        peak = max((peak_kilobytes(path) for path in job_files(peaks, step, ".txt")), default=0)
        if seconds:
            steps[step] = (len(seconds), sum(seconds), max(seconds), peak / 1024)
    return steps


def arguments():
    parser = argparse.ArgumentParser(description="summary.txt of a run.")
    parser.add_argument("--cut", required=True, help="the run's read folder of halfhits cut")
    parser.add_argument("--halfhits", required=True, help="halfhits convert's table")
    parser.add_argument("--chromosomes", required=True, help="the genome's chromosomes")
    parser.add_argument("--junctions", required=True, help="the run's junctions.tsv")
    parser.add_argument("--finder", nargs="+", required=True, help="the find step's group tables")
    parser.add_argument("--seed-mismatches", type=int, required=True)
    parser.add_argument("--benchmarks", nargs="+", required=True, help="folders of the steps' benchmark files")
    parser.add_argument("--peaks", nargs="+", required=True, help="folders of the steps' peak memory files")
    parser.add_argument("--output", required=True)
    job = parser.parse_args()
    return job, job.output, job


def main(inputs, output, params):
    cut = table(os.path.join(inputs.cut, "cut.tsv"))
    halfhits = table(inputs.halfhits)
    with open(inputs.chromosomes) as lines:
        names = [line.split("\t")[0] for line in lines]
    junctions = collections.Counter()
    with open(inputs.junctions) as lines:
        for line in lines:
            junctions[line.split("\t")[0]] += 1
    finder = {}
    for path in inputs.finder:
        with open(path) as lines:
            finder.update((name, int(count)) for name, count in (line.rstrip("\n").split("\t") for line in lines))

    out = []
    mates = int(cut["mates"])
    out.append(f"reads\t{cut['reads']} ({'pairs' if mates == 2 else 'single reads'})")
    out.append(f"reads longer than 50 bases (cut into windows of 50)\t{cut['reads longer than 50 bases']}")
    out.append(f"korva batches\t{cut['batches']}")
    for key, value in halfhits.items():
        if not key.startswith("half hits on "):
            out.append(f"{key}\t{value}")
    out.append("")

    def hits(name, most=2):
        return sum(int(halfhits[f"half hits on {name} with {m} mismatches"]) for m in range(most + 1))

    seed_mismatches = params.seed_mismatches
    out.append(f"chromosome\thalf hits\tseeds (at most {seed_mismatches} mismatches)\tfinder's junctions\tjunctions")
    for name in names:
        out.append(f"{name}\t{hits(name)}\t{hits(name, seed_mismatches)}\t{finder[name]}\t{junctions[name]}")
    out.append(f"all\t{sum(hits(n) for n in names)}\t{sum(hits(n, seed_mismatches) for n in names)}\t"
               f"{sum(finder.values())}\t{sum(junctions.values())}")
    out.append("")
    out.append("step\tjobs\tseconds\tlongest job (s)\tpeak memory (MB)")
    for step, (jobs, seconds, longest, peak) in step_times(params.benchmarks, params.peaks).items():
        out.append(f"{step}\t{jobs}\t{seconds:.2f}\t{longest:.2f}\t{peak:.0f}")
    with open(output, "w") as summary:
        summary.write("\n".join(out) + "\n")


main(*arguments())
