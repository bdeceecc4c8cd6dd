#!/usr/bin/env bash
# Whole-process timings of Varnex_data against the plain stdio program
# (bench/baseline_stdio.c) and against cp of the same input, with peak
# resident memory, a linearity check, the overwrite case and a one-core
# run. About 4 minutes with the default 5 pairs on a 2-core machine.
#
#   bench/run_benchmarks.sh                 # everything, 5 pairs
#   bench/run_benchmarks.sh --pairs 3       # fewer pairs (at least 1)
#   bench/run_benchmarks.sh --only a,c      # some parts only:
#       a b c d (inputs), lin (linearity), over (overwrite), one (one core)
#   BUILD_DIR=build/mine bench/run_benchmarks.sh
#                                           # time an existing build
#
# Inputs, generated once by tools/make_export.cpp into bench/data/
# (git-ignored) and reused:
#   a   one record of 4,100,000 samples (about 220 MB)
#   b   40 records of 100,000 samples
#   c   20,000 records of 10 samples (60,000 output files)
#   d   examples/sample_export.txt
#   2a  two records of 4,100,000 samples, for the linearity check
# Every run answers the dialogue with "<input> out/pfx 1 2 1": acceleration,
# no conversion, mean removal on, the files written into the directory "out"
# of the command's own working directory. A normal run of either converter
# ends with exit status 1, cp with 0; every timed run's status is checked.
#
# Method. For each input the three commands run in turn, program, baseline,
# cp, program, baseline, cp, ... ("pairs": the program with each yardstick
# taken right before or after it), after the input was read once into the
# page cache and one untimed warm-up run of each. Before each timed run, and
# outside its timed span, the command's previous output files are removed,
# `sync` writes everything back and a new empty "out" is made, so no run
# waits for another's write-back. The timing helper bench/run_timed.c takes
# the wall time from fork to wait4 and the child's user and system time,
# peak resident memory and page faults from wait4's rusage.
# The report gives medians over the pairs and, for the ratios
# baseline/program and program/cp, the median and the min-max of the
# per-pair ratios. Absolute times on a shared machine move by 30% or more
# between runs minutes apart; the per-pair ratios move much less.
#
# After the timings the last program run's files and its console text are
# compared byte for byte with the baseline's.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
pairs=${PAIRS:-5}
only=a,b,c,d,lin,over,one
while [ $# -gt 0 ]; do
  case $1 in
    --pairs) pairs=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
    *) echo "run_benchmarks.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
[[ $pairs =~ ^[1-9][0-9]*$ ]] || { echo "--pairs needs a number >= 1" >&2; exit 2; }
wanted() { [[ ",$only," == *",$1,"* ]]; }

command -v python3 >/dev/null || { echo "python3 is needed for the report" >&2; exit 2; }

if [ -z "${BUILD_DIR:-}" ]; then
  echo "== building (Release)" >&2
  cmake --preset release >/dev/null
  cmake --build --preset release >/dev/null
  BUILD_DIR=build/release
fi
build=$(cd "$BUILD_DIR" && pwd)
program=$build/Varnex_data
baseline=$build/baseline_stdio
timer=$build/run_timed
cc -O2 -o "$baseline" bench/baseline_stdio.c -lm
cc -O2 -o "$timer" bench/run_timed.c

data=$root/bench/data
mkdir -p "$data"
generate() {  # file records samples
  if [ ! -s "$1" ]; then
    echo "== generating $(basename "$1")" >&2
    "$build/make_export" "$1" "$2" "$3"
  fi
}
wanted a || wanted over || wanted one || wanted lin &&
  generate "$data/a_1x4100000.txt" 1 4100000
wanted b && generate "$data/b_40x100000.txt" 40 100000
wanted c && generate "$data/c_20000x10.txt" 20000 10
wanted lin && generate "$data/2a_2x4100000.txt" 2 4100000
cp examples/sample_export.txt "$data/d_sample.txt"

results=$data/results
work=$data/work
rm -rf "$results" "$work"
mkdir -p "$results" "$work"
runs=$results/runs.tsv
printf 'part\tcommand\tpair\twall\tuser\tsys\tmaxrss_kb\tminflt\tmajflt\n' > "$runs"

# prepare <dir> <fresh|over>: outside the timed span. fresh: the previous
# run's files removed, everything synced, a new empty "out". over: the
# previous run's files stay (they are overwritten), synced.
prepare() {
  if [ "$2" = fresh ]; then
    rm -rf "$1/out"
    sync
    mkdir -p "$1/out"
  else
    mkdir -p "$1/out"
    sync
  fi
}

