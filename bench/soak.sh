#!/bin/sh
# Soak run: a day of generated traffic (the frames of one every ten seconds,
# 8640, sent back to back: the silence between them would only be long
# intervals) through quorvel-decode at many times real time. Checks that every
# frame sent is in the log exactly once and prints the peak memory of both
# programs, for one hour of traffic and for the whole run, so that memory
# growth shows as a difference. Not a test: run it by hand.
#
#   sh bench/soak.sh [BUILD_DIR] [HOURS]
#
# One generator makes the whole run's frames and streams them into one
# decoder; it too works a frame at a time, so its memory does not grow.
set -eu
build=${1:-build}
hours=${2:-24}
perHour=360
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# hours -> the decoder's log; the generator's peak memory in gen.rss
traffic() {
  /usr/bin/time -f %M -o "$dir/gen.rss" "$build/quorvel-gen" -m 3 --random $((perHour * $1)) --seed 1 \
    --info 1-64 --intervals - --expect "$dir/expect"
}

# One frame per line: the header without its time of day, then the data line.
framesOfLog() { awk '/^[0-9][0-9]:[0-9][0-9]:[0-9][0-9] => /{h=substr($0,9); next} h!=""{print h "|" $0; h=""}' "$@"; }
framesOfExpect() { awk 'NR%2==1{h=$0; next} {print h "|" $0}' "$@"; }

run() {
  rm -f "$dir/expect" "$dir/gen.rss" "$dir/run.log"
  start=$(date +%s.%N)
  traffic "$1" | /usr/bin/time -f %M -o "$dir/decode.rss" "$build/quorvel-decode" --intervals - \
    --clock stream -o "$dir/run.log"
  end=$(date +%s.%N)
  framesOfExpect "$dir/expect" | sort >"$dir/sent"
  framesOfLog "$dir/run.log" | sort >"$dir/found"
  sent=$(wc -l <"$dir/sent")
  found=$(wc -l <"$dir/found")
  twice=$(uniq -d "$dir/found" | wc -l)
  missing=$(comm -23 "$dir/sent" "$dir/found" | wc -l)
  extra=$(comm -13 "$dir/sent" "$dir/found" | wc -l)
  seconds=$(echo "$end - $start" | bc)
  # The stream clock counts from midnight: the stop line gives the signal's length.
  air=$(awk '/^Stopped logging on /{split($6, t, ":"); print t[1] * 3600 + t[2] * 60 + t[3]}' "$dir/run.log")
  echo "$1 h: $sent frames sent, $found logged, $missing missing, $extra not sent, $twice twice;" \
    "$air s of signal in $seconds s ($(echo "$air / $seconds" | bc) x real time);" \
    "peak memory: decoder $(cat "$dir/decode.rss") KiB, generator $(cat "$dir/gen.rss") KiB"
  [ "$missing" -eq 0 ] && [ "$extra" -eq 0 ] && [ "$twice" -eq 0 ]
}

run 1
run "$hours"
