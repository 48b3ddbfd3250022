"""The split step: every read file's reads, in order, in the fewest batches
of at most batch_size reads, each of as many reads (work/batches/<n>.reads,
in the file's own format, not compressed; see Batches for the reads too
short to begin a batch), and work/batches/batches.tsv listing per batch its
number, read group, read file and reads. A batch holds the reads of one
file, whose read group is named after the file. Each file is read twice, in
large blocks: once to check and count its records, which gives the size of
its batches, and once to copy them into the batches (a gzipped file's from
the plain copy that the first reading writes), so that the step costs
little more than a read and a copy of the reads. Run by Snakemake (the
snakemake object)."""
import collections
import errno
import gzip
import os
import queue
import re
import sys
import threading
import zlib
from concurrent.futures import Future, ProcessPoolExecutor

# Bytes read at a time; a block's whole records are checked, counted and
# copied at once.
BLOCK_BYTES = 1 << 24
# Threads that write the batch files.
WRITERS = 2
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


def first_bad_line(text, length=None):
    """The number of lines of text (of its first length bytes) before its
    first line that does not begin a whole FASTQ record, or None when it is
    whole records."""
    length = len(text) if length is None else length
    end = FASTQ_RECORDS.match(text, 0, length).end()
    return None if end == length else text.count(b"\n", 0, end)


def first_bad_line_in_file(path, offset, length, line_feed):
    """first_bad_line of length bytes of a plain file from offset on, and
    line_feed after them: read by the checker, not sent to it."""
    with open(path, "rb") as reads:
        reads.seek(offset)
        return first_bad_line(reads.read(length) + line_feed)


class FastqChecks:
    """FASTQ records checked on other processes than the one that reads,
    counts and copies them, a block at a time, and the first bad record in
    file order raised: the check would otherwise be most of a split's
    time. One worker checks in place."""

    def __init__(self, workers):
        self.workers = workers
        self.pool = ProcessPoolExecutor(workers) if workers > 1 else None
        if self.pool:  # every worker forked now, before the writer's thread runs
            self.pool.submit(first_bad_line, b"").result()
        self.waiting = collections.deque()

    def submit(self, data, length, line_feed, path, line, offset):
        """data[:length] and line_feed: whole records from the file's line
        number line on; offset: for a plain file, where data lies in it, else
        None."""
        if not self.pool:
            result = first_bad_line(data + line_feed if line_feed else data, length + len(line_feed))
        elif offset is None:
            result = self.pool.submit(first_bad_line, bytes(data[:length]) + line_feed)
        else:
            result = self.pool.submit(first_bad_line_in_file, path, offset, length, line_feed)
        self.waiting.append((result, path, line))
        while self.waiting and (len(self.waiting) > 2 * self.workers or self.done(self.waiting[0][0])):
            self.collect()

    @staticmethod
    def done(result):
        return not isinstance(result, Future) or result.done()

    def collect(self):
        result, path, line = self.waiting.popleft()
        bad = result.result() if isinstance(result, Future) else result
        if bad is not None:
            self.waiting.clear()  # later blocks' faults are not told
            raise SplitError(f"{path}: the FASTQ record at line {line + bad} is not a record of four lines "
                             "(@name, bases, +, qualities)")

    def finish(self):
        while self.waiting:
            self.collect()

    def close(self):
        if self.pool:
            self.pool.shutdown(cancel_futures=True)


class Fastq:
    """Four lines a record: @name, bases, +, qualities. The records are cut
    by counting lines and checked by the checks, if any (the records of a
    file once checked are not checked again)."""

    def __init__(self, path, checks=None):
        self.path = path
        self.checks = checks
        self.line = 1  # the file's line number of the first record not yet given to the checks

    def whole_records(self, data, at_end, offset):
        """The end of data's whole records, and their number. At the end of
        the file, blank lines that end it are no records, and the last line
        may lack its line feed."""
        if at_end:
            drop_blank_lines_at_end(data)
            end, line_feed = len(data), b"" if data.endswith(b"\n") or not data else b"\n"
            lines = data.count(b"\n") + len(line_feed)
        else:
            lines, end, line_feed = data.count(b"\n"), len(data), b""
            for _ in range(lines % 4 + 1):
                end = data.rfind(b"\n", 0, end)
            end += 1
            lines -= lines % 4
        if end and self.checks:
            self.checks.submit(data, end, line_feed, self.path, self.line, offset)
        self.line += lines
        return end, lines // 4

    def after_records(self, data, start, records):
        return offset_after_lines(data, start, 4 * records)

    def bases(self, data, start):
        sequence = offset_after_lines(data, start, 1)
        return len(data[sequence:offset_after_lines(data, sequence, 1)].strip())


