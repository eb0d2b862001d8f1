#!/bin/sh
# Prepares the demo games site: the games page (index.html with its script, style and the
# game manager's page client tgm.js), a product list, the catalog of the product "demo" and one
# installer per game, with the games' titles for the page beside it (demo/titles.tsv); `tgm site
# make` writes the catalog with each installer's length and SHA-1 digest. The games are the ones described in demo/games: ID.game gives a game's title and
# whether it comes through the streaming component; site.game describes the site.
#
#   demo/make_site.sh --site DIR --url BASE_URL --games DIR --tgm PATH
#                     [--stream DIR] [--big-mib N] [--wrong-digest GAME] [--user-records]
#
#   --site DIR      folder the site server serves (created; the files are rewritten)
#   --url BASE_URL  address the server answers at, e.g. http://127.0.0.1:8080
#   --games DIR     folder the installers install the games into
#   --tgm PATH      the tgm command the installers, games and uninstallers record with
#   --stream DIR    download folder of the streaming component: the streamed games' installers
#                   are put there as if they had been streamed already
#   --big-mib N     add the game "big", whose installer carries N MiB of game data
#   --wrong-digest GAME  give GAME a digest that does not match its installer
#   --user-records  installers record their games under HKEY_CURRENT_USER (a player without
#                   root installs them) instead of HKEY_LOCAL_MACHINE
#
# Installers, games and uninstallers are shell scripts named *.exe.
set -eu

site= url= games= tgm= stream= big_mib=0 wrong_digest= records_hive=HKEY_LOCAL_MACHINE
while [ $# -gt 0 ]; do
  case "$1" in
    --site) site=$2; shift 2 ;;
    --url) url=${2%/}; shift 2 ;;
    --games) games=$2; shift 2 ;;
    --tgm) tgm=$2; shift 2 ;;
    --stream) stream=$2; shift 2 ;;
    --big-mib) big_mib=$2; shift 2 ;;
    --wrong-digest) wrong_digest=$2; shift 2 ;;
    --user-records) records_hive=HKEY_CURRENT_USER; shift ;;
    *) echo "make_site.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
if [ -z "$site" ] || [ -z "$url" ] || [ -z "$games" ] || [ -z "$tgm" ]; then
  echo "make_site.sh: --site, --url, --games and --tgm are required" >&2
  exit 2
fi
case "$big_mib" in *[!0-9]*|'') echo "make_site.sh: --big-mib takes a number" >&2; exit 2 ;; esac

here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$site/games"
mkdir -p "$site/demo" "$site/games" "$games"
web=$here/../web
cp "$web/demo/index.html" "$web/demo/demo.js" "$web/demo/demo.css" "$web/tgm.js" "$site/"
games=$(cd "$games" && pwd)
root_key="$records_hive\\Software\\Quorvane\\Quorvane Online"

# Single-quotes a text for a shell script.
q() { printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")"; }

# write_installer ID TITLE PAYLOAD_MIB FILE
write_installer() {
  id=$1 title=$2 mib=$3 file=$4
  printf '%s\t%s\n' "$id" "$title" >> "$site/demo/titles.tsv"
  dest="$games/$id"
  key="$root_key\\$id"
  {
    cat <<EOF
#!/bin/sh
# Installer of the demo game "$title": copies the game into the games folder and records it in
# the registry, where the game manager finds it.
set -eu
TGM=$(q "$tgm")
DEST=$(q "$dest")
KEY=$(q "$key")
PAYLOAD_BYTES=$((mib * 1048576))
mkdir -p "\$DEST"
cat > "\$DEST/$id.exe" <<'GAME'
#!/bin/sh
# The demo game "$title": plays one round, then records its score and tokens.
#   $id.exe [--score N] [--tokens N] [--wait-for FILE]
TGM=$(q "$tgm")
KEY=$(q "$key")
score=1000 tokens=3 wait_for=
while [ \$# -gt 0 ]; do
  case "\$1" in
    --score) score=\$2; shift 2 ;;
    --tokens) tokens=\$2; shift 2 ;;
    --wait-for) wait_for=\$2; shift 2 ;;
    *) shift ;;
  esac
