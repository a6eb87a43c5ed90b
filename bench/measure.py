"""Runs a shell command RUNS times in DIR; prints the median wall seconds and the median peak RSS (KiB).
Each run starts after a sync, outside the timing.

The peak RSS comes from /usr/bin/time, a small parent: Linux keeps the high-water mark of a
process across exec, so a child forked from this Python would report Python's own size."""
import os
import subprocess
import sys
import tempfile
import time

runs, directory, command = int(sys.argv[1]), sys.argv[2], sys.argv[3]
walls, peaks = [], []
with open(os.devnull, "wb") as null, tempfile.NamedTemporaryFile("r") as report:
    for _ in range(runs):
        # Every run starts with the writeback of the one before finished, outside the timing: else a run
        # pays for emptying files whose pages the previous run is still writing out.
        os.sync()
        start = time.perf_counter()
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name, "sh", "-c", command],
                       cwd=directory, stdin=null, stdout=null, stderr=null)
        walls.append(time.perf_counter() - start)
        report.seek(0)
        peaks.append(int(report.read().split()[-1]))
walls.sort()
peaks.sort()
print(f"{walls[len(walls) // 2]:.4f} {peaks[len(peaks) // 2]}")
