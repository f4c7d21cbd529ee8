#!/bin/sh
# make install into a DESTDIR puts the expected files under the prefix, the
# programs run from there, and make uninstall takes every file away again.
# Usage: check_install.sh SOURCE_DIR BUILD_DIR WORK_DIR EXPECTED_FILE...
set -eu
source=$1 build=$2 work=$3
shift 3
dest="$work/root"
rm -rf "$work"
mkdir -p "$work"

# make uninstall reads the manifest of the user's own last make install:
# this install must not take its place.
manifest="$build/install_manifest.txt"
if [ -e "$manifest" ]; then cp "$manifest" "$work/manifest.saved"; fi
restore() { if [ -e "$work/manifest.saved" ]; then cp "$work/manifest.saved" "$manifest"; else rm -f "$manifest"; fi; }
trap restore EXIT

DESTDIR="$dest" cmake --install "$build" --prefix /usr/local >"$work/install.log"
cp "$manifest" "$work/manifest"
(cd "$dest" && find . ! -type d | sed 's/^\.//' | sort) >"$work/files"
printf '%s\n' "$@" | sort >"$work/expected"
diff -u "$work/expected" "$work/files" || { echo "make install: not the expected files" >&2; exit 1; }

bin="$dest/usr/local/bin"
echo 'N0CALL-7>APRS:installed' | "$bin/quorvel-gen" --intervals - | "$bin/quorvel-decode" --intervals - >"$work/decoded.log"
grep -q '^ Data: installed' "$work/decoded.log" || { echo "the installed programs do not decode" >&2; exit 1; }

DESTDIR="$dest" cmake -DMANIFEST="$work/manifest" -P "$source/cmake/uninstall.cmake" >"$work/uninstall.log"
left=$(cd "$dest" && find . ! -type d)
[ -z "$left" ] || { echo "make uninstall left: $left" >&2; exit 1; }
[ ! -e "$dest/usr/local/share/doc/quorvel" ] || { echo "make uninstall left the doc folder" >&2; exit 1; }
