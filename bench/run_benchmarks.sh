#!/usr/bin/env bash
# Whole-process timings of Varnex_data against the plain stdio program
# (bench/baseline_stdio.c) and against cp of the same input, with peak
# resident memory, a linearity check, the overwrite case, a one-core run and
# two batches. About 10 minutes with the default 5 pairs on a quiet 2-core
# machine, and 4 GB of generated inputs in bench/data.
#
#   bench/run_benchmarks.sh                 # everything, 5 pairs
#   bench/run_benchmarks.sh --pairs 3       # fewer pairs (at least 1)
#   bench/run_benchmarks.sh --only a,c      # some parts only:
#       a b c sample (inputs), lin (linearity), over (overwrite),
#       one (one core), plot (input a without and with --plot),
#       d e (batches)
#   BUILD_DIR=build/mine bench/run_benchmarks.sh
#                                           # time an existing build
#
# Inputs, generated once by tools/make_export.cpp into bench/data/
# (git-ignored) and reused:
#   a   one record of 4,100,000 samples (about 220 MB)
#   b   40 records of 100,000 samples
#   c   20,000 records of 10 samples (60,000 output files)
#   sample  examples/sample_export.txt
#   2a  two records of 4,100,000 samples, for the linearity check
#   d   eight exports like b (other seeds), one batch: the default -j
#       against -j 1
#   e   eight exports like a (other seeds), one batch: -j 8 against -j 2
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
#
# Removing files costs more than writing them where the file system discards
# freed blocks at once (ext4 mounted with "discard", as on the 2-core test
# machine): removing the 60,000 files of one run of input c took about 6 s
# there when the machine was quiet and more than 2 minutes when others
# loaded the shared disk. That happens outside the timed spans but sets the
# script's own run time: 4 to 5 minutes quiet with 5 pairs, far longer busy.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
pairs=${PAIRS:-5}
only=a,b,c,sample,lin,over,one,plot,d,e
while [ $# -gt 0 ]; do
  case $1 in
    --pairs) pairs=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    -h|--help) sed -n '2,17p' "$0"; exit 0 ;;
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
generate() {  # file records samples [seed]
  if [ ! -s "$1" ]; then
    echo "== generating $(basename "$1")" >&2
    "$build/make_export" "$1" "$2" "$3" ${4:+"$4"}
  fi
}
wanted a || wanted over || wanted one || wanted lin || wanted plot &&
  generate "$data/a_1x4100000.txt" 1 4100000
wanted b && generate "$data/b_40x100000.txt" 40 100000
wanted c && generate "$data/c_20000x10.txt" 20000 10
wanted lin && generate "$data/2a_2x4100000.txt" 2 4100000
cp examples/sample_export.txt "$data/sample.txt"
batch_d=() batch_e=()
for seed in 1 2 3 4 5 6 7 8; do
  batch_d+=("$data/d_40x100000_$seed.txt")
  batch_e+=("$data/e_1x4100000_$seed.txt")
  wanted d && generate "${batch_d[-1]}" 40 100000 "$seed"
  wanted e && generate "${batch_e[-1]}" 1 4100000 "$seed"
done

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
    rm -rf "$1/out" "$1/console.txt"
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

# time_input <part> <input> <fresh|over> <first pair: 0 with a warm-up
# round, 1 without>: program, baseline and cp in turn. The console text goes
# to a file beside "out", as a terminal would take it, not to /dev/null.
time_input() {
  local part=$1 input=$2 mode=$3 first=$4
  local in
  in=$(answers "$input")
  echo "== $part: $(basename "$input") ($(du -h "$input" | cut -f1)), $mode, $pairs pairs" >&2
  cat "$input" > /dev/null
  local p=$work/$part.program b=$work/$part.baseline c=$work/$part.cp
  mkdir -p "$p" "$b" "$c"
  local pair
  for pair in $(seq "$first" "$pairs"); do
    prepare "$p" "$mode"
    timed "$part" program "$pair" 1 "$p" "$in" "$p/console.txt" -- "$program"
    prepare "$b" "$mode"
    timed "$part" baseline "$pair" 1 "$b" "$in" "$b/console.txt" -- "$baseline"
    prepare "$c" "$mode"
    timed "$part" cp "$pair" 0 "$c" /dev/null /dev/null -- cp "$input" out/copy.txt
  done
  compare "$part"
  rm -rf "$p" "$b" "$c"
  sync
}

