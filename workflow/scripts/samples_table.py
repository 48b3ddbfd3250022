"""The junctions of several samples: junctions.tsv, every junction of any
sample (chromosome, first and last intron base, strand, the reads of all
samples) with one column of reads per sample in the samples' order, under a
"#" header line naming the columns; and junctions.bed, the same junctions as
BED12 in the convention of junction-clustering tools: the two blocks are
the junction's flanks, as far as the longest read part aligned on each side
reaches (the last exon bases before the intron, the first after it), the
score is the reads of all samples, the strand the intron's. Run by the
workflow's samples_table rule."""
import collections

from programs import write_table


def junction_reads(path):
    """(chromosome, first, last, strand) -> reads, from a sample's junctions.tsv."""
    with open(path) as lines:
        return {tuple(fields[:4]): int(fields[4]) for fields in (line.rstrip("\n").split("\t") for line in lines)}


def flanks_of(introns_files):
    """(chromosome, first, last) -> the longest read part before and after the
    intron in any sample, from the introns of the reads' aligned blocks
    (halfhits depth: chromosome, first, last, reads, before, after)."""
    flanks = collections.defaultdict(lambda: [0, 0])
    for path in introns_files:
        with open(path) as lines:
            for chromosome, first, last, _, before, after in (line.rstrip("\n").split("\t") for line in lines):
                flank = flanks[(chromosome, first, last)]
                flank[0], flank[1] = max(flank[0], int(before)), max(flank[1], int(after))
    return flanks


def bed_line(number, junction, reads, flank):
    chromosome, first, last, strand = junction
    before, after = flank or (1, 1)
    start, end = int(first) - 1 - before, int(last) + after
    return (chromosome, start, end, f"JUNC{number:08d}", reads, strand, start, end, "255,0,0", 2, f"{before},{after}",
            f"0,{int(last) - start}")


def main(inputs, outputs, names):
    with open(inputs.chromosomes) as lines:
        order = {line.split("\t")[0]: k for k, line in enumerate(lines)}
    samples = [junction_reads(path) for path in inputs.junctions]
    junctions = sorted(set().union(*samples), key=lambda j: (order[j[0]], int(j[1]), int(j[2]), j[3]))
    introns = []
    for table in inputs.introns:
        with open(table) as lines:
            introns += [line.rstrip("\n").split("\t")[2] for line in lines]
    flanks = flanks_of(introns)
    rows, bed = [], []
    for number, junction in enumerate(junctions, 1):
        counts = [sample.get(junction, 0) for sample in samples]
        rows.append((*junction, sum(counts), *counts))
        flank = flanks.get(junction[:3])
        bed.append(bed_line(number, junction, sum(counts), flank if flank and min(flank) > 0 else None))
    header = ("#chromosome", "first intron base", "last intron base", "strand", "reads", *names)
    write_table(outputs.table, [header] + rows)
    write_table(outputs.bed, bed)


main(snakemake.input, snakemake.output, snakemake.params.names)  # noqa: F821 (set by Snakemake)
