#!/usr/bin/env bash
# How much of the program's time on inputs a (one record of 4,100,000
# samples) and b (40 records of 100,000) is the floor of reading the input,
# holding a record and writing the output at all. Three commands are timed
# against cp for each input, each right after an untimed run of the
# baseline and a timed cp (the order of run_benchmarks.sh):
#   program   Varnex_data
#   floor     store_floor: reads the input, touches a store of one
#             record's size (4 arrays of the record's doubles) on two
#             threads, writes the program's output bytes into three files;
#             no parsing, no formatting
#   no_store  the same without the store
# The report gives each command's median wall time and its per-pair ratio
# to the cp right before it, and its processor time (user + system): half
# of it is the least wall time two cores can take for that work, which the
# last column sets against the same cp. About 8 minutes with 7 pairs on a
# 2-core machine (the baseline runs 42 times); it needs the inputs
# run_benchmarks.sh generates. The raw figures go to
# bench/data/store_floor_<input>.txt.
#
#   bench/experiments/store_floor.sh [pairs]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
pairs=${1:-5}
build=$root/${BUILD_DIR:-build/release}
data=$root/bench/data
[ -x "$build/Varnex_data" ] && [ -s "$data/a_1x4100000.txt" ] &&
  [ -s "$data/b_40x100000.txt" ] ||
  { echo "build first and run bench/run_benchmarks.sh --only a,b once" >&2; exit 2; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cc -O2 -o "$tmp/run_timed" bench/run_timed.c
cc -O2 -o "$tmp/baseline" bench/baseline_stdio.c -lm
cc -O2 -pthread -o "$tmp/store_floor" bench/experiments/store_floor.c

# run <name> <stdin> <expected status> -- command: as in
# run_benchmarks.sh, where the program follows cp and cp follows the
# baseline: an untimed baseline, then cp and the command, each timed in a
# fresh "out"; prints "name wall cp_wall user system".
run() {
  local name=$1 in=$2 expect=$3
  shift 4
  rm -rf "$tmp/w" && mkdir -p "$tmp/w/out" && sync
  (cd "$tmp/w" && "$tmp/baseline" < "$tmp/answers" > /dev/null) || true
  rm -rf "$tmp/w" && mkdir -p "$tmp/w/out" && sync
  local t c
  c=$("$tmp/run_timed" -C "$tmp/w" -i /dev/null -o /dev/null -e /dev/null -- \
    cp "$input" out/copy.txt)
  rm -rf "$tmp/w" && mkdir -p "$tmp/w/out" && sync
  t=$("$tmp/run_timed" -C "$tmp/w" -i "$in" -o /dev/null -e /dev/null -- "$@")
  set -- $t
  if [ "${c##* }" != 0 ] || [ "$7" != "$expect" ]; then
    echo "$name: exit status $7 (cp: ${c##* })" >&2
    exit 1
  fi
  echo "$name $1 ${c%% *} $2 $3"
}

# part <name> <input> <samples per record> <bytes of the channel files>
part() {
  local name=$1 samples=$3 out_bytes=$4
  input=$2
  printf '%s out/pfx 1 2 1\n' "$input" > "$tmp/answers"
  cat "$input" > /dev/null
  echo "== $name: $(basename "$input"), $pairs pairs" >&2
  echo "$name"
  for pair in $(seq 0 "$pairs"); do
    # A normal run of the program ends with status 1.
    run program "$tmp/answers" 1 -- "$build/Varnex_data"
    run floor /dev/null 0 -- "$tmp/store_floor" "$input" out/f "$samples" "$out_bytes"
    run no_store /dev/null 0 -- "$tmp/store_floor" "$input" out/f 0 "$out_bytes"
  done | tee "$data/store_floor_$name.txt" | tail -n +4 | report  # pair 0 is a warm-up
}
report() {
  python3 -c '
import sys, statistics as st
rows = {}
for line in sys.stdin:
    name, wall, cp, user, system = line.split()
    rows.setdefault(name, []).append(
        (float(wall), float(cp), float(user) + float(system)))
def spread(values, form):
    return (form.format(st.median(values)) + " (" + form.format(min(values))
            + "-" + form.format(max(values)) + ")")
print("| command | wall | command/cp | processor time | half of it/cp |")
print("|---|---:|---:|---:|---:|")
seconds, times = "{:.3f}", "{:.2f}x"
for name, runs in rows.items():
    cells = [spread([w for w, _, _ in runs], seconds),
             spread([w / c for w, c, _ in runs], times),
             spread([u for _, _, u in runs], seconds),
             spread([u / 2 / c for _, c, u in runs], times)]
    print("| " + name + " | " + " | ".join(cells) + " |")
'
}
part a "$data/a_1x4100000.txt" 4100000 265220929
part b "$data/b_40x100000.txt" 100000 236798339
