#!/bin/sh
# The Debian package, built by dpkg-buildpackage from a copy of the source
# in BUILD_DIR/package (the source folder stays as it is), without its tests
# (make test runs them).
# Usage: tools/package.sh BUILD_DIR [check]
# With check: lintian passes on it, it holds the expected files, and its
# programs, unpacked, decode whole what they generate (ctest checks the
# service's files).
set -eu

build=${1:?usage: tools/package.sh BUILD_DIR [check]}
check=${2:-}
source=$(cd "$(dirname "$0")/.." && pwd)
build=$(mkdir -p "$build" && cd "$build" && pwd)
out="$build/package"
rm -rf "$out"
mkdir -p "$out/src"

# The working tree as git sees it (tracked and new files, nothing ignored);
# a tree without git is copied without its build folders.
if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$source" && git ls-files -z --cached --others --exclude-standard |
    xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh |
    xargs -0 cp --parents -t "$out/src")
else
  tar -C "$source" --exclude='./build*' --exclude='./obj-*' -cf - . | tar -C "$out/src" -xf -
fi

echo "== dpkg-buildpackage -us -uc -b (in $out/src)"
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
if ! (cd "$out/src" && DEB_BUILD_OPTIONS="nocheck parallel=$jobs" DEB_BUILD_PROFILES=nocheck \
      dpkg-buildpackage -us -uc -b >"$out/build.log" 2>&1); then
  tail -n 40 "$out/build.log" >&2
  echo "package: dpkg-buildpackage failed; the whole log is $out/build.log" >&2
  exit 1
fi
deb=$(ls "$out"/quorvel_*.deb)
echo "   $deb"
[ "$check" = check ] || exit 0

fail() { echo "package: $*" >&2; exit 1; }

echo "== lintian"
status=0
lintian --fail-on error,warning "$deb" >"$out/lintian.log" 2>&1 || status=$?
grep -v '^running with root privileges' "$out/lintian.log" || true
[ "$status" = 0 ] || fail "lintian reports on $deb"

echo "== the files it installs"
dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' | sort >"$out/files"
sort >"$out/expected" <<'FILES'
/etc/default/quorvel
/etc/quorvel/quorvel.conf
/etc/logrotate.d/quorvel
/lib/systemd/system/quorvel.service
/usr/bin/quorvel
/usr/bin/quorvel-decode
/usr/bin/quorvel-gen
/usr/lib/sysusers.d/quorvel.conf
/usr/share/doc/quorvel/README.md.gz
/usr/share/doc/quorvel/changelog.gz
/usr/share/doc/quorvel/copyright
/usr/share/doc/quorvel/examples/aprx.conf
/usr/share/man/man1/quorvel-decode.1.gz
/usr/share/man/man1/quorvel-gen.1.gz
/usr/share/man/man1/quorvel.1.gz
/usr/share/quorvel/web/app.js
/usr/share/quorvel/web/index.html
/usr/share/quorvel/web/style.css
FILES
diff -u "$out/expected" "$out/files" || fail "$deb does not hold the expected files"

root="$out/root"
dpkg-deb --extract "$deb" "$root"

echo "== its programs decode what they generate"
mkdir -p "$out/round-trip"
PATH="$root/usr/bin:$PATH" AUTOPKGTEST_TMP="$out/round-trip" sh "$out/src/debian/tests/round-trip" ||
  fail "the packaged programs do not decode what they generate"

echo "== the package is good: $deb"
