"""One output of every chromosome, joined in genome order from the parts
that the groups' step tables list; junctions.bed is the joined BED files
rewritten by trackstrip under one track line. Run by the workflow's join
and junction_bed rules as a plain program (without Snakemake's script
machinery, whose start costs more than a join: a run of several samples has
five joins per sample)."""
import argparse
import os
import shutil

from programs import chromosome_table, note_peak, run


def join(tables, part, target):
    with open(target, "wb") as out:
        for table in tables:
            for name in chromosome_table(table):
                with open(part.format(chrom=name), "rb") as source:
                    shutil.copyfileobj(source, out)


def arguments():
    parser = argparse.ArgumentParser(description="One output of every chromosome, joined in genome order.")
    parser.add_argument("tables", nargs="+", help="the groups' step tables, in genome order")
    parser.add_argument("--part", required=True, help="each chromosome's part, {chrom} standing for its name")
    parser.add_argument("--output", required=True)
    parser.add_argument("--trackstrip", help="trackstrip, to join BED files under one track line")
    parser.add_argument("--joined", help="the joined BED files before trackstrip")
    parser.add_argument("--log", help="trackstrip's messages")
    parser.add_argument("--peak", help="trackstrip's peak memory file")
    return parser.parse_args()


def main(job):
    if not job.trackstrip:
        join(job.tables, job.part, job.output)
        return
    join(job.tables, job.part, job.joined)
    open(job.log, "w").close()
    run([job.trackstrip, job.joined, job.output], job.log, job.peak)
    os.remove(job.joined)
    note_peak(job.peak)


main(arguments())
