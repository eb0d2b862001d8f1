#!/usr/bin/env bash
# Takes two headless screenshots of the demo games page driven through the bridge, with
# Debian's chromium: one during an install (PNG's name with -installing) and one after an
# install failed (with -error).
#   scripts/screenshot.sh [PNG] [BUILD_DIR]     (defaults: demo-page.png, build)
set -euo pipefail
out=$(realpath -m "${1:-demo-page.png}")
cd "$(dirname "$0")/.."
build_dir=${2:-build}
scripts/setup.sh --browser
[ -n "${TGM_DEMO_SKIP_BUILD:-}" ] || [ $# -gt 1 ] || scripts/build.sh demo
TGM_BUILD_DIR=$(cd "$build_dir" && pwd) node tests/browser/screenshot.mjs "$out"
