"""The merge step: the batches' coordinate-sorted BAM files merged in batch
order (samtools merge, read groups and programs of one ID combined) into
alignments.bam under one header, and its index. The header is batch 1's
@HD and @SQ lines, every batch's @RG line once, and one @PG line per batch
(ID korva.<batch>) with korva's command line without its -p: nothing in
the header depends on how many cores the run had. Run by Snakemake (the
snakemake object)."""
import os
import re
import subprocess
import sys

THREADS_OPTION = re.compile(r" -p [0-9]+$")


def fail(message, log):
    line = f"align-reads: {message}\n"
    with open(log, "a") as out:
        out.write(line)
    sys.stderr.write(line)
    sys.exit(1)


def samtools(arguments, log, stdout=None):
    with open(log, "a") as messages:
        status = subprocess.call(["samtools", *arguments], stdout=stdout or messages, stderr=messages)
    if status != 0:
        fail(f"samtools {arguments[0]} failed with status {status}: see {log}", log)


def header_lines(bam, log):
    with open(log, "a") as messages:
        result = subprocess.run(["samtools", "view", "--no-PG", "-H", bam], stdout=subprocess.PIPE, stderr=messages,
                                text=True)
    if result.returncode != 0:
        fail(f"samtools view -H {bam} failed with status {result.returncode}: see {log}", log)
    return result.stdout.splitlines()


def korva_program_line(line, batch):
    """korva's @PG line of a batch, named after the batch, its command line without -p."""
    fields = [f"ID:korva.{batch}" if field.startswith("ID:") else field for field in line.split("\t")]
    return "\t".join(THREADS_OPTION.sub("", field) if field.startswith("CL:") else field for field in fields)


def merged_header(bams, log):
    headers = [header_lines(bam, log) for bam in bams]
    first = headers[0]
    lines = [line for line in first if line.startswith(("@HD", "@SQ"))]
    groups = []
    for header in headers:
        groups += [line for line in header if line.startswith("@RG") and line not in groups]
    programs = [korva_program_line(line, batch) for batch, header in enumerate(headers, 1)
                for line in header if line.startswith("@PG")]
    return "".join(line + "\n" for line in lines + groups + programs)


def main(snakemake):
    log = snakemake.log[0]
    params = snakemake.params
    threads = str(snakemake.threads)
    os.makedirs(os.path.dirname(params.header), exist_ok=True)
    with open(params.header, "w") as out:
        out.write(merged_header(list(snakemake.input), log))
    with open(params.inputs, "w") as out:
        out.writelines(path + "\n" for path in snakemake.input)
    samtools(["merge", "--no-PG", "-c", "-p", "-f", "-@", threads, "-b", params.inputs, params.merged], log)
    with open(snakemake.output.bam, "wb") as out:
        samtools(["reheader", "--no-PG", params.header, params.merged], log, stdout=out)
    samtools(["index", "-@", threads, snakemake.output.bam, snakemake.output.index], log)
    os.remove(params.merged)


if __name__ == "__main__":
    main(snakemake)  # noqa: F821 (given by Snakemake)
