#!/usr/bin/env bash
# Installs what is missing, builds, and runs a demonstration of the game manager:
# a demo games site on 127.0.0.1 with its games page, the page bridge beside it, and `tgm`
# listing, installing, launching, scoring and uninstalling its games. Everything it makes lives
# in demo-run/ of the checkout; it can be run again at any time, and it leaves nothing running.
# On a terminal it keeps the page and the bridge up at the end until Enter is pressed.
#   scripts/demo.sh [BUILD_DIR]     (default: build, building only what the demo runs)
set -euo pipefail
cd "$(dirname "$0")/.."
checkout=$(pwd)
build_dir=${1:-build}

scripts/setup.sh
[ -n "${TGM_DEMO_SKIP_BUILD:-}" ] || [ $# -gt 0 ] || scripts/build.sh demo
build=$(cd "$build_dir" && pwd)
# The demo calls `tgm` by name, as a user would; the installers record its full path.
export PATH="$build/host:$PATH"

run=$checkout/demo-run
rm -rf "$run"
mkdir -p "$run/registry" "$run/logs" "$run/stream" "$run/tmp" "$run/site"

# The registry store, the streaming component's folder and the installers' temporary folders
# of this demo, apart from anything else on the machine.
export TGM_REGISTRY_DIR=$run/registry
export TGM_STREAM_DIR=$run/stream
export TMPDIR=$run/tmp
export XDG_CACHE_HOME=$run/cache
export TGM_PRODUCTID=demo
unset TGM_PAGE

if [ -t 1 ]; then
  step() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
else
  step() { printf '\n== %s\n' "$*"; }
fi
show() { printf '$ %s\n' "$*"; "$@"; }

server_pid= bridge_pid=
stop_servers() {
  local pid
  for pid in $bridge_pid $server_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  bridge_pid= server_pid=
}
trap stop_servers EXIT
trap 'stop_servers; exit 130' INT TERM

# A port of 127.0.0.1 that nobody listens on right now.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

step "Serving the demo games site"
"$build/demo/tgm-demo-site" --root "$run/site" --port-file "$run/site.port" \
  > "$run/site.log" 2>&1 &
server_pid=$!
for _ in $(seq 1 100); do [ -s "$run/site.port" ] && break; sleep 0.05; done
[ -s "$run/site.port" ] || { echo "demo: the site server did not start" >&2; cat "$run/site.log" >&2; exit 1; }
url="http://127.0.0.1:$(cat "$run/site.port")"
echo "site:    $url/ (product list $url/productlist.xml, catalog $url/demo/catalog.xml)"

step "Setting up the site's games, the control's registration and its settings"
sh demo/make_world.sh --dir "$run" --url "$url" --tgm "$build/host/tgm" --show
show tgm info

step "Starting the page bridge"
bridge_port=$(free_port)
bridge_args=(--port "$bridge_port")
# The bridge is meant to run as the player; a demo machine may be run as root.
[ "$(id -u)" -ne 0 ] || bridge_args+=(--allow-root)
tgm bridge "${bridge_args[@]}" > "$run/bridge.log" 2>&1 &
bridge_pid=$!
for _ in $(seq 1 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$bridge_port") 2>/dev/null && break
  kill -0 "$bridge_pid" 2>/dev/null || break
  sleep 0.05
done
(exec 3<>"/dev/tcp/127.0.0.1/$bridge_port") 2>/dev/null ||
  { echo "demo: the bridge did not start" >&2; cat "$run/bridge.log" >&2; exit 1; }
page="http://play.localhost:$(cat "$run/site.port")/?port=$bridge_port"
echo "bridge:  ws://127.0.0.1:$bridge_port/ (its log: $run/bridge.log)"
echo "page:    $page"
echo "         open it in Chromium or Firefox on this machine to install and play from the page"

step "The games of the product \"demo\""
show tgm games

step "Installing sample: download, digest check, installer"
show tgm install sample

step "Playing sample with parameters"
show tgm launch sample -- --score 4200 --tokens 7

step "Its tokens and score, as the game recorded them"
show tgm tokens sample
show tgm tokens sample --enable
show tgm tokens sample --reset

step "Page data: a text for the machine, one for this user"
show tgm data set greeting "Welcome back!"
show tgm data get greeting
show tgm data set theme dark --user
show tgm data get theme --user

step "Installing arcade from the streaming component's file"
show tgm status arcade
show tgm install arcade

step "The same control through its line protocol (what a page bridge speaks)"
printf '$ printf ... | tgm shell\n'
printf '%s\n' \
  '{"id":1,"method":"GetInstalledGames"}' \
  '{"id":2,"method":"LaunchGameParams","params":["arcade","--score 99",true]}' \
  | tgm shell

step "Uninstalling"
show tgm uninstall sample
show tgm uninstall arcade
show tgm log info "demo finished"
show tgm games

step "Done"
if [ -t 0 ] && [ -t 1 ]; then
  echo "The games page is still up: $page"
  read -r -p "Press Enter to stop the site and the bridge. " _ || true
fi
stop_servers
log=$(ls "$run"/logs/logs-*.log 2>/dev/null | tail -n 1)
if [ -n "$log" ]; then
  echo "The control's log: $log ($(wc -l < "$log") lines); the line written through tgm log:"
  grep 'demo finished' "$log" | tr -d '\r'
fi
echo "Everything of this run is in $run (run scripts/demo.sh again to start afresh)."
