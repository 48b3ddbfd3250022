"""The split step: every read file's reads, in order, in batches of
batch_size reads (work/batches/<n>.reads, in the file's own format, not
compressed; see Batches for the reads too short to begin a batch), and work/batches/batches.tsv listing per batch its number, read
group, read file and reads. A batch holds the reads of one file, whose read
group is named after the file. Run by Snakemake (the snakemake object)."""
import gzip
import itertools
import os
import re
import sys

# Lines copied at a time from a FASTQ file: whole records.
FASTQ_CHUNK_LINES = 4 * 65536
# korva's query: the bases of a read that take part in the search.
QUERY_LENGTH = 25
# korva's most reads a run.
KORVA_BATCH_LIMIT = 16777214
READ_SUFFIXES = re.compile(r"\.(fastq|fq|fasta|fa|fna|fas)$", re.IGNORECASE)


class SplitError(Exception):
    pass


def read_group_names(paths):
    """A read group per file, named after it without the directory, .gz and
    the read format's suffix, other characters than letters, digits, '.',
    '_' and '-' as '_'; a name used by an earlier file gets .2, .3, ..."""
    names = []
    for path in paths:
        base = READ_SUFFIXES.sub("", re.sub(r"\.gz$", "", os.path.basename(path)))
        name = re.sub(r"[^A-Za-z0-9._-]", "_", base) or "reads"
        unique, count = name, 1
        while unique in names:
            count += 1
            unique = f"{name}.{count}"
        names.append(unique)
    return names


def open_reads(path):
    """The read file's lines as bytes, gzip told by its first two bytes."""
    with open(path, "rb") as raw:
        packed = raw.read(2) == b"\x1f\x8b"
    return gzip.open(path, "rb") if packed else open(path, "rb")


class Batches:
    """The batch files, numbered on across the read files. korva refuses a
    read source whose first read is shorter than its 25-base query (it
    measures the first read only), so a read that short never begins a
    batch: it joins the full batch before it, within the same file and
    korva's limit. It is a QC read wherever it lies."""

    def __init__(self, folder, batch_size):
        self.folder = folder
        self.batch_size = batch_size
        self.rows = []
        self.out = None

    def count(self):
        return self.rows[-1][3]

    def full(self):
        return self.out is None or self.count() >= self.batch_size

    def may_join_full_batch(self, length):
        return self.out is not None and length < QUERY_LENGTH and self.count() < KORVA_BATCH_LIMIT

    def start(self, group, path):
        self.close()
        number = len(self.rows) + 1
        self.rows.append([number, group, path, 0])
        self.out = open(os.path.join(self.folder, f"{number}.reads"), "wb")

    def write(self, lines, reads):
        self.out.writelines(lines)
        self.rows[-1][3] += reads

    def close(self):
        if self.out:
            self.out.close()
            self.out = None


def fastq_chunks(lines, path):
    """Whole four-line records, a chunk of lines at a time, checked."""
    line_number = 0
    while True:
        chunk = list(itertools.islice(lines, FASTQ_CHUNK_LINES))
        if len(chunk) < FASTQ_CHUNK_LINES:
            while chunk and not chunk[-1].strip():  # blank lines that end the file
                chunk.pop()
        if not chunk:
            return
        if len(chunk) % 4 or not all(line.startswith(b"@") for line in chunk[0::4]) \
                or not all(line.startswith(b"+") for line in chunk[2::4]):
            bad = next(i for i in range(0, len(chunk), 4) if i + 3 >= len(chunk) or not chunk[i].startswith(b"@")
                       or not chunk[i + 2].startswith(b"+"))
            raise SplitError(f"{path}: the FASTQ record at line {line_number + bad + 1} is not a record of four "
                             "lines (@name, bases, +, qualities)")
        yield chunk
        line_number += len(chunk)


def split_fastq(lines, group, path, batches):
    """Records copied a run at a time: as many as the batch has room for."""
    for chunk in fastq_chunks(lines, path):
        reads, first = len(chunk) // 4, 0
        while first < reads:
            if batches.full():
                joining = first
                while joining < reads and batches.may_join_full_batch(len(chunk[4 * joining + 1].strip())):
                    batches.write(chunk[4 * joining:4 * joining + 4], 1)
                    joining += 1
                first = joining
                if first == reads:
                    break
                batches.start(group, path)
            taken = min(reads - first, batches.batch_size - batches.count())
            batches.write(chunk[4 * first:4 * (first + taken)], taken)
            first += taken


def fasta_records(lines):
    """Each record's lines and its number of bases."""
    record, bases = [], 0
    for line in lines:
        if line.startswith(b">") and record:
            yield record, bases
            record, bases = [], 0
        elif record:
            bases += len(line.strip())
        record.append(line)
    if record:
        yield record, bases


def split_fasta(lines, group, path, batches):
    """Records of any number of lines."""
    for record, bases in fasta_records(lines):
        if batches.full() and not batches.may_join_full_batch(bases):
            batches.start(group, path)
        batches.write(record, 1)


def split(paths, folder, batch_size):
    os.makedirs(folder, exist_ok=True)
    batches = Batches(folder, batch_size)
    for path, group in zip(paths, read_group_names(paths)):
        try:
            with open_reads(path) as lines:
                first = lines.peek(1)[:1]
                if first == b"@":
                    split_fastq(lines, group, path, batches)
                elif first == b">":
                    split_fasta(lines, group, path, batches)
                elif not first:
                    raise SplitError(f"{path} holds no reads")
                else:
                    raise SplitError(f"{path} is neither FASTA nor FASTQ: its first character is {first!r}, "
                                     "not '>' or '@'")
                batches.close()
        except (OSError, EOFError) as error:
            raise SplitError(f"cannot read {path}: {error}")
    with open(os.path.join(folder, "batches.tsv.tmp"), "w") as table:
        table.writelines("\t".join(str(field) for field in row) + "\n" for row in batches.rows)
    os.replace(os.path.join(folder, "batches.tsv.tmp"), os.path.join(folder, "batches.tsv"))


def main(snakemake):
    try:
        split(list(snakemake.input), snakemake.output[0], snakemake.params.batch_size)
    except SplitError as error:
        line = f"align-reads: {error}\n"
        with open(snakemake.log[0], "a") as log:
            log.write(line)
        sys.stderr.write(line)
        sys.exit(1)


if __name__ == "__main__":
    main(snakemake)  # noqa: F821 (given by Snakemake)
