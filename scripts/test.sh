#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test, the browser tests included: Debian's
# chromium driven by playwright-core (in tests/browser/node_modules), and a second
# build for a public-looking site domain (build-public-site: only tgm and the modules) for the
# browser test of a page served from a public https site.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --browser

scripts/build.sh public-site
scripts/build.sh dev -DTGM_PUBLIC_SITE_BUILD="$(pwd)/build-public-site"
ctest --preset dev -j"$(nproc)" "$@"
