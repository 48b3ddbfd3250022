"""The summary step: korva's closing summary lines of every batch summed,
for the whole run and per read group, in summary.txt. Run by Snakemake (the
snakemake object)."""
import csv
import os
import re

SUMMARY_LINE = re.compile(r"^# (.+?): ([0-9]+)(?: \([0-9.]+%\))?$")
PROCESSED = "reads processed"


def batch_counts(path):
    """A batch's counts by label, in korva's order."""
    counts = {}
    with open(path) as lines:
        for line in lines:
            match = SUMMARY_LINE.match(line.rstrip("\n"))
            if match:
                counts[match.group(1)] = int(match.group(2))
    return counts


def add(total, counts):
    for label, count in counts.items():
        total[label] = total.get(label, 0) + count


def block(counts):
    """korva's lines for the counts, the shares of the reads processed recomputed."""
    processed = counts.get(PROCESSED, 0)
    lines = []
    for label, count in counts.items():
        share = "" if label == PROCESSED else f" ({100.0 * count / processed if processed else 0:.2f}%)"
        lines.append(f"# {label}: {count}{share}\n")
    return lines


def main(snakemake):
    with open(os.path.join(snakemake.input.batches, "batches.tsv"), newline="") as lines:
        batches = list(csv.reader(lines, delimiter="\t"))
    total, groups = {}, {}
    for (_, group, path, _), counts_file in zip(batches, snakemake.input.counts):
        counts = batch_counts(counts_file)
        add(total, counts)
        add(groups.setdefault((group, path), {}), counts)
    files = len(groups)
    text = [f"Reads of {files} read file{'s' if files != 1 else ''} in {len(batches)} "
            f"batch{'es' if len(batches) != 1 else ''}, aligned by korva\n\n"]
    text += block(total)
    for (group, path), counts in groups.items():
        batches_of_group = sum(1 for row in batches if row[1] == group)
        text += [f"\nRead group {group}: {path} ({batches_of_group} batch{'es' if batches_of_group != 1 else ''})\n"]
        text += block(counts)
    with open(snakemake.output[0], "w") as out:
        out.writelines(text)


if __name__ == "__main__":
    main(snakemake)  # noqa: F821 (given by Snakemake)
