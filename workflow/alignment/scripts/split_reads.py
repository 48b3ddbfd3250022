"""The split step: every read file's reads, in order, in batches of
batch_size reads (work/batches/<n>.reads, in the file's own format, not
compressed; see Batches for the reads too short to begin a batch), and
work/batches/batches.tsv listing per batch its number, read group, read file
and reads. A batch holds the reads of one file, whose read group is named
after the file. The file is read in large blocks and each block's whole
records are checked, counted and copied at once, so that the step costs
little more than a copy of the reads. Run by Snakemake (the snakemake
object)."""
import gzip
import os
import queue
import re
import sys
import threading
import zlib

# Bytes read at a time; a block's whole records are checked, counted and
# copied at once.
BLOCK_BYTES = 1 << 24
# korva's query: the bases of a read that take part in the search.
QUERY_LENGTH = 25
# korva's most reads a run.
KORVA_BATCH_LIMIT = 16777214
READ_SUFFIXES = re.compile(r"\.(fastq|fq|fasta|fa|fna|fas)$", re.IGNORECASE)
# The longest run of whole FASTQ records at the start of a text: @name,
# bases, +, qualities. Each line is taken possessively, so that the match
# never backtracks within a record and runs at about the speed of a scan;
# the repeat of the records is not (Python 3.11.2 matches a possessive
# repeat of a group wrongly).
FASTQ_RECORDS = re.compile(rb"(?:@[^\n]*+\n[^\n]*+\n\+[^\n]*+\n[^\n]*+\n)*")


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
    """The read file's bytes, gzip told by its first two bytes."""
    with open(path, "rb") as raw:
        packed = raw.read(2) == b"\x1f\x8b"
    return gzip.open(path, "rb") if packed else open(path, "rb")


def drop_blank_lines_at_end(data):
    end = len(data)
    while end:
        start = data.rfind(b"\n", 0, end - 1) + 1
        if data[start:end].strip():
            break
        end = start
    del data[end:]


def offset_after_lines(data, start, lines):
    """The offset just after the given number of lines from start (the
    last line of the file may lack its line feed)."""
    for _ in range(lines):
        start = data.find(b"\n", start) + 1 or len(data)
    return start


class Fastq:
    """Four lines a record: @name, bases, +, qualities."""

    def __init__(self, path):
        self.path = path
        self.line = 1  # the file's line number of the first unchecked record

    def whole_records(self, data, at_end):
        """The end of data's whole records, checked, and their number. At the
        end of the file, blank lines that end it are no records, and the last
        line may lack its line feed."""
        checked = data
        if at_end:
            drop_blank_lines_at_end(data)
            checked = data if data.endswith(b"\n") or not data else data + b"\n"
        end = FASTQ_RECORDS.match(checked).end()
        lines = checked.count(b"\n", 0, end)
        if (at_end and end < len(checked)) or checked.count(b"\n", end) >= 4:
            raise SplitError(f"{self.path}: the FASTQ record at line {self.line + lines} is not a record of four "
                             "lines (@name, bases, +, qualities)")
        self.line += lines
        return min(end, len(data)), lines // 4

    def after_records(self, data, start, records):
        return offset_after_lines(data, start, 4 * records)

    def bases(self, data, start):
        sequence = offset_after_lines(data, start, 1)
        return len(data[sequence:offset_after_lines(data, sequence, 1)].strip())


class Fasta:
    """Records of any number of lines, each beginning with a line '>name'."""

    def whole_records(self, data, at_end):
        end = len(data) if at_end else data.rfind(b"\n>") + 1
        return end, (data.count(b"\n>", 0, end) + 1 if end else 0)

    def after_records(self, data, start, records):
        for _ in range(records):
            start = data.find(b"\n>", start) + 1 or len(data)
        return start

    def bases(self, data, start):
        end = self.after_records(data, start, 1)
        return sum(len(line.strip()) for line in data[start:end].split(b"\n")[1:])


class BatchWriter:
    """Writes the batch files on a thread of its own, beside the checking
    and counting of the next block: the copy is most of a split's time.
    The first failure to write is raised by the next call."""

    def __init__(self):
        self.queue = queue.Queue(maxsize=4)
        self.error = None
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        out, name = None, None
        for kind, value in iter(self.queue.get, None):
            try:
                if self.error:
                    continue
                if kind == "open":
                    out, name = open(value, "wb"), value
                elif kind == "write":
                    out.write(value)
                else:
                    out.close()
            except OSError as error:
                self.error = SplitError(f"cannot write {name or value}: {error.strerror}")

    def put(self, kind, value=None):
        if self.error:
            raise self.error
        self.queue.put((kind, value))

    def open(self, path):
        self.put("open", path)

    def write(self, data):
        self.put("write", bytes(data))  # a copy: the caller's buffer changes

    def close(self):
        self.put("close")

    def finish(self):
        self.queue.put(None)
        self.thread.join()
        if self.error:
            raise self.error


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
        self.open = False
        self.writer = BatchWriter()

    def count(self):
        return self.rows[-1][3]

    def full(self):
        return not self.open or self.count() >= self.batch_size

    def may_join_full_batch(self, length):
        return self.open and length < QUERY_LENGTH and self.count() < KORVA_BATCH_LIMIT

    def start(self, group, path):
        self.close()
        number = len(self.rows) + 1
        self.rows.append([number, group, path, 0])
        self.writer.open(os.path.join(self.folder, f"{number}.reads"))
        self.open = True

    def write(self, data, reads):
        self.writer.write(data)
        self.rows[-1][3] += reads

    def add(self, records, data, end, group, path, form):
        """data[:end], holding the given number of whole records, into the
        batches: as many at a time as the batch has room for."""
        view, start = memoryview(data), 0
        while records:
            if self.full():
                while records and self.may_join_full_batch(form.bases(data, start)):
                    after = form.after_records(data, start, 1)
                    self.write(view[start:after], 1)
                    start, records = after, records - 1
                if not records:
                    break
                self.start(group, path)
            taken = min(records, self.batch_size - self.count())
            after = end if taken == records else form.after_records(data, start, taken)
            self.write(view[start:after], taken)
            start, records = after, records - taken
        view.release()

    def close(self):
        if self.open:
            self.writer.close()
            self.open = False

    def finish(self):
        self.close()
        self.writer.finish()


def split_file(reads, group, path, form, batches):
    """The file's records, a block at a time, into the batches."""
    pending = bytearray()
    while True:
        block = reads.read(BLOCK_BYTES)
        pending += block
        end, records = form.whole_records(pending, not block)
        batches.add(records, pending, end, group, path, form)
        del pending[:end]
        if not block:
            return


def split(paths, folder, batch_size):
    os.makedirs(folder, exist_ok=True)
    batches = Batches(folder, batch_size)
    for path, group in zip(paths, read_group_names(paths)):
        try:
            with open_reads(path) as reads:
                first = reads.peek(1)[:1]
                if first == b"@":
                    split_file(reads, group, path, Fastq(path), batches)
                elif first == b">":
                    split_file(reads, group, path, Fasta(), batches)
                elif not first:
                    raise SplitError(f"{path} holds no reads")
                else:
                    raise SplitError(f"{path} is neither FASTA nor FASTQ: its first character is {first!r}, "
                                     "not '>' or '@'")
                batches.close()
        except (OSError, EOFError, zlib.error) as error:
            raise SplitError(f"cannot read {path}: {error}")
    batches.finish()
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
