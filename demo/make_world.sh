#!/bin/sh
# The demo world around a running demo site server: the site with its games page, catalog and
# installers (demo/make_site.sh), the control module and the streaming stand-in registered, and
# the control's settings written with `tgm reg` (the site's product list, a log folder, every
# log level). The demo, the end-to-end tests, the benchmarks and the browser tests all make
# their world with it.
#
#   demo/make_world.sh --dir DIR --url BASE_URL --tgm PATH [--show] [make_site.sh options]
#
#   --dir DIR       the world's folder: DIR/site is what the site server serves, DIR/games where
#                   the games install, DIR/logs the control's log folder
#   --url BASE_URL  address the site server answers at, e.g. http://127.0.0.1:8080
#   --tgm PATH      the tgm command to set up with, which the installers and games also use
#   --show          print each command as a person would type it, with what it prints
#   Further options go to demo/make_site.sh (--big-mib N, --wrong-digest GAME).
#
# The registry store is the one TGM_REGISTRY_DIR names, and streamed games' installers go where
# TGM_STREAM_DIR names: both must be set, so that a world never lands in the machine's own.
set -eu

dir= url= tgm= show=
while [ $# -gt 0 ]; do
  case "$1" in
    --dir) dir=$2; shift 2 ;;
    --url) url=${2%/}; shift 2 ;;
    --tgm) tgm=$2; shift 2 ;;
    --show) show=1; shift ;;
    *) break ;;
  esac
done
if [ -z "$dir" ] || [ -z "$url" ] || [ -z "$tgm" ]; then
  echo "make_world.sh: --dir, --url and --tgm are required" >&2
  exit 2
fi
: "${TGM_REGISTRY_DIR:?make_world.sh: TGM_REGISTRY_DIR must name the world's registry folder}"
: "${TGM_STREAM_DIR:?make_world.sh: TGM_STREAM_DIR must name the streaming component's folder}"

here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$dir/logs"
dir=$(cd "$dir" && pwd)

# Runs `tgm ARGS...`; with --show as a person would type it, and with what it prints.
run_tgm() {
  if [ -n "$show" ]; then
    printf '$ tgm %s\n' "$*"
    "$tgm" "$@"
  else
    "$tgm" "$@" >/dev/null
  fi
}

sh "$here/make_site.sh" --site "$dir/site" --url "$url" --games "$dir/games" --tgm "$tgm" \
  --stream "$TGM_STREAM_DIR" "$@"
run_tgm register
run_tgm register --stream
key='HKLM\Software\Quorvane\TambleGameManager'
run_tgm reg add "$key" /v ProductListURL /d "$url/productlist.xml" /f
run_tgm reg add "$key" /v LogFilePath /d "$dir/logs" /f
run_tgm reg add "$key" /v LogLevel /t REG_DWORD /d 15 /f
