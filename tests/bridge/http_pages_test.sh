#!/usr/bin/env bash
# Plain http pages of a public site: refused with 4003 unless the machine's AllowHttpPages is 1,
# which the bridge reads at each connection; https pages of the site are always served, and a
# page of another site never. Runs the bridge of a build for a public site domain.
#   http_pages_test.sh PUBLIC_SITE_BUILD WS_PROBE     (exit 77: no such build to test)
set -euo pipefail
[ -n "${1:-}" ] && [ -x "$1/host/tgm" ] || { echo "no build for a public site domain"; exit 77; }
tgm=$1/host/tgm probe=$2
work=$(mktemp -d)
bridge=
trap '[ -z "$bridge" ] || kill "$bridge" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export TGM_REGISTRY_DIR=$work/registry
"$tgm" register >/dev/null
domain=$("$tgm" info | sed -n 's/^site domain: *\([^ ]*\).*/\1/p')
[ -n "$domain" ] && [ "$domain" != localhost ] || fail "not a public site's build: '$domain'"

"$tgm" bridge --port 0 --allow-root 2>"$work/bridge.log" &
bridge=$!
for _ in $(seq 1 100); do grep -q listening "$work/bridge.log" && break; sleep 0.05; done
port=$(sed -n 's/.* on 127\.0\.0\.1:\([0-9]*\) .*/\1/p' "$work/bridge.log" | head -1)
[ -n "$port" ] || fail "the bridge did not start: $(cat "$work/bridge.log")"

page() { "$probe" 127.0.0.1 "$port" "$1" | head -1; }
refused='close 4003 this page may not drive the game manager'
setting() {
  "$tgm" reg add 'HKLM\Software\Quorvane\TambleGameManager' /v AllowHttpPages /t REG_DWORD \
    /d "$1" /f >/dev/null
}
check() {  # check ORIGIN EXPECTED_START
  local got
  got=$(page "$1")
  [[ "$got" == "$2"* ]] || fail "$1 with AllowHttpPages=${allow:-unset}: $got"
}
allow=
check "http://play.$domain" "$refused"
check "https://play.$domain" 'message {"hello"'
for allow in 0 1; do
  setting "$allow"
  if [ "$allow" = 1 ]; then check "http://play.$domain" 'message {"hello"'
  else check "http://play.$domain" "$refused"; fi
  check "http://evil.example" "$refused"
done
echo "http pages: refused by default, served with AllowHttpPages=1"
