#!/usr/bin/env bash
# CPU time of a long decode: quorvel-decode (the default following chain,
# one flat chain, three fixed chains) against multimon-ng -a AFSK1200 on the
# same raw audio, as multiples of real time. Writes speed.md next to this script.
# Usage: bench/speed.sh BUILD_DIR [FRAMES]   (700 frames: about 11 minutes)
set -eu
build=${1:?usage: bench/speed.sh BUILD_DIR [FRAMES]}
frames=${2:-700}
here=$(cd "$(dirname "$0")" && pwd)
sh "$here/bench_tools.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The receive chain's own figures below the decode table are kept.
sed -n '/^## Receive chain/,$p' "$here/speed.md" >"$work/chain.md" 2>/dev/null || true

# user + system CPU seconds of a command (its output discarded), to the
# millisecond.
cpu() {
  local TIMEFORMAT='%3U %3S'
  { time "$@" >/dev/null 2>&1; } 2>"$work/time" || true
  awk '{ printf "%.3f", $1 + $2 }' "$work/time"
}
# Every command on the same core, where taskset exists: a run that migrates
# between cores pays for cold caches.
pin=""
command -v taskset >/dev/null && pin="taskset -c $(( $(nproc) - 1 ))"
best() {  # the least of nine runs: other load on the machine only adds
  for _ in 1 2 3 4 5 6 7 8 9; do cpu $pin "$@"; echo; done | sort -n | head -1
}

{
  echo "# Decoding speed"
  echo
  echo "CPU time (user + system, the least of nine runs) for the whole decode of one"
  echo "long recording: $frames random frames of mode 3 with noise at 10 dB between and"
  echo "under them, made by quorvel-gen. multimon-ng reads raw audio only at 22050"
  echo "Hz: it is timed on the same audio as such raw (resampled by sox beforehand for"
  echo "the 48000 Hz file, untimed: its decode alone), and on the WAV file itself,"
  echo "which it converts through sox (timed with it). Every command on one core."
  echo "Made by \`bench/speed.sh BUILD_DIR\` on $(nproc) cores of $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')."
  echo
  echo "| audio | length | decoder | CPU s | times real time | frames |"
  echo "|---|---:|---|---:|---:|---:|"
} >"$here/speed.md"

for rate in 22050 48000; do
  "$build/quorvel-gen" -m 3 --random "$frames" --seed 3 --info 20-100 --silence 0.2 \
    --rate "$rate" --snr 10 --amplitude 0.05 --wav "$work/long.wav" --raw "$work/long.raw"
  seconds=$(soxi -D "$work/long.wav")
  sox "$work/long.wav" -t raw -r 22050 -e signed -b 16 -c 1 "$work/mm.raw"
  for chains in auto 1 3; do
    t=$(best "$build/quorvel-decode" --chains $chains --raw "$rate" "$work/long.raw")
    n=$("$build/quorvel-decode" --chains $chains --raw "$rate" "$work/long.raw" | grep -c '^..:..:.. => ' || true)
    label="quorvel-decode --chains $chains"
    [ $chains = auto ] && label="quorvel-decode (default: --chains auto)"
    echo "| $rate Hz raw | $(printf %.0f "$seconds") s | $label | $t | $(awk "BEGIN { printf \"%.0f\", $seconds / $t }") | $n |" >>"$here/speed.md"
  done
  t=$(best multimon-ng -q -a AFSK1200 -t raw "$work/mm.raw")
  n=$(multimon-ng -q -a AFSK1200 -t raw "$work/mm.raw" | grep -c '^AFSK1200: fm ' || true)
  echo "| $rate Hz as 22050 Hz raw | $(printf %.0f "$seconds") s | multimon-ng -a AFSK1200 | $t | $(awk "BEGIN { printf \"%.0f\", $seconds / $t }") | $n |" >>"$here/speed.md"
  t=$(best multimon-ng -q -a AFSK1200 -t wav "$work/long.wav")
  n=$(multimon-ng -q -a AFSK1200 -t wav "$work/long.wav" | grep -c '^AFSK1200: fm ' || true)
  echo "| $rate Hz WAV | $(printf %.0f "$seconds") s | multimon-ng -a AFSK1200 -t wav (through sox) | $t | $(awk "BEGIN { printf \"%.0f\", $seconds / $t }") | $n |" >>"$here/speed.md"
done
if [ -s "$work/chain.md" ]; then
  echo >>"$here/speed.md"
  cat "$work/chain.md" >>"$here/speed.md"
fi
cat "$here/speed.md"