class Fasta:
    """Records of any number of lines, each beginning with a line '>name'."""

    def whole_records(self, data, at_end, offset):
        end = len(data) if at_end else data.rfind(b"\n>") + 1
        return end, (data.count(b"\n>", 0, end) + 1 if end else 0)

    def after_records(self, data, start, records):
        for _ in range(records):
            start = data.find(b"\n>", start) + 1 or len(data)
        return start

    def bases(self, data, start):
        end = self.after_records(data, start, 1)
        return sum(len(line.strip()) for line in data[start:end].split(b"\n")[1:])


def copy_range(source, offset, length, out):
    """length bytes of the file source from offset on appended to out, in
    the kernel where it can (a plain read file is copied, not read again)."""
    out.flush()
    while length:
        try:
            copied = os.copy_file_range(source, out.fileno(), length, offset)
        except OSError as error:
            if error.errno not in (errno.EXDEV, errno.ENOSYS, errno.EOPNOTSUPP, errno.EINVAL):
                raise
            copied = out.write(os.pread(source, min(length, BLOCK_BYTES), offset))
        if not copied:
            raise OSError(errno.EIO, "the read file is shorter than when it was read")
        offset, length = offset + copied, length - copied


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
                elif kind == "copy":
                    copy_range(*value, out)
                else:
                    out.close()
            except OSError as error:
                self.error = SplitError(f"cannot write {name or value}: {error.strerror}")
            finally:
                self.queue.task_done()

    def put(self, kind, value=None):
        if self.error:
            raise self.error
        self.queue.put((kind, value))

    def open(self, path):
        self.put("open", path)

    def write(self, data):
        self.put("write", bytes(data))  # a copy: the caller's buffer changes

    def copy(self, source, offset, length):
        self.put("copy", (source, offset, length))

    def drain(self):
        """Until everything given is written or has failed (before a source
        is closed); a failure is raised by the next call."""
        self.queue.join()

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
        # Batches written in turn by two writers: two copies in the kernel
        # side by side take about half as long as one after the other.
        self.writers = [BatchWriter() for _ in range(WRITERS)]
        self.writer = self.writers[0]

    def count(self):
        return self.rows[-1][3]

    def set_size(self, batch_size):
        """The size of the next file's batches."""
        self.batch_size = batch_size

    def full(self):
        return not self.open or self.count() >= self.batch_size

    def may_join_full_batch(self, length):
        return self.open and length < QUERY_LENGTH and self.count() < KORVA_BATCH_LIMIT

    def start(self, group, path):
        self.close()
        number = len(self.rows) + 1
        self.rows.append([number, group, path, 0])
        self.writer = self.writers[(number - 1) % len(self.writers)]
        self.writer.open(os.path.join(self.folder, f"{number}.reads"))
        self.open = True

    def add(self, records, data, end, group, path, form, source):
        """data[:end], holding the given number of whole records, into the
        batches: as many at a time as the batch has room for. source: the
        read file's descriptor and the offset of data in it, for a plain
        file, whose bytes are copied from the file; else None."""
        view, start = None if source else memoryview(data), 0

        def write(after, reads):
            if source:
                self.writer.copy(source[0], source[1] + start, after - start)
            else:
                self.writer.write(view[start:after])
            self.rows[-1][3] += reads

        while records:
            if self.full():
                while records and self.may_join_full_batch(form.bases(data, start)):
                    after = form.after_records(data, start, 1)
                    write(after, 1)
                    start, records = after, records - 1
                if not records:
                    break
                self.start(group, path)
            taken = min(records, self.batch_size - self.count())
            after = end if taken == records else form.after_records(data, start, taken)
            write(after, taken)
            start, records = after, records - taken
        if view:
            view.release()

    def takes_whole(self, records):
        """Whether the open batch takes the given number of records as they
        are: add needs no data then, only the source."""
        return not self.full() and self.count() + records <= self.batch_size

    def close(self):
        if self.open:
            self.writer.close()
            self.open = False

    def drain(self):
        for writer in self.writers:
            writer.drain()

    def finish(self):
        self.close()
        for writer in self.writers:
            writer.finish()


class RecordCount:
    """Takes records as Batches does and only counts them, and for a plain
    file lists the blocks: where each lies in the file, the length of its
    whole records and their number."""

    def __init__(self):
        self.records = 0
        self.blocks = []

    def add(self, records, data, end, group, path, form, source):
        self.records += records
        if source:
            self.blocks.append((source[1], end, records))

    def drain(self):
        pass


