#!/usr/bin/env bash
# Live inputs and many channels, measured: frames from HF audio made by
# direwolf's gen_packets (300 baud, 1600/1800 Hz) against direwolf's atest;
# CPU time of --channel all on 8- and 32-channel 48 kHz files against one
# process per channel; CPU time of a sound-card decode of silence per second
# of audio (a card-less ALSA PCM that plays zeros as fast as it is read).
# Writes live.md next to this script.
# Usage: bench/live.sh BUILD_DIR
set -eu
build=$(cd "${1:?usage: bench/live.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
decode=$build/quorvel-decode
gen=$build/quorvel-gen
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

cpu() {  # user + system CPU seconds of a command, output discarded
  local TIMEFORMAT='%3U %3S'
  { time "$@" >/dev/null 2>&1; } 2>"$work/time" || true
  awk '{ printf "%.2f", $1 + $2 }' "$work/time"
}
pin=""
command -v taskset >/dev/null && pin="taskset -c $(( $(nproc) - 1 ))"
best() {  # the least of five runs
  for _ in 1 2 3 4 5; do cpu $pin "$@"; echo; done | sort -n | head -1
}
good() { sed -n 's/.* and \([0-9]*\) good ones.*/\1/p' | paste -sd+ | bc; }

{
echo "# Live inputs and many channels"
echo
echo "Made by \`bench/live.sh BUILD_DIR\` on $(nproc) cores of $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')."
echo
echo "## HF tones from another generator"
echo
echo "\`gen_packets -B 300 -n 100 -o hf.wav\` (direwolf $(dpkg-query -W -f='${Version}' direwolf 2>/dev/null)): 100 frames at"
echo "300 baud, 1600/1800 Hz, 44100 Hz, each noisier than the one before. Good frames:"
echo
echo "| decoder | command | good frames |"
echo "|---|---|---:|"
gen_packets -B 300 -n 100 -o hf.wav >/dev/null 2>&1
for args in "-m 1" "-m 1 --tones 1600,1800" "-m 1 --tones 1600,1800 --chains 1" "-m 1 --tones 1600,1800 --chains 5"; do
  echo "| quorvel | \`quorvel-decode $args hf.wav\` | $($decode $args hf.wav | good) |"
done
for profile in D D+; do
  n=$(atest -B 300 -P "$profile" hf.wav 2>&1 | sed -n 's/.*\b\([0-9][0-9]*\) packets decoded.*/\1/p')
  echo "| direwolf | \`atest -B 300 -P $profile hf.wav\` | $n |"
done
n=$(atest -B 300 -P D+ -F 1 hf.wav 2>&1 | sed -n 's/.*\b\([0-9][0-9]*\) packets decoded.*/\1/p')
echo "| direwolf, fixing one bit | \`atest -B 300 -P D+ -F 1 hf.wav\` | $n |"
echo
echo "## Every channel at once"
echo
echo "Each channel 60 s of mode-3 audio at 48000 Hz, random frames with noise at 10 dB,"
echo "a different seed per channel (quorvel-gen; channels joined by sox -M); the default"
echo "receive chain (one following chain). CPU s, the least of five runs, one core:"
echo
echo "| channels | \`--channel all\` | one process per channel (\`--channel N\`, summed) | mono files of the channels, summed |"
echo "|---:|---:|---:|---:|"
for i in $(seq 1 32); do
  $gen -m 3 --random 100 --seed "$i" --snr 10 --rate 48000 --silence 0.5 --wav "m$i.wav" >/dev/null
  sox "m$i.wav" "c$i.wav" trim 0 60
done
for n in 8 32; do
  sox -M $(for i in $(seq 1 $n); do echo "c$i.wav"; done) "all$n.wav"
  all=$(best $decode --channel all -o /dev/null "all$n.wav")
  sum=0
  mono=0
  for i in $(seq 1 $n); do
    sum=$(echo "$sum + $(best $decode --channel "$i" -o /dev/null "all$n.wav")" | bc)
    mono=$(echo "$mono + $(best $decode -o /dev/null "c$i.wav")" | bc)
  done
  printf '| %d | %.2f | %.2f | %.2f |\n' "$n" "$all" "$sum" "$mono"
done
echo
echo "## A sound card decoding silence"
echo
cat >asound.conf <<CONF
pcm.silence {
  type file
  slave.pcm { type null }
  file "/dev/null"
  infile "/dev/zero"
  format "raw"
}
CONF
export ALSA_CONFIG_PATH=$work/asound.conf
TIMEFORMAT='%3U %3S'
{ time timeout -s INT 5 $pin $decode --audio silence -o /dev/null 2>levels.txt; } 2>time.txt || true
unset ALSA_CONFIG_PATH
used=$(awk '{ printf "%.2f", $1 + $2 }' time.txt)
audio=$(( $(grep -c "audio level" levels.txt) * 5 ))
echo "A card-less ALSA PCM (a file-type PCM over a null one, reading /dev/zero) delivers"
echo "silence at 48000 Hz mono as fast as it is read. \`quorvel-decode --audio silence\`,"
echo "stopped by SIGINT after 5 s, used $used s of CPU for about $audio s of audio (it"
echo "reports the level once per 5 s of audio): $(echo "scale=1; 1000000 * $used / $audio" | bc) us of CPU per second"
echo "of silence, $(echo "scale=3; 100 * $used / $audio" | bc)% of one core on a real card."
} >"$here/live.md"
cat "$here/live.md"
