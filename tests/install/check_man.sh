#!/bin/sh
# A man page renders without a warning, and holds every option its program's
# --help lists.
# Usage: check_man.sh PAGE PROGRAM
set -eu
page=$1 program=$2
fail() { echo "$page: $*" >&2; exit 1; }

warnings=$(groff -ww -man -z "$page" 2>&1) || fail "groff failed: $warnings"
[ -z "$warnings" ] || fail "groff -ww warns: $warnings"
warnings=$(LC_ALL=C MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || fail "man failed: $warnings"
[ -z "$warnings" ] || fail "man --warnings warns: $warnings"

# Wide enough that no option is broken across lines; overstrikes removed.
text=$(LC_ALL=C MANWIDTH=200 man -l "$page" 2>/dev/null | sed 's/.\x08//g')
options=$("$program" --help | sed -n 's/^  *\(-[^ ].*\)/\1/p' | sed 's/   .*//' |
  grep -oE '(^|[ ,])--?[A-Za-z0-9][A-Za-z0-9-]*' | tr -d ' ,')
[ -n "$options" ] || fail "no options found in $program --help"
for option in $options; do
  printf "%s\n" "$text" | grep -qE -e "$option([^A-Za-z0-9-]|\$)" || fail "option $option of $program --help is missing"
done
