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


def flanks_of(blocks_files):
    """(chromosome, first, last) -> the longest read part before and after the
    intron, from the reads' aligned blocks (first-last, 1-based) of which two
    neighbours enclose it."""
    flanks = collections.defaultdict(lambda: [0, 0])
    for path in blocks_files:
        with open(path) as lines:
            for line in lines:
                if "," not in line:  # an unspliced read
                    continue
                chromosome, blocks = line.split("\t", 2)[:2]
                spans = [tuple(map(int, block.split("-"))) for block in blocks.split(",")]
                for (first, last), (next_first, next_last) in zip(spans, spans[1:]):
                    flank = flanks[(chromosome, str(last + 1), str(next_first - 1))]
                    flank[0] = max(flank[0], last - first + 1)
                    flank[1] = max(flank[1], next_last - next_first + 1)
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
    blocks = []
    for table in inputs.blocks:
        with open(table) as lines:
            blocks += [line.rstrip("\n").split("\t")[2] for line in lines]
    flanks = flanks_of(blocks)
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
