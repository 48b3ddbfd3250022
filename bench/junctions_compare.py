#!/usr/bin/env python3
"""Scores the junctions of several methods against the generated truth and
prints one table: method, recall, precision, recall by read support (1,
2-4, 5+), time per step and peak memory.

  junctions_compare.py TRUTH RESULTS.json

RESULTS.json: a list of {"method", "junctions" (path), "format" (tsv, sam
or star), "steps": [[name, seconds, peak MB], ...]}. Junctions are compared
by chromosome, first and last intron base and strand.
"""
import json
import re
import sys

CIGAR = re.compile(r"(\d+)([MIDNSHP=X])")


def toolkit_junctions(path):
    with open(path) as lines:
        return {tuple(line.split("\t")[:4]) for line in lines}


def sam_junctions(path):
    """Junctions of the N operations of a SAM file's mapped records; strand from XS."""
    found = set()
    with open(path) as lines:
        for line in lines:
            if line.startswith("@"):
                continue
            fields = line.split("\t", 11)
            if "N" not in fields[5] or int(fields[1]) & 4:
                continue
            strand = "+" if "XS:A:+" in fields[11] else "-" if "XS:A:-" in fields[11] else "."
            at = int(fields[3])
            for length, op in CIGAR.findall(fields[5]):
                length = int(length)
                if op == "N":
                    found.add((fields[2], str(at), str(at + length - 1), strand))
                if op in "MDN=X":
                    at += length
    return found


def star_junctions(path):
    """STAR's SJ.out.tab: chromosome, first and last intron base, strand 0/1/2."""
    with open(path) as lines:
        return {(f[0], f[1], f[2], {"1": "+", "2": "-"}.get(f[3], ".")) for f in (line.split("\t") for line in lines)}


READERS = {"tsv": toolkit_junctions, "sam": sam_junctions, "star": star_junctions}


def main():
    truth = {}
    with open(sys.argv[1]) as lines:
        for line in lines:
            chrom, first, last, strand, reads = line.split()
            truth[(chrom, first, last, strand)] = int(reads)
    bins = [("1", lambda n: n == 1), ("2-4", lambda n: 2 <= n <= 4), ("5+", lambda n: n >= 5)]
    rows = [["method", "recall", "precision", *("recall " + name for name, _ in bins), "time per step (s)",
             "peak memory (MB)"]]
    for result in json.load(open(sys.argv[2])):
        found = READERS[result["format"]](result["junctions"])
        true = found & truth.keys()
        recall_by = []
        for _, within in bins:
            wanted = [key for key, reads in truth.items() if within(reads)]
            recall_by.append(f"{sum(1 for key in wanted if key in found) / len(wanted):.4f}" if wanted else "n/a")
        steps = " + ".join(f"{name} {seconds:.1f}" for name, seconds, _ in result["steps"])
        total = sum(seconds for _, seconds, _ in result["steps"])
        peak = max(mb for _, _, mb in result["steps"])
        rows.append([result["method"], f"{len(true) / len(truth):.4f}", f"{len(true) / len(found):.4f}" if found else "n/a",
                     *recall_by, f"{total:.1f} = {steps}", f"{peak:.0f}"])
    widths = [max(len(row[k]) for row in rows) for k in range(len(rows[0]))]
    for row in rows:
        print("  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip())
    print(f"\ntruth: {len(truth)} junctions crossed by reads; by support: " +
          ", ".join(f"{name}: {sum(1 for n in truth.values() if within(n))}" for name, within in bins))


if __name__ == "__main__":
    main()
