#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test, the browser tests included: Debian's
# chromium driven by playwright-core (in tests/browser/node_modules), and a second
# build for a public-looking site domain (build-public-site: only tgm and the modules) for the
# browser test of a page served from a public https site.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --browser

public=build-public-site
cmake -S . -B "$public" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
  -DTGM_SITE_DOMAIN=tamble.example >/dev/null
cmake --build "$public" --target tgm TambleGameManager TambleStream

scripts/build.sh build -DTGM_PUBLIC_SITE_BUILD="$(pwd)/$public"
ctest --test-dir build --output-on-failure -j"$(nproc)" "$@"
