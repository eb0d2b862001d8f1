#!/usr/bin/env bash
# Bash completion of tgm's game IDs: a catalog's IDs are offered as literal words, quoted for the
# command line, and never evaluated: no $(...) or backquote runs, no glob matches files.
#   completion_test.sh COMPLETION_SCRIPT
set -u
script=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A tgm whose catalog holds hostile IDs, in the layout of `tgm games`.
mkdir "$work/bin" "$work/cwd"
touch "$work/cwd/a-file" "$work/cwd/sb-file"
ids=('$(touch${IFS}'"$work"'/ran)' '`touch${IFS}'"$work"'/ran`' '*' 's*' '~root' 'sample')
{
  echo "ID STATUS NAME"
  for id in "${ids[@]}"; do printf '%s not-installed x\n' "$id"; done
} > "$work/games.txt"
printf '#!/bin/sh\ncat %q\n' "$work/games.txt" > "$work/bin/tgm"
chmod +x "$work/bin/tgm"

complete_line() {  # prints COMPREPLY, one word a line, for `tgm COMMAND CUR` (install)
  (
    cd "$work/cwd" || exit 1
    PATH=$work/bin:$PATH
    # shellcheck disable=SC1090
    source "$script"
    COMP_WORDS=(tgm "${2:-install}" "$1")
    COMP_CWORD=2
    COMPREPLY=()
    _tgm
    printf '%s\n' "${COMPREPLY[@]}"
  )
}

# Every ID, each once, as the quoted literal word.
got=$(complete_line "")
want=$(for id in "${ids[@]}"; do printf '%q\n' "$id"; done)
[ "$got" = "$want" ] || fail "all IDs: got
$got
want
$want"
[ ! -e "$work/ran" ] || fail "completion ran a command substitution of a game ID"

# A prefix matches as text, not as a pattern.
got=$(complete_line 's')
[ "$got" = "$(printf '%q\n%q' 's*' sample)" ] || fail "prefix s: got $got"
got=$(complete_line '*')
[ "$got" = "$(printf '%q' '*')" ] || fail "prefix *: got $got"
got=$(complete_line '$(')
[ "$got" = "$(printf '%q' "${ids[0]}")" ] || fail "prefix \$(: got $got"
[ ! -e "$work/ran" ] || fail "completion ran a command substitution of a game ID"

# The offered word, put on a command line, is the ID itself.
word=$(complete_line '`')
eval "set -- $word"
[ "$1" = "${ids[1]}" ] || fail "the quoted word reads back as $1"
[ ! -e "$work/ran" ] || fail "the quoted word ran its backquotes"
# `tgm stop` offers the running games (`tgm ps` has the same layout) in the same way.
got=$(complete_line 's' stop)
[ "$got" = "$(printf '%q\n%q' 's*' sample)" ] || fail "stop, prefix s: got $got"
[ ! -e "$work/ran" ] || fail "completion ran a command substitution of a game ID"
echo "completion offers catalog IDs as literal words"