def even_batch_size(records, batch_size):
    """The size of the fewest batches of at most batch_size reads that hold
    the records, spread evenly over them: a file of 20M reads gives two
    batches of 10M, not 16.7M and 3.3M, whose jobs take about as long side
    by side."""
    batches = max(1, -(-records // batch_size))
    return max(1, -(-records // batches))


def split_file(reads, group, path, form, batches):
    """The file's records, a block at a time, into the batches (or a
    RecordCount)."""
    # The checks read a plain read file's records from the file itself; a
    # decompressed file's blocks lie at the same offsets in its copy.
    plain = not isinstance(reads, (gzip.GzipFile, Decompressed))
    in_file = not isinstance(reads, gzip.GzipFile)
    pending, offset = bytearray(), 0  # offset: pending's in the file
    try:
        while True:
            block = reads.read(BLOCK_BYTES)
            pending += block
            end, records = form.whole_records(pending, not block, offset if plain else None)
            batches.add(records, pending, end, group, path, form, (reads.fileno(), offset) if in_file else None)
            del pending[:end]
            offset += end
            if not block:
                return
    finally:
        batches.drain()  # every copy made before the file is closed


class Decompressed:
    """A gzipped read file's bytes as they are read, written as well to a
    plain file (at copy_path): the second reading of the file copies from
    that one, as from a plain read file, instead of decompressing it again."""

    def __init__(self, packed, copy_path):
        self.packed = packed
        self.copy = open(copy_path, "wb")

    def read(self, size):
        data = self.packed.read(size)
        self.copy.write(data)
        return data

    def fileno(self):
        return self.copy.fileno()

    def close(self):
        self.copy.close()


def split_plain_file(reads, group, path, form, blocks, batches):
    """split_file of a plain file whose blocks a RecordCount listed: the
    blocks that the open batch takes whole are copied without being read
    again, the others read and cut as split_file cuts them."""
    source = reads.fileno()
    try:
        for offset, end, records in blocks:
            data = None if batches.takes_whole(records) else os.pread(source, end, offset)
            if data is not None and len(data) < end:
                raise OSError(errno.EIO, "the read file is shorter than when it was read")
            batches.add(records, data, end, group, path, form, (source, offset))
    finally:
        batches.drain()


def read_form(reads, path):
    """The file's format, told by its first character: a function of the
    checks (or None) that makes its Fastq or Fasta."""
    first = reads.peek(1)[:1]
    if first == b"@":
        return lambda checks: Fastq(path, checks)
    if first == b">":
        return lambda checks: Fasta()
    if not first:
        raise SplitError(f"{path} holds no reads")
    raise SplitError(f"{path} is neither FASTA nor FASTQ: its first character is {first!r}, not '>' or '@'")


def split(paths, folder, batch_size, workers=1):
    os.makedirs(folder, exist_ok=True)
    checks = FastqChecks(workers)
    try:
        batches = Batches(folder, batch_size)
        for path, group in zip(paths, read_group_names(paths)):
            copy_path = os.path.join(folder, ".decompressed.reads")
            try:
                with open_reads(path) as reads:
                    form = read_form(reads, path)
                    counted = RecordCount()
                    packed = isinstance(reads, gzip.GzipFile)
                    source = Decompressed(reads, copy_path) if packed else reads
                    try:
                        split_file(source, group, path, form(checks), counted)
                    finally:
                        if packed:
                            source.close()
                checks.finish()  # every record checked before any is copied
                batches.set_size(even_batch_size(counted.records, batch_size))
                with open(copy_path if packed else path, "rb") as reads:
                    split_plain_file(reads, group, path, form(None), counted.blocks, batches)
                batches.close()
            except (OSError, EOFError, zlib.error) as error:
                raise SplitError(f"cannot read {path}: {error}")
            finally:
                checks.finish()  # an earlier record's fault is told first
                if os.path.exists(copy_path):
                    os.remove(copy_path)
        batches.finish()
    finally:
        checks.close()
    with open(os.path.join(folder, "batches.tsv.tmp"), "w") as table:
        table.writelines("\t".join(str(field) for field in row) + "\n" for row in batches.rows)
    os.replace(os.path.join(folder, "batches.tsv.tmp"), os.path.join(folder, "batches.tsv"))


def main(snakemake):
    try:
        split(list(snakemake.input), snakemake.output[0], snakemake.params.batch_size, snakemake.threads)
    except SplitError as error:
        line = f"align-reads: {error}\n"
        with open(snakemake.log[0], "a") as log:
            log.write(line)
        sys.stderr.write(line)
        sys.exit(1)


if __name__ == "__main__":
    main(snakemake)  # noqa: F821 (given by Snakemake)
