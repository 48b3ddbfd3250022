"""One output of every chromosome, joined in genome order from the parts
that the groups' step tables list; junctions.bed is the joined BED files
rewritten by trackstrip under one track line. Run by the workflow's join
and junction_bed rules."""
import os
import shutil

from programs import chromosome_table, note_peak, run


def join(tables, part, target):
    with open(target, "wb") as out:
        for table in tables:
            for name in chromosome_table(table):
                with open(part.format(chrom=name), "rb") as source:
                    shutil.copyfileobj(source, out)


def main(job):
    if "trackstrip" not in job.params.keys():
        join(job.input, job.params.part, job.output[0])
        return
    join(job.input, job.params.part, job.params.joined)
    open(job.log.messages, "w").close()
    run([job.params.trackstrip, job.params.joined, job.output[0]], job.log.messages, job.log.peak)
    os.remove(job.params.joined)
    note_peak(job.log.peak)


main(snakemake)  # noqa: F821 (set by Snakemake)
