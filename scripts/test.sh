#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test, the browser tests included: Debian's
# chromium driven by playwright-core (in tests/browser/node_modules), and a second
# build for a public-looking site domain (build-public-site: only tgm and the modules) for the
# browser test of a page served from a public https site.
#
# The tests run in two passes: first all but those labelled "slow" (pages in a real browser, a
# soak, kills at random points, waits whose length is the behaviour under test), then the slow
# ones, so that a failure shows early and nothing is left out. The result fails when either pass
# fails.
#   scripts/test.sh [--fast | --slow] [ctest arguments...]
# --fast or --slow runs one pass only.
set -euo pipefail
cd "$(dirname "$0")/.."
passes=(fast slow)
case "${1:-}" in
  --fast) passes=(fast); shift ;;
  --slow) passes=(slow); shift ;;
esac

scripts/setup.sh --browser

scripts/build.sh public-site
scripts/build.sh dev -DTGM_PUBLIC_SITE_BUILD="$(pwd)/build-public-site"

status=0
for pass in "${passes[@]}"; do
  if [ "$pass" = fast ]; then filter=(-LE slow); else filter=(-L slow); fi
  echo "== tests: $pass" >&2
  ctest --preset dev -j"$(nproc)" "${filter[@]}" "$@" || status=1
done
exit "$status"
