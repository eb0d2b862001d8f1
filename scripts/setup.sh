#!/usr/bin/env bash
# Installs the Debian packages the project builds, tests and benchmarks with.
# Safe to run again: only missing packages are installed.
#   scripts/setup.sh [--browser]
# --browser adds what the browser tests need: Debian's chromium, node with npm when the machine
# has no node yet, and the npm packages of tests/browser (npm ci, when its lock file changed).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libsqlite3-dev libcurl4-openssl-dev libxml2-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libboost-dev nlohmann-json3-dev
  ca-certificates curl openssl sqlite3 python3 procps
)
if [ "${1:-}" = "--browser" ]; then
  packages+=(chromium)
  command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends \
    "${missing[@]}"
fi

if [ "${1:-}" = "--browser" ]; then
  if [ "$(node -p 'process.versions.node.split(".")[0]')" -lt 20 ]; then
    echo "setup: the browser tests need node 20 or later (playwright-core); this is $(node --version)" >&2
    exit 1
  fi
  browser_tests=$(cd "$(dirname "$0")/../tests/browser" && pwd)
  if [ ! -f "$browser_tests/node_modules/.package-lock.json" ] ||
     [ "$browser_tests/package-lock.json" -nt "$browser_tests/node_modules/.package-lock.json" ]; then
    (cd "$browser_tests" && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
