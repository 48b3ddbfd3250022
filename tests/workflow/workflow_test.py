"""The junction workflow end to end, as a user runs it: splice-junctions
from an installed toolkit on a generated genome of three chromosomes and
read pairs whose junctions are known (bench/junctions_generate.py). Checks
the outputs against the truth and against their own definitions computed
here, that the number of cores and the splitting of korva's batches change
nothing, and that a run writes nothing outside its output directory."""
import argparse
import gzip
import os
import subprocess
import sys
import tempfile
import unittest

TRACK_LINE = 'track name=junctions description="Stitchr junctions"\n'
OPTIONS = None  # the build and source directories


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, **kwargs)


def home_in(root):
    """The environment with HOME (and the caches below it) inside root, so
    that a write to the user's home shows up among root's files."""
    environment = {key: value for key, value in os.environ.items() if not key.startswith("XDG_")}
    environment["HOME"] = os.path.join(root, "home")
    os.makedirs(environment["HOME"], exist_ok=True)
    return environment


def read(path):
    with open(path) as text:
        return text.read()


def bedgraph_of(wig_text):
    """The bedGraph of the finder's coverage lines, computed independently:
    runs of neighbouring positions with one count."""
    runs = []
    for line in wig_text.splitlines():
        chrom, position, again, reads = line.split("\t")
        position, reads = int(position), int(reads)
        assert position == int(again)
        if runs and runs[-1][0] == chrom and runs[-1][2] == position - 1 and runs[-1][3] == reads:
            runs[-1][2] = position
        else:
            runs.append([chrom, position, position, reads])
    return "".join(f"{c}\t{first - 1}\t{last}\t{n}\n" for c, first, last, n in runs)


def all_files(directory):
    found = set()
    for root, _, files in os.walk(directory):
        found.update(os.path.join(root, name) for name in files)
    return found


def fake_slurm(directory):
    """An sbatch that notes its arguments and runs the job script here, and a scancel."""
    os.makedirs(directory, exist_ok=True)
    calls = os.path.join(directory, "calls")
    with open(os.path.join(directory, "sbatch"), "w") as script:
        script.write(f'#!/bin/sh\necho "$@" >> {calls}\nfor last; do :; done\nsh "$last" > /dev/null 2>&1 &\n'
                     'echo $!\n')
    with open(os.path.join(directory, "scancel"), "w") as script:
        script.write("#!/bin/sh\n")
    for name in ("sbatch", "scancel"):
        os.chmod(os.path.join(directory, name), 0o755)
    return calls


class WorkflowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory(prefix="srt-workflow-")
        cls.root = cls.scratch.name
        prefix = os.path.join(cls.root, "install")
        installed = run(["cmake", "--install", OPTIONS.build, "--prefix", prefix])
        assert installed.returncode == 0, installed.stderr
        cls.command = os.path.join(prefix, "bin", "splice-junctions")
        cls.data = os.path.join(cls.root, "data")
        generated = run([sys.executable, os.path.join(OPTIONS.source, "bench", "junctions_generate.py"), cls.data,
                         "--size", "600000", "--pairs", "20000", "--chromosomes", "3", "--skew", "1.5",
                         "--reads-format", "fasta", "--no-half-hits", "--seed", "3"])
        assert generated.returncode == 0, generated.stderr
        cls.genome = os.path.join(cls.data, "genome.fa")
        cls.mates = [os.path.join(cls.data, f"mates{m}.fa") for m in (1, 2)]
        home_in(cls.root)
        cls.before = all_files(cls.root)
        cls.pairs = cls.splice("pairs", "-j", "2", *cls.mates)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    @classmethod
    def splice(cls, name, *arguments):
        """Runs splice-junctions into OUTDIR root/name, from root/elsewhere as working directory."""
        outdir = os.path.join(cls.root, name)
        elsewhere = os.path.join(cls.root, "elsewhere")
        os.makedirs(elsewhere, exist_ok=True)
        result = run([cls.command, "-g", cls.genome, "-o", outdir, *arguments], cwd=elsewhere, env=home_in(cls.root))
        assert result.returncode == 0, result.stdout + result.stderr
        return outdir

    def truth(self):
        with open(os.path.join(self.data, "junctions_truth.tsv")) as lines:
            return {tuple(line.split("\t")[:4]): int(line.split("\t")[4]) for line in lines}

    def test_junctions_are_the_generated_ones(self):
        truth = self.truth()
        found = [tuple(line.split("\t")) for line in read(os.path.join(self.pairs, "junctions.tsv")).splitlines()]
        self.assertTrue(all(len(junction) == 5 for junction in found))
        keys = [junction[:4] for junction in found]
        true = sum(1 for key in keys if key in truth)
        self.assertGreaterEqual(true / len(truth), 0.9, "recall")
        self.assertGreaterEqual(true / len(keys), 0.99, "precision")
        # Genome order: chr1, chr2, chr3, positions ascending within each.
        order = [(int(c[3:]), int(first), int(last)) for c, first, last, _ in keys]
        self.assertEqual(sorted(order), order)

    def test_bed_is_the_finders_lines_under_one_track_line(self):
        bed = read(os.path.join(self.pairs, "junctions.bed"))
        self.assertTrue(bed.startswith(TRACK_LINE))
        self.assertEqual(1, bed.count("track"))
        finder_lines = set()
        for chrom in ("chr1", "chr2", "chr3"):
            finder = read(os.path.join(self.pairs, "chromosomes", chrom, "temp", chrom + "junction.bed"))
            finder_lines.update(finder.splitlines()[1:])
        lines = bed.splitlines()[1:]
        self.assertTrue(set(lines) <= finder_lines)
        tsv = read(os.path.join(self.pairs, "junctions.tsv")).splitlines()
        self.assertEqual(len(tsv), len(lines))
        for bed_line, tsv_line in zip(lines, tsv):  # BED: last exon base 0-based, first base after the intron
            chrom, start, end = bed_line.split("\t")[:3]
            self.assertEqual([chrom, str(int(start) + 2), str(int(end) - 1)], tsv_line.split("\t")[:3])

    def test_coverage_tracks(self):
        wig = "".join(read(os.path.join(self.pairs, "chromosomes", c, "temp", c + "coverage.wig"))
                      for c in ("chr1", "chr2", "chr3"))
        self.assertEqual(wig, read(os.path.join(self.pairs, "coverage.wig")))
        bedgraph = read(os.path.join(self.pairs, "coverage.bedGraph"))
        self.assertEqual(bedgraph_of(wig), bedgraph)
        previous = None
        for line in bedgraph.splitlines():  # valid bedGraph: ascending, disjoint, non-empty intervals
            chrom, start, end, value = line.split("\t")
            self.assertLess(int(start), int(end))
            self.assertGreater(int(value), 0)
            if previous and previous[0] == chrom:
                self.assertLessEqual(previous[1], int(start))
            previous = (chrom, int(end))

    def test_summary(self):
        summary = read(os.path.join(self.pairs, "summary.txt"))
        self.assertIn("reads\t20000 (pairs)\n", summary)
        self.assertIn("halves\t80000\n", summary)
        for step in ("pack", "split", "cut", "align", "convert", "find", "junctions", "bedgraph"):
            self.assertRegex(summary, f"\n{step}\t[0-9]+\t[0-9.]+\t")

    def test_cores_and_batches_change_nothing(self):
        other = self.splice("one-core-small-batches", "-j", "1", "--config", "batch_size=30001", *self.mates)
        self.assertIn("korva batches\t3\n", read(os.path.join(other, "summary.txt")))
        for name in ("junctions.tsv", "junctions.bed", "coverage.bedGraph", "junction_ref.txt"):
            self.assertEqual(read(os.path.join(self.pairs, name)), read(os.path.join(other, name)), name)

    def test_gzipped_fastq_and_genome_give_the_same_junctions(self):
        """The mates as gzipped FASTQ (the FASTA reads with made-up qualities)
        and the genome gzipped: the same files as from the plain FASTA."""
        def gzip_copy(source, target, fastq):
            with open(source) as text, gzip.open(target, "wt") as packed:
                lines = text.read().splitlines()
                if not fastq:
                    packed.write("\n".join(lines) + "\n")
                    return
                for name, sequence in zip(lines[0::2], lines[1::2]):
                    packed.write(f"@{name[1:]}\n{sequence}\n+\n{'I' * len(sequence)}\n")
        inputs = os.path.join(self.root, "gzipped-inputs")
        os.makedirs(inputs, exist_ok=True)
        genome = os.path.join(inputs, "genome.fa.gz")
        gzip_copy(self.genome, genome, False)
        mates = [os.path.join(inputs, f"mates{m}.fq.gz") for m in (1, 2)]
        for fasta, fastq in zip(self.mates, mates):
            gzip_copy(fasta, fastq, True)
        outdir = os.path.join(self.root, "gzipped")
        result = run([self.command, "-g", genome, "-o", outdir, "-j", "2", *mates], env=home_in(self.root))
        self.assertEqual(0, result.returncode, result.stdout + result.stderr)
        for name in ("junctions.tsv", "junctions.bed", "coverage.bedGraph", "junction_ref.txt"):
            self.assertEqual(read(os.path.join(self.pairs, name)), read(os.path.join(outdir, name)), name)

    def test_single_reads(self):
        single = self.splice("single", "-j", "2", self.mates[0])
        self.assertIn("reads\t20000 (single reads)\n", read(os.path.join(single, "summary.txt")))
        found = {tuple(line.split("\t")[:4]) for line in read(os.path.join(single, "junctions.tsv")).splitlines()}
        truth = self.truth()
        self.assertGreater(len(found & set(truth)), len(truth) // 2)

    def test_nothing_is_written_outside_the_output_directories(self):
        outdirs = [os.path.join(self.root, name)  # the runs' output directories and the inputs made here
                   for name in ("pairs", "one-core-small-batches", "single", "slurm", "fake-slurm", "gzipped",
                                "gzipped-inputs")]
        written = {path for path in all_files(self.root) - self.before
                   if not any(path.startswith(outdir + os.sep) for outdir in outdirs)}
        self.assertEqual(set(), written)

    def test_slurm_profile_submits_every_step(self):
        """The SLURM profile, with an sbatch of the test's own that runs each job
        script here and notes its arguments: every step is one job with its
        memory, and the results are those of the local run."""
        fake = os.path.join(self.root, "fake-slurm")
        calls = fake_slurm(fake)
        environment = home_in(self.root)
        environment["PATH"] = fake + os.pathsep + environment["PATH"]
        environment["CI"] = "true"  # Snakemake then checks its cluster jobs every second instead of every ten
        outdir = os.path.join(self.root, "slurm")
        result = run([self.command, "--profile", "slurm", "-j", "4", "-g", self.genome, "-o", outdir, *self.mates],
                     env=environment)
        self.assertEqual(0, result.returncode, result.stdout + result.stderr)
        submitted = read(calls)
        for step, memory in (("pack", 4000), ("cut", 1000), ("align", 8000), ("convert", 4000), ("find", 8000)):
            self.assertIn(f"--mem={memory} --job-name=sj-{step} ", submitted)
        self.assertEqual(3, submitted.count("--job-name=sj-find "))
        for name in ("junctions.tsv", "junctions.bed", "coverage.bedGraph"):
            self.assertEqual(read(os.path.join(self.pairs, name)), read(os.path.join(outdir, name)), name)

    def test_refusals_name_the_problem(self):
        cases = [  # arguments, text the message must hold
            (["-g", os.path.join(self.root, "missing.fa"), "-o", os.path.join(self.root, "x"), self.mates[0]],
             "cannot read genome " + os.path.join(self.root, "missing.fa")),
            (["-g", self.genome, "-o", os.path.join(self.root, "x"), os.path.join(self.root, "missing_1.fa")],
             "cannot read read file " + os.path.join(self.root, "missing_1.fa")),
            (["-g", self.genome, "-o", os.path.join(self.root, "x"), *self.mates, self.mates[0]],
             "give one read file, or two mate files"),
            (["-g", self.genome, "-o", os.path.join(self.root, "x"), "-j", "0", self.mates[0]], "-j needs"),
        ]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                result = run([self.command, *arguments])
                self.assertNotEqual(0, result.returncode)
                self.assertIn(message, result.stderr)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
