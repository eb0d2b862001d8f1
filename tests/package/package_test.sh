#!/usr/bin/env bash
# Installs the Debian package on this machine (as root), uses it as an ordinary user made for
# the test (tgm info, tgm games against the demo site, one install; the dispatcher started as its
# units say, and a login whose user manager starts the user's page bridge, which a page of the
# user reaches through the dispatcher), upgrades it, then purges it and checks that the
# dispatcher and the bridge are stopped and nothing of the package is left but that user's own
# data.
#   tests/package/package_test.sh DEB BUILD_DIR     (BUILD_DIR: the demo site server)
set -euo pipefail
deb=$(realpath "$1")
build=$(realpath "$2")
cd "$(dirname "$0")/../.."
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "installing a package needs root"
source scripts/packages.sh
install_missing curl iproute2 procps systemd

user=tgm-player-$$
work=$(mktemp -d)
chmod 0755 "$work"
server_pid=
dispatcher_pid=
cleanup() {
  [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true
  [ -z "$dispatcher_pid" ] || kill "$dispatcher_pid" 2>/dev/null || true
  [ -z "$marker" ] || rmdir "$marker" 2>/dev/null || true
  logout_user 2>/dev/null || true
  # A failed check may leave a process of the user behind (a game still playing).
  pkill -KILL -u "$user" 2>/dev/null || true
  if dpkg-query -W tgm >/dev/null 2>&1; then
    apt-get -o DPkg::Lock::Timeout=600 purge -y -qq tgm >/dev/null 2>&1 || true
  fi
  userdel -r "$user" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
as_user() { runuser -u "$user" -- env -u TGM_REGISTRY_DIR HOME="/home/$user" "$@"; }

# A login's user manager (systemd --user). Where the machine runs systemd, logind's own
# user@UID.service; elsewhere (a container) the manager is started by hand in a cgroup given
# to the user, which is what logind arranges. systemd starts a user manager only on a machine
# it booted, so for that start alone the marker of one is present.
manager_pid=
manager_unit=
marker=
cgroups=()
login_as_user() {
  local uid runtime
  uid=$(id -u "$user")
  runtime=/run/user/$uid
  local state
  state=$(systemctl is-system-running 2>/dev/null || true)
  if [ "$state" = running ] || [ "$state" = degraded ] || [ "$state" = starting ]; then
    manager_unit=user@$uid.service
    systemctl start "$manager_unit" || fail "logind's user manager did not start"
  else
    install -d -m 0700 -o "$user" -g "$user" "$runtime"
    for tree in /sys/fs/cgroup/unified /sys/fs/cgroup/systemd /sys/fs/cgroup; do
      [ -f "$tree/cgroup.procs" ] || continue
      mkdir -p "$tree/tgm-test-$user" && chown -R "$user:" "$tree/tgm-test-$user" &&
        cgroups+=("$tree/tgm-test-$user")
    done
    [ ${#cgroups[@]} -gt 0 ] || fail "no cgroup tree to give the user manager"
    if [ ! -d /run/systemd/system ]; then marker=/run/systemd/system; mkdir -p "$marker"; fi
    (for g in "${cgroups[@]}"; do echo "$BASHPID" >"$g/cgroup.procs"; done
     exec setpriv --reuid="$user" --regid="$user" --init-groups env -i HOME="/home/$user" \
       USER="$user" XDG_RUNTIME_DIR="$runtime" PATH=/usr/bin:/bin /lib/systemd/systemd --user
    ) >"$work/manager.log" 2>&1 &
    manager_pid=$!
  fi
  # The user's bridge starts with the login and registers with the dispatcher.
  local registered="the bridge of uid $uid registered"
  for _ in $(seq 1 100); do
    grep -q "$registered" "$work/dispatcher.log" && break
    sleep 0.1
  done
  [ -z "$marker" ] || { rmdir "$marker"; marker=; }
  grep -q "$registered" "$work/dispatcher.log" ||
    fail "no bridge of $user registered after login: $(cat "$work/manager.log" "$work/dispatcher.log")"
}
# Runs a command as the user within the login, as a program the user starts there runs: in the
# cgroups the user's manager was given (or, under logind, as a unit of that manager), with the
# login's runtime folder.
in_login() {
  local runtime
  runtime=/run/user/$(id -u "$user")
  if [ -n "$manager_unit" ]; then
    systemd-run --quiet --user --machine="$user@" --wait --collect --pipe \
      --setenv=XDG_RUNTIME_DIR="$runtime" -- "$@"
  else
    (for g in "${cgroups[@]}"; do echo "$BASHPID" >"$g/cgroup.procs"; done
     exec runuser -u "$user" -- env -u TGM_REGISTRY_DIR HOME="/home/$user" \
       XDG_RUNTIME_DIR="$runtime" "$@")
  fi
}
logout_user() {
  # The user manager ends its services when asked to end, as at logout.
  if [ -n "$manager_pid" ]; then
    kill "$manager_pid" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$manager_pid" 2>/dev/null || break; sleep 0.1; done
    manager_pid=
  elif [ -n "$manager_unit" ]; then
    systemctl stop "$manager_unit" || true
    manager_unit=
  fi
  for _ in $(seq 1 50); do pgrep -u "$user" >/dev/null || break; sleep 0.1; done
  for g in "${cgroups[@]}"; do find "$g" -depth -type d -exec rmdir {} + 2>/dev/null || true; done
  ((${#cgroups[@]} == 0)) || rm -rf "/run/user/$(id -u "$user")"
  cgroups=()
}

before=$(mktemp)
find /usr /etc /var/lib -xdev 2>/dev/null | sort >"$before"

export DEBIAN_FRONTEND=noninteractive
apt-get -o DPkg::Lock::Timeout=600 install -y -qq "$deb" >/dev/null
unset TGM_REGISTRY_DIR
hive=/var/lib/tgm/registry/HKLM.hive
[ -f "$hive" ] || fail "the package registered nothing machine-wide"
[ "$(stat -c %a "$hive")" = 644 ] || fail "the machine's hive is not readable by every user"
[ -L /etc/systemd/system/sockets.target.wants/tgm-dispatcher.socket ] ||
  fail "the dispatcher's socket is not enabled"
[ -L /etc/systemd/user/default.target.wants/tgm-bridge.service ] ||
  fail "the bridge's service is not enabled for all users"
getent passwd _tgm-dispatch >/dev/null || fail "no system user for the dispatcher"
system_units=(/usr/lib/systemd/system/tgm-dispatcher.socket /usr/lib/systemd/system/tgm-dispatcher.service)
systemd-analyze verify --man=no "${system_units[@]}" || fail "systemd-analyze rejects the system units"
systemd-analyze verify --man=no /usr/lib/systemd/user/tgm-bridge.service ||
  fail "systemd-analyze rejects the user unit"
tgm --version >/dev/null

# The dispatcher as its units say, with no service manager to run them: the socket unit's
# sockets (its folder and mode too) handed over by systemd-socket-activate, the service's
# program run as the service's user.
unit_value() { sed -n "s/^$2=//p" "$1"; }
listen=()
while read -r address; do listen+=(-l "$address"); done \
  < <(unit_value /usr/lib/systemd/system/tgm-dispatcher.socket ListenStream)
bridges_sock=$(unit_value /usr/lib/systemd/system/tgm-dispatcher.socket ListenStream | grep '^/')
service_user=$(unit_value /usr/lib/systemd/system/tgm-dispatcher.service User)
read -r -a service_exec <<<"$(unit_value /usr/lib/systemd/system/tgm-dispatcher.service ExecStart)"
install -d -m "$(unit_value /usr/lib/systemd/system/tgm-dispatcher.socket DirectoryMode)" \
  "$(dirname "$bridges_sock")"
systemd-socket-activate "${listen[@]}" setpriv --reuid="$service_user" --regid="$service_user" \
  --init-groups -- "${service_exec[@]}" >"$work/dispatcher.log" 2>&1 &
dispatcher_pid=$!
for _ in $(seq 1 100); do [ -S "$bridges_sock" ] && break; sleep 0.05; done
chmod "$(unit_value /usr/lib/systemd/system/tgm-dispatcher.socket SocketMode)" "$bridges_sock"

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

# The player logs in: a user manager starts, as logind would start it, and starts the player's
# bridge, which registers with the dispatcher; a page's handshake of the player's browser
# reaches it through the dispatcher, and the bridge greets the page. The same handshake from a
# user without a bridge (root here) is closed with 4004.
login_as_user
page_handshake() {
  "$@" curl -s -i -N --max-time 5 -H "Connection: Upgrade" -H "Upgrade: websocket" \
    -H "Sec-WebSocket-Version: 13" -H "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==" \
    -H "Origin: http://play.localhost" "http://127.0.0.1:47617/?productid=demo" | tr -d '\0' || true
}
handshake=$(page_handshake as_user)
grep -q "^HTTP/1.1 101" <<<"$handshake" || fail "no WebSocket from the bridge's socket: $handshake"
grep -q '"hello"' <<<"$handshake" || fail "the bridge did not greet the page: $handshake"
pgrep -u "$user" -f "^/usr/bin/tgm bridge" >/dev/null || fail "no bridge runs as $user"
grep -q "tgm-dispatcher: $(tgm --version | sed 's/.* //')" "$work/dispatcher.log" ||
  fail "the dispatcher did not start: $(cat "$work/dispatcher.log")"
[ "$(ps -o user= -p "$dispatcher_pid")" = "$service_user" ] || fail "the dispatcher runs as $(ps -o user= -p "$dispatcher_pid")"
handshake=$(page_handshake env)
grep -q "^HTTP/1.1 101" <<<"$handshake" && grep -q "no game manager runs for this user" <<<"$handshake" ||
  fail "a page of a user without a bridge: $handshake"
! grep -q '"hello"' <<<"$handshake" || fail "the bridge of $user answered another user: $handshake"

# A game the player starts runs in a scope of the player's manager, named after the game, and is
# seen as a session by the player's other programs until it ends.
stop=/home/$user/stop-playing
in_login tgm launch sample --productid demo -- --wait-for "$stop" >"$work/launch.out" 2>&1 &
launch_pid=$!
scope=
for _ in $(seq 1 100); do
  game=$(pgrep -u "$user" -f "sample.exe --wait-for" | head -1 || true)
  scope=$( [ -z "$game" ] || grep -o "/app.slice/tgm-game-sample-[0-9-]*\.scope$" "/proc/$game/cgroup" | head -1 || true)
  [ -n "$scope" ] && break
  sleep 0.1
done
[ -n "$scope" ] || fail "the game runs in no scope of the player's manager: $(cat "$work/launch.out" \
  "/proc/${game:-self}/cgroup" "/home/$user/.local/state/tgm/logs/"* 2>/dev/null)"
in_login tgm ps | grep -q "^sample " || fail "tgm ps shows no session of sample: $(in_login tgm ps 2>&1)"
in_login tgm info | grep -q "^games: *each in a scope of the user's service manager" ||
  fail "tgm info tells of no scope: $(in_login tgm info 2>&1 | tail -1)"
touch "$stop"
wait "$launch_pid" || fail "tgm launch: $(cat "$work/launch.out")"
grep -q "round over" "$work/launch.out" || fail "the game did not play: $(cat "$work/launch.out")"

# An upgrade (the same package again) while the player is logged in: the player's bridge is
# stopped and started again, the new program, and registers again; the administrator's
# settings and the player's games stay.
registered="the bridge of uid $(id -u "$user") registered"
before_upgrade=$(grep -c "$registered" "$work/dispatcher.log")
old_bridge=$(pgrep -u "$user" -f "^/usr/bin/tgm bridge")
apt-get -o DPkg::Lock::Timeout=600 install -y -qq --reinstall "$deb" >/dev/null
for _ in $(seq 1 100); do
  [ "$(grep -c "$registered" "$work/dispatcher.log")" -gt "$before_upgrade" ] && break
  sleep 0.1
done
[ "$(grep -c "$registered" "$work/dispatcher.log")" -gt "$before_upgrade" ] ||
  fail "the player's bridge did not register again after the upgrade: $(cat "$work/dispatcher.log")"
new_bridge=$(pgrep -u "$user" -f "^/usr/bin/tgm bridge" || true)
[ -n "$new_bridge" ] && [ "$new_bridge" != "$old_bridge" ] ||
  fail "the upgrade left the player's bridge as it was ($old_bridge, now ${new_bridge:-none})"
grep -q '"hello"' <<<"$(page_handshake as_user)" || fail "no page served after the upgrade"
as_user tgm status sample --productid demo | grep -q "sample: installed" ||
  fail "after an upgrade: $(as_user tgm status sample --productid demo 2>&1)"

logout_user
! pgrep -u "$user" -f "^/usr/bin/tgm bridge" >/dev/null || fail "the bridge outlived the login"

kill "$server_pid"
server_pid=
# Removed while the player is logged in: the dispatcher stops, and the player's bridge with it.
login_as_user
apt-get -o DPkg::Lock::Timeout=600 purge -y -qq tgm >/dev/null
for _ in $(seq 1 100); do kill -0 "$dispatcher_pid" 2>/dev/null || break; sleep 0.1; done
! kill -0 "$dispatcher_pid" 2>/dev/null || fail "the dispatcher outlived the package"
dispatcher_pid=
for _ in $(seq 1 100); do pgrep -u "$user" -f "^/usr/bin/tgm bridge" >/dev/null || break; sleep 0.1; done
! pgrep -u "$user" -f "^/usr/bin/tgm bridge" >/dev/null || fail "the bridge outlived the package"
logout_user
[ ! -e "$bridges_sock" ] || fail "the dispatcher's socket stays"
[ ! -e /var/lib/tgm ] || fail "purge left /var/lib/tgm"
[ ! -e /etc/systemd/system/sockets.target.wants/tgm-dispatcher.socket ] ||
  fail "the dispatcher's socket stays enabled"
[ ! -e /etc/systemd/user/default.target.wants/tgm-bridge.service ] ||
  fail "the bridge's service stays enabled"
! getent passwd _tgm-dispatch >/dev/null || fail "the dispatcher's user stays"
after=$(mktemp)
find /usr /etc /var/lib -xdev 2>/dev/null | sort >"$after"
left=$(comm -13 "$before" "$after" | grep -v -e "^/home/" -e "/$user\$" -e "^/var/lib/apt" \
  -e "^/var/lib/dpkg" -e "^/etc/\(passwd\|group\|shadow\|gshadow\|subuid\|subgid\)" || true)
[ -z "$left" ] || fail "left behind by the package: $left"
[ -d "/home/$user/.local/share/tgm/registry" ] || fail "the user's own data went too"
echo "package test passed: $deb"
