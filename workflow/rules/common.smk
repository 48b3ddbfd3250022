# Functions and settings that the rules share.
import os
import re
import sys

# A run of one sample writes below OUTDIR (run ""); a run of several writes
# each sample's steps below samples/<name>/ (run "samples/<name>/"), laid
# out as OUTDIR is for one sample. The genome's steps (pack, chromosomes,
# sizes, groups, split) are shared by every sample.
SAMPLE_RUNS = "samples" in config and bool(config["samples"])

wildcard_constraints:
    batch="[0-9]+",
    group="[0-9]+",
    # (?:) matches the empty run alone: an empty constraint would be none.
    run="samples/[^/]+/" if SAMPLE_RUNS else "(?:)",

# Where a run's final tables are written, until the whole run has succeeded
# and they are published in OUTDIR under the same names (scripts/publish.py).
RESULTS = "work/results/"
# The final tables of a run (a sample's, or the single run's).
RUN_OUTPUTS = ("junctions.bed", "junctions.tsv", "coverage.bedGraph", "coverage.wig", "junction_ref.txt",
               "summary.txt")
# The tables of all samples, beside the samples' folders.
SAMPLES_OUTPUTS = ("junctions.tsv", "junctions.bed")


def read_numbers_given_as_text(settings):
    """--config reads the items of a list or mapping as text (multi_limits=[5,5,5]
    gives "5"s): whole numbers among the numeric settings become numbers, and
    anything else stays text for the schema to refuse."""
    def number(value):
        return int(value) if isinstance(value, str) and re.fullmatch(r"[+-]?[0-9]+", value.strip()) else value

    if isinstance(settings.get("multi_limits"), list):
        settings["multi_limits"] = [number(limit) for limit in settings["multi_limits"]]
    if isinstance(settings.get("memory_mb"), dict):
        settings["memory_mb"] = {step: number(mb) for step, mb in settings["memory_mb"].items()}
    if settings.get("bin") is None:  # --config bin= : the programs on PATH
        settings["bin"] = ""


def run_names():
    """The runs of the workflow: "" for one sample, else samples/<name>/ in the samples' order."""
    return [f"samples/{sample['name']}/" for sample in config["samples"]] if SAMPLE_RUNS else [""]


def run_reads(wildcards):
    """The read files of the wildcards' run."""
    if not SAMPLE_RUNS:
        return config["reads"]
    name = wildcards.run.split("/")[1]
    return next(sample["reads"] for sample in config["samples"] if sample["name"] == name)


def final_outputs():
    """Every table a run publishes, as written below RESULTS: each run's, and
    for several samples the table and BED file of all of them."""
    outputs = [f"{RESULTS}{run}{name}" for run in run_names() for name in RUN_OUTPUTS]
    return outputs + ([f"{RESULTS}{name}" for name in SAMPLES_OUTPUTS] if SAMPLE_RUNS else [])


def check_reads_or_samples(settings):
    """One sample (reads) or several (samples), with names of their own."""
    if bool(settings["reads"]) == bool(settings.get("samples")):
        sys.exit("splice-junctions: the config needs reads (one sample) or samples (several), not both or neither")
    names = [sample["name"] for sample in settings.get("samples") or []]
    repeated = sorted({name for name in names if names.count(name) > 1})
    if repeated:
        sys.exit(f"splice-junctions: the config names the sample {repeated[0]} more than once")


def program(name):
    """A program of the toolkit: in the config's bin folder, or found on PATH."""
    return os.path.join(config["bin"], name) if config["bin"] else name


def genome_link():
    """The genome under a name of the run's own, so that korva's contig names
    are the packed file's name and the chromosome's."""
    return "work/genome.fa.gz" if config["genome"].endswith(".gz") else "work/genome.fa"


def multi_option():
    return "--multi=" + ",".join(str(limit) for limit in config["multi_limits"])


def groups():
    """The finder's groups, in genome order: per group its chromosomes with
    their packed files."""
    table = checkpoints.groups.get().output[0]
    grouped = {}
    with open(table) as lines:
        for line in lines:
            group, name, packed = line.rstrip("\n").split("\t")
            grouped.setdefault(int(group), []).append((name, packed))
    return [grouped[group] for group in sorted(grouped)]


def per_group(pattern):
    """Input function: pattern for every group of chromosomes, in genome order
    (and in the wildcards' run, for a pattern that names one)."""
    return lambda wildcards: [pattern.format(group=group, run=getattr(wildcards, "run", ""))
                              for group in range(1, len(groups()) + 1)]


def script_program(name):
    """A script of the workflow's, run as a plain program by the interpreter
    that runs Snakemake."""
    return [sys.executable, os.path.join(workflow.basedir, "scripts", name)]


def step_script():
    """The script of the finder's steps."""
    return script_program("each_chromosome.py")


def group_step(step, *options, shared=False):
    """The shell command of one of the finder's steps for the job's group
    (every rule of them has the params script and program, and the logs
    messages and peak); a step of a run works in the run's folders, a shared
    step (split) in OUTDIR's."""
    return " ".join(["{params.script:q}", step, "--groups {input.groups:q} --group {wildcards.group}",
                     "--program {params.program:q} --log {log.messages:q} --peak {log.peak:q} --table {output:q}",
                     *([] if shared else ["--run={wildcards.run:q}"]), *options])


def korva_outputs(wildcards):
    """korva's output of every batch of the run, in batch order."""
    table = os.path.join(checkpoints.cut.get(run=wildcards.run).output[0], "cut.tsv")
    with open(table) as lines:
        batches = int(dict(line.rstrip("\n").split("\t") for line in lines)["batches"])
    return [f"{wildcards.run}work/hits/halves.{b}.txt" for b in range(1, batches + 1)]



def align_threads(wildcards):
    """korva's threads for one batch: align_threads, but run locally no more
    than the cores shared among the run's batches, so that -j N aligns N
    batches side by side on a thread each rather than one batch after
    another on N threads (1M 2x100 pairs in 7 batches, -j 4: 28.7 s against
    37.6 s for the whole run). With a cluster profile each job has its own
    cores: align_threads."""
    cores = workflow.global_resources.get("_cores")
    if not workflow.run_local or not cores:
        return config["align_threads"]
    return max(1, min(config["align_threads"], cores // len(korva_outputs(wildcards))))


# The joined outputs: the step that writes each chromosome's part, and the part.
JOINED = {
    "junctions.tsv": ("junctions", "chromosomes/{chrom}/junctions.tsv"),
    "coverage.bedGraph": ("bedgraph", "chromosomes/{chrom}/coverage.bedGraph"),
    "coverage.wig": ("find", "chromosomes/{chrom}/temp/{chrom}coverage.wig"),
    "junction_ref.txt": ("find", "chromosomes/{chrom}/temp/{chrom}junction_ref.txt"),
    "junctions.bed": ("junctions", "chromosomes/{chrom}/junctions.bed"),
}


def step_tables(wildcards, name=None):
    """The step tables of every group of the run that list the parts of an output."""
    return per_group(f"{{run}}work/groups/{{group}}/{JOINED[name or wildcards.name][0]}.tsv")(wildcards)
