#!/usr/bin/env bash
# Times scripts/demo.sh as on a fresh Debian 12 machine: a new Debian 12 root (debootstrap)
# holding only what a new build machine has (the compilers, CMake, GoogleTest, Google
# Benchmark, git), the checkout's HEAD cloned into it, and the demo run there from the start:
# its package installs and a build with an empty compiler cache count. Needs root, and the
# Debian mirror this machine's apt uses; the new root fetches as this machine does.
#   scripts/time_fresh_demo.sh [FOLDER]   (default: a new folder under /var/tmp, removed after;
#                                          a FOLDER given is kept, with the demo's log in it)
set -euo pipefail
cd "$(dirname "$0")/.."
checkout=$(pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "time_fresh_demo: needs root (debootstrap and chroot)" >&2
  exit 1
fi
source scripts/packages.sh
install_missing debootstrap

keep=${1:+yes}
root=${1:-$(mktemp -d /var/tmp/tgm-fresh.XXXXXX)}
mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount "${mounted[i]}" || true; done
  [ -n "$keep" ] || rm -rf "$root"
}
trap cleanup EXIT

mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -1)
debootstrap --variant=minbase \
  --include=ca-certificates,git,g++,make,cmake,libgtest-dev,libgmock-dev,libbenchmark-dev \
  bookworm "$root" "${mirror:-http://deb.debian.org/debian}" >"$root.debootstrap.log" 2>&1 ||
  { cat "$root.debootstrap.log" >&2; exit 1; }
rm -f "$root.debootstrap.log"
cp /etc/resolv.conf "$root/etc/"
rm -f "$root/etc/apt/sources.list"
cp -r /etc/apt/sources.list.d/. "$root/etc/apt/sources.list.d/"
[ ! -f /etc/apt/sources.list ] || cp /etc/apt/sources.list "$root/etc/apt/"
cp -r /etc/apt/apt.conf.d/. "$root/etc/apt/apt.conf.d/"
for m in proc sys dev dev/pts; do
  mount --bind "/$m" "$root/$m"
  mounted+=("$root/$m")
done
git clone -q "$checkout" "$root/root/tgm"

start=$(date +%s)
status=0
chroot "$root" env -i HOME=/root TERM=dumb PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  bash -c 'cd /root/tgm && scripts/demo.sh </dev/null' >"$root/root/demo.log" 2>&1 || status=$?
seconds=$(($(date +%s) - start))
if [ "$status" -ne 0 ]; then
  tail -20 "$root/root/demo.log" >&2
  echo "time_fresh_demo: the demo failed (exit $status) after $seconds s" >&2
  exit 1
fi
echo "demo on a fresh Debian 12 machine, package installs and a cold build included: $seconds s"
[ -z "$keep" ] || echo "its log: $root/root/demo.log"
