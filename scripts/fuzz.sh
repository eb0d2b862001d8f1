#!/usr/bin/env bash
# Fuzzes one target of tests/fuzz with libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer.
#   scripts/fuzz.sh --list             the targets' names, one a line
#   scripts/fuzz.sh TARGET SECONDS     builds what is needed (folder build-fuzz, clang), runs the
#                                      target's seed corpus, then fuzzes for SECONDS in all
# Exit 0 when clean; any crash, leak, sanitizer report or input slower than 2 s fails, and the
# input that did it is kept in build-fuzz/artifacts/TARGET/. Inputs the fuzzer finds go to
# build-fuzz/corpus/TARGET/; the seed corpus in the tree is only read.
set -euo pipefail
cd "$(dirname "$0")/.."

targets() {
  for d in tests/fuzz/corpus/*/; do basename "$d"; done
}

if [ "${1:-}" = "--list" ]; then
  targets
  exit 0
fi
if [ $# -ne 2 ] || ! [[ "$2" =~ ^[0-9]+$ ]]; then
  echo "usage: scripts/fuzz.sh TARGET SECONDS | scripts/fuzz.sh --list" >&2
  exit 2
fi
target=$1
seconds=$2
if [ ! -d "tests/fuzz/corpus/$target" ] || [[ "$target" == */* ]]; then
  echo "fuzz: no target '$target'; the targets are:" >&2
  targets >&2
  exit 2
fi

scripts/setup.sh
scripts/setup_fuzz.sh

build_dir=build-fuzz
scripts/build.sh fuzz -- --target "fuzz_$target"

seeds=tests/fuzz/corpus/$target
found=$build_dir/corpus/$target
artifacts=$build_dir/artifacts/$target
mkdir -p "$found" "$artifacts"
options=(-max_total_time="$seconds" -timeout=2 -rss_limit_mb=2048 -print_final_stats=1
         -artifact_prefix="$artifacts/")
[ -f "tests/fuzz/$target.dict" ] && options+=(-dict="tests/fuzz/$target.dict")

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# New inputs are written to the first folder; both are read and run first.
"$build_dir/tests/fuzz/fuzz_$target" "${options[@]}" "$found" "$seeds"
