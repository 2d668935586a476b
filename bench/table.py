"""Prints one workload's table for bench/run.

  table.py TITLE TIMES_JSON MEMORY_FILE [CHECK...]

TIMES_JSON is what interleave.py wrote: each contender's time in every
repetition, all contenders run in the same repetitions. The first row (tarvel)
is what the ratios are taken against: a ratio is taken within each repetition
and printed as its median with the smallest and largest over the repetitions.
MEMORY_FILE has one "label<TAB>peak KiB" line per contender (0: not measured).
Each CHECK is "NUMERATOR|DENOMINATORS|LIMIT|time or memory" with
comma-separated labels: the numerator over the denominator with the smallest
median time (or peak memory), checked by its median against LIMIT. Missing
labels are skipped.
"""
import json
import statistics
import sys


def shown_digits(ratio, limit):
    """The decimals that show RATIO on the side of LIMIT it is on: two, or as
    many more as it takes for the two to print differently, so that a ratio
    just over its limit never reads as equal to it."""
    digits = 2
    while (digits < 12 and ratio != limit and
           f"{ratio:.{digits}f}" == f"{limit:.{digits}f}"):
        digits += 1
    return digits


def spread(numerator, denominator):
    """Median, smallest and largest of the ratios taken within each repetition."""
    ratios = [n / d for n, d in zip(numerator, denominator)]
    return statistics.median(ratios), min(ratios), max(ratios)


def main():
    title, json_path, mem_path = sys.argv[1:4]
    checks = sys.argv[4:]
    with open(json_path) as f:
        results = json.load(f)["results"]
    memory = {}
    with open(mem_path) as f:
        for line in f:
            label, kb = line.rstrip("\n").split("\t")
            memory[label] = int(kb)

    times = {r["command"]: r["times"] for r in results}
    medians = {label: statistics.median(t) for label, t in times.items()}
    base = results[0]["command"]
    print("## " + title)
    print()
    width = max(len("contender"), *(len(r["command"]) for r in results))
    head = f"× {base[:6]} (min–max)"
    print(f"| {'contender':<{width}} | median ms | {head:>20} | peak KiB |")
    print(f"|{'-' * (width + 2)}|----------:|---------------------:|---------:|")
    for r in results:
        label = r["command"]
        ratio, low, high = spread(times[label], times[base])
        kb = memory.get(label, 0)
        print(f"| {label:<{width}} | {medians[label] * 1000:9.1f} | "
              f"{f'{ratio:.2f} ({low:.2f}–{high:.2f})':>20} | "
              f"{(str(kb) if kb else '–'):>8} |")
    lines = []
    for check in checks:
        numerator, denominators, limit, metric = check.split("|")
        values = medians if metric == "time" else memory
        present = [d for d in denominators.split(",") if values.get(d)]
        if not values.get(numerator) or not present:
            continue
        best = min(present, key=lambda d: values[d])
        if metric == "time":
            ratio, low, high = spread(times[numerator], times[best])
        else:
            ratio = values[numerator] / values[best]
        digits = shown_digits(ratio, float(limit))
        shown = f"{ratio:.{digits}f}"
        if metric == "time":
            n = len(times[best])
            shown += (f" (min {low:.{digits}f}, max {high:.{digits}f} over {n} "
                      f"repetition{'' if n == 1 else 's'})")
        what = "time" if metric == "time" else "peak memory"
        verdict = "ok" if ratio <= float(limit) else "over"
        lines.append(f"- {what}: {numerator} ÷ {best} = {shown} "
                     f"(target ≤ {float(limit):.2f}: {verdict})")
    if lines:
        print()
        print("\n".join(lines))


main()
