"""The junction workflow end to end, as a user runs it: splice-junctions
from an installed toolkit on a generated genome of three chromosomes and
read pairs whose junctions are known (bench/junctions_generate.py). Checks
the outputs against the truth and against their own definitions computed
here, that the number of cores and the splitting of korva's batches change
nothing, and that a run writes nothing outside its output directory; and
coverage.bedGraph against samtools depth on the true alignments of reads
generated here."""
import argparse
import gzip
import os
import random
import subprocess
import sys
import tempfile
import unittest

TRACK_LINE = 'track name=junctions description="Stitchr junctions"\n'
OPTIONS = None  # the build and source directories


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, **kwargs)


def install_in_hostile_prefix(root, build):
    """Installs build below root under a prefix that breaks, or runs a
    command, wherever a path reaches a shell unquoted; returns the prefix."""
    prefix = os.path.join(root, "pre fix $(touch INJECTED)")
    installed = run(["cmake", "--install", build, "--prefix", prefix])
    assert installed.returncode == 0, installed.stderr
    return prefix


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
        previous = None
        for line in bedgraph.splitlines():  # valid bedGraph: ascending, disjoint, maximal, non-empty intervals
            chrom, start, end, value = line.split("\t")
            self.assertLess(int(start), int(end))
            self.assertGreater(int(value), 0)
            if previous and previous[0] == chrom:
                self.assertLessEqual(previous[1], int(start))
                self.assertFalse(previous[1] == int(start) and previous[2] == value, line)
            previous = (chrom, int(end), value)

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


def random_bases(rng, length):
    return "".join(rng.choice("ACGT") for _ in range(length))


COMPLEMENT = str.maketrans("ACGT", "TGCA")


def generate_alignments(directory, rng, chromosomes=2, size=60000, pairs=6000, read_length=50):
    """A genome of random chromosomes with genes of 3 to 6 exons (GT..AG
    introns), and read pairs of read_length bases from their transcripts, about one
    read in seven with a sequencing error, written as mates1.fa, mates2.fa
    and truth.sam: every read at its true place, spliced reads with their
    introns (N), as the generator knows them."""
    genome, genes = {}, []
    for number in range(1, chromosomes + 1):
        name = f"chr{number}"
        bases = list(random_bases(rng, size))
        at = 500
        while True:
            exons, cursor = [], at + rng.randint(200, 2000)
            for _ in range(rng.randint(3, 6)):
                length = rng.randint(80, 300)
                exons.append((cursor, cursor + length))  # 0-based, end exclusive
                cursor += length + rng.randint(60, 3000)
            if exons[-1][1] + 500 > size:
                break
            for (_, end), (start, _) in zip(exons, exons[1:]):
                bases[end:end + 2], bases[start - 2:start] = "GT", "AG"
            genes.append((name, exons))
            at = exons[-1][1]
        genome[name] = "".join(bases)
    with open(os.path.join(directory, "genome.fa"), "w") as out:
        out.writelines(f">{name}\n{bases}\n" for name, bases in genome.items())
    mates = [open(os.path.join(directory, f"mates{m}.fa"), "w") for m in (1, 2)]
    records = []
    for n in range(1, pairs + 1):
        name, exons = rng.choice(genes)
        positions = [p for start, end in exons for p in range(start, end)]
        fragment = rng.randint(read_length + 70, min(read_length + 250, len(positions)))
        offset = rng.randint(0, len(positions) - fragment)
        for mate, start in enumerate((offset, offset + fragment - read_length)):
            placed = positions[start:start + read_length]
            forward = "".join(genome[name][p] for p in placed)
            if rng.random() < 0.14:
                at = rng.randrange(read_length)
                forward = forward[:at] + rng.choice("ACGT".replace(forward[at], "")) + forward[at + 1:]
            reverse = mate == 1
            mates[mate].write(f">p{n}/{mate + 1}\n{forward.translate(COMPLEMENT)[::-1] if reverse else forward}\n")
            cigar, run = "", 1
            for here, after in zip(placed, placed[1:] + [None]):
                if after == here + 1:
                    run += 1
                    continue
                cigar += f"{run}M" + (f"{after - here - 1}N" if after is not None else "")
                run = 1
            records.append(f"p{n}/{mate + 1}\t{16 if reverse else 0}\t{name}\t{placed[0] + 1}\t60\t{cigar}\t*\t0\t0\t"
                           f"{forward}\t*\n")
    for out in mates:
        out.close()
    with open(os.path.join(directory, "truth.sam"), "w") as out:
        out.writelines(f"@SQ\tSN:{name}\tLN:{len(bases)}\n" for name, bases in genome.items())
        out.writelines(records)


class CoverageTest(unittest.TestCase):
    """coverage.bedGraph against samtools depth on the reads' true alignments."""

    def test_coverage_is_the_reads_covering_each_position(self):
        for read_length in (50, 100):
            with self.subTest(read_length=read_length):
                self.check_coverage(read_length)

    def check_coverage(self, read_length):
        with tempfile.TemporaryDirectory(prefix="srt-coverage-") as root:
            prefix = os.path.join(root, "install")
            installed = run(["cmake", "--install", OPTIONS.build, "--prefix", prefix])
            self.assertEqual(0, installed.returncode, installed.stderr)
            generate_alignments(root, random.Random(11), read_length=read_length)
            outdir = os.path.join(root, "out")
            result = run([os.path.join(prefix, "bin", "splice-junctions"), "-g", os.path.join(root, "genome.fa"),
                          "-o", outdir, "-j", "2", os.path.join(root, "mates1.fa"), os.path.join(root, "mates2.fa")],
                         env=home_in(root))
            self.assertEqual(0, result.returncode, result.stdout + result.stderr)
            sorted_bam = os.path.join(root, "truth.bam")
            self.assertEqual(0, run(["samtools", "sort", "-o", sorted_bam, os.path.join(root, "truth.sam")]).returncode)
            depth = run(["samtools", "depth", sorted_bam])
            self.assertEqual(0, depth.returncode, depth.stderr)
            truth = {(chrom, int(position)): int(reads)
                     for chrom, position, reads in (line.split("\t") for line in depth.stdout.splitlines())}
            found = {}
            for line in read(os.path.join(outdir, "coverage.bedGraph")).splitlines():
                chrom, start, end, reads = line.split("\t")
                found.update(((chrom, position), int(reads)) for position in range(int(start) + 1, int(end) + 1))
            close = sum(1 for place, reads in truth.items() if abs(found.get(place, 0) - reads) <= max(2, reads / 10))
            self.assertGreaterEqual(close / len(truth), 0.99)
            # Nothing is covered that no read covers.
            self.assertEqual(set(), set(found) - set(truth))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
