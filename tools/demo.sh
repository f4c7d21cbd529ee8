#!/bin/sh
# A short sample transmission, generated and decoded by the built programs.
# Usage: tools/demo.sh BUILD_DIR (make demo passes it). Writes only below
# BUILD_DIR/demo.
set -eu

build=${1:?usage: tools/demo.sh BUILD_DIR}
out="$build/demo"
mkdir -p "$out"

cat >"$out/frames.txt" <<'FRAMES'
# SRC>DST,PATH:info, one frame a line
N0CALL-7>APRS,WIDE1-1,WIDE2-1:!4903.50N/07201.75W-Test position #1
N0CALL-7>APRS,WIDE2-2:>Quorvel demo: status text
DB0XYZ-10>BEACON:=5230.00N/01320.00E#Digipeater beacon
N0CALL-7>APRS,DB0XYZ-10*,WIDE2-1::DB0XYZ-10:hello{01
DB0XYZ-10>N0CALL-7:ack01
FRAMES

echo "== quorvel-gen: 5 frames, mode 3 (1200 baud, 1200/2200 Hz), as a receiver's"
echo "   speaker would give them: de-emphasised by 6 dB per octave, noise at 12 dB"
"$build/quorvel-gen" -m 3 --seed 7 --silence 0.5 --lead-in 0.3 \
  --rate 22050 --tilt -6 --snr 12 --amplitude 0.1 \
  "$out/frames.txt" --wav "$out/demo.wav" --expect "$out/expect.txt"
echo "   $(wc -c <"$out/demo.wav") bytes of 16-bit WAV at 22050 Hz in $out/demo.wav"

echo "== quorvel-decode -m 3 $out/demo.wav"
rm -f "$out/demo.log"
"$build/quorvel-decode" -m 3 "$out/demo.wav" -o "$out/demo.log"
tr -d '\r' <"$out/demo.log"

# Score the decode: the header lines sent, found in the log without their time.
tr -d '\r' <"$out/expect.txt" | grep '^ => ' >"$out/sent.txt"
sent=$(wc -l <"$out/sent.txt")
got=$(tr -d '\r' <"$out/demo.log" | grep '^[0-2][0-9]:[0-5][0-9]:[0-5][0-9] => ' | cut -c9- |
  grep -Fxc -f "$out/sent.txt" || true)
echo "== $got of $sent frames decoded; the log is $out/demo.log"

echo "== the same decode as TNC2 lines, and a capture file for Wireshark ($out/demo.pcap)"
"$build/quorvel-decode" -m 3 --format tnc2 "$out/demo.wav" --pcap "$out/demo.pcap"
if command -v tshark >/dev/null 2>&1; then
  echo "== tshark -r $out/demo.pcap -T fields -e _ws.col.Source -e _ws.col.Destination"
  tshark -r "$out/demo.pcap" -T fields -e _ws.col.Source -e _ws.col.Destination 2>/dev/null
fi
