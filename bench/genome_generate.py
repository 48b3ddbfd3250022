#!/usr/bin/env python3
"""Writes a synthetic genome of FASTA files for korva's large-genome benchmark.

    genome_generate.py OUTDIR [SCALE] [SEED] [--repeat-families FRACTION]

With SCALE 1 (the default) the genome holds 500 million bases in six files
and nine records: some files are longer than one block of 16,777,216 bases,
one is shorter, and two hold several records. The bases are uniform and
random, with what makes real genomes hard for an aligner:
  - runs of N of 1 to 20,000 bases, and 100,000 N's at the start of the first
    record of each file, as at a telomere;
  - repeated segments: about 6% of every record is a copy of an earlier
    segment of 300 to 12,000 bases, of the same record or an earlier one,
    half of them reverse complemented, with about 1% of their bases changed;
  - a few short tandem repeats.
The same SCALE and SEED always give the same files. SCALE scales every
length (0.01 makes a 5 Mb genome for a quick try).

With --repeat-families FRACTION the repeated segments are families instead:
about FRACTION of every record (0.5 for a genome half of repeats) is
covered by copies of random segments of 200 to 5,000 bases, each family
with 2 to 20 copies, each copy reverse complemented at random and with 1 to
5% of its bases changed, as the copies of old transposons differ. What
tells a copy from its family then lies in those few changes, which is where
an aligner's mapping quality is tested.
"""
import os
import random
import sys

# file name -> lengths of its records, in millions of bases at SCALE 1
LAYOUT = {
    "chrA.fa": [150],
    "chrB.fa": [60, 40, 20],
    "chrC.fa": [100],
    "chrD.fa": [50, 30],
    "chrE.fa": [40],
    "chrF.fa": [10],
}
LINE = 60
BASES = b"ACGT"
TO_BASES = bytes(BASES[b & 3] for b in range(256))  # random bytes to bases
COMPLEMENT = bytes.maketrans(b"ACGTN", b"TGCAN")


# randbytes takes at most 2^31 - 1 bits at once; shorter lengths keep the
# bases they always had.
RANDOM_PIECE = (2**31 - 1) // 8


def random_bases(rng, n):
    bases = bytearray()
    while n > 0:
        piece = min(n, RANDOM_PIECE)
        bases += rng.randbytes(piece).translate(TO_BASES)
        n -= piece
    return bases


def mutate(rng, segment, rate):
    """Changes about rate of the bases of segment (N's stay)."""
    for _ in range(int(len(segment) * rate)):
        i = rng.randrange(len(segment))
        if segment[i] in BASES:
            segment[i] = BASES[(BASES.index(segment[i]) + rng.randrange(1, 4)) % 4]


def add_repeats(rng, record, earlier, fraction):
    """Copies earlier segments (of this record or earlier ones) over record."""
    target = int(len(record) * fraction)
    copied = 0
    while copied < target:
        length = rng.randrange(300, 12000)
        sources = [s for s in earlier + [record] if len(s) > length]
        source = rng.choice(sources)
        start = rng.randrange(len(source) - length)
        segment = bytearray(source[start:start + length])
        if rng.random() < 0.5:
            segment = bytearray(segment.translate(COMPLEMENT)[::-1])
        mutate(rng, segment, 0.01)
        place = rng.randrange(len(record) - length)
        record[place:place + length] = segment
        copied += length


def add_repeat_families(rng, record, fraction):
    """Covers about fraction of record with diverged copies of random segments."""
    target = int(len(record) * fraction)
    covered = bytearray(len(record))  # 1 where a copy lies
    copied = 0
    while copied < target:
        family = random_bases(rng, min(rng.randrange(200, 5000), len(record) // 2))
        for _ in range(rng.choice([2, 2, 2, 3, 3, 4, 5, 8, 12, 20])):
            copy = bytearray(family)
            if rng.random() < 0.5:
                copy = bytearray(copy.translate(COMPLEMENT)[::-1])
            mutate(rng, copy, rng.uniform(0.01, 0.05))
            place = rng.randrange(len(record) - len(copy))
            record[place:place + len(copy)] = copy
            copied += len(copy) - covered.count(1, place, place + len(copy))
            covered[place:place + len(copy)] = b"\x01" * len(copy)


def add_tandem_repeats(rng, record, count):
    for _ in range(count):
        unit = random_bases(rng, rng.randrange(2, 40))
        copies = rng.randrange(20, 400)
        run = (unit * copies)[: min(len(unit) * copies, len(record) // 10)]
        place = rng.randrange(len(record) - len(run))
        record[place:place + len(run)] = run


def add_n_runs(rng, record, count, first_in_file):
    for _ in range(count):
        length = min(rng.choice([1, 1, 2, 5, 30, 500, 5000, 20000]), len(record) // 100 + 1)
        place = rng.randrange(len(record) - length)
        record[place:place + length] = b"N" * length
    if first_in_file:
        telomere = min(100000, len(record) // 50)
        record[:telomere] = b"N" * telomere


def write_fasta(path, records):
    with open(path, "wb") as out:
        for name, record in records:
            out.write(b">" + name.encode() + b"\n")
            out.write(b"\n".join(record[i:i + LINE] for i in range(0, len(record), LINE)))
            out.write(b"\n")


def main():
    args = sys.argv[1:]
    families = None
    if "--repeat-families" in args:
        at = args.index("--repeat-families")
        if at + 1 >= len(args):
            sys.exit(__doc__)
        try:
            families = float(args[at + 1])
        except ValueError:
            families = -1.0
        if not 0 <= families < 1:
            sys.exit("genome_generate.py: --repeat-families takes a fraction from 0 up to 1, not %s" % args[at + 1])
        del args[at:at + 2]
    if len(args) not in (1, 2, 3):
        sys.exit(__doc__)
    outdir = args[0]
    scale = float(args[1]) if len(args) > 1 else 1.0
    rng = random.Random(int(args[2]) if len(args) > 2 else 2024)
    os.makedirs(outdir, exist_ok=True)
    earlier = []
    for file_name, lengths in LAYOUT.items():
        records = []
        for index, millions in enumerate(lengths):
            record = random_bases(rng, int(millions * 1_000_000 * scale))
            if families is None:
                add_repeats(rng, record, earlier, 0.06)
            else:
                add_repeat_families(rng, record, families)
            add_tandem_repeats(rng, record, max(1, int(millions * scale * 2)))
            add_n_runs(rng, record, max(1, int(millions * scale * 20)), index == 0)
            records.append(("%s_%d" % (file_name.split(".")[0], index + 1), record))
            earlier.append(record)
        write_fasta(os.path.join(outdir, file_name), records)
        print("%s: %s" % (file_name, ", ".join("%s %d" % (n, len(r)) for n, r in records)))


if __name__ == "__main__":
    main()
