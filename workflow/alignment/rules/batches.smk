# The batches of a run, as the split step lists them in work/batches/batches.tsv.
import csv


def batch_table(folder):
    """Per batch in read order: its number, read group, read file and reads."""
    with open(os.path.join(folder, "batches.tsv"), newline="") as lines:
        return list(csv.reader(lines, delimiter="\t"))


def per_batch(pattern):
    """Input function: pattern for every batch, in read order."""
    return lambda wildcards: [pattern.format(batch=row[0])
                              for row in batch_table(checkpoints.split.get().output[0])]


def read_group(folder, batch):
    return next(row[1] for row in batch_table(folder) if row[0] == batch)


def reads_before(folder, batch):
    """The reads of the batches before this one from the same read file."""
    table = batch_table(folder)
    path = next(row[2] for row in table if row[0] == batch)
    return sum(int(row[3]) for row in table[:int(batch) - 1] if row[2] == path)
