#!/usr/bin/env bash
# Installs what the fuzz build needs beyond scripts/setup.sh: Debian's clang and the
# compiler-rt of its version (libFuzzer and the sanitizer runtimes).
# Safe to run again: only missing packages are installed.
set -euo pipefail

install() {
  echo "setup: installing $*"
  local sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "$@"
}

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

installed clang || install clang
major=$(clang -dumpversion | cut -d. -f1)
installed "libclang-rt-$major-dev" || install "libclang-rt-$major-dev"
