"""What the toolkit's workflow commands share (splice-junctions, align-reads):
the common arguments and their checks, the lock on OUTDIR, the run record
written after it, the stale Snakemake lock of a killed run, the profile,
signals forwarded to Snakemake's process group, and the end of each failed
step's log shown after a failed run.

One run at a time holds OUTDIR: the lock OUTDIR/.NAME.lock is held (flock)
by the command and its Snakemake child while they live, so a run killed
even with SIGKILL frees it, and the next run resumes. A signal that stops
the command (SIGTERM, SIGINT, SIGHUP) goes to the whole Snakemake process
group, which is waited for."""
import argparse
import fcntl
import glob
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time

STOPPING_SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)
# Lines of a failed step's log shown after the run.
FAILED_STEP_LINES = 5
EPILOG = "See https://example.org/short-read-toolkit/README.md"


class Command:
    """One workflow command: its name (the prefix of its messages and the
    name of its lock and run record), its Snakefile and profiles below the
    workflow folder, the toolkit programs it runs, and what a run writes in
    OUTDIR (no input may lie there)."""

    def __init__(self, name, home, root, workflow, programs, written_folders, written_files):
        self.name = name
        self.home = home
        self.workflow = os.path.join(root, workflow) if workflow else root
        self.programs = programs
        self.lock_name = f".{name}.lock"
        self.record_name = f"{name}.json"
        self.written_folders = written_folders
        self.written_files = (*written_files, self.record_name, self.record_name + ".tmp", self.lock_name)

    def fail(self, message):
        print(f"{self.name}: {message}", file=sys.stderr)
        sys.exit(1)

    def note(self, message):
        print(f"{self.name}: {message}", file=sys.stderr)

    def snakefile(self):
        path = os.path.join(self.workflow, "Snakefile")
        if not os.path.isfile(path):
            self.fail(f"cannot find the workflow's Snakefile near {self.home}")
        return path

    def program_directory(self):
        """The directory holding the toolkit's programs beside the command, or "" to take them from PATH."""
        if all(os.access(os.path.join(self.home, name), os.X_OK) for name in self.programs):
            return self.home
        missing = [name for name in self.programs if shutil.which(name) is None]
        if missing:
            self.fail(f"cannot find {', '.join(missing)} beside {self.home} or on PATH")
        return ""

    def print_version(self, program):
        """The toolkit's version, as the program's --version gives it."""
        version = subprocess.run([os.path.join(self.program_directory(), program), "--version"],
                                 capture_output=True, text=True).stdout.split()[-1]
        print(f"{self.name} {version}")
        sys.exit(0)

    def readable_file(self, path, what):
        if not os.path.isfile(path) or not os.access(path, os.R_OK):
            self.fail(f"cannot read {what} {path}: not a readable file")
        return os.path.abspath(path)

    def require_on_path(self, program, package):
        if shutil.which(program) is None:
            self.fail(f"cannot find {program} on PATH (Debian's package {package})")

    def profile_directory(self, profile):
        """A profile folder that exists as given wins over the workflow's profile of that name."""
        if os.path.isdir(profile):
            return os.path.abspath(profile)
        named = os.path.join(self.workflow, "profiles", profile)
        if os.sep not in profile and os.path.isdir(named):
            return named
        known = sorted(os.listdir(os.path.join(self.workflow, "profiles")))
        self.fail(f"no profile {profile}: neither a directory nor one of {known}")

    def refuse_inputs_where_the_run_writes(self, inputs, outdir):
        """An input in one of the folders a run writes, or one of the run's own
        files, would be overwritten or removed by the run."""
        homes = {outdir, os.path.realpath(outdir)}
        written = [os.path.join(home, name) for home in homes for name in self.written_files]
        folders = [os.path.join(home, name) for home in homes for name in self.written_folders]
        for what, path in inputs:
            for place in {os.path.abspath(path), os.path.realpath(path)}:
                inside = [folder for folder in folders if place.startswith(folder + os.sep) or place == folder]
                same = [name for name in written
                        if place == name or (os.path.exists(name) and os.path.samefile(path, name))]
                if inside or same:
                    self.fail(f"the {what} {path} lies where the run writes ({(inside or same)[0]}); "
                              "move it, or choose another output directory")

    def lock_output_directory(self, outdir):
        """Takes the run's lock on OUTDIR, or fails naming the process that holds it.
        The lock lives as long as this process or its Snakemake child (which
        inherits the descriptor), whatever ends them."""
        path = os.path.join(outdir, self.lock_name)
        descriptor = os.open(path, os.O_RDWR | os.O_CREAT, 0o644)
        try:
            fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            holder = os.pread(descriptor, 64, 0).decode(errors="replace").strip() or "unknown"
            self.fail(f"{outdir} is in use by another run (started by process {holder}); "
                      "wait for it to end, or stop it")
        os.ftruncate(descriptor, 0)
        os.pwrite(descriptor, f"{os.getpid()}\n".encode(), 0)
        return descriptor

    def write_run_record(self, outdir, settings):
        config_path = os.path.join(outdir, self.record_name)
        with open(config_path + ".tmp", "w") as out:
            json.dump(settings, out, indent=2)
        os.replace(config_path + ".tmp", config_path)
        return config_path

    def remove_stale_snakemake_lock(self, outdir, snakemake, environment, lock):
        """Snakemake's own lock left by a run that was killed: no live run holds
        OUTDIR (this command holds its lock), so it is stale."""
        locks = os.path.join(outdir, ".snakemake", "locks")
        if not os.path.isdir(locks) or not os.listdir(locks):
            return
        self.note(f"removing the lock left in {outdir} by an earlier run that was killed")
        unlocked = subprocess.run(snakemake + ["--unlock"], env=environment, pass_fds=(lock,),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if unlocked.returncode != 0:
            self.fail(f"cannot remove the stale lock in {locks}: {unlocked.stderr.strip()}")

    def report_failed_steps(self, outdir, originals):
        """After a failed run: the last lines of each failed step's log, where the
        step's own message is, since Snakemake names only the step; a copy of
        an input under OUTDIR is named by the user's path (originals: the run's
        name of the copy -> the user's file)."""
        runs = glob.glob(os.path.join(outdir, ".snakemake", "log", "*.snakemake.log"))
        if not runs:
            return
        with open(max(runs, key=os.path.getmtime), errors="replace") as log:
            text = log.read()
        for failure in re.finditer(r"^Error in rule (\S+):\n((?:    .*\n)*)", text, re.MULTILINE):
            logs = re.search(r"^    log: (.*?)(?: \(check log file\(s\) for error details\))?$", failure.group(2),
                             re.MULTILINE)
            for path in logs.group(1).split(", ") if logs else []:
                full = os.path.join(outdir, path)
                if not path.endswith(".log") or not os.path.isfile(full):
                    continue
                with open(full, errors="replace") as lines:
                    last = lines.read().splitlines()[-FAILED_STEP_LINES:]
                if last:
                    self.note(f"step {failure.group(1)} failed; the end of {full}:")
                    print("\n".join("  " + users_names(line, outdir, originals) for line in last), file=sys.stderr)

    def run(self, options, inputs, settings, copies=None):
        """Runs the workflow into options.outdir with the run record settings
        (inputs: (what, path) pairs as the user gave them, refused where the
        run writes; copies: the run's names, relative to OUTDIR, of links to
        input files -> the user's file, which a failed step's message shows
        instead). Ends this process with Snakemake's status."""
        if shutil.which("snakemake") is None:
            self.fail("cannot find snakemake on PATH (Debian's package snakemake)")
        snakefile = self.snakefile()
        outdir = os.path.abspath(options.outdir)
        self.refuse_inputs_where_the_run_writes(inputs, outdir)
        try:
            os.makedirs(outdir, exist_ok=True)
        except OSError as error:
            self.fail(f"cannot create output directory {outdir}: {error.strerror}")
        lock = self.lock_output_directory(outdir)
        config_path = self.write_run_record(outdir, settings)

        snakemake = ["snakemake", "--snakefile", snakefile, "--directory", outdir, "--configfile", config_path]
        # Snakemake keeps a cache of the workflow's sources in the user's cache
        # directory: the run's own, so that nothing is written outside OUTDIR.
        environment = dict(os.environ, XDG_CACHE_HOME=os.path.join(outdir, ".snakemake", "cache"))
        if not options.dry_run:
            self.remove_stale_snakemake_lock(outdir, snakemake, environment, lock)
        # --rerun-incomplete: a run that was stopped goes on where it stopped,
        # redoing the steps it had not finished.
        command = snakemake + ["--rerun-incomplete"]
        if options.profile:
            profile = self.profile_directory(options.profile)
            self.note(f"profile {profile}")
            command += ["--profile", profile, "--jobs", str(options.cores)]
        else:
            command += ["--cores", str(options.cores)]
        if options.config:
            command += ["--config"] + options.config
        if options.dry_run:
            command.append("--dry-run")
        status = run_forwarding_signals(command, environment, lock)
        if status != 0 and not options.dry_run:
            self.report_failed_steps(outdir, copies or {})
        sys.exit(status)


def users_names(line, outdir, originals):
    """line with every name of a copy (absolute, or relative to OUTDIR) as the user's file."""
    for copy, user in originals.items():
        line = re.sub(rf"(?<![\w/.-])(?:{re.escape(os.path.join(outdir, ''))})?{re.escape(copy)}(?![\w/.-])", user,
                      line)
    return line


def add_common_arguments(parser, config_example):
    """The options every workflow command takes, before its read files."""
    parser.add_argument("-g", "--genome", required=True, help="genome FASTA, plain or gzipped")
    parser.add_argument("-o", "--outdir", required=True, help="output directory (created if missing)")
    parser.add_argument("-j", "--cores", type=int, default=1,
                        help="steps run side by side (Snakemake's --cores; with --profile, its --jobs)")
    parser.add_argument("--profile", help="Snakemake profile: a directory, or the name of one of the workflow's "
                        "profiles (slurm)")
    parser.add_argument("--config", action="append", metavar="KEY=VALUE", default=[],
                        help="override a setting of the workflow's config/config.yaml (for example "
                        f"{config_example}); may be given several times")
    parser.add_argument("-n", "--dry-run", action="store_true", help="list the steps without running them")
    parser.add_argument("--version", action="store_true", help="print the version and exit")


def check_common_arguments(parser, options):
    if options.cores < 1:
        parser.error("-j needs a number of at least 1")


def new_parser(name, description):
    return argparse.ArgumentParser(prog=name, description=description, epilog=EPILOG)


def run_forwarding_signals(command, environment, lock):
    """Runs command in a process group of its own; SIGTERM, SIGINT or SIGHUP to
    this process goes to the whole group, which is waited for, and ends this
    process with 128 + the signal."""
    received = []

    def forward(number, _frame):
        received.append(number)
        if child is not None:
            try:
                os.killpg(child.pid, number)
            except ProcessLookupError:
                pass

    child = None
    for number in STOPPING_SIGNALS:
        signal.signal(number, forward)
    child = subprocess.Popen(command, env=environment, pass_fds=(lock,), start_new_session=True)
    if received:  # a signal came before the group existed
        os.killpg(child.pid, received[0])
    status = child.wait()
    if received:
        wait_for_group(child.pid)
        return 128 + received[0]
    return status


def wait_for_group(group):
    """Waits until no process of the stopped group is left, ending stragglers
    after a grace period, so that nothing writes OUTDIR once the command ends."""
    deadline = time.monotonic() + 30
    while True:
        try:
            os.killpg(group, signal.SIGKILL if time.monotonic() > deadline else 0)
        except ProcessLookupError:
            return
        time.sleep(0.1)