# Input c has no warm-up round: its 15 MB are in the page cache after the
# cat, and every round adds 120,000 files to remove (see the note above).
wanted a && time_input a "$data/a_1x4100000.txt" fresh 0
wanted b && time_input b "$data/b_40x100000.txt" fresh 0
wanted c && time_input c "$data/c_20000x10.txt" fresh 1
wanted sample && time_input sample "$data/sample.txt" fresh 0
wanted over && time_input over "$data/a_1x4100000.txt" over 0

# in_turn <part> <status> <name 1> <stdin 1> <command 1> <name 2> <stdin 2>
#         <command 2>: the two commands run in turn, each into a fresh
# folder, one untimed round first; a command is the name of an array that
# holds it.
in_turn() {
  local part=$1 status=$2 name1=$3 in1=$4 name2=$6 in2=$7
  local -n command1=$5 command2=$8
  local dir=$work/$part
  mkdir -p "$dir"
  local pair
  for pair in $(seq 0 "$pairs"); do
    prepare "$dir" fresh
    timed "$part" "$name1" "$pair" "$status" "$dir" "$in1" /dev/null -- \
      "${command1[@]}"
    prepare "$dir" fresh
    timed "$part" "$name2" "$pair" "$status" "$dir" "$in2" /dev/null -- \
      "${command2[@]}"
  done
  rm -rf "$dir"
}
alone=("$program")

# Linearity: one and two records of 4,100,000 samples in turn.
if wanted lin; then
  echo "== lin: 1 and 2 records of 4,100,000 in turn, $pairs pairs" >&2
  cat "$data/a_1x4100000.txt" "$data/2a_2x4100000.txt" > /dev/null
  in_turn lin 1 one_record "$(answers "$data/a_1x4100000.txt")" alone \
    two_records "$(answers "$data/2a_2x4100000.txt")" alone
fi

# One core: input a on both cores and on core 0 only, in turn.
if wanted one; then
  echo "== one: input a on all cores and on one core in turn, $pairs pairs" >&2
  cat "$data/a_1x4100000.txt" > /dev/null
  one_core=(taskset -c 0 "$program")
  in1=$(answers "$data/a_1x4100000.txt")
  in_turn one 1 all_cores "$in1" alone one_core "$in1" one_core
fi

# Pictures: input a on the command line (acceleration, mean removal, the
# outputs into "out"), without and with --plot in turn. The pictures may
# cost at most 10% of the run.
if wanted plot; then
  echo "== plot: input a without and with --plot in turn, $pairs pairs" >&2
  cat "$data/a_1x4100000.txt" > /dev/null
  no_plot=("$program" -q -m -o out "$data/a_1x4100000.txt")
  with_plot=("$program" -q -m --plot -o out "$data/a_1x4100000.txt")
  in_turn plot 0 no_plot /dev/null no_plot with_plot /dev/null with_plot
fi

# Batches: eight exports converted by one command line into "out" (each
# export's files on its own prefix), with two settings of -j in turn. A
# complete batch ends with status 0.
if wanted d; then
  echo "== d: 8 exports of 40 x 100,000, default -j and -j 1 in turn, $pairs pairs" >&2
  cat "${batch_d[@]}" > /dev/null
  default_j=("$program" -q -o out "${batch_d[@]}")
  j1=("$program" -q -j 1 -o out "${batch_d[@]}")
  in_turn d 0 default_j /dev/null default_j j1 /dev/null j1
fi
if wanted e; then
  echo "== e: 8 exports of 4,100,000, -j 8 and -j 2 in turn, $pairs pairs" >&2
  j8=("$program" -q -j 8 -o out "${batch_e[@]}")
  j2=("$program" -q -j 2 -o out "${batch_e[@]}")
  in_turn e 0 j8 /dev/null j8 j2 /dev/null j2
fi
sync

python3 bench/summarise_runs.py "$runs" "$(nproc)"
