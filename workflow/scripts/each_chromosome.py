"""The finder's steps for one group of chromosomes, one chromosome after the
other in genome order, each in the chromosome's folder
RUN/chromosomes/<chromosome>/ (RUN: --run, the sample's folder, empty for a
run of one sample; the rule names the step):

  split      <chromosome>.fa, one packRef --fasta per packed file of the group
             (shared by every sample: in OUTDIR's chromosomes/)
  find       the finder's outputs in temp/ (halfhits find, the finder over the
             reads' windows; its messages in stitchr.log)
  junctions  junctions.tsv and junctions.bed (halfhits junctions)
  bedgraph   blocks.tsv, the aligned blocks of every read (halfhits blocks),
             coverage.bedGraph, the reads covering each position, and
             introns.tsv, the introns of the reads with their flanks (halfhits depth)

and the group's table of what the step wrote, one line per chromosome.
Run by the workflow's rules of those names as a plain program (without
Snakemake's script machinery, whose start costs more than a group's work).
"""
import argparse
import itertools
import os

from programs import fail, note_peak, run, write_table


# The run's folder: set from --run.
RUN = ""


def folder(name, run=None):
    return os.path.join(RUN if run is None else run, "chromosomes", name)


def finder_file(name, suffix):
    return os.path.join(folder(name), "temp", name + suffix)


def chromosome_fasta(name):
    """The chromosome's FASTA file, which the split wrote for every run."""
    return os.path.join(folder(name, ""), name + ".fa")


# Records named on one packRef command line: a thousand names of at most
# 200 characters stay well within the system's limit on arguments.
NAMES_PER_EXTRACTION = 1000


def split(chromosomes, job):
    """One packRef --fasta per packed file (and per thousand records) for the
    group's records on it, its output cut into one FASTA file per record."""
    rows = []
    for packed, records in itertools.groupby(chromosomes, key=lambda record: record[1]):
        names = [name for name, _ in records]
        for first in range(0, len(names), NAMES_PER_EXTRACTION):
            chunk = names[first:first + NAMES_PER_EXTRACTION]
            extracted = job.table + ".fa"
            run([job.program, "--fasta", packed, *chunk], job.log, job.peak, stdout=extracted)
            rows += cut_records(extracted, chunk, job.log)
            os.remove(extracted)
    return rows


def cut_records(extracted, names, log):
    """The records of packRef's output, in the order asked for, each into its
    chromosome's folder under a temporary name until complete."""
    rows, out = [], None
    pending = iter(names)
    with open(extracted) as lines:
        for line in lines:
            if line.startswith(">"):
                if out:
                    publish(out)
                name = next(pending, None)
                if line != f">{name}\n":
                    fail(f"packRef --fasta wrote {line.rstrip()!r} where the record {name} was due", log)
                target = chromosome_fasta(name)
                os.makedirs(os.path.dirname(target), exist_ok=True)
                out = open(target + ".tmp", "w")
                rows.append((name, target))
            out.write(line)
    if out:
        publish(out)
    if len(rows) != len(names):
        fail(f"packRef --fasta wrote {len(rows)} of the {len(names)} records asked for", log)
    return rows


def publish(out):
    out.close()
    os.replace(out.name, out.name[: -len(".tmp")])


def find(chromosomes, job):
    lists = [f"list{mate}.txt" for mate in range(1, job.mates + 1)]
    rows = []
    for name, _ in chromosomes:
        log = os.path.join(folder(name), "stitchr.log")
        open(log, "w").close()
        fasta = os.path.relpath(chromosome_fasta(name), folder(name))
        run([job.program, "find", fasta, str(job.seed_mismatches), "undecided.txt", *lists], log, job.peak,
            cwd=folder(name))
        # The finder marks its three outputs complete only after publishing all of them.
        marker = os.path.join(folder(name), "temp", "outputs.complete")
        if not os.path.isfile(marker):
            fail(f"halfhits find ended with status 0 on {name} without marking its outputs complete ({marker}): "
                 f"see {log}", log)
        rows.append((name, finder_junctions(finder_file(name, "junction.bed"))))
    return rows


def finder_junctions(bed):
    with open(bed) as lines:
        return sum(1 for line in lines if not line.startswith("track"))


def junctions(chromosomes, job):
    rows = []
    for name, _ in chromosomes:
        tsv, bed = os.path.join(folder(name), "junctions.tsv"), os.path.join(folder(name), "junctions.bed")
        run([job.program, "junctions", chromosome_fasta(name), finder_file(name, "junction.bed"),
             tsv, bed], job.log, job.peak)
        rows.append((name, tsv, bed))
    return rows


def bedgraph(chromosomes, job):
    reads = [path for path in (os.path.join(job.reads, f"mate{mate}.txt") for mate in (1, 2)) if os.path.isfile(path)]
    rows = []
    for name, _ in chromosomes:
        blocks, bedgraph_file, introns = (os.path.join(folder(name), file)
                                          for file in ("blocks.tsv", "coverage.bedGraph", "introns.tsv"))
        run([job.program, "blocks", chromosome_fasta(name), os.path.join(folder(name), "junctions.tsv"), folder(name),
             blocks, *reads], job.log, job.peak)
        run([job.program, "depth", blocks, bedgraph_file, introns], job.log, job.peak)
        rows.append((name, bedgraph_file, introns))
    return rows


STEPS = {"split": split, "find": find, "junctions": junctions, "bedgraph": bedgraph}


def group_chromosomes(table, group):
    """The group's chromosomes with their packed files, from the groups' table."""
    with open(table) as lines:
        rows = [line.rstrip("\n").split("\t") for line in lines]
    return [(name, packed) for number, name, packed in rows if int(number) == group]


def arguments():
    parser = argparse.ArgumentParser(description="One of the finder's steps for one group of chromosomes.")
    parser.add_argument("step", choices=sorted(STEPS))
    parser.add_argument("--groups", required=True, help="the groups' table (group, chromosome, packed file)")
    parser.add_argument("--group", type=int, required=True)
    parser.add_argument("--program", required=True, help="the step's program")
    parser.add_argument("--log", required=True, help="the job's messages")
    parser.add_argument("--peak", required=True, help="the job's peak memory file")
    parser.add_argument("--table", required=True, help="the group's table of what the step wrote")
    parser.add_argument("--run", default="", help="the run's folder: a sample's, or empty for one sample")
    parser.add_argument("--reads", help="the run's read folder of halfhits cut (bedgraph)")
    parser.add_argument("--mates", type=int, default=1, help="read files (find)")
    parser.add_argument("--seed-mismatches", type=int, default=1, help="the finder's M# (find)")
    return parser.parse_args()


def main(job):
    global RUN
    RUN = job.run
    open(job.log, "w").close()
    rows = STEPS[job.step](group_chromosomes(job.groups, job.group), job)
    note_peak(job.peak)
    write_table(job.table, rows)


main(arguments())
