# Functions and settings that the rules share.
import os
import re
import sys

wildcard_constraints:
    batch="[0-9]+",
    group="[0-9]+",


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
    """Input function: pattern for every group of chromosomes, in genome order."""
    return lambda wildcards: [pattern.format(group=group) for group in range(1, len(groups()) + 1)]


def step_script():
    """The script of the finder's steps, run as a plain program by the
    interpreter that runs Snakemake."""
    return [sys.executable, os.path.join(workflow.basedir, "scripts", "each_chromosome.py")]


def group_step(step, *options):
    """The shell command of one of the finder's steps for the job's group
    (every rule of them has the params script and program, and the logs
    messages and peak)."""
    return " ".join(["{params.script:q}", step, "--groups {input.groups:q} --group {wildcards.group}",
                     "--program {params.program:q} --log {log.messages:q} --peak {log.peak:q} --table {output:q}",
                     *options])


def korva_outputs(wildcards):
    """korva's output of every batch, in batch order."""
    table = os.path.join(checkpoints.cut.get().output[0], "cut.tsv")
    with open(table) as lines:
        batches = int(dict(line.rstrip("\n").split("\t") for line in lines)["batches"])
    return [f"work/hits/halves.{b}.txt" for b in range(1, batches + 1)]


# The joined outputs: the step that writes each chromosome's part, and the part.
JOINED = {
    "junctions.tsv": ("junctions", "chromosomes/{chrom}/junctions.tsv"),
    "coverage.bedGraph": ("bedgraph", "chromosomes/{chrom}/coverage.bedGraph"),
    "coverage.wig": ("find", "chromosomes/{chrom}/temp/{chrom}coverage.wig"),
    "junction_ref.txt": ("find", "chromosomes/{chrom}/temp/{chrom}junction_ref.txt"),
    "junctions.bed": ("junctions", "chromosomes/{chrom}/junctions.bed"),
}


def step_tables(wildcards, name=None):
    """The step tables of every group that list the parts of an output."""
    return per_group(os.path.join("work", "groups", "{group}", f"{JOINED[name or wildcards.name][0]}.tsv"))(wildcards)
