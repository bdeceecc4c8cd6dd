#!/usr/bin/env python3
"""Report of bench/run_benchmarks.sh from its runs.tsv (one line per timed
run): medians, min-max, per-pair ratios and the targets. The files
<part>.check beside runs.tsv hold the output comparisons.

usage: summarise_runs.py RUNS.TSV CORES
"""
import csv, os, statistics, sys
tsv, cores = sys.argv[1], sys.argv[2]
res = os.path.dirname(os.path.abspath(tsv))
runs = {}
for r in csv.DictReader(open(tsv), delimiter="\t"):
    runs.setdefault((r["part"], r["command"]), {})[int(r["pair"])] = r

def col(part, cmd, key):
    return [float(r[key]) for _, r in sorted(runs.get((part, cmd), {}).items())]

def med(v): return statistics.median(v)

def ratios(part, num, den):
    a, b = runs.get((part, num), {}), runs.get((part, den), {})
    return [float(a[k]["wall"]) / float(b[k]["wall"]) for k in sorted(a) if k in b]

def times(v, unit=""):
    return f"{med(v):.3f}{unit} ({min(v):.3f}-{max(v):.3f})"

def spread(v, digits=2):
    return (f"{med(v):.{digits}f}x ({min(v):.{digits}f}-{max(v):.{digits}f})"
            if v else "-")

def read(part, ext):
    path = os.path.join(res, f"{part}.{ext}")
    return open(path).read().strip() if os.path.exists(path) else "-"

names = {"a": "a: 1 x 4,100,000", "b": "b: 40 x 100,000",
         "c": "c: 20,000 x 10", "sample": "sample export",
         "over": "a, over the previous files"}
pairs = max((len(v) for v in runs.values()), default=0)
print(f"{pairs} pairs per input, {cores} cores; wall-time medians in seconds "
      f"(min-max); user and system time medians; peak RSS the largest of the runs")
print()
print("| input | command | wall | user | system | peak RSS | minor faults |")
print("|---|---|---:|---:|---:|---:|---:|")
for part in names:
    for cmd in ("program", "baseline", "cp"):
        w = col(part, cmd, "wall")
        if not w:
            continue
        rss = max(col(part, cmd, "maxrss_kb")) / 1024
        print(f"| {names[part]} | {cmd} | {times(w)} "
              f"| {med(col(part, cmd, 'user')):.3f} | {med(col(part, cmd, 'sys')):.3f} "
              f"| {rss:.1f} MiB | {med(col(part, cmd, 'minflt')):.0f} |")
print()
print("Per-pair ratios of wall time: median (min-max)")
print()
print("| input | baseline/program | program/cp | output check |")
print("|---|---:|---:|---|")
for part in names:
    if (part, "program") in runs:
        print(f"| {names[part]} | {spread(ratios(part, 'baseline', 'program'), 1)} "
              f"| {spread(ratios(part, 'program', 'cp'))} | {read(part, 'check')} |")

targets = []
def target(text, ok):
    targets.append(f"- {'met' if ok else 'NOT met'}: {text}")

if ("lin", "one_record") in runs:
    r = ratios("lin", "two_records", "one_record")
    one, two = col("lin", "one_record", "wall"), col("lin", "two_records", "wall")
    rss1 = max(col("lin", "one_record", "maxrss_kb")) / 1024
    rss2 = max(col("lin", "two_records", "maxrss_kb")) / 1024
    print()
    print(f"Linearity: two records of 4,100,000 samples {med(two):.3f} s, one record "
          f"{med(one):.3f} s; per-pair ratio {spread(r)}; peak RSS {rss2:.1f} MiB "
          f"against {rss1:.1f} MiB")
    target("two records of 4.1 M take <= 2.3x one", med(r) <= 2.3)
    target("two records of 4.1 M: peak RSS the same as one (within 1 MiB)",
           abs(rss2 - rss1) <= 1.0)
if ("one", "all_cores") in runs:
    r = ratios("one", "one_core", "all_cores")
    allc, onec = col("one", "all_cores", "wall"), col("one", "one_core", "wall")
    print()
    print(f"One core (taskset -c 0), input a: {times(onec, ' s')}, "
          f"user {med(col('one', 'one_core', 'user')):.3f} s, "
          f"system {med(col('one', 'one_core', 'sys')):.3f} s; "
          f"all cores {times(allc, ' s')}; per-pair ratio one/all {spread(r)}")
if ("plot", "no_plot") in runs:
    r = ratios("plot", "with_plot", "no_plot")
    without, with_ = col("plot", "no_plot", "wall"), col("plot", "with_plot", "wall")
    print()
    print(f"Pictures, input a on the command line: --plot {times(with_, ' s')}, "
          f"without {times(without, ' s')}; per-pair ratio {spread(r, 3)}")
    target(f"a with --plot takes <= 1.10x the time without ({med(r):.3f}x)", med(r) <= 1.10)

def ratio_target(part, factor, limit):
    if (part, "program") in runs:
        rb, rc = ratios(part, "baseline", "program"), ratios(part, "program", "cp")
        target(f"{part}: >= {factor}x faster than the baseline ({med(rb):.1f}x)",
               med(rb) >= factor)
        if limit:
            target(f"{part}: <= {limit}x the time of cp ({med(rc):.2f}x)", med(rc) <= limit)
ratio_target("a", 20, 3)
ratio_target("b", 20, 3)
ratio_target("c", 1.5, None)
if ("a", "program") in runs:
    rss = max(col("a", "program", "maxrss_kb")) / 1024
    target(f"a: peak RSS <= 150 MiB ({rss:.1f} MiB)", rss <= 150)
if ("sample", "program") in runs:
    rss = max(col("sample", "program", "maxrss_kb")) / 1024
    target(f"sample export: peak RSS <= 8 MiB ({rss:.1f} MiB)", rss <= 8)
for part, what, first, second, limit in (
        ("d", "8 exports of b", "default_j", "j1", 1.0),
        ("e", "8 exports of a", "j8", "j2", 1.05)):
    if (part, first) in runs:
        r = ratios(part, first, second)
        one, two = col(part, first, "wall"), col(part, second, "wall")
        rss1 = max(col(part, first, "maxrss_kb")) / 1024
        rss2 = max(col(part, second, "maxrss_kb")) / 1024
        print(f"Batch {part}, {what}: {first} {times(one, ' s')}, peak RSS "
              f"{rss1:.1f} MiB; {second} {times(two, ' s')}, peak RSS {rss2:.1f} MiB; "
              f"per-pair ratio {first}/{second} {spread(r)}")
        target(f"{part}: {first} no slower than {second} (median ratio {med(r):.2f} "
               f"<= {limit})", med(r) <= limit)
print()
print("Targets")
print("\n".join(targets))
