#!/bin/sh
# Installs the peer decoders and the plotting tool the scoring scripts use
# (Debian packages; a bench-only step, not part of make test).
set -eu
missing=""
for p in direwolf multimon-ng sox gnuplot-nox; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q 'install ok installed' || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" = 0 ]; then
  apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q $missing </dev/null
else
  echo "missing packages; run: sudo apt-get install -y$missing" >&2
  exit 1
fi
