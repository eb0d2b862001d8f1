#!/usr/bin/env bash
# Installs what the fuzz build needs beyond scripts/setup.sh: Debian's clang and the
# compiler-rt of its version (libFuzzer and the sanitizer runtimes).
# Safe to run again: only missing packages are installed.
set -euo pipefail

source "$(dirname "$0")/packages.sh"
install_missing clang
install_missing "libclang-rt-$(clang -dumpversion | cut -d. -f1)-dev"
