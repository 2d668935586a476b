"""Prints one workload's table for bench/run.

  table.py TITLE HYPERFINE_JSON MEMORY_FILE [CHECK...]

The first row (tarvel) is what the ratios are taken against. MEMORY_FILE has
one "label<TAB>peak KiB" line per contender. Each CHECK is
"NUMERATOR|DENOMINATORS|LIMIT|time or memory" with comma-separated labels: the
numerator's median (or peak memory) over the smallest of the denominators',
printed against LIMIT. Missing labels are skipped.
"""
import json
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

    times = {r["command"]: r["median"] for r in results}
    base = results[0]["command"]
    print("## " + title)
    print()
    width = max(len("contender"), *(len(r["command"]) for r in results))
    print(f"| {'contender':<{width}} | median ms | × {base[:6]:<6} | peak KiB |")
    print(f"|{'-' * (width + 2)}|----------:|---------:|---------:|")
    for r in results:
        label = r["command"]
        ratio = r["median"] / times[base]
        print(f"| {label:<{width}} | {r['median'] * 1000:9.1f} | {ratio:8.2f} | "
              f"{memory.get(label, 0):8d} |")
    lines = []
    for check in checks:
        numerator, denominators, limit, metric = check.split("|")
        values = times if metric == "time" else memory
        present = [d for d in denominators.split(",") if d in values]
        if numerator not in values or not present:
            continue
        best = min(present, key=lambda d: values[d])
        ratio = values[numerator] / values[best]
        verdict = "ok" if ratio <= float(limit) else "over"
        what = "time" if metric == "time" else "peak memory"
        digits = shown_digits(ratio, float(limit))
        lines.append(f"- {what}: {numerator} ÷ {best} = {ratio:.{digits}f} "
                     f"(target ≤ {float(limit):.2f}: {verdict})")
    if lines:
        print()
        print("\n".join(lines))


main()