done
if [ -n "\$wait_for" ]; then
  # Plays until told to stop (a file appears), for at most a minute.
  n=0
  while [ ! -e "\$wait_for" ] && [ \$n -lt 600 ]; do sleep 0.1; n=\$((n + 1)); done
fi
echo "$title: round over, score \$score, tokens \$tokens (playing in \$(pwd))"
"\$TGM" reg add "\$KEY\\\\Results" /v Score /d "\$score" /f >/dev/null
"\$TGM" reg add "\$KEY\\\\Results" /v Tokens /d "\$tokens" /f >/dev/null
GAME
cat > "\$DEST/uninstall.exe" <<'UNINSTALL'
#!/bin/sh
# Uninstaller of the demo game "$title": removes its registry records and its folder.
TGM=$(q "$tgm")
"\$TGM" reg delete $(q "$key") /f >/dev/null 2>&1
rm -rf $(q "$dest")
echo "$title: uninstalled"
UNINSTALL
chmod +x "\$DEST/$id.exe" "\$DEST/uninstall.exe"
if [ "\$PAYLOAD_BYTES" -gt 0 ]; then
  tail -c "\$PAYLOAD_BYTES" "\$0" > "\$DEST/$id.pak"
fi
"\$TGM" reg add "\$KEY" /v InstallPath /d "\$DEST/$id.exe" /f >/dev/null
"\$TGM" reg add "\$KEY" /v UninstallPath /d "\$DEST/uninstall.exe" /f >/dev/null
"\$TGM" reg add "\$KEY" /v CurrentPath /d "\$DEST" /f >/dev/null
echo "$title: installed in \$DEST"
exit 0
EOF
  } > "$file"
  if [ "$mib" -gt 0 ]; then
    head -c $((mib * 1048576)) /dev/urandom >> "$file"
  fi
  chmod +x "$file"
}

# The value of FIELD in a description file.
field() { sed -n "s/^$1=//p" "$2"; }

# publish ID DESCRIPTION [PAYLOAD_MIB]: the game's installer, and its description with the
# registry records that installer writes, in the site; a streamed game's installer also where
# the streaming component keeps it.
publish() {
  id=$1 description=$2 key="$root_key\\$1"
  write_installer "$id" "$(field Title "$description")" "${3:-0}" "$site/games/$id-setup.exe"
  {
    cat "$description"
    printf 'InstallPathKey=%s\\InstallPath\n' "$key"
    printf 'UninstallPathKey=%s\\UninstallPath\n' "$key"
    printf 'CurrentPathKey=%s\\CurrentPath\n' "$key"
  } > "$site/games/$id.game"
  if [ -n "$stream" ] && [ "$(field UseTambleStream "$description")" = yes ]; then
    mkdir -p "$stream/demo"
    cp "$site/games/$id-setup.exe" "$stream/demo/$id-setup.exe"
  fi
}

rm -f "$site/demo/titles.tsv"
for description in "$here"/games/*.game; do
  id=$(basename "$description" .game)
  [ "$id" = site ] || publish "$id" "$description"
done
cp "$here/games/site.game" "$site/games/site.game"
if [ "$big_mib" -gt 0 ]; then
  printf 'Title=Big World\n' > "$site/big.game"
  publish big "$site/big.game" "$big_mib"
  rm "$site/big.game"
fi
"$tgm" site make "$site" --url "$url" --product demo --title "Tamble Demo" >/dev/null

if [ -n "$wrong_digest" ]; then
  # A catalog error on purpose, which `tgm site make` would never write.
  digest=sha256:$(sha256sum "$site/games/$wrong_digest-setup.exe" | cut -d' ' -f1)
  sed "s|<Digest>$digest</Digest>|<Digest>sha256:$(printf '%064d' 0)</Digest>|" \
    "$site/demo/catalog.xml" > "$site/demo/catalog.xml.tmp"
  mv "$site/demo/catalog.xml.tmp" "$site/demo/catalog.xml"
fi
