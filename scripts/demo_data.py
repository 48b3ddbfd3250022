#!/usr/bin/env python3
"""Writes the demo's reference genome, reads with known origins, and their truth.

reference.fa  three records, with N runs and a repeated segment
reads.txt     raw reads, one per line (read k is line k)
truth.tsv     read number, kind, record, 1-based start, strand, planted mismatches
"""
import random
import sys

BASES = "ACGT"
COMPLEMENT = str.maketrans("ACGTN", "TGCAN")
READ_LENGTH = 25


def random_bases(rng, n):
    return "".join(rng.choice(BASES) for _ in range(n))


def make_reference(rng):
    repeat = random_bases(rng, 300)
    records = {
        "chrA": random_bases(rng, 9000) + "N" * 500 + random_bases(rng, 10000),
        "chrB": random_bases(rng, 4000) + repeat + random_bases(rng, 3000) + repeat
        + random_bases(rng, 3000) + repeat + random_bases(rng, 2000),
        "chrC": "NNNNN" + random_bases(rng, 5000),
    }
    return records


def write_fasta(path, records):
    with open(path, "w") as out:
        for name, sequence in records.items():
            out.write(">%s simulated demo record\n" % name)
            for start in range(0, len(sequence), 60):
                out.write(sequence[start:start + 60] + "\n")


def mutate(rng, read, mismatches):
    read = list(read)
    for position in rng.sample(range(READ_LENGTH), mismatches):
        read[position] = rng.choice([b for b in BASES if b != read[position]])
    return "".join(read)


def add_inner_ns(rng, read, count):
    read = list(read)
    for position in rng.sample(range(1, READ_LENGTH - 1), count):
        read[position] = "N"
    return "".join(read)


def sample_origin(rng, records):
    while True:
        name = rng.choice(sorted(records))
        sequence = records[name]
        start = rng.randrange(0, len(sequence) - READ_LENGTH + 1)
        window = sequence[start:start + READ_LENGTH]
        if "N" not in window:
            return name, start + 1, window


def make_reads(rng, records, count):
    reads, truth = [], []
    for number in range(1, count + 1):
        roll = rng.random()
        if roll < 0.05:
            reads.append(random_bases(rng, READ_LENGTH))
            truth.append((number, "random", "-", 0, "-", 0))
            continue
        if roll < 0.07:
            reads.append(add_inner_ns(rng, random_bases(rng, READ_LENGTH), 5))
            truth.append((number, "too-many-N", "-", 0, "-", 0))
            continue
        if roll < 0.10 and reads:
            copied = rng.randrange(len(reads))
            reads.append(reads[copied])
            truth.append((number, "duplicate-of-%d" % (copied + 1),) + truth[copied][2:])
            continue
        name, start, window = sample_origin(rng, records)
        mismatches = rng.choice([0, 0, 1, 2])
        read = mutate(rng, window, mismatches)
        if rng.random() < 0.1:
            read = add_inner_ns(rng, read, rng.choice([1, 2]))
        strand = "F"
        if rng.random() < 0.5:
            read = read.translate(COMPLEMENT)[::-1]
            strand = "R"
        reads.append(read)
        truth.append((number, "genome", name, start, strand, mismatches))
    return reads, truth


def main(directory, count):
    rng = random.Random(20261222)
    records = make_reference(rng)
    write_fasta(directory + "/reference.fa", records)
    reads, truth = make_reads(rng, records, count)
    with open(directory + "/reads.txt", "w") as out:
        out.write("\n".join(reads) + "\n")
    with open(directory + "/truth.tsv", "w") as out:
        for row in truth:
            out.write("\t".join(str(field) for field in row) + "\n")


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 5000)
