"""Runs shell commands in DIR, RUNS rounds, the commands interleaved within each round; prints, one
line per command in the order given, the median wall seconds and the median peak RSS (KiB).
Each run starts after a sync, outside the timing.

Files named in MEASURE_FRESH (separated by blanks, relative to DIR) are removed before each run, outside
the timing: a command writing its output with ">" would else pay for emptying the previous run's file,
which with a 100 MB output costs tens of milliseconds that are the file system's, not the command's.

With MEASURE_SETTLE set, each timed run follows an untimed run of the same command. Commands that
write the same files leave them for the next command at their own sizes: a korvalis run after one
of the other mode cuts its work files to another length and frees blocks there, a few milliseconds
that the command after it, of the same mode, does not pay. Settled, every run starts from the files
its own command leaves.

With MEASURE_PROBE set, that command runs at the start of every round, and what it prints is
appended, one round to a line, to the file named in MEASURE_PROBE_OUT: a reading of the machine's
state next to the times it was taken with.

Interleaving spreads the noise of a shared machine over all commands alike, instead of letting a
busy minute fall on one of them.

The peak RSS comes from /usr/bin/time, a small parent: Linux keeps the high-water mark of a
process across exec, so a child forked from this Python would report Python's own size."""
import os
import subprocess
import sys
import tempfile
import time

runs, directory, commands = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
fresh = os.environ.get("MEASURE_FRESH", "").split()
settle = bool(os.environ.get("MEASURE_SETTLE"))
probe = os.environ.get("MEASURE_PROBE")
walls = [[] for _ in commands]
peaks = [[] for _ in commands]
with open(os.devnull, "wb") as null, tempfile.NamedTemporaryFile("r") as report:
    for _ in range(runs):
        if probe:
            reading = subprocess.run(["sh", "-c", probe], stdin=null, stdout=subprocess.PIPE, stderr=null).stdout
            with open(os.environ["MEASURE_PROBE_OUT"], "a") as out:
                out.write(reading.decode(errors="replace").strip() + "\n")
        for i, command in enumerate(commands):
            # Every run starts with the writeback of the one before finished, outside the timing: else a run
            # pays for emptying files whose pages the previous run is still writing out.
            for name in fresh:
                try:
                    os.remove(os.path.join(directory, name))
                except FileNotFoundError:
                    pass
            if settle:
                subprocess.run(["sh", "-c", command], cwd=directory, stdin=null, stdout=null, stderr=null)
            os.sync()
            start = time.perf_counter()
            subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name, "sh", "-c", command],
                           cwd=directory, stdin=null, stdout=null, stderr=null)
            walls[i].append(time.perf_counter() - start)
            report.seek(0)
            peaks[i].append(int(report.read().split()[-1]))
for w, p in zip(walls, peaks):
    w.sort()
    p.sort()
    print(f"{w[len(w) // 2]:.4f} {p[len(p) // 2]}")
