#!/usr/bin/env python3
"""Makes the junction finder's benchmark data in a directory.

A random chromosome chrB (or, with --chromosomes N, chr1 to chrN) with genes on both strands (introns GT..AG on the
forward strand, CT..AC for reverse-strand genes), read pairs of 50 bases
sampled from fragments of the spliced transcripts (about one read in seven
carries one sequencing error), and the half-hit files of every read as a
25-base aligner allowing two mismatches would write them: a half that lies
in one exon is placed there, a half that crosses a junction by at most two
bases is placed on its longer side if that costs at most two mismatches,
every other half has no hit.

Writes genome.fa, mates1.txt, mates2.txt, list1.txt, list2.txt, the four
half-hit files in temp/ (not with --no-half-hits or several chromosomes), and
truth.txt: one line per intron that at least one read crosses,
"L R strand findable" with L the last exon position and R the last intron
position (1-based), findable 1 when some read has 10 to 40 of its bases
before the junction. Always also junctions_truth.tsv: one line per crossed
intron, "chromosome first last strand reads" (first and last intron base,
1-based; reads: how many reads cross it).

--paralogs F makes that fraction of the genes of the second and later
chromosomes copies of genes of earlier ones, with 1% of their bases changed
(halves that align to several places). --skew S gives transcripts expression weights drawn from a log-normal
distribution with sigma S (0: all alike). --read-length N makes reads of N
bases (50 to 250; no half-hit files then), --error-rate E changes each
base with probability E instead of one base in about one read in seven.
--reads-format fasta or fastq
writes the mates as mates1.fa/.fq and mates2.fa/.fq instead (for the
workflow and the peer aligners), --gzip compresses them.
"""
import argparse
import bisect
import gzip
import itertools
import os
import random

CHROM = "chrB"
READ = 50
HALF = 25
COMPLEMENT = str.maketrans("ACGT", "TGCA")


def reverse_complement(bases):
    return bases.translate(COMPLEMENT)[::-1]


def random_genome(size, rng):
    table = bytes(b"ACGT"[b & 3] for b in range(256))
    return bytearray(rng.randbytes(size).translate(table))


def intron_length(rng):
    # Mostly short introns, a tail up to 150 kb (beyond the finder's window
    # for short remaining parts).
    length = int(rng.lognormvariate(7.0, 1.3))
    return min(max(length, 60), 150000)


def copy_gene(genome, at, sources, limit, rng):
    """A paralog at at: an earlier chromosome's gene copied with 1% of its
    bases changed (its splice signals kept); None when it does not fit."""
    source, genes = rng.choice(sources)
    reverse, exons = rng.choice(genes)
    start, end = exons[0][0], exons[-1][1]
    if at + end - start >= limit:
        return None
    copy = bytearray(source[start:end])
    for i in range(len(copy)):
        if rng.random() < 0.01:
            copy[i] = b"ACGT"[(b"ACGT".index(copy[i]) + rng.randint(1, 3)) % 4]
    genome[at:at + len(copy)] = copy
    shifted = [(s - start + at, e - start + at) for s, e in exons]
    mark_splice_signals(genome, reverse, shifted)
    return reverse, shifted


def mark_splice_signals(genome, reverse, exons):
    """The intron ends of a gene: GT..AG, or CT..AC for a reverse gene."""
    donor, acceptor = (b"CT", b"AC") if reverse else (b"GT", b"AG")
    for (_, end), (start, _) in zip(exons, exons[1:]):
        genome[end:end + 2] = donor
        genome[start - 2:start] = acceptor


def draw_exons(rng, at, exon_counts, intron):
    """The exons of a gene that starts at at: their number drawn from
    exon_counts, each 80 to 300 bases, introns drawn by intron(rng)."""
    exons = []
    cursor = at
    for e in range(rng.randint(*exon_counts)):
        if e:
            cursor += intron(rng)
        length = rng.randint(80, 300)
        exons.append((cursor, cursor + length))
        cursor += length
    return exons


def place_genes(genome, rng, paralogs=0.0, sources=()):
    """Genes as (reverse, [(start, end) 0-based exons]) in chromosome order;
    with paralogs > 0 that fraction of them copies of genes of sources
    (earlier chromosomes as (sequence, genes)). A small chromosome (for
    tests) gets smaller gaps and introns and no copies."""
    if len(genome) < 250000:
        at, gaps, exon_counts, intron, limit = 500, (200, 2000), (3, 6), lambda r: r.randint(60, 3000), len(genome) - 500
        paralogs = 0.0
    else:
        at, gaps, exon_counts, intron, limit = 5000, (2000, 20000), (4, 10), intron_length, len(genome) - 200000
    genes = []
    while True:
        at += rng.randint(*gaps)
        if paralogs > 0 and sources and rng.random() < paralogs:
            gene = copy_gene(genome, at, sources, limit, rng)
            if gene is None:
                return genes
            genes.append(gene)
            at = gene[1][-1][1]
            continue
        exons = draw_exons(rng, at, exon_counts, intron)
        if exons[-1][1] >= limit:
            return genes
        reverse = rng.random() < 0.5
        mark_splice_signals(genome, reverse, exons)
        genes.append((reverse, exons))
        at = exons[-1][1]


