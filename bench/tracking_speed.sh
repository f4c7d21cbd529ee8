#!/usr/bin/env bash
# CPU time of the default decode of two trees side by side, run by run in
# turn on one core, the least of seven runs each: the cost of a change to
# the receive chain. The audio: FRAMES random frames with noise at 10 dB,
# mode 3 at 22050 and 48000 Hz and mode 1 at 48000 Hz.
# Usage: bench/tracking_speed.sh BUILD_BEFORE BUILD_AFTER [FRAMES]
set -eu
before=${1:?usage: bench/tracking_speed.sh BUILD_BEFORE BUILD_AFTER [FRAMES]}
after=${2:?usage: bench/tracking_speed.sh BUILD_BEFORE BUILD_AFTER [FRAMES]}
frames=${3:-300}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpu() {
  local TIMEFORMAT='%3U %3S'
  { time "$@" >/dev/null 2>&1; } 2>"$work/time" || true
  awk '{ printf "%.3f", $1 + $2 }' "$work/time"
}
pin=""
command -v taskset >/dev/null && pin="taskset -c $(( $(nproc) - 1 ))"
echo "| audio | before CPU s | after CPU s | after / before |"
echo "|---|---:|---:|---:|"
for audio in "3 22050" "3 48000" "1 48000"; do
  set -- $audio
  "$after/quorvel-gen" -m "$1" --random "$frames" --seed 3 --info 20-100 --silence 0.2 \
    --rate "$2" --snr 10 --amplitude 0.05 --raw "$work/long.raw"
  b=999999; a=999999
  for _ in 1 2 3 4 5 6 7; do
    t=$(cpu $pin "$before/quorvel-decode" -m "$1" --raw "$2" "$work/long.raw"); b=$(awk "BEGIN { print ($t < $b) ? $t : $b }")
    t=$(cpu $pin "$after/quorvel-decode" -m "$1" --raw "$2" "$work/long.raw"); a=$(awk "BEGIN { print ($t < $a) ? $t : $a }")
  done
  echo "| mode $1, $2 Hz | $b | $a | $(awk "BEGIN { printf \"%.3f\", $a / $b }") |"
done
