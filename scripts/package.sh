#!/usr/bin/env bash
# Builds the Debian package of tgm into dist/: a release build installed into a staging tree,
# the maintainer scripts of packaging/deb, dependencies from dpkg-shlibdeps, then lintian.
# The streaming stand-in and the demo site server are demo parts and stay out of it.
#   scripts/package.sh            -> dist/tgm_VERSION_ARCH.deb
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/setup.sh
source scripts/packages.sh
install_missing dpkg-dev lintian binutils

build=build-package
scripts/build.sh release

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
pkg=$stage/tgm
DESTDIR=$pkg cmake --install "$build" --component runtime >/dev/null

# Release files as Debian ships them: stripped, the manual compressed, documentation beside.
find "$pkg/usr/bin" "$pkg/usr/lib/tgm" -type f -exec \
  strip --strip-unneeded --remove-section=.comment --remove-section=.note {} +
chmod 0644 "$pkg"/usr/lib/tgm/*.so
gzip -9n "$pkg/usr/share/man/man1/tgm.1"
doc=$pkg/usr/share/doc/tgm
install -d "$doc"
install -m 0644 packaging/deb/copyright "$doc/copyright"
{
  echo "tgm ($version) unstable; urgency=medium"
  echo
  echo "  * TambleGameManager $version."
  echo
  echo " -- TambleGameManager developers <tgm@quorvane.example>  $(date -R -u -d @"${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}")"
} | gzip -9n >"$doc/changelog.gz"

# Dependencies of the binaries on the system's libraries (ours are in the package).
mkdir -p "$stage/src/debian"
printf 'Source: tgm\n\nPackage: tgm\nArchitecture: any\n' >"$stage/src/debian/control"
depends=$(cd "$stage/src" && dpkg-shlibdeps -O -l"$pkg/usr/lib/tgm" \
  "$pkg/usr/bin/tgm" "$pkg/usr/lib/tgm/tgm-dispatcher" "$pkg"/usr/lib/tgm/*.so 2>/dev/null | sed -n 's/^shlibs:Depends=//p')

install -d -m 0755 "$pkg/DEBIAN"
size=$(du -sk --exclude=DEBIAN "$pkg" | cut -f1)
sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@SIZE@/$size/" \
  -e "s/@DEPENDS@/$depends, passwd/" packaging/deb/control.in >"$pkg/DEBIAN/control"
install -m 0755 packaging/deb/postinst packaging/deb/prerm packaging/deb/postrm "$pkg/DEBIAN/"
(cd "$pkg" && find usr -type f -exec md5sum {} + >DEBIAN/md5sums)
chmod 0644 "$pkg/DEBIAN/md5sums"

mkdir -p "$root/dist"
deb=$root/dist/tgm_${version}_${arch}.deb
dpkg-deb --root-owner-group -Zxz --build "$pkg" "$deb" >/dev/null
echo "package: $deb"

# Errors fail the build; warnings are shown.
lintian --fail-on error "$deb"