class Transcript:
    def __init__(self, genome, reverse, exons, chrom=CHROM):
        self.chrom = chrom
        self.reverse = reverse
        self.exons = exons
        self.sequence = "".join(genome[s:e].decode() for s, e in exons)
        self.starts = []  # transcript offset of each exon
        offset = 0
        for s, e in exons:
            self.starts.append(offset)
            offset += e - s

    def blocks(self, offset, length):
        """Genome pieces (start, length) of transcript bases offset..offset+length-1."""
        pieces = []
        e = bisect.bisect_right(self.starts, offset) - 1
        while length > 0:
            start, end = self.exons[e]
            begin = start + offset - self.starts[e]
            take = min(length, end - begin)
            pieces.append((begin, take))
            offset += take
            length -= take
            e += 1
        return pieces


def sequencing_errors(read, rate, rng):
    """The read with each base changed with probability rate (to another base)."""
    bases = list(read)
    for at, base in enumerate(bases):
        if rng.random() < rate:
            bases[at] = rng.choice("ACGT".replace(base, ""))
    return "".join(bases)


def half_hit(genome_text, read_forward, blocks, index):
    """The hit of genome-orientation read bases index..index+24: (pos, mismatches) or None."""
    # Genome position of each read base, from the blocks.
    spans = []
    base = 0
    for start, length in blocks:
        spans.append((base, base + length, start))
        base += length
    inside = [(max(b, index), min(e, index + HALF), s + max(b, index) - b)
              for b, e, s in spans if b < index + HALF and e > index]
    first, last, genome_start = max(inside, key=lambda piece: piece[1] - piece[0])
    pos = genome_start - (first - index)  # where the whole half would lie
    if pos < 0 or pos + HALF > len(genome_text):
        return None
    part = read_forward[index:index + HALF]
    mismatches = sum(1 for a, b in zip(part, genome_text[pos:pos + HALF]) if a != b)
    if mismatches > 2:
        return None
    return pos + 1, mismatches


class ReadWriter:
    """The reads of one mate, in the chosen format, written as they come."""

    def __init__(self, directory, mate, form, compress):
        suffix = {"lines": "txt", "fasta": "fa", "fastq": "fq"}[form]
        self.name = f"mates{mate + 1}.{suffix}" + (".gz" if compress else "")
        path = os.path.join(directory, self.name)
        self.out = gzip.open(path, "wt", compresslevel=1) if compress else open(path, "w")
        self.form = form
        self.mate = mate

    def write(self, n, read):
        if self.form == "lines":
            self.out.write(read + "\n")
        elif self.form == "fasta":
            self.out.write(f">p{n}/{self.mate + 1}\n{read}\n")
        else:
            self.out.write(f"@p{n}/{self.mate + 1}\n{read}\n+\n{'I' * len(read)}\n")

    def close(self):
        self.out.close()


def chromosome_sizes(size, count):
    """count sizes adding up to size, the first the largest (as in the human genome, roughly)."""
    if count == 1:
        return [size]
    weights = [2.0 - k / (count - 1) for k in range(count)]
    sizes = [int(size * w / sum(weights)) for w in weights]
    sizes[0] += size - sum(sizes)
    return sizes


def make_transcripts(options, rng):
    """The chromosomes (name, text) and the transcripts of their genes."""
    names = [CHROM] if options.chromosomes == 1 else [f"chr{k + 1}" for k in range(options.chromosomes)]
    chromosomes = []
    transcripts = []
    sources = []
    for name, size in zip(names, chromosome_sizes(options.size, options.chromosomes)):
        genome = random_genome(size, rng)
        genes = place_genes(genome, rng, options.paralogs, sources)
        sources.append((genome, genes))
        transcripts += [Transcript(genome, reverse, exons, name) for reverse, exons in genes]
        chromosomes.append((name, genome.decode()))
    return chromosomes, transcripts


