#!/bin/sh
# The service's unit verifies (its program and man page taken from the build
# instead of /usr), its sandbox rates an exposure of at most 3.0 in
# systemd-analyze security, its example configuration is read by the built
# quorvel-decode, and its sysusers file makes the user quorvel in the groups
# audio and dialout.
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

systemd-analyze security --offline=yes "$work/quorvel.service" >"$work/security.log" 2>/dev/null || true
exposure=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' "$work/security.log")
[ -n "$exposure" ] || { cat "$work/security.log" >&2; fail "systemd-analyze security gave no exposure"; }
echo "quorvel.service: exposure $exposure"
awk "BEGIN { exit !($exposure <= 3.0) }" || { cat "$work/security.log" >&2; fail "exposure $exposure is above 3.0"; }

# The example configuration, its sound card replaced by intervals on
# standard input, its log by one here and its server left out (the port may
# be taken on this machine): every other key must be an option.
sed -e 's|^audio = .*|intervals = "-"|' -e "s|^log = .*|log = \"$work/service.log\"|" \
  "$source/debian/quorvel.conf" >"$work/quorvel.conf"
echo 'N0CALL-7>APRS:configured' | "$build/quorvel-gen" --intervals - >"$work/iv.txt"
sed -i '/^kiss-port = /d' "$work/quorvel.conf"
"$build/quorvel-decode" --config "$work/quorvel.conf" <"$work/iv.txt" 2>"$work/config.err" ||
  { cat "$work/config.err" >&2; fail "quorvel-decode refuses the example configuration"; }
grep -q '^ Data: configured' "$work/service.log" || fail "the example configuration's log holds no frame"

systemd-sysusers --dry-run --root="$work/root" "$source/debian/quorvel.sysusers" >"$work/sysusers.log" 2>&1 ||
  { cat "$work/sysusers.log" >&2; fail "systemd-sysusers refuses the sysusers file"; }
for line in "Creating user 'quorvel'" "Creating group 'audio'" "Creating group 'dialout'"; do
  grep -q "$line" "$work/sysusers.log" || { cat "$work/sysusers.log" >&2; fail "no \"$line\""; }
done
