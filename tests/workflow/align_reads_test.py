"""align-reads end to end, as a user runs it: the installed command, from a
prefix holding a blank and a command substitution, on a generated genome
with a repeated segment and two read files (gzipped FASTQ whose name holds
a blank, and FASTA of two lines a read) with duplicates, random reads and
short ones. Checks the BAM against korva run on the whole files, the
summary against the BAM's own codes, that -j and the SLURM profile change
no byte, and the refusals; that the split's blocks and checkers change no
batch and no message. Also the workflow's lint and its test data set
(workflow/alignment/.test) run by Snakemake directly."""
import argparse
import collections
import gzip
import hashlib
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from workflow_test import all_files, fake_slurm, home_in, install_in_hostile_prefix, read, run

OPTIONS = None  # the build and source directories
BATCH_SIZE = 800  # the files of 2800 and 2100 reads: batches of 700
CODES = {  # korva's summary labels, by the codes they count
    "reads aligned uniquely (U0, U1, U2)": ("U0", "U1", "U2"),
    "reads aligned to several places (R0, R1, R2)": ("R0", "R1", "R2"),
    "reads without alignment (NM)": ("NM",),
    "reads failing the quality check (QC)": ("QC",),
    "reads masked by the list (RM)": ("RM",),
}


def reverse_complement(bases):
    return bases[::-1].translate(str.maketrans("ACGT", "TGCA"))


def generate(directory, seed=5, reads_per_file=(2800, 2100)):
    """genome.fa (chr1 of 30 kb, chr2 of 12 kb holding a 300-base piece of
    chr1), 'run one.fq.gz' and run2.fa; returns their paths."""
    rng = random.Random(seed)
    chr1 = "".join(rng.choice("ACGT") for _ in range(30000))
    chr2 = "".join(rng.choice("ACGT") for _ in range(6000)) + chr1[1000:1300] + \
        "".join(rng.choice("ACGT") for _ in range(5700))
    chromosomes = {"chr1": chr1, "chr2": chr2}
    os.makedirs(directory, exist_ok=True)
    genome = os.path.join(directory, "genome.fa")
    with open(genome, "w") as out:
        for name, bases in chromosomes.items():
            out.write(f">{name}\n" + "".join(bases[i:i + 60] + "\n" for i in range(0, len(bases), 60)))

    def reads(count, prefix):
        made = []
        for k in range(count):
            if k % 10 == 3 and made:  # the query of an earlier read
                made.append((f"{prefix}{k}", made[rng.randrange(len(made))][1]))
                continue
            bases = chromosomes[rng.choice(("chr1", "chr2"))]
            start = rng.randrange(len(bases) - 36)
            read_bases = list(bases[start:start + 36])
            for _ in range(rng.choice((0, 0, 1, 2, 3))):
                read_bases[rng.randrange(36)] = rng.choice("ACGT")
            sequence = "".join(read_bases)
            if rng.random() < 0.5:
                sequence = reverse_complement(sequence)
            if k % 17 == 0:
                sequence = "".join(rng.choice("ACGT") for _ in range(36))
            if k % 23 == 20:  # too short for a query: read 1400 of each file, where a batch would begin
                sequence = sequence[:12]
            made.append((f"{prefix}{k}", sequence))
        return made

    fastq = os.path.join(directory, "run one.fq.gz")
    with gzip.open(fastq, "wt") as out:
        for name, sequence in reads(reads_per_file[0], "a"):
            out.write(f"@{name} lane 1\n{sequence}\n+\n{'I' * len(sequence)}\n")
    fasta = os.path.join(directory, "run2.fa")
    with open(fasta, "w") as out:
        for name, sequence in reads(reads_per_file[1], "b"):
            out.write(f">{name}\n{sequence[:20]}\n{sequence[20:]}\n")
    return genome, [fastq, fasta]


def sam_lines(bam, *options):
    viewed = run(["samtools", "view", "--no-PG", *options, bam])
    assert viewed.returncode == 0, viewed.stderr
    return viewed.stdout.splitlines()


