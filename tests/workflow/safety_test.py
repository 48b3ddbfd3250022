"""splice-junctions against hostile settings and paths, signals, kills and
odd chromosome names, as a user meets them: the installed command, from a
prefix holding a blank and a command substitution, on the workflow's own
test data set (workflow/.test) or on data made here. Also the workflow's
lint and its test data set run by Snakemake directly, as the catalog's
workflows are checked."""
import argparse
import gzip
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from workflow_test import home_in, install_in_hostile_prefix, read, run

OPTIONS = None  # the build and source directories
OUTPUTS = ("junctions.tsv", "junctions.bed", "coverage.bedGraph", "coverage.wig", "junction_ref.txt")


def processes_in(directory):
    """Processes whose command line names directory or whose working
    directory lies in it (the test's own excluded)."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as text:
                command = text.read().replace(b"\0", b" ").decode(errors="replace")
            cwd = os.readlink(f"/proc/{pid}/cwd")
        except OSError:
            continue
        if int(pid) != os.getpid() and (directory in command or cwd.startswith(directory)):
            found.append(int(pid))
    return found


def parent_of(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return int(stat.read().rsplit(")", 1)[1].split()[1])
    except OSError:
        return None


def wait_until(condition, seconds=120):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {seconds} s waiting for {condition.__doc__}")
        time.sleep(0.05)


class SafetyTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory(prefix="srt-workflow-safety-")
        cls.root = cls.scratch.name
        cls.prefix = install_in_hostile_prefix(cls.root, OPTIONS.build)
        cls.command = os.path.join(cls.prefix, "bin", "splice-junctions")
        cls.test_data = os.path.join(OPTIONS.source, "workflow", ".test", "data")
        cls.genome = os.path.join(cls.test_data, "genome.fa.gz")
        cls.mates = [os.path.join(cls.test_data, f"mates{m}.fa.gz") for m in (1, 2)]
        cls.environment = home_in(cls.root)
        cls.reference = cls.splice_ok("reference")

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    @classmethod
    def splice(cls, name, *arguments, genome=None, mates=None, **kwargs):
        outdir = os.path.join(cls.root, name)
        command = [cls.command, "-g", genome or cls.genome, "-o", outdir, *arguments,
                   *(cls.mates if mates is None else mates)]
        return outdir, run(command, env=cls.environment, cwd=cls.root, **kwargs)

    @classmethod
    def splice_ok(cls, name, *arguments, **kwargs):
        outdir, result = cls.splice(name, *arguments, **kwargs)
        assert result.returncode == 0, result.stdout + result.stderr
        return outdir

    def assertSameOutputs(self, outdir):
        for name in OUTPUTS:
            self.assertEqual(read(os.path.join(self.reference, name)), read(os.path.join(outdir, name)), name)

    def start(self, outdir, data):
        """splice-junctions in the background on generated data of some seconds' work, its messages
        in a file (a pipe would stay open as long as any process of the run lives)."""
        with open(outdir + ".messages", "w") as messages:
            return subprocess.Popen([self.command, "-g", data["genome"], "-o", outdir, "-j", "2", *data["mates"]],
                                    env=self.environment, stdout=messages, stderr=subprocess.STDOUT)

    def generated(self, name, *arguments):
        directory = os.path.join(self.root, name)
        if not os.path.isdir(directory):
            made = run([sys.executable, os.path.join(OPTIONS.source, "bench", "junctions_generate.py"), directory,
                        "--reads-format", "fasta", "--no-half-hits", "--seed", "4", *arguments])
            self.assertEqual(0, made.returncode, made.stderr)
        return {"genome": os.path.join(directory, "genome.fa"),
                "mates": [os.path.join(directory, f"mates{m}.fa") for m in (1, 2)]}

    def test_the_test_data_set_finds_its_junctions(self):
        truth = {tuple(line.split("\t")[:4]) for line in read(os.path.join(self.test_data, "junctions_truth.tsv"))
                 .splitlines()}
        found = {tuple(line.split("\t")[:4]) for line in read(os.path.join(self.reference, "junctions.tsv"))
                 .splitlines()}
        self.assertEqual(truth, found)

    def test_no_path_reaches_a_shell_unquoted(self):
        """The prefix's blank and $(touch INJECTED) broke or ran in every step;
        so did a --config bin= of that kind."""
        programs = os.path.join(self.root, "bin $(touch INJECTED) `touch INJECTED`;touch INJECTED")
        os.makedirs(programs, exist_ok=True)
        for name in ("packRef", "korva", "halfhits", "StitchrCC", "trackstrip"):
            target = os.path.join(programs, name)
            if not os.path.exists(target):
                os.symlink(os.path.join(self.prefix, "bin", name), target)
        outdir = self.splice_ok("bin-with-shell-text", "--config", f"bin={programs}")
        self.assertSameOutputs(outdir)
        injected = [os.path.join(folder, "INJECTED") for folder, _, files in os.walk(self.root) if "INJECTED" in files]
        self.assertEqual([], injected)
        self.assertFalse(os.path.exists("INJECTED"))

    def test_bad_settings_are_refused_before_any_step(self):
        cases = [  # --config value, text the message must hold
            ("multi_limits=[0,0,0]", "0 is less than the minimum of 1"),
            ("multi_limits=[-1,-1,-1]", "-1 is less than the minimum of 1"),
            ("multi_limits=[255,5,5]", "255 is greater than the maximum of 254"),
            ("multi_limits=[5,5]", "is too short"),
            ("multi_limits=[5,x,5]", "'x' is not of type 'integer'"),
            ("seed_mismatches=-1", "-1 is less than the minimum of 0"),
            ("seed_mismatches=99", "99 is greater than the maximum of 2"),
            ("batch_size=1.5", "1.5 is not of type 'integer'"),
            ("batch_size=abc", "'abc' is not of type 'integer'"),
            ("batch_size=16777215", "16777215 is greater than the maximum of 16777214"),
            ("min_batches=0", "0 is less than the minimum of 1"),
            ("finder_group_bases=0", "0 is less than the minimum of 1"),
            ("memory_mb={align: lots}", "'lots' is not of type 'integer'"),
            ("batchsize=5", "Additional properties are not allowed ('batchsize' was unexpected)"),
        ]
        for setting, message in cases:
            with self.subTest(setting=setting):
                outdir, result = self.splice("refused-setting", "--config", setting)
                self.assertEqual(1, result.returncode)
                self.assertIn("Error validating config file", result.stderr)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(os.path.join(outdir, "work")), "a step ran")
        outdir = self.splice_ok("accepted-settings", "--config", "multi_limits=[5,5,5]",
                                "--config", "seed_mismatches=1", "--config", "memory_mb={align: 9000}")
        self.assertSameOutputs(outdir)

    def test_inputs_where_the_run_writes_are_refused_and_kept(self):
        outdir = os.path.join(self.root, "inputs-inside")
        places = {  # where an input lies, relative to OUTDIR
            "genome": ["work/packed/genome.fa.gz", "work/genome.fa.gz", "chromosomes/genome.fa.gz", "summary.txt",
                       ".snakemake/genome.fa.gz"],
            "read file": ["work/reads/mates1.fa.gz", "work/reads", "junctions.tsv", "splice-junctions.json"],
        }
        for what, paths in places.items():
            for path in paths:
                with self.subTest(what=what, path=path):
                    shutil.rmtree(outdir, ignore_errors=True)
                    placed = os.path.join(outdir, path)
                    os.makedirs(os.path.dirname(placed), exist_ok=True)
                    if path == "work/reads":
                        os.makedirs(placed)
                        placed = os.path.join(placed, "..", "reads", "..", "reads", "mates1.fa.gz")
                    shutil.copy(self.genome if what == "genome" else self.mates[0], placed)
                    with open(placed, "rb") as data:
                        before = data.read()
                    if what == "genome":
                        _, result = self.splice("inputs-inside", genome=placed)
                    else:
                        _, result = self.splice("inputs-inside", mates=[placed, self.mates[1]])
                    self.assertEqual(1, result.returncode)
                    self.assertIn(f"the {what} {placed} lies where the run writes", result.stderr)
                    with open(placed, "rb") as data:
                        self.assertEqual(before, data.read())
                    self.assertFalse(os.path.exists(os.path.join(outdir, ".snakemake", "log")), "Snakemake ran")
        # A link from a place of the run's to a file elsewhere is refused the same way.
        shutil.rmtree(outdir, ignore_errors=True)
        os.makedirs(os.path.join(outdir, "work"))
        link = os.path.join(outdir, "work", "genome.fa.gz")
        os.symlink(self.genome, link)
        _, result = self.splice("inputs-inside", genome=link)
        self.assertIn(f"the genome {link} lies where the run writes", result.stderr)

    def test_a_run_refused_by_the_lock_keeps_the_holders_record(self):
        outdir = self.splice_ok("locked")
        record = read(os.path.join(outdir, "splice-junctions.json"))
        holder = subprocess.Popen(
            [sys.executable, "-c", "import fcntl, os, sys, time\n"
             "fd = os.open(sys.argv[1], os.O_RDWR)\nfcntl.flock(fd, fcntl.LOCK_EX)\nprint(flush=True)\ntime.sleep(60)",
             os.path.join(outdir, ".splice-junctions.lock")], stdout=subprocess.PIPE, text=True)
        try:
            holder.stdout.readline()
            other_genome = os.path.join(self.root, "other-genome.fa")
            with gzip.open(self.genome, "rt") as packed, open(other_genome, "w") as plain:
                plain.write(packed.read())
            _, result = self.splice("locked", genome=other_genome)
            self.assertEqual(1, result.returncode)
            self.assertRegex(result.stderr, f"{re.escape(outdir)} is in use by another run \\(started by process ")
            self.assertEqual(record, read(os.path.join(outdir, "splice-junctions.json")))
        finally:
            holder.kill()
            holder.communicate()
        self.assertSameOutputs(self.splice_ok("locked", genome=other_genome))  # the same genome, unzipped

    def test_a_stopping_signal_stops_the_whole_run(self):
        data = self.generated("signal-data", "--size", "3000000", "--pairs", "200000", "--chromosomes", "3")
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=number.name):
                outdir = os.path.join(self.root, f"signal-{number.name}")
                wrapper = self.start(outdir, data)

                def aligning():
                    """korva at work"""
                    return os.path.isdir(os.path.join(outdir, "work", "reads"))
                wait_until(aligning)
                time.sleep(0.5)
                wrapper.send_signal(number)
                wrapper.wait(timeout=60)
                self.assertEqual(128 + number, wrapper.returncode, read(outdir + ".messages"))
                self.assertEqual([], processes_in(outdir), "still running after splice-junctions ended")
        # An immediate re-run is not refused, and goes on where the last run stopped.
        rerun = run([self.command, "-g", data["genome"], "-o", outdir, "-j", "2", *data["mates"]],
                    env=self.environment)
        self.assertEqual(0, rerun.returncode, rerun.stderr)
        self.assertNotIn("LockException", rerun.stderr)

    def test_a_run_killed_with_sigkill_resumes(self):
        data = self.generated("kill-data", "--size", "3000000", "--pairs", "200000", "--chromosomes", "3")
        outdir = os.path.join(self.root, "killed")
        wrapper = self.start(outdir, data)

        def packed():
            """the genome packed"""
            return os.path.isfile(os.path.join(outdir, "work", "chromosomes.tsv"))
        wait_until(packed)
        snakemake = [pid for pid in processes_in(outdir) if parent_of(pid) == wrapper.pid]
        self.assertEqual(1, len(snakemake))
        wrapper.kill()
        wrapper.wait()
        # Its Snakemake still writes OUTDIR: a second run is refused.
        refused = run([self.command, "-g", data["genome"], "-o", outdir, *data["mates"]], env=self.environment)
        self.assertEqual(1, refused.returncode)
        self.assertIn("is in use by another run", refused.stderr)
        for pid in snakemake:
            os.kill(pid, signal.SIGKILL)

        def gone():
            """the killed run's last jobs to end"""
            return not processes_in(outdir)
        wait_until(gone)
        resumed = run([self.command, "-g", data["genome"], "-o", outdir, "-j", "2", *data["mates"]],
                      env=self.environment)
        self.assertEqual(0, resumed.returncode, resumed.stdout + resumed.stderr)
        self.assertIn("removing the lock left in", resumed.stderr)
        whole = run([self.command, "-g", data["genome"], "-o", os.path.join(self.root, "not-killed"), "-j", "2",
                     *data["mates"]], env=self.environment)
        self.assertEqual(0, whole.returncode, whole.stderr)
        for name in OUTPUTS:
            self.assertEqual(read(os.path.join(self.root, "not-killed", name)), read(os.path.join(outdir, name)), name)

    def test_a_profile_folder_that_exists_wins(self):
        mine = os.path.join(self.root, "slurm")
        os.makedirs(mine, exist_ok=True)
        with open(os.path.join(mine, "config.yaml"), "w") as profile:
            profile.write("printshellcmds: true\n")
        built_in = os.path.join(self.prefix, "share", "short-read-toolkit", "workflow", "profiles", "slurm")
        for given, used in (("slurm", mine), ("./slurm", mine), (mine, mine)):
            with self.subTest(profile=given):
                _, result = self.splice("profile", "--profile", given, "-n")
                self.assertEqual(0, result.returncode, result.stderr)
                self.assertIn(f"splice-junctions: profile {used}\n", result.stderr)
        elsewhere = os.path.join(self.root, "elsewhere")
        os.makedirs(elsewhere, exist_ok=True)
        result = run([self.command, "--profile", "slurm", "-n", "-g", self.genome, "-o",
                      os.path.join(self.root, "profile"), *self.mates], env=self.environment, cwd=elsewhere)
        self.assertIn(f"splice-junctions: profile {built_in}\n", result.stderr)

    def renamed_genome(self, name, names):
        """The test genome with its records renamed."""
        path = os.path.join(self.root, name)
        with gzip.open(self.genome, "rt") as packed:
            lines = packed.read().splitlines()
        records = iter(names)
        with open(path, "w") as out:
            out.writelines((f">{next(records)}" if line.startswith(">") else line) + "\n" for line in lines)
        return path

    def test_chromosome_names_run_or_are_refused_up_front(self):
        periodic = "scaffold_1" + "0" * 20
        genome = self.renamed_genome("periodic.fa", [periodic, "chr2"])
        outdir = self.splice_ok("periodic", genome=genome)
        expected = read(os.path.join(self.reference, "junctions.tsv")).replace("chr1\t", periodic + "\t")
        self.assertEqual(expected, read(os.path.join(outdir, "junctions.tsv")))
        finder_bed = os.path.join(outdir, "chromosomes", periodic, "temp", periodic + "junction.bed")
        self.assertTrue(os.path.isfile(finder_bed))

        genome = self.renamed_genome("reserved.fa", ["chr1", "halfhits.tsv"])
        outdir, result = self.splice("reserved", genome=genome)
        self.assertEqual(1, result.returncode)
        # halfhits' own refusal, shown from the step's log.
        self.assertIn("step chromosomes failed", result.stderr)
        self.assertIn("chromosome name 'halfhits.tsv' in", result.stderr)
        self.assertFalse(os.path.exists(os.path.join(outdir, "work", "hits")), "korva ran")

    def test_small_chromosomes_share_the_finders_jobs_and_change_nothing(self):
        """40 chromosomes of 2 kb (the test genome cut into pieces): in groups
        of 5 and of 1, the same outputs; every job is one group's."""
        with gzip.open(self.genome, "rt") as packed:
            bases = "".join(line for line in packed.read().splitlines() if not line.startswith(">"))
        genome = os.path.join(self.root, "pieces.fa")
        with open(genome, "w") as out:
            for piece in range(40):
                out.write(f">piece{piece + 1}\n{(bases * 8)[piece * 2000:(piece + 1) * 2000]}\n")
        grouped = self.splice_ok("pieces-in-groups", "-j", "2", "--config", "finder_group_bases=10000",
                                 genome=genome)
        alone = self.splice_ok("pieces-alone", "-j", "2", "--config", "finder_group_bases=1", genome=genome)
        for name in OUTPUTS:
            self.assertEqual(read(os.path.join(alone, name)), read(os.path.join(grouped, name)), name)
        for outdir, groups in ((grouped, 8), (alone, 40)):
            summary = read(os.path.join(outdir, "summary.txt"))
            for step in ("split", "find", "junctions", "bedgraph"):
                self.assertRegex(summary, f"\n{step}\t{groups}\t")
        self.assertEqual(40, len(os.listdir(os.path.join(grouped, "chromosomes"))) - 1)  # and halfhits.tsv

    def test_samples_run_as_their_single_runs_with_one_table(self):
        """Two samples (pairs, and their first mates alone) in one run: each
        sample's folder holds its single run's tables, and the table of all
        samples holds their columns; the genome is packed once."""
        single = self.splice_ok("single-mate", mates=self.mates[:1])
        samples = os.path.join(self.root, "two-samples.tsv")
        with open(samples, "w") as out:
            out.write(f"# name\treads\npairs\t{self.mates[0]}\t{self.mates[1]}\n\n"
                      f"first.mates\t{os.path.relpath(self.mates[0], self.root)}\n")
        outdir = self.splice_ok("samples", "-j", "3", "--samples", samples, mates=[])
        for name, reference in (("pairs", self.reference), ("first.mates", single)):
            for table in OUTPUTS:
                self.assertEqual(read(os.path.join(reference, table)),
                                 read(os.path.join(outdir, "samples", name, table)), f"{name} {table}")
        lines = read(os.path.join(outdir, "junctions.tsv")).splitlines()
        self.assertEqual("#chromosome\tfirst intron base\tlast intron base\tstrand\treads\tpairs\tfirst.mates",
                         lines[0])
        rows = [line.split("\t") for line in lines[1:]]
        for column, name in ((5, "pairs"), (6, "first.mates")):
            own = "".join("\t".join(row[:4] + [row[column]]) + "\n" for row in rows if row[column] != "0")
            self.assertEqual(read(os.path.join(outdir, "samples", name, "junctions.tsv")), own, name)
        self.assertTrue(all(int(row[4]) == int(row[5]) + int(row[6]) for row in rows))
        # BED12: the flanks as blocks, the intron between them, the reads as score.
        bed = [line.split("\t") for line in read(os.path.join(outdir, "junctions.bed")).splitlines()]
        self.assertEqual(len(rows), len(bed))
        for row, line in zip(rows, bed):
            start, end = int(line[1]), int(line[2])
            sizes = [int(size) for size in line[10].split(",")]
            self.assertEqual(["2", f"0,{end - sizes[1] - start}"], [line[9], line[11]])
            self.assertEqual(row[:4] + [row[4]], [line[0], str(start + sizes[0] + 1), str(end - sizes[1]), line[5],
                                                  line[4]])
            self.assertTrue(all(1 <= size <= 49 for size in sizes), line)
        self.assertEqual(["packed"], [name for name in os.listdir(os.path.join(outdir, "work")) if name == "packed"])
        self.assertEqual([], [folder for folder, names, _ in os.walk(os.path.join(outdir, "samples")) if "packed" in names])

    def test_bad_samples_files_are_refused_naming_the_line(self):
        cases = [  # the samples file's text, the message's end
            ("a\t{m1}\n../b\t{m1}\n", "line 2: the sample name '../b' cannot be a folder's name"),
            ("a b\t{m1}\n", "line 1: the sample name 'a b' cannot be a folder's name"),
            ("-a\t{m1}\n", "line 1: the sample name '-a' cannot be a folder's name"),
            ("a\t{m1}\n# a comment\na\t{m2}\n", "line 3: the sample a is named twice"),
            ("a\n", "line 1: give a name and one read file or two mate files, separated by tabs"),
            ("a\t{m1}\t{m2}\t{m1}\n", "line 1: give a name and one read file or two mate files"),
            ("a {m1}\n", "line 1: give a name and one read file or two mate files"),
            ("# only a comment\n", "names no sample"),
            ("a\t{missing}\n", "cannot read read file {missing}"),
        ]
        samples = os.path.join(self.root, "bad-samples.tsv")
        for text, message in cases:
            names = {"m1": self.mates[0], "m2": self.mates[1], "missing": os.path.join(self.root, "missing.fa")}
            with self.subTest(text=text):
                with open(samples, "w") as out:
                    out.write(text.format(**names))
                outdir, result = self.splice("refused-samples", "--samples", samples, mates=[])
                self.assertEqual(1, result.returncode)
                self.assertIn(message.format(**names), result.stderr)
                self.assertNotIn("Traceback", result.stderr)
                self.assertFalse(os.path.exists(outdir), "the run began")
        _, result = self.splice("refused-samples", "--samples", samples)
        self.assertIn("give read files or --samples, not both", result.stderr)

    def failing_inputs(self):
        """Inputs that a step refuses, with what its message says: reads of 36
        bases, mates of 999 and 1,000 reads, a genome of DOS lines."""
        folder = os.path.join(self.root, "failing-inputs")
        os.makedirs(folder, exist_ok=True)
        with gzip.open(self.mates[0], "rt") as packed:
            reads = packed.read().splitlines()[1::2]
        with gzip.open(self.genome, "rt") as packed:
            genome = packed.read()

        def write(name, text):
            with open(os.path.join(folder, name), "w", newline="") as out:
                out.write(text)
            return os.path.join(folder, name)
        short = write("short.fa", "".join(f">r{n}\n{read[:36]}\n" for n, read in enumerate(reads)))
        many = (reads * 7)[:1000]
        mates = [write("mates1000.fa", "".join(f">r{n}\n{read}\n" for n, read in enumerate(many))),
                 write("mates999.fa", "".join(f">r{n}\n{read}\n" for n, read in enumerate(many[:999])))]
        dos = write("dos.fa", genome.replace("\n", "\r\n"))
        return [  # genome, reads, the failed step, what its message holds
            (self.genome, [short], "cut", f"read 1 of {short} has 36 bases"),
            (self.genome, mates, "cut", f"{mates[1]} ends after 999 reads, but its mate file {mates[0]} has more"),
            (dos, self.mates, "pack", f"can't squash file {dos} as it's a DOS format text file"),
        ]

    def test_a_failed_step_shows_its_message_naming_the_users_file(self):
        for genome, reads, step, message in self.failing_inputs():
            with self.subTest(step=step, message=message):
                outdir, result = self.splice("failing", genome=genome, mates=reads)
                self.assertEqual(1, result.returncode)
                self.assertIn(f"splice-junctions: step {step} failed; the end of ", result.stderr)
                shown = result.stderr.split(f"splice-junctions: step {step} failed")[1]
                self.assertIn(message, shown)
                self.assertNotIn("work/genome.fa", shown)
                shutil.rmtree(outdir)

    def test_a_failed_rerun_publishes_nothing_and_keeps_the_earlier_tables_apart(self):
        outdir = self.splice_ok("rerun")
        earlier = {name: read(os.path.join(outdir, name)) for name in OUTPUTS + ("summary.txt",)}
        for genome, reads, step, _ in self.failing_inputs():
            with self.subTest(step=step):
                _, result = self.splice("rerun", genome=genome, mates=reads)
                self.assertEqual(1, result.returncode)
                self.assertEqual([], [name for name in earlier if os.path.exists(os.path.join(outdir, name))])
                for name, text in earlier.items():
                    self.assertEqual(text, read(os.path.join(outdir, "previous", name)), name)
        # A run that succeeds publishes its tables, and the earlier ones go.
        self.splice_ok("rerun")
        self.assertSameOutputs(outdir)
        self.assertFalse(os.path.exists(os.path.join(outdir, "previous")))
        self.assertFalse(os.path.exists(os.path.join(outdir, "failed")))

    def test_summary_peak_memory_is_that_of_the_program(self):
        """The align step's peak in summary.txt is korva's, as /usr/bin/time
        measures the same command."""
        outdir = self.reference
        korva = os.path.join(self.prefix, "bin", "korva")
        measured = os.path.join(self.root, "korva-peak.txt")
        again = run(["/usr/bin/time", "-f", "%M", "-o", measured, korva,
                     os.path.join(outdir, "work", "reads", "halves.1.txt"), os.path.join(outdir, "work", "packed"),
                     os.path.join(self.root, "korva-again.txt"), "--multi=5,5,5"])
        self.assertEqual(0, again.returncode, again.stderr)
        expected = int(read(measured).split()[-1]) / 1024
        peak = float(re.search(r"\nalign\t1\t[0-9.]+\t[0-9.]+\t([0-9]+)\n", read(os.path.join(outdir, "summary.txt")))
                     .group(1))
        # Two runs of one command differ by the huge pages the kernel could
        # give each (2 MiB apiece, fewer on a busy machine); a peak of another
        # process (the shell's, time's, Snakemake's) would be far off.
        self.assertAlmostEqual(expected, peak, delta=max(8, expected * 0.35))