def transcript_picker(transcripts, skew, rng):
    """A function that picks a transcript: all alike, or by log-normal expression weights."""
    if skew <= 0:
        return lambda: rng.choice(transcripts)
    cumulative = list(itertools.accumulate(rng.lognormvariate(0.0, skew) for _ in transcripts))
    return lambda: transcripts[bisect.bisect_right(cumulative, rng.random() * cumulative[-1])]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("directory")
    parser.add_argument("--size", type=int, default=50_000_000)
    parser.add_argument("--pairs", type=int, default=1_000_000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--chromosomes", type=int, default=1)
    parser.add_argument("--skew", type=float, default=0.0)
    parser.add_argument("--paralogs", type=float, default=0.0)
    parser.add_argument("--reads-format", choices=("lines", "fasta", "fastq"), default="lines")
    parser.add_argument("--gzip", action="store_true")
    parser.add_argument("--no-half-hits", action="store_true")
    parser.add_argument("--read-length", type=int, default=READ)
    parser.add_argument("--error-rate", type=float, default=None)
    options = parser.parse_args()
    if not READ <= options.read_length <= 250:
        parser.error("--read-length must be 50 to 250")
    read_length = options.read_length
    rng = random.Random(options.seed)
    directory = options.directory
    half_hits = not options.no_half_hits and options.chromosomes == 1 and read_length == READ
    os.makedirs(os.path.join(directory, "temp"), exist_ok=True)

    chromosomes, transcripts = make_transcripts(options, rng)
    genome_text = chromosomes[0][1]
    pick = transcript_picker(transcripts, options.skew, rng)
    if read_length > READ:
        long_enough = [t for t in transcripts if len(t.sequence) >= read_length]
        pick = transcript_picker(long_enough, options.skew, rng)

    truth = {}  # (chrom, L, R) -> [strand, findable, reads]
    writers = [ReadWriter(directory, mate, options.reads_format, options.gzip) for mate in range(2)]
    hits = [[None, None], [None, None]]  # hits[mate][half]: the half-hit file
    if half_hits:
        for mate in range(2):
            for half, label in enumerate(("1,25", "26,50")):
                hits[mate][half] = open(os.path.join(directory, "temp", f"{writers[mate].name}.1,50.seq.{label}.seq.out.t"), "w")
    for n in range(1, options.pairs + 1):
        transcript = pick()
        fragment = min(rng.randint(150, 300), len(transcript.sequence))
        if read_length > READ:
            fragment = max(fragment, min(read_length + rng.randint(0, 200), len(transcript.sequence)))
        offset = rng.randint(0, len(transcript.sequence) - fragment)
        ends = [offset, offset + fragment - read_length]
        first_forward = rng.random() < 0.5
        for mate in range(2):
            start = ends[mate] if first_forward else ends[1 - mate]
            reverse_read = (mate == 1) == first_forward
            forward = transcript.sequence[start:start + read_length]
            if options.error_rate is not None:
                forward = sequencing_errors(forward, options.error_rate, rng)
            elif rng.random() < 0.14:
                at = rng.randrange(read_length)
                forward = forward[:at] + rng.choice("ACGT".replace(forward[at], "")) + forward[at + 1:]
            blocks = transcript.blocks(start, read_length)
            before = 0
            for (begin, length), (next_begin, _) in zip(blocks, blocks[1:]):
                before += length
                key = (transcript.chrom, begin + length, next_begin)
                entry = truth.setdefault(key, ["-" if transcript.reverse else "+", False, 0])
                entry[1] = entry[1] or 10 <= before <= read_length - 10
                entry[2] += 1
            sequenced = reverse_complement(forward) if reverse_read else forward
            writers[mate].write(n, sequenced)
            if not half_hits:
                continue
            for half in range(2):
                index = HALF * (1 - half) if reverse_read else HALF * half
                hit = half_hit(genome_text, forward, blocks, index)
                if hit is None:
                    hits[mate][half].write(f"{n}\tNM\n")
                else:
                    pos, mismatches = hit
                    hits[mate][half].write(f"{n}\tU{mismatches}\t{CHROM}\t{pos}\t{'R' if reverse_read else 'F'}\n")
    for writer in writers:
        writer.close()
    for files in hits:
        for out in files:
            if out is not None:
                out.close()

    with open(os.path.join(directory, "genome.fa"), "w") as out:
        for name, text in chromosomes:
            out.write(f">{name}\n")
            for at in range(0, len(text), 60):
                out.write(text[at:at + 60] + "\n")
    for mate in range(2):
        with open(os.path.join(directory, f"list{mate + 1}.txt"), "w") as out:
            out.write(writers[mate].name + "\n")
    if options.chromosomes == 1:
        with open(os.path.join(directory, "truth.txt"), "w") as out:
            for (_, left, right), (strand, findable, _) in sorted(truth.items()):
                out.write(f"{left}\t{right}\t{strand}\t{int(findable)}\n")
    order = {name: k for k, (name, _) in enumerate(chromosomes)}
    with open(os.path.join(directory, "junctions_truth.tsv"), "w") as out:
        for (chrom, left, right), (strand, _, reads) in sorted(truth.items(), key=lambda item: (order[item[0][0]], item[0][1:])):
            out.write(f"{chrom}\t{left + 1}\t{right}\t{strand}\t{reads}\n")
    print(f"genes {len(transcripts)}, introns crossed by reads {len(truth)}, pairs {options.pairs}")


if __name__ == "__main__":
    main()
