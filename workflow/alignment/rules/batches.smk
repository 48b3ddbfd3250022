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


def batch_threads(wildcards):
    """The threads of one batch's job: threads, but run locally no more than
    half the cores once the run has two batches or more, so that two batches
    align side by side: one job's korva reads its batch and builds its
    tables, and its sort ends, on few threads, while the other's korva
    scans on all of its own. Two at most, since each holds a batch's tables
    and sort. With a cluster profile each job has its own cores."""
    cores = workflow.global_resources.get("_cores")
    if not workflow.run_local or not cores:
        return config["threads"]
    side_by_side = min(2, len(batch_table(checkpoints.split.get().output[0])))
    return max(1, min(config["threads"], cores // side_by_side))
