#!/usr/bin/env bash
# Installs the Debian packages the project builds, tests and benchmarks with.
# Safe to run again: only missing packages are installed.
#   scripts/setup.sh [--browser]
# --browser adds what the browser tests need: Debian's chromium and firefox-esr, node with npm
# when the machine has no node yet, and the npm packages of tests/browser (npm ci, when its lock
# file changed; no package downloads a browser of its own).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache
  libsqlite3-dev libcurl4-openssl-dev libxml2-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libboost-dev nlohmann-json3-dev
  ca-certificates curl openssl sqlite3 python3 procps
)
if [ "${1:-}" = "--browser" ]; then
  packages+=(chromium firefox-esr)
  command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)
fi

source "$(dirname "$0")/packages.sh"
install_missing "${packages[@]}"

if [ "${1:-}" = "--browser" ]; then
  if [ "$(node -p 'process.versions.node.split(".")[0]')" -lt 20 ]; then
    echo "setup: the browser tests need node 20 or later (playwright-core); this is $(node --version)" >&2
    exit 1
  fi
  browser_tests=$(cd "$(dirname "$0")/../tests/browser" && pwd)
  if [ ! -f "$browser_tests/node_modules/.package-lock.json" ] ||
     [ "$browser_tests/package-lock.json" -nt "$browser_tests/node_modules/.package-lock.json" ]; then
    (cd "$browser_tests" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
