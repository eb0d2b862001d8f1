#!/usr/bin/env bash
# Installs the build into a temporary prefix and uses only the installed tree: tgm finds its
# module beside it, registers it, hosts it, and no file of the build is loaded.
#   install_tree_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" --component runtime >/dev/null
tgm=$prefix/bin/tgm
for f in "$tgm" "$prefix"/lib/tgm/*.so; do
  if ldd "$f" | grep -F "$build"; then fail "$f loads a library of the build"; fi
  if ldd "$f" | grep -q "not found"; then fail "$f has a library that is not found"; fi
done
[ ! -e "$prefix/lib/tgm/libTambleStream.so" ] || fail "the streaming stand-in is a demo part"
for f in share/man/man1/tgm.1 share/bash-completion/completions/tgm \
         lib/systemd/user/tgm-bridge.service lib/systemd/system/tgm-dispatcher.socket \
         lib/systemd/system/tgm-dispatcher.service lib/tgm/tgm-dispatcher \
         share/tgm/tgm.js share/tgm/tgm.d.ts share/tgm/package.json; do
  [ -f "$prefix/$f" ] || fail "$f is not installed"
done
cmp -s "$prefix/share/tgm/tgm.js" "$(dirname "$0")/../../web/tgm.js" ||
  fail "the installed page client differs from web/tgm.js"
grep -q '^ExecStart=/.*/bin/tgm bridge$' "$prefix/lib/systemd/user/tgm-bridge.service" ||
  fail "the bridge's service does not start tgm bridge by its full path"
grep -qx 'ListenStream=127.0.0.1:47617' "$prefix/lib/systemd/system/tgm-dispatcher.socket" ||
  fail "the page port is not on 127.0.0.1:47617"
grep -q "^ExecStart=/.*/lib/tgm/tgm-dispatcher" "$prefix/lib/systemd/system/tgm-dispatcher.service" ||
  fail "the dispatcher's service does not start the dispatcher by its full path"

export TGM_REGISTRY_DIR=$work/registry
"$tgm" register >/dev/null
info=$("$tgm" info)
grep -qF "control module:    $prefix/lib/tgm/libTambleGameManager.so" <<<"$info" ||
  fail "tgm info names another module: $info"
grep -qF "registered:        yes" <<<"$info" || fail "not registered: $info"
grep -qF "control version:" <<<"$info" || fail "the installed control was not hosted: $info"
grep -qF "log folder:        $prefix/bin (LogFilePath not set)" <<<"$info" ||
  fail "a writable folder outside the system's keeps the log beside the program: $info"

# A running host maps the installed module and libraries, nothing of the build.
coproc TGM { exec "$tgm" shell --init-new; }
echo '{"id":1,"method":"GetControlVersion","params":[]}' >&"${TGM[1]}"
read -r -t 30 reply <&"${TGM[0]}" || fail "no answer from the installed tgm shell"
maps=$(cat "/proc/$TGM_PID/maps")
exec {TGM[1]}>&-
wait "$TGM_PID" || true
grep -q '"hr":0' <<<"$reply" || fail "GetControlVersion answered $reply"
if grep -F "$build" <<<"$maps"; then fail "the running host maps files of the build"; fi
grep -qF "$prefix/lib/tgm/libTambleGameManager.so" <<<"$maps" || fail "module not mapped: $(grep -F .so <<<"$maps" | grep -v /usr/lib)"
echo "installed tree works: $prefix"