def without_duplicate_tag(record):
    """A record without YB: a read whose earlier twin lies in an earlier
    batch is searched itself, with the same result."""
    return "\t".join(field for field in record.split("\t") if not field.startswith("YB:i:"))


def md5(path):
    with open(path, "rb") as data:
        return hashlib.md5(data.read()).hexdigest()


class AlignReadsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory(prefix="srt-align-reads-")
        cls.root = cls.scratch.name
        cls.prefix = install_in_hostile_prefix(cls.root, OPTIONS.build)
        cls.command = os.path.join(cls.prefix, "bin", "align-reads")
        cls.genome, cls.reads = generate(os.path.join(cls.root, "data"))
        cls.environment = home_in(cls.root)
        cls.before = all_files(cls.root)
        cls.one_core = cls.align_ok("one-core", "-j", "1")
        cls.four_cores = cls.align_ok("four-cores", "-j", "4")

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    @classmethod
    def align(cls, name, *arguments, reads=None, genome=None):
        outdir = os.path.join(cls.root, name)
        command = [cls.command, "-g", genome or cls.genome, "-o", outdir, "--config", f"batch_size={BATCH_SIZE}",
                   *arguments, *(reads or cls.reads)]
        return outdir, run(command, env=cls.environment, cwd=os.path.join(cls.root, "data"))

    @classmethod
    def align_ok(cls, name, *arguments, **kwargs):
        outdir, result = cls.align(name, *arguments, **kwargs)
        assert result.returncode == 0, result.stdout + result.stderr
        return outdir

    def bam(self, outdir):
        return os.path.join(outdir, "alignments.bam")

    def batches(self, outdir):
        with open(os.path.join(outdir, "work", "batches", "batches.tsv")) as lines:
            return [line.rstrip("\n").split("\t") for line in lines]

    def test_the_output_does_not_depend_on_the_cores(self):
        self.assertEqual(7, len(self.batches(self.one_core)))
        for name in ("alignments.bam", "alignments.bam.bai", "summary.txt"):
            self.assertEqual(md5(os.path.join(self.one_core, name)), md5(os.path.join(self.four_cores, name)), name)

    def test_batches_hold_every_read_in_order(self):
        """The batches of each file joined are the file's text; a file's
        reads are spread evenly over the fewest batches of at most
        batch_size (800) reads, and a read too short for a query (which
        korva refuses as the first of a run) joins the batch before it."""
        batches = self.batches(self.one_core)
        self.assertEqual([700, 701, 700, 699, 700, 701, 699], [int(row[3]) for row in batches])
        self.assertEqual([(str(n), "run_one" if n <= 4 else "run2") for n in range(1, 8)],
                         [(row[0], row[1]) for row in batches])
        for path in self.reads:
            opened = gzip.open(path, "rt") if path.endswith(".gz") else open(path)
            with opened as text:
                expected = text.read()
            mine = [row for row in batches if row[2] == path]
            joined = "".join(read(os.path.join(self.one_core, "work", "batches", f"{row[0]}.reads")) for row in mine)
            self.assertEqual(expected, joined, path)

    def file_batches(self, group):
        """Per batch of a read file: the numbers of its first and last reads in the file."""
        spans, first = [], 1
        for row in self.batches(self.one_core):
            if row[1] == group:
                spans.append((first, first + int(row[3]) - 1))
                first += int(row[3])
        return spans

    def read_sequences(self, group):
        """A read file's sequences in order, and each read's 1-based number by name."""
        if group == "run_one":
            with gzip.open(self.reads[0], "rt") as text:
                lines = text.read().splitlines()
            names, sequences = [line[1:].split()[0] for line in lines[0::4]], lines[1::4]
        else:
            lines = read(self.reads[1]).splitlines()
            names = [line[1:] for line in lines[0::3]]
            sequences = [first + rest for first, rest in zip(lines[1::3], lines[2::3])]
        return sequences, {name: number for number, name in enumerate(names, 1)}

    def test_records_are_korvas_on_the_whole_files_sorted(self):
        """korva run on each whole read file gives the same records (a
        duplicate of a read in an earlier batch without YB), and align-reads
        has them sorted by coordinate."""
        korva = os.path.join(self.prefix, "bin", "korva")
        packed = os.path.join(self.one_core, "work", "packed")
        expected = collections.Counter()
        for path, group in zip(self.reads, ("run_one", "run2")):
            sam = os.path.join(self.root, "whole", f"{group}.sam")
            os.makedirs(os.path.dirname(sam), exist_ok=True)
            aligned = run([korva, "-q", "--rg-id", group, "--rg", f"SM:{group}", path, packed, sam])
            self.assertEqual(0, aligned.returncode, aligned.stderr)
            expected.update(without_duplicate_tag(line) for line in read(sam).splitlines()
                            if not line.startswith("@"))
        records = sam_lines(self.bam(self.one_core))
        self.assertEqual(expected, collections.Counter(without_duplicate_tag(line) for line in records))
        # YB counts in the whole read file: it names an earlier read of the
        # same batch with the same query (its first 25 bases).
        duplicates = [line.split("\t") for line in records if "\tYB:i:" in line]
        self.assertGreater(len(duplicates), 100)
        files = {group: (self.read_sequences(group), self.file_batches(group)) for group in ("run_one", "run2")}
        for fields in duplicates:
            (sequences, numbers), spans = files[fields[-1][5:]]
            number, twin = numbers[fields[0]], int(fields[-2][5:])
            first, _ = next(span for span in spans if span[0] <= number <= span[1])
            self.assertTrue(first <= twin < number, fields)
            self.assertEqual(sequences[twin - 1][:25], sequences[number - 1][:25], fields)
        references = {"chr1": 0, "chr2": 1, "*": 2}
        keys = [(references[line.split("\t")[2]], int(line.split("\t")[3])) for line in records]
        self.assertEqual(sorted(keys), keys)
        self.assertTrue(any(":R0" in line for line in records) and any("YC:Z:QC" in line for line in records))

    def test_header_has_a_read_group_per_file_and_no_thread_count(self):
        header = sam_lines(self.bam(self.four_cores), "-H")
        self.assertEqual("@HD\tVN:1.6\tSO:coordinate", header[0])
        self.assertEqual(["@SQ\tSN:chr1\tLN:30000", "@SQ\tSN:chr2\tLN:12000"],
                         [line for line in header if line.startswith("@SQ")])
        self.assertEqual(["@RG\tID:run_one\tSM:run_one", "@RG\tID:run2\tSM:run2"],
                         [line for line in header if line.startswith("@RG")])
        programs = [line for line in header if line.startswith("@PG")]
        self.assertEqual([f"@PG\tID:korva.{n}" for n in range(1, 8)], [line.split("\tPN")[0] for line in programs])
        self.assertFalse([line for line in programs if " -p " in line or "--threads" in line])
        groups = {line.split("RG:Z:")[1] for line in sam_lines(self.bam(self.four_cores))}
        self.assertEqual({"run_one", "run2"}, groups)
        indexed = run(["samtools", "idxstats", self.bam(self.four_cores)])
        self.assertEqual(0, indexed.returncode, indexed.stderr)
        self.assertEqual(len(sam_lines(self.bam(self.four_cores))),
                         sum(int(line.split("\t")[2]) + int(line.split("\t")[3])
                             for line in indexed.stdout.splitlines()))

    def test_summary_counts_the_codes_of_the_records(self):
        primary = [line.split("\t") for line in sam_lines(self.bam(self.one_core)) if not int(line.split("\t")[1]) & 256]
        codes = collections.Counter(next(f[5:] for f in fields if f.startswith("YC:Z:")) for fields in primary
                                    if not any(f.startswith("YB:i:") for f in fields))
        duplicates = sum(1 for fields in primary if any(f.startswith("YB:i:") for f in fields))
        summary = read(os.path.join(self.one_core, "summary.txt"))
        self.assertTrue(summary.startswith("Reads of 2 read files in 7 batches, aligned by korva\n\n"
                                           "# reads processed: 4900\n"), summary)
        for label, counted in CODES.items():
            count = sum(codes[code] for code in counted)
            self.assertIn(f"# {label}: {count} ({100 * count / 4900:.2f}%)\n", summary)
        self.assertIn(f"# reads with the query of an earlier read (RB): {duplicates} ", summary)
        self.assertIn(f"\nRead group run_one: {self.reads[0]} (4 batches)\n# reads processed: 2800\n", summary)
        self.assertIn(f"\nRead group run2: {self.reads[1]} (3 batches)\n# reads processed: 2100\n", summary)

    def test_slurm_profile_gives_every_job_its_threads(self):
        fake = os.path.join(self.root, "fake-slurm")
        calls = fake_slurm(fake)
        environment = dict(self.environment, PATH=fake + os.pathsep + self.environment["PATH"], CI="true")
        outdir = os.path.join(self.root, "slurm")
        result = run([self.command, "--profile", "slurm", "-j", "4", "-g", self.genome, "-o", outdir,
                      "--config", f"batch_size={BATCH_SIZE}", "--config", "threads=3", *self.reads], env=environment)
        self.assertEqual(0, result.returncode, result.stdout + result.stderr)
        submitted = read(calls)
        for step, threads, memory, jobs in (("pack", 1, 4000, 1), ("split", 3, 1000, 1), ("align", 3, 8000, 7),
                                            ("merge", 3, 4000, 1)):
            self.assertEqual(jobs, submitted.count(f"--cpus-per-task={threads} --mem={memory} --job-name=ar-{step} "),
                             step)
        self.assertEqual(md5(self.bam(self.one_core)), md5(self.bam(outdir)))

    def test_refusals_name_the_problem(self):
        data = os.path.join(self.root, "data")
        not_reads = os.path.join(data, "notes.txt")
        with open(not_reads, "w") as out:
            out.write("ACGTACGTACGTACGTACGTACGTA\n")
        empty = os.path.join(data, "empty.fq")
        open(empty, "w").close()
        broken = os.path.join(data, "broken.fq")
        with open(broken, "w") as out:
            out.write("@r1\nACGTACGTACGTACGTACGTACGTA\n+\nIIIIIIIIIIIIIIIIIIIIIIIII\n@r2\nACGT\nIIII\n")
        cases = [  # arguments, reads, text the message must hold, whether a step runs
            (["-j", "0"], None, "align-reads: error: -j needs a number of at least 1", False),
            (["--config", "batch_size=0"], None, "0 is less than the minimum of 1", False),
            (["--config", "batch_size=16777215"], None, "16777215 is greater than the maximum of 16777214", False),
            (["--config", "threads=0"], None, "0 is less than the minimum of 1", False),
            (["--config", "threads=x"], None, "'x' is not of type 'integer'", False),
            (["--config", "memory_mb={align: lots}"], None, "'lots' is not of type 'integer'", False),
            (["--config", "batchsize=5"], None, "('batchsize' was unexpected)", False),
            ([], [os.path.join(data, "missing.fq")], "cannot read read file " + os.path.join(data, "missing.fq"),
             False),
            ([], [not_reads], f"{not_reads} is neither FASTA nor FASTQ: its first character is b'A'", True),
            ([], [self.reads[1], empty], f"{empty} holds no reads", True),
            ([], [broken], f"{broken}: the FASTQ record at line 5 is not a record of four lines", True),
        ]
        for arguments, reads, message, steps in cases:
            with self.subTest(arguments=arguments, reads=reads):
                outdir, result = self.align("refused", *arguments, reads=reads)
                self.assertEqual(2 if "error: -j" in message else 1, result.returncode, result.stderr)
                self.assertIn(message, result.stderr)
                if steps:
                    self.assertIn("align-reads: step split failed", result.stderr)
                    self.assertFalse(os.path.exists(os.path.join(outdir, "work", "aligned")), "korva ran")
                else:
                    self.assertFalse(os.path.exists(os.path.join(outdir, "work")), "a step ran")
                shutil.rmtree(outdir, ignore_errors=True)
        inside = os.path.join(self.root, "inside", "work", "reads.fq")
        os.makedirs(os.path.dirname(inside))
        shutil.copy(broken, inside)
        _, result = self.align("inside", reads=[inside])
        self.assertIn(f"the read file {inside} lies where the run writes", result.stderr)

    def test_a_run_on_a_held_output_directory_is_refused(self):
        """A run on an OUTDIR whose lock .align-reads.lock is held is refused."""
        lock = os.path.join(self.four_cores, ".align-reads.lock")
        holder = subprocess.Popen(
            [sys.executable, "-c", "import fcntl, os, sys, time\n"
             "fd = os.open(sys.argv[1], os.O_RDWR)\nfcntl.flock(fd, fcntl.LOCK_EX)\nprint(flush=True)\ntime.sleep(60)",
             lock], stdout=subprocess.PIPE, text=True)
        try:
            holder.stdout.readline()
            _, result = self.align("four-cores", "-j", "4")
            self.assertEqual(1, result.returncode)
            self.assertRegex(result.stderr, f"^align-reads: {re.escape(self.four_cores)} is in use by another run")
        finally:
            holder.kill()
            holder.communicate()

    def test_nothing_is_written_outside_the_output_directories_and_no_shell_ran(self):
        outdirs = [os.path.join(self.root, name) for name in ("one-core", "four-cores", "slurm", "fake-slurm",
                                                              "refused", "inside", "data", "whole")]
        written = {path for path in all_files(self.root) - self.before
                   if not any(path.startswith(outdir + os.sep) for outdir in outdirs)}
        self.assertEqual(set(), written)
        self.assertEqual([], [folder for folder, _, files in os.walk(self.root) if "INJECTED" in files])


