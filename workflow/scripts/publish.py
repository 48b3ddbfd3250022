"""The tables of a run published only when the whole run has succeeded.

The workflow writes its tables below work/results/ (RESULTS), under the
names they have in OUTDIR. When a run starts, the tables that an earlier run
published in OUTDIR move to previous/ (the tables of the run before, kept
until this one succeeds), and failed/ of an earlier failed run goes. When the
run has succeeded, every table is published in OUTDIR (a hard link to the
result, renamed into place) and previous/ goes; when it fails, the tables
this run finished are linked into failed/, and OUTDIR holds none: nothing of
an earlier run can pass for this run's. Called from the Snakefile's onstart,
onsuccess and onerror, in OUTDIR."""
import glob
import os
import shutil
import time

PREVIOUS = "previous"
FAILED = "failed"


class Tables:
    def __init__(self, results, outputs, run_tables):
        """results: the folder of the staged tables; outputs: every staged
        table of this run; run_tables: the names of a run's tables (in OUTDIR
        and in each sample's folder)."""
        self.results = results
        self.outputs = outputs
        self.run_tables = run_tables
        self.started = None

    def published_tables(self):
        """The tables that any run may have published in OUTDIR: a run's
        tables (the samples' table and BED file bear two of their names), and
        those of every sample's folder."""
        names = list(self.run_tables) + [os.path.join(folder, name) for folder in glob.glob("samples/*/")
                                         for name in self.run_tables]
        return [name for name in names if os.path.isfile(name)]

    def start(self):
        self.started = time.time()
        shutil.rmtree(FAILED, ignore_errors=True)
        earlier = self.published_tables()
        if not earlier:
            return
        shutil.rmtree(PREVIOUS, ignore_errors=True)
        for name in earlier:
            target = os.path.join(PREVIOUS, name)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            os.replace(name, target)

    def publish(self):
        for staged in self.outputs:
            link(staged, self.published_name(staged))
        shutil.rmtree(PREVIOUS, ignore_errors=True)

    def keep_failed(self):
        for staged in self.outputs:
            if os.path.isfile(staged) and (self.started is None or os.path.getmtime(staged) >= self.started):
                link(staged, os.path.join(FAILED, self.published_name(staged)))

    def published_name(self, staged):
        return staged[len(self.results):]


def link(source, target):
    """target as a hard link to source (a copy where the file system has
    none), under a temporary name until complete."""
    if os.path.dirname(target):
        os.makedirs(os.path.dirname(target), exist_ok=True)
    temporary = target + ".publishing"
    if os.path.lexists(temporary):
        os.remove(temporary)
    try:
        os.link(source, temporary)
    except OSError:
        shutil.copyfile(source, temporary)
    os.replace(temporary, target)
