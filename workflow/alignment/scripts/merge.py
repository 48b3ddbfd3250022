"""The merge step: the batches' coordinate-sorted BAM files merged in batch
order (samtools merge) into alignments.bam under one header, indexed as it
is written. The header is batch 1's @HD and @SQ lines, every batch's @RG
line once, and every batch's @PG line (ID korva.<batch>, korva's command
line without its -p, as the align step wrote it: nothing in the header
depends on how many cores the run had). Since the batches' own @RG and @PG
lines are these, the merge combines them with the header's instead of
adding any. Run by Snakemake (the snakemake object)."""
import os
import subprocess
import sys


def fail(message, log):
    line = f"align-reads: {message}\n"
    with open(log, "a") as out:
        out.write(line)
    sys.stderr.write(line)
    sys.exit(1)


def samtools(arguments, log):
    with open(log, "a") as messages:
        status = subprocess.call(["samtools", *arguments], stdout=messages, stderr=messages)
    if status != 0:
        fail(f"samtools {arguments[0]} failed with status {status}: see {log}", log)


def header_lines(bam, log):
    with open(log, "a") as messages:
        result = subprocess.run(["samtools", "view", "--no-PG", "-H", bam], stdout=subprocess.PIPE, stderr=messages,
                                text=True)
    if result.returncode != 0:
        fail(f"samtools view -H {bam} failed with status {result.returncode}: see {log}", log)
    return result.stdout.splitlines()


def merged_header(bams, log):
    headers = [header_lines(bam, log) for bam in bams]
    lines = [line for line in headers[0] if line.startswith(("@HD", "@SQ"))]
    groups = []
    for header in headers:
        groups += [line for line in header if line.startswith("@RG") and line not in groups]
    programs = [line for header in headers for line in header if line.startswith("@PG")]
    return "".join(line + "\n" for line in lines + groups + programs)


def main(snakemake):
    log = snakemake.log[0]
    params = snakemake.params
    os.makedirs(os.path.dirname(params.header), exist_ok=True)
    with open(params.header, "w") as out:
        out.write(merged_header(list(snakemake.input), log))
    with open(params.inputs, "w") as out:
        out.writelines(path + "\n" for path in snakemake.input)
    output = snakemake.output
    samtools(["merge", "--no-PG", "-c", "-p", "-f", "-@", str(snakemake.threads), "-h", params.header, "-b",
              params.inputs, "--write-index", "-o", f"{output.bam}##idx##{output.index}"], log)


if __name__ == "__main__":
    main(snakemake)  # noqa: F821 (given by Snakemake)