class ReadGroupNameTest(unittest.TestCase):
    def test_read_groups_are_named_after_the_files_and_unique(self):
        sys.dont_write_bytecode = True  # nothing written into the source tree
        sys.path.insert(0, os.path.join(OPTIONS.source, "workflow", "alignment", "scripts"))
        from split_reads import read_group_names
        cases = [  # read files, their read groups
            (["a/lane1.fq.gz", "b/lane2.FASTQ", "c/lane3.fa", "d/lane4.fasta.gz", "e/lane5.txt"],
             ["lane1", "lane2", "lane3", "lane4", "lane5.txt"]),
            (["a/reads.fq.gz", "b/reads.fq", "c/reads.fa", "d/reads.2.fq"], ["reads", "reads.2", "reads.3", "reads.2.2"]),
            (["x/lane 1;$(touch y)\t.fq", "x/.fq.gz"], ["lane_1___touch_y__", "reads"]),
        ]
        for paths, names in cases:
            with self.subTest(paths=paths):
                self.assertEqual(names, read_group_names(paths))


class SplitTest(unittest.TestCase):
    """The split reads its files in blocks and checks FASTQ blocks on other
    processes: where the blocks end and how many check them changes no
    batch and no message."""

    def setUp(self):
        sys.dont_write_bytecode = True  # nothing written into the source tree
        sys.path.insert(0, os.path.join(OPTIONS.source, "workflow", "alignment", "scripts"))
        import split_reads
        self.split_reads = split_reads
        self.scratch = tempfile.TemporaryDirectory(prefix="srt-split-")
        self.addCleanup(self.scratch.cleanup)
        self.addCleanup(setattr, split_reads, "BLOCK_BYTES", split_reads.BLOCK_BYTES)

    def split(self, reads, name, block_bytes, workers):
        """The batch files and table of a split, or its message."""
        self.split_reads.BLOCK_BYTES = block_bytes
        folder = os.path.join(self.scratch.name, name)
        try:
            self.split_reads.split(reads, folder, BATCH_SIZE, workers)
        except self.split_reads.SplitError as error:
            return str(error)
        return {name: read(os.path.join(folder, name)) for name in sorted(os.listdir(folder))}

    def test_blocks_and_checkers_change_nothing(self):
        _, reads = generate(os.path.join(self.scratch.name, "data"))
        blank_lines_at_end = os.path.join(self.scratch.name, "data", "last.fq")
        with open(blank_lines_at_end, "w") as out:
            out.write("@r1\nACGTACGTACGTACGTACGTACGTA\n+\nIIIIIIIIIIIIIIIIIIIIIIIII\n"
                      "@r2\nACGTACGTACGTACGTACGTACGTA\n+\nIIII\n\n \n")
        reads.append(blank_lines_at_end)
        expected = self.split(reads, "whole", 1 << 24, 1)
        self.assertEqual(8, len(expected) - 1)
        self.assertTrue(expected["8.reads"].endswith("+\nIIII\n"))
        for block_bytes in (61, 4096):
            for workers in (1, 3):
                with self.subTest(block_bytes=block_bytes, workers=workers):
                    self.assertEqual(expected, self.split(reads, f"{block_bytes}-{workers}", block_bytes, workers))

    def test_the_first_bad_record_is_told(self):
        record = "@r\nACGTACGTACGTACGTACGTACGTA\n+\nIIIIIIIIIIIIIIIIIIIIIIIII\n"
        cases = [  # the file's text, the line of the first bad record
            (record * 300 + "@r\nACGT\nIIII\n" + record * 300 + "r\n", 1201),
            (record * 300 + "@r\nACGT\n+\nIIII\n\n" + record, 1205),
            (record * 1000 + "@r\nACGT\n", 4001),
        ]
        for number, (text, line) in enumerate(cases):
            path = os.path.join(self.scratch.name, f"bad{number}.fq")
            with open(path, "w") as out:
                out.write(text)
            for block_bytes in (61, 1 << 24):
                for workers in (1, 3):
                    with self.subTest(case=number, block_bytes=block_bytes, workers=workers):
                        self.assertEqual(f"{path}: the FASTQ record at line {line} is not a record of four lines "
                                         "(@name, bases, +, qualities)",
                                         self.split([path], f"bad{number}-{block_bytes}-{workers}", block_bytes,
                                                    workers))


