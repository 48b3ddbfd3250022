#!/usr/bin/env python3
"""Summarises a korva assembly-format output against the demo's truth file."""
import collections
import sys

CODES = ["U0", "U1", "U2", "R0", "R1", "R2", "NM", "QC", "RM", "RB"]


def read_truth(path):
    truth = {}
    with open(path) as rows:
        for row in rows:
            number, kind, record, start, strand, mismatches = row.rstrip("\n").split("\t")
            truth[int(number)] = (kind, record, int(start), strand, int(mismatches))
    return truth


def main(output_path, truth_path, genome_file):
    truth = read_truth(truth_path)
    per_code = collections.Counter()
    unique = at_origin = 0
    with open(output_path) as lines:
        for number, line in enumerate(lines, start=1):
            fields = line.rstrip("\n").split("\t")
            code = fields[2]
            per_code[code] += 1
            if code not in ("U0", "U1", "U2"):
                continue
            unique += 1
            kind, record, start, strand, _ = truth[number]
            if kind == "random":
                continue
            place = "%s/%s" % (genome_file, record)
            if fields[6] == place and int(fields[7]) == start and fields[8] == strand:
                at_origin += 1
    total = sum(per_code.values())
    print("korva demo: %d reads aligned to a 3-record reference" % total)
    print("%-4s %8s" % ("code", "reads"))
    for code in CODES:
        print("%-4s %8d" % (code, per_code[code]))
    print("unique alignments (U0, U1, U2): %d, of which at their simulated origin: %d (%.1f%%)"
          % (unique, at_origin, 100.0 * at_origin / max(unique, 1)))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3])