class CatalogTest(unittest.TestCase):
    """The workflow as the catalog checks a workflow: its lint, and its test
    data set run by Snakemake in a copy of workflow/.test."""

    def test_lint_finds_only_the_environment_lint(self):
        workflow = os.path.join(OPTIONS.source, "workflow")
        with tempfile.TemporaryDirectory(prefix="srt-workflow-lint-") as scratch:
            linted = run(["snakemake", "--lint", "json", "--snakefile", os.path.join(workflow, "Snakefile"),
                          "--directory", scratch, "--configfile", os.path.join(workflow, ".test", "config",
                                                                               "config.yaml")],
                         env=home_in(scratch))
        lints = json.loads(linted.stdout)
        self.assertEqual([], lints["snakefiles"])
        titles = {lint["title"] for rule in lints["rules"] for lint in rule["lints"]}
        # The toolkit's programs are this build's, not a package manager's: see workflow/README.md.
        self.assertEqual({"Specify a conda environment or container for each rule."}, titles)

    def test_the_test_data_set_runs(self):
        workflow = os.path.join(OPTIONS.source, "workflow")
        with tempfile.TemporaryDirectory(prefix="srt-workflow-dotest-") as scratch:
            prefix = os.path.join(scratch, "install")
            installed = run(["cmake", "--install", OPTIONS.build, "--prefix", prefix])
            self.assertEqual(0, installed.returncode, installed.stderr)
            copy = os.path.join(scratch, ".test")
            shutil.copytree(os.path.join(workflow, ".test"), copy)
            result = run(["snakemake", "--snakefile", os.path.join(workflow, "Snakefile"), "--directory", copy,
                          "--configfile", os.path.join(copy, "config", "config.yaml"), "--cores", "2",
                          "--config", f"bin={os.path.join(prefix, 'bin')}"], env=home_in(scratch), cwd=copy)
            self.assertEqual(0, result.returncode, result.stdout + result.stderr)
            truth = {tuple(line.split("\t")[:4]) for line in read(os.path.join(copy, "data", "junctions_truth.tsv"))
                     .splitlines()}
            found = {tuple(line.split("\t")[:4]) for line in read(os.path.join(copy, "junctions.tsv")).splitlines()}
            self.assertEqual(truth, found)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
