#!/usr/bin/env bash
# Configures and builds one build folder.
#   scripts/build.sh [BUILD_DIR] [extra cmake arguments...]
# TGM_SANITIZE=address,undefined or TGM_SANITIZE=thread selects a sanitizer build;
# TGM_BUILD_TARGET builds one target (default: all).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
shift || true
cmake -S . -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE="${TGM_BUILD_TYPE:-RelWithDebInfo}" \
  -DTGM_SANITIZE="${TGM_SANITIZE:-}" "$@" >/dev/null
cmake --build "$build_dir" ${TGM_BUILD_TARGET:+--target "$TGM_BUILD_TARGET"}
