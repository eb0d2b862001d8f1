#!/usr/bin/env bash
# Takes a headless screenshot of the demo games page after an install and a game played
# through the bridge, with Debian's chromium.
#   scripts/screenshot.sh [PNG] [BUILD_DIR]     (defaults: demo-page.png, build)
set -euo pipefail
out=$(realpath -m "${1:-demo-page.png}")
cd "$(dirname "$0")/.."
build_dir=${2:-build}
scripts/setup.sh --browser
[ -n "${TGM_DEMO_SKIP_BUILD:-}" ] || [ $# -gt 1 ] || scripts/build.sh demo
TGM_BUILD_DIR=$(cd "$build_dir" && pwd) node tests/browser/screenshot.mjs "$out"
