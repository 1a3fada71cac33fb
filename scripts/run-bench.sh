#!/usr/bin/env bash
# Runs every benchmark program of the build. The station benchmark is pinned
# to two cores (the machine it must fit on); BENCH_CORES chooses others
# ("0-3"). VISTREL_BENCH_SECONDS sets its run length (10 s per run).
set -euo pipefail
build=${1:-build}
cores=${BENCH_CORES:-0,1}
for program in "$build"/bench/bench_*; do
  [ -x "$program" ] || continue
  echo "== $(basename "$program")"
  if [ "$(basename "$program")" = bench_station ] && command -v taskset >/dev/null; then
    taskset -c "$cores" "$program"
  else
    "$program"
  fi
done
