#!/usr/bin/env bash
# Checks that the C++ sources follow the tree's .clang-format (Debian's clang-format); names
# every file that does not and exits 1. Fix them with: clang-format -i FILE...
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
install_missing clang-format
mapfile -t files < <(git ls-files '*.cpp' '*.h' ':!:tests/browser/*')
bad=()
for f in "${files[@]}"; do
  clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if ((${#bad[@]})); then
  printf 'not formatted as .clang-format says: %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "format: ${#files[@]} files as .clang-format says"
