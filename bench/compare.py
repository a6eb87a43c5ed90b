"""Compares commands by paired runs: compare.py ROUNDS DIR COMMAND [COMMAND ...]

Each round runs every command once, in a new random order, each after an untimed run of itself
and a sync, as measure.py does with MEASURE_SETTLE. Prints for each command its median wall
seconds and the median, over the rounds, of its time divided by the first command's in the same
round, with a bootstrap 90% interval. A round's commands run seconds apart, so that the ratio
cancels most of what a shared machine adds to both; the interval says whether what is left
could be noise."""
import os
import random
import statistics
import subprocess
import sys
import time

rounds, directory, commands = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
walls = [[] for _ in commands]
with open(os.devnull, "wb") as null:
    def run(command):
        subprocess.run(["sh", "-c", command], cwd=directory, stdin=null, stdout=null, stderr=null)

    for _ in range(rounds):
        order = list(range(len(commands)))
        random.shuffle(order)
        for i in order:
            run(commands[i])
            os.sync()
            start = time.perf_counter()
            run(commands[i])
            walls[i].append(time.perf_counter() - start)
for i, command in enumerate(commands):
    ratios = [b / a for a, b in zip(walls[0], walls[i])]
    draws = sorted(statistics.median(random.choices(ratios, k=len(ratios))) for _ in range(2000))
    print(f"{statistics.median(walls[i]):.4f} s  {statistics.median(ratios):.3f} "
          f"[{draws[100]:.3f}, {draws[1899]:.3f}]  {command}")
