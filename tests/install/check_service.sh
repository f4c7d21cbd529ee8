#!/bin/sh
# The service's unit verifies (its program and man page taken from the build
# instead of /usr), and its sysusers file makes the user quorvel in the
# groups audio and dialout.
# Usage: check_service.sh SOURCE_DIR BUILD_DIR WORK_DIR
set -eu
source=$1 build=$2 work=$3
fail() { echo "$*" >&2; exit 1; }
for tool in systemd-analyze systemd-sysusers; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (Debian's systemd): skipped"; exit 77; }
done
rm -rf "$work"
mkdir -p "$work/root/etc"

sed "s|/usr/bin/|$build/|" "$source/debian/quorvel.service" >"$work/quorvel.service"
MANPATH="$build/man" systemd-analyze verify "$work/quorvel.service" || fail "quorvel.service does not verify"

systemd-sysusers --dry-run --root="$work/root" "$source/debian/quorvel.sysusers" >"$work/sysusers.log" 2>&1 ||
  { cat "$work/sysusers.log" >&2; fail "systemd-sysusers refuses the sysusers file"; }
for line in "Creating user 'quorvel'" "Creating group 'audio'" "Creating group 'dialout'"; do
  grep -q "$line" "$work/sysusers.log" || { cat "$work/sysusers.log" >&2; fail "no \"$line\""; }
done
