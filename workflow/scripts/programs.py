"""What the workflow's scripts share: running the toolkit's programs without
a shell (no name or path is ever parsed by one), noting a job's peak memory
as /usr/bin/time measures it, and failing with one clear line."""
import os
import subprocess
import sys

# The largest resident set, in kB, of the programs run so far. Each runs
# under /usr/bin/time: this process's own accounting of its children would
# count the memory of this interpreter, which they share until they start.
peak_kilobytes = 0


def fail(message, log=None):
    """Ends the job with status 1 after one line on standard error (and in the log)."""
    line = f"splice-junctions: {message}\n"
    if log:
        with open(log, "a") as out:
            out.write(line)
    sys.stderr.write(line)
    sys.exit(1)


def run(command, log, peak, stdout=None, cwd=None):
    """Runs command (a list); its standard error is appended to log, its
    standard output goes to the file stdout (or to the log). peak: the job's
    peak file, beside which /usr/bin/time notes this command's."""
    global peak_kilobytes
    measured = os.path.abspath(peak + ".last")
    with open(log, "a") as messages, open(stdout or os.devnull, "w") as out:
        status = subprocess.call(["/usr/bin/time", "-f", "%M", "-o", measured, *command],
                                 stdout=out if stdout else messages, stderr=messages, cwd=cwd)
    with open(measured) as lines:
        peak_kilobytes = max(peak_kilobytes, int(lines.read().split()[-1]))
    os.remove(measured)
    if status != 0:
        fail(f"{os.path.basename(command[0])} failed with status {status}: see {log}", log)


def note_peak(path):
    """The largest resident set of every program this job ran, in kB, as
    /usr/bin/time -f %M gives it for one command."""
    with open(path, "w") as out:
        out.write(f"{peak_kilobytes}\n")


def chromosome_table(path):
    """The first column of a group's step table: its chromosomes, in genome order."""
    with open(path) as lines:
        return [line.rstrip("\n").split("\t")[0] for line in lines]


def write_table(path, rows):
    """A tab-separated table, under a temporary name until complete."""
    with open(path + ".tmp", "w") as out:
        out.writelines("\t".join(str(field) for field in row) + "\n" for row in rows)
    os.replace(path + ".tmp", path)