class AlignCatalogTest(unittest.TestCase):
    """The alignment workflow as the catalog checks a workflow: its lint, and
    its test data set run by Snakemake in a copy of workflow/alignment/.test."""

    def setUp(self):
        self.workflow = os.path.join(OPTIONS.source, "workflow", "alignment")

    def test_lint_finds_only_the_environment_lint(self):
        with tempfile.TemporaryDirectory(prefix="srt-align-lint-") as scratch:
            linted = run(["snakemake", "--lint", "json", "--snakefile", os.path.join(self.workflow, "Snakefile"),
                          "--directory", scratch, "--configfile",
                          os.path.join(self.workflow, ".test", "config", "config.yaml")], env=home_in(scratch))
        lints = json.loads(linted.stdout)
        self.assertEqual([], lints["snakefiles"])
        titles = {lint["title"] for rule in lints["rules"] for lint in rule["lints"]}
        # The toolkit's programs are this build's, not a package manager's: see workflow/README.md.
        self.assertEqual({"Specify a conda environment or container for each rule."}, titles)

    def test_the_test_data_set_runs(self):
        with tempfile.TemporaryDirectory(prefix="srt-align-dotest-") as scratch:
            prefix = os.path.join(scratch, "install")
            installed = run(["cmake", "--install", OPTIONS.build, "--prefix", prefix])
            self.assertEqual(0, installed.returncode, installed.stderr)
            copy = os.path.join(scratch, ".test")
            shutil.copytree(os.path.join(self.workflow, ".test"), copy)
            result = run(["snakemake", "--snakefile", os.path.join(self.workflow, "Snakefile"), "--directory", copy,
                          "--configfile", os.path.join(copy, "config", "config.yaml"), "--cores", "2",
                          "--config", f"bin={os.path.join(prefix, 'bin')}"], env=home_in(scratch), cwd=copy)
            self.assertEqual(0, result.returncode, result.stdout + result.stderr)
            summary = read(os.path.join(copy, "summary.txt"))
            self.assertRegex(summary, r"^Reads of 2 read files in [3-9] batches")
            reads = int(re.search(r"# reads processed: ([0-9]+)\n", summary).group(1))
            primary = [line for line in sam_lines(os.path.join(copy, "alignments.bam"))
                       if not int(line.split("\t")[1]) & 256]
            self.assertEqual(reads, len(primary))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
