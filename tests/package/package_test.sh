#!/usr/bin/env bash
# Installs the Debian package on this machine (as root), uses it as an ordinary user made for
# the test (tgm info, tgm games against the demo site, one install), then purges the package
# and checks that nothing of it is left but that user's own data.
#   tests/package/package_test.sh DEB BUILD_DIR     (BUILD_DIR: the demo site server)
set -euo pipefail
deb=$(realpath "$1")
build=$(realpath "$2")
cd "$(dirname "$0")/../.."
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "installing a package needs root"

user=tgm-player-$$
work=$(mktemp -d)
chmod 0755 "$work"
server_pid=
cleanup() {
  [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true
  if dpkg-query -W tgm >/dev/null 2>&1; then
    apt-get -o DPkg::Lock::Timeout=600 purge -y -qq tgm >/dev/null 2>&1 || true
  fi
  userdel -r "$user" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
as_user() { runuser -u "$user" -- env -u TGM_REGISTRY_DIR HOME="/home/$user" "$@"; }

before=$(mktemp)
find /usr /etc /var/lib -xdev 2>/dev/null | sort >"$before"

export DEBIAN_FRONTEND=noninteractive
apt-get -o DPkg::Lock::Timeout=600 install -y -qq "$deb" >/dev/null
unset TGM_REGISTRY_DIR
hive=/var/lib/tgm/registry/HKLM.hive
[ -f "$hive" ] || fail "the package registered nothing machine-wide"
[ "$(stat -c %a "$hive")" = 644 ] || fail "the machine's hive is not readable by every user"
[ -L /etc/systemd/user/sockets.target.wants/tgm-bridge.socket ] ||
  fail "the bridge's socket is not enabled for all users"
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify --man=no /usr/lib/systemd/user/tgm-bridge.socket \
    /usr/lib/systemd/user/tgm-bridge.service || fail "systemd-analyze rejects the units"
fi
tgm --version >/dev/null

# The demo site, and the control's settings written by root as an administrator would.
mkdir -p "$work/site"
"$build/demo/tgm-demo-site" --root "$work/site" --port-file "$work/site.port" >"$work/site.log" 2>&1 &
server_pid=$!
for _ in $(seq 1 100); do [ -s "$work/site.port" ] && break; sleep 0.05; done
[ -s "$work/site.port" ] || fail "the demo site did not start: $(cat "$work/site.log")"
url="http://127.0.0.1:$(cat "$work/site.port")"
useradd -m "$user"
sh demo/make_site.sh --site "$work/site" --url "$url" --games "/home/$user/games" \
  --tgm /usr/bin/tgm --user-records >/dev/null
chown -R "$user:" "/home/$user/games"
tgm reg add 'HKLM\Software\Quorvane\TambleGameManager' /v ProductListURL \
  /d "$url/productlist.xml" /f >/dev/null

info=$(as_user tgm info)
grep -qF "control module:    /usr/lib/tgm/libTambleGameManager.so" <<<"$info" || fail "$info"
grep -qF "registered:        yes" <<<"$info" || fail "not registered for the user: $info"
grep -qF "log folder:        /home/$user/.local/state/tgm/logs" <<<"$info" ||
  fail "an installed program logs into the user's state folder: $info"
games=$(as_user tgm games --productid demo)
grep -q "^sample  *not installed" <<<"$games" || fail "tgm games: $games"
# Completion of commands and of the catalog's game IDs, as bash runs it for the user.
complete_as_user() {
  as_user env TGM_PRODUCTID=demo bash -c \
    'source /usr/share/bash-completion/completions/tgm; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
     _tgm; echo "${COMPREPLY[*]}"' completion "$@"
}
[ "$(complete_as_user tgm ins)" = install ] || fail "completion of a command: $(complete_as_user tgm ins)"
grep -qw sample <<<"$(complete_as_user tgm install '')" ||
  fail "completion of game IDs: $(complete_as_user tgm install '')"
[ -f /usr/share/man/man1/tgm.1.gz ] || fail "no manual page"
as_user tgm install sample --productid demo >/dev/null 2>"$work/install.err" ||
  fail "install as $user: $(cat "$work/install.err")"
as_user tgm status sample --productid demo | grep -q "sample: installed" ||
  fail "sample is not installed for $user"
if as_user tgm reg add 'HKLM\Software\Test' /v x /d y /f 2>"$work/denied.err"; then
  fail "an ordinary user wrote the machine's hive"
fi
grep -qF "may not be written" "$work/denied.err" || fail "$(cat "$work/denied.err")"

kill "$server_pid"
server_pid=
apt-get -o DPkg::Lock::Timeout=600 purge -y -qq tgm >/dev/null
[ ! -e /var/lib/tgm ] || fail "purge left /var/lib/tgm"
[ ! -e /etc/systemd/user/sockets.target.wants/tgm-bridge.socket ] || fail "the socket stays enabled"
after=$(mktemp)
find /usr /etc /var/lib -xdev 2>/dev/null | sort >"$after"
left=$(comm -13 "$before" "$after" | grep -v -e "^/home/" -e "/$user\$" -e "^/var/lib/apt" \
  -e "^/var/lib/dpkg" -e "^/etc/\(passwd\|group\|shadow\|gshadow\|subuid\|subgid\)" || true)
[ -z "$left" ] || fail "left behind by the package: $left"
[ -d "/home/$user/.local/share/tgm/registry" ] || fail "the user's own data went too"
echo "package test passed: $deb"
