#!/usr/bin/env bash
# Configures and builds one preset of CMakePresets.json (dev, public-site, release, asan, tsan,
# fuzz, bench; the build preset "demo" builds only what the demo runs, in the dev tree).
#   scripts/build.sh PRESET [extra cmake arguments...] [-- ninja arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-dev}
shift || true
configure=()
while (($#)) && [ "$1" != "--" ]; do configure+=("$1"); shift; done
(($#)) && shift
configure_preset=$preset
[ "$preset" = demo ] && configure_preset=dev
cmake --preset "$configure_preset" "${configure[@]}" >/dev/null
cmake --build --preset "$preset" "$@"
