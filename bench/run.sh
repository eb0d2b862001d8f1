#!/usr/bin/env bash
# Builds the benchmarks (release build in build-bench) and runs the named comparisons, or all.
#   bench/run.sh [NAME ...]      NAME as in the `bench NAME ...` lines (registry-read, ...)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh bench
failed=()
for program in build-bench/bench/bench_*; do
  [ -x "$program" ] || continue
  "$program" "$@" || failed+=("$(basename "$program")")
done
# A benchmark whose own check failed measured something else: its figures are not to be used.
if ((${#failed[@]})); then
  echo "bench failed: ${failed[*]}"
  exit 1
fi