# timed <part> <command name> <pair> <expected status> <dir> <stdin> <console>
#       -- command...
# One timed run, its figures appended to runs.tsv (pair 0 = warm-up, kept
# out of the report).
timed() {
  local part=$1 name=$2 pair=$3 expect=$4 dir=$5 in=$6 console=$7
  shift 8
  local line
  line=$("$timer" -C "$dir" -i "$in" -o "$console" -e "$dir/stderr.txt" -- "$@")
  local status=${line##* }
  if [ "$status" != "$expect" ]; then
    echo "$part/$name: exit status $status, expected $expect:" >&2
    cat "$dir/stderr.txt" >&2
    exit 1
  fi
  [ "$pair" = 0 ] && return 0
  set -- $line
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' \
    "$part" "$name" "$pair" "$1" "$2" "$3" "$4" "$5" "$6" >> "$runs"
}

answers() {  # input -> file holding the dialogue answers
  local file=$work/answers.$(basename "$1")
  printf '%s out/pfx 1 2 1\n' "$1" > "$file"
  echo "$file"
}

# compare <part>: the program's files and console text against the baseline's
compare() {
  local part=$1 p=$work/$1.program b=$work/$1.baseline
  local files
  files=$(find "$p/out" -type f | wc -l)
  if diff -rq "$p/out" "$b/out" > "$results/$part.diff" 2>&1 &&
      cmp -s "$p/console.txt" "$b/console.txt"; then
    echo "identical ($files files and the console)" > "$results/$part.check"
  else
    echo "DIFFERENT (see $results/$part.diff)" > "$results/$part.check"
  fi
}

# time_input <part> <input> <fresh|over>: program, baseline and cp in turn
time_input() {
  local part=$1 input=$2 mode=$3
  local in
  in=$(answers "$input")
  echo "== $part: $(basename "$input") ($(du -h "$input" | cut -f1)), $mode, $pairs pairs" >&2
  cat "$input" > /dev/null
  local p=$work/$part.program b=$work/$part.baseline c=$work/$part.cp
  mkdir -p "$p" "$b" "$c"
  local pair
  for pair in $(seq 0 "$pairs"); do
    local cp_=/dev/null cb=/dev/null
    if [ "$pair" = 0 ]; then cp_=$p/console.txt cb=$b/console.txt; fi
    prepare "$p" "$mode"
    timed "$part" program "$pair" 1 "$p" "$in" "$cp_" -- "$program"
    prepare "$b" "$mode"
    timed "$part" baseline "$pair" 1 "$b" "$in" "$cb" -- "$baseline"
    prepare "$c" "$mode"
    timed "$part" cp "$pair" 0 "$c" /dev/null /dev/null -- cp "$input" out/copy.txt
  done
  compare "$part"
  rm -rf "$p" "$b" "$c"
  sync
}

wanted a && time_input a "$data/a_1x4100000.txt" fresh
wanted b && time_input b "$data/b_40x100000.txt" fresh
wanted c && time_input c "$data/c_20000x10.txt" fresh
wanted d && time_input d "$data/d_sample.txt" fresh
wanted over && time_input over "$data/a_1x4100000.txt" over

# Linearity: one and two records of 4,100,000 samples in turn.
if wanted lin; then
  echo "== lin: 1 and 2 records of 4,100,000 in turn, $pairs pairs" >&2
  in1=$(answers "$data/a_1x4100000.txt")
  in2=$(answers "$data/2a_2x4100000.txt")
  cat "$data/a_1x4100000.txt" "$data/2a_2x4100000.txt" > /dev/null
  l=$work/lin
  mkdir -p "$l"
  for pair in $(seq 0 "$pairs"); do
    prepare "$l" fresh
    timed lin one_record "$pair" 1 "$l" "$in1" /dev/null -- "$program"
    prepare "$l" fresh
    timed lin two_records "$pair" 1 "$l" "$in2" /dev/null -- "$program"
  done
  rm -rf "$l"
fi

# One core: input a on both cores and on core 0 only, in turn.
if wanted one; then
  echo "== one: input a on all cores and on one core in turn, $pairs pairs" >&2
  in1=$(answers "$data/a_1x4100000.txt")
  cat "$data/a_1x4100000.txt" > /dev/null
  o=$work/one
  mkdir -p "$o"
  for pair in $(seq 0 "$pairs"); do
    prepare "$o" fresh
    timed one all_cores "$pair" 1 "$o" "$in1" /dev/null -- "$program"
    prepare "$o" fresh
    timed one one_core "$pair" 1 "$o" "$in1" /dev/null -- taskset -c 0 "$program"
  done
  rm -rf "$o"
fi
sync

python3 - "$results" "$pairs" "$(nproc)" <<'EOF'
import csv, os, statistics, sys
res, pairs, cores = sys.argv[1], sys.argv[2], sys.argv[3]
runs = {}
for r in csv.DictReader(open(os.path.join(res, "runs.tsv")), delimiter="\t"):
    runs.setdefault((r["part"], r["command"]), {})[int(r["pair"])] = r

def col(part, cmd, key):
    return [float(r[key]) for _, r in sorted(runs.get((part, cmd), {}).items())]

def med(v): return statistics.median(v)

def ratios(part, num, den):
    a, b = runs.get((part, num), {}), runs.get((part, den), {})
    return [float(a[k]["wall"]) / float(b[k]["wall"]) for k in sorted(a) if k in b]

def spread(v, digits=2):
    return (f"{med(v):.{digits}f}x ({min(v):.{digits}f}-{max(v):.{digits}f})"
            if v else "-")

def read(part, ext):
    path = os.path.join(res, f"{part}.{ext}")
    return open(path).read().strip() if os.path.exists(path) else "-"

names = {"a": "a: 1 x 4,100,000", "b": "b: 40 x 100,000",
         "c": "c: 20,000 x 10", "d": "d: sample export",
         "over": "a, over the previous files"}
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
        print(f"| {names[part]} | {cmd} | {med(w):.3f} ({min(w):.3f}-{max(w):.3f}) "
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
    print(f"One core (taskset -c 0), input a: {med(onec):.3f} s "
          f"({min(onec):.3f}-{max(onec):.3f}), user {med(col('one', 'one_core', 'user')):.3f} s, "
          f"system {med(col('one', 'one_core', 'sys')):.3f} s; all cores {med(allc):.3f} s "
          f"({min(allc):.3f}-{max(allc):.3f}); per-pair ratio one/all {spread(r)}")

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
if ("d", "program") in runs:
    rss = max(col("d", "program", "maxrss_kb")) / 1024
    target(f"sample export: peak RSS <= 8 MiB ({rss:.1f} MiB)", rss <= 8)
print()
print("Targets")
print("\n".join(targets))
EOF
