"""Times the contenders of one workload for bench/run, interleaved.

  interleave.py OUT_JSON RUNS WARMUP PREPARE LABEL SCRIPT [LABEL SCRIPT...]

Each repetition runs every contender once, as "sh SCRIPT", in an order
shuffled anew for that repetition, each run after the shell command PREPARE
("" for none; not timed). WARMUP repetitions come first and are not kept.
Slow drifts of a shared machine (other jobs, write-back, thermal limits) then
fall on every contender alike, and a ratio taken within one repetition
compares runs made seconds apart. Writes OUT_JSON as {"results": [{"command":
LABEL, "times": [seconds, one per repetition]}, ...]}, times[i] of every
contender from repetition i. TARVEL_BENCH_SEED, when set, fixes the orders.
"""
import json
import os
import random
import subprocess
import sys
import time


def run(command, what):
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if done.returncode != 0:
        sys.stderr.write(f"interleave.py: {what} failed with status {done.returncode}\n")
        sys.stderr.write(done.stderr.decode(errors="replace"))
        sys.exit(1)


def main():
    out, runs, warmup, prepare = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    pairs = sys.argv[5:]
    labels, scripts = pairs[0::2], pairs[1::2]
    seed = os.environ.get("TARVEL_BENCH_SEED")
    shuffle = random.Random(seed).shuffle if seed else random.SystemRandom().shuffle
    times = [[] for _ in labels]
    for repetition in range(warmup + runs):
        order = list(range(len(labels)))
        shuffle(order)
        for i in order:
            if prepare:
                run(["sh", "-c", prepare], "the preparation before " + labels[i])
            start = time.perf_counter()
            run(["sh", scripts[i]], labels[i])
            elapsed = time.perf_counter() - start
            if repetition >= warmup:
                times[i].append(elapsed)
    with open(out, "w") as f:
        json.dump({"results": [{"command": label, "times": t} for label, t in zip(labels, times)]},
                  f, indent=1)


main()
