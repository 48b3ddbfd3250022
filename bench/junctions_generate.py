#!/usr/bin/env python3
"""Makes the junction finder's benchmark data in a directory.

A random chromosome chrB with genes on both strands (introns GT..AG on the
forward strand, CT..AC for reverse-strand genes), read pairs of 50 bases
sampled from fragments of the spliced transcripts (about one read in seven
carries one sequencing error), and the half-hit files of every read as a
25-base aligner allowing two mismatches would write them: a half that lies
in one exon is placed there, a half that crosses a junction by at most two
bases is placed on its longer side if that costs at most two mismatches,
every other half has no hit.

Writes genome.fa, mates1.txt, mates2.txt, list1.txt, list2.txt, the four
half-hit files in temp/, and truth.txt: one line per intron that at least
one read crosses, "L R strand findable" with L the last exon position and R
the last intron position (1-based), findable 1 when some read has 10 to 40
of its bases before the junction.
"""
import argparse
import bisect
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


def place_genes(genome, rng):
    """Genes as (reverse, [(start, end) 0-based exons]) in chromosome order."""
    genes = []
    at = 5000
    limit = len(genome) - 200000
    while True:
        at += rng.randint(2000, 20000)
        exons = []
        cursor = at
        for e in range(rng.randint(4, 10)):
            if e:
                cursor += intron_length(rng)
            length = rng.randint(80, 300)
            exons.append((cursor, cursor + length))
            cursor += length
        if cursor >= limit:
            return genes
        reverse = rng.random() < 0.5
        donor, acceptor = (b"CT", b"AC") if reverse else (b"GT", b"AG")
        for (_, end), (start, _) in zip(exons, exons[1:]):
            genome[end:end + 2] = donor
            genome[start - 2:start] = acceptor
        genes.append((reverse, exons))
        at = cursor


class Transcript:
    def __init__(self, genome, reverse, exons):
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("directory")
    parser.add_argument("--size", type=int, default=50_000_000)
    parser.add_argument("--pairs", type=int, default=1_000_000)
    parser.add_argument("--seed", type=int, default=1)
    options = parser.parse_args()
    rng = random.Random(options.seed)
    os.makedirs(os.path.join(options.directory, "temp"), exist_ok=True)

    genome = random_genome(options.size, rng)
    genes = place_genes(genome, rng)
    genome_text = genome.decode()
    transcripts = [Transcript(genome, reverse, exons) for reverse, exons in genes]

    truth = {}  # (L, R) -> [strand, findable]
    mates = ([], [])
    hits = ([[], []], [[], []])  # hits[mate][half] lines
    for n in range(1, options.pairs + 1):
        transcript = rng.choice(transcripts)
        fragment = min(rng.randint(150, 300), len(transcript.sequence))
        offset = rng.randint(0, len(transcript.sequence) - fragment)
        ends = [offset, offset + fragment - READ]
        first_forward = rng.random() < 0.5
        for mate in range(2):
            start = ends[mate] if first_forward else ends[1 - mate]
            reverse_read = (mate == 1) == first_forward
            forward = transcript.sequence[start:start + READ]
            if rng.random() < 0.14:
                at = rng.randrange(READ)
                forward = forward[:at] + rng.choice("ACGT".replace(forward[at], "")) + forward[at + 1:]
            blocks = transcript.blocks(start, READ)
            before = 0
            for (begin, length), (next_begin, _) in zip(blocks, blocks[1:]):
                before += length
                key = (begin + length, next_begin)
                entry = truth.setdefault(key, ["-" if transcript.reverse else "+", False])
                entry[1] = entry[1] or 10 <= before <= 40
            sequenced = reverse_complement(forward) if reverse_read else forward
            mates[mate].append(sequenced)
            for half in range(2):
                index = HALF * (1 - half) if reverse_read else HALF * half
                hit = half_hit(genome_text, forward, blocks, index)
                if hit is None:
                    hits[mate][half].append(f"{n}\tNM")
                else:
                    pos, mismatches = hit
                    hits[mate][half].append(f"{n}\tU{mismatches}\t{CHROM}\t{pos}\t{'R' if reverse_read else 'F'}")

    directory = options.directory
    with open(os.path.join(directory, "genome.fa"), "w") as out:
        out.write(f">{CHROM}\n")
        for at in range(0, len(genome_text), 60):
            out.write(genome_text[at:at + 60] + "\n")
    for mate in range(2):
        name = f"mates{mate + 1}.txt"
        with open(os.path.join(directory, name), "w") as out:
            out.write("\n".join(mates[mate]) + "\n")
        with open(os.path.join(directory, f"list{mate + 1}.txt"), "w") as out:
            out.write(name + "\n")
        for half, label in enumerate(("1,25", "26,50")):
            with open(os.path.join(directory, "temp", f"{name}.1,50.seq.{label}.seq.out.t"), "w") as out:
                out.write("\n".join(hits[mate][half]) + "\n")
    with open(os.path.join(directory, "truth.txt"), "w") as out:
        for (left, right), (strand, findable) in sorted(truth.items()):
            out.write(f"{left}\t{right}\t{strand}\t{int(findable)}\n")
    print(f"genes {len(genes)}, introns crossed by reads {len(truth)}, pairs {options.pairs}")


if __name__ == "__main__":
    main()
