#!/usr/bin/env bash
# CPU time of a long decode and of a one-second one, quorvel-decode against
# multimon-ng -a AFSK1200 and direwolf's atest on the same audio, measured
# side by side in one run on this machine: the programs in turn within each
# round, RUNS rounds, the least and the median of each, every command on one
# core. Writes the table to speed.md next to this script (the sections of
# earlier work below it are kept); the README quotes its ratios.
# Usage: bench/speed.sh BUILD_DIR [FRAMES [RUNS]]   (700 frames, 9 runs: about 3 minutes)
set -eu
build=$(cd "${1:?usage: bench/speed.sh BUILD_DIR [FRAMES [RUNS]]}" && pwd)
frames=${2:-700}
runs=${3:-9}
here=$(cd "$(dirname "$0")" && pwd)
sh "$here/bench_tools.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
decode=$build/quorvel-decode
gen=$build/quorvel-gen
# The sections of earlier work below the table are kept.
sed -n '/^## Receive chain/,$p' "$here/speed.md" >"$work/history.md" 2>/dev/null || true

# CPU seconds (user + system) and peak resident KiB of one command, its
# output discarded: the child's own resource use from wait4, to the
# microsecond, so neither this script nor the timer is counted.
cat >"$work/cpu.c" <<'C'
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
int main(int argc, char** argv) {
  if (argc < 2) return 2;
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execvp(argv[1], argv + 1);
    _exit(127);
  }
  int status;
  struct rusage r;
  if (pid < 0 || wait4(pid, &status, 0, &r) < 0) return 1;
  printf("%.6f %ld\n", (double)(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         (double)(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6, r.ru_maxrss);
  return 0;
}
C
cc -O2 -o "$work/cpu" "$work/cpu.c"
# Every command on the same core, where taskset exists: a run that migrates
# between cores pays for cold caches.
core=$(( $(nproc) - 1 ))
pin=""
command -v taskset >/dev/null && pin="taskset -c $core"

# Commands by label, timed in turn within each round.
labels=()
declare -A cmd
add() { labels+=("$1"); cmd[$1]=$2; }
# least, median (seconds) and peak KiB of a label's runs
stats() {
  sort -n "$work/t.$1" | awk '{ t[NR] = $1; if ($2 > m) m = $2 }
    END { med = (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
          printf "%.4f %.4f %d\n", t[1], med, m }'
}

for rate in 22050 48000; do
  "$gen" -m 3 --random "$frames" --seed 3 --info 20-100 --silence 0.2 --rate "$rate" --snr 10 \
    --amplitude 0.05 --wav "$work/long$rate.wav" --raw "$work/long$rate.raw" >/dev/null
  # multimon-ng reads raw audio at 22050 Hz only: the 48000 Hz audio is
  # resampled for it beforehand, untimed.
  sox "$work/long$rate.wav" -t raw -r 22050 -e signed -b 16 -c 1 "$work/mm$rate.raw"
  for v in "default:" "chains1:--chains 1" "chains3:--chains 3" "nofx25:--no-fx25"; do
    add "q-${v%%:*}-$rate" "$decode ${v#*:} --raw $rate $work/long$rate.raw -o /dev/null"
  done
  add "mm-$rate" "multimon-ng -q -a AFSK1200 -t raw $work/mm$rate.raw"
  add "atest-$rate" "atest -B 1200 $work/long$rate.wav"
done
# Start-up: one second of the same kind of audio.
"$gen" -m 3 --random 1 --seed 3 --info 20-100 --silence 0.2 --rate 22050 --snr 10 --amplitude 0.05 \
  --wav "$work/one.wav" --raw "$work/one.raw" >/dev/null
add q-one-raw "$decode --raw 22050 $work/one.raw -o /dev/null"
add q-one-wav "$decode $work/one.wav -o /dev/null"
add mm-one "multimon-ng -q -a AFSK1200 -t raw $work/one.raw"

for _ in $(seq "$runs"); do
  for l in "${labels[@]}"; do
    # shellcheck disable=SC2086  # the command is split into its words
    "$work/cpu" $pin ${cmd[$l]} >>"$work/t.$l"
  done
done

good() {  # frames each decoder logs, counted once, untimed
  case $1 in
    q-*) ${cmd[$1]%-o /dev/null} | grep -c '^..:..:.. => ' || true ;;
    mm-*) ${cmd[$1]} | grep -c '^AFSK1200: fm ' || true ;;
    atest-*) ${cmd[$1]} 2>&1 | sed -n 's/^\([0-9][0-9]*\) packets decoded.*/\1/p' ;;
  esac
}
seconds=$(soxi -D "$work/long22050.wav")
cpu=$(awk -F': ' '/^model name/ && !m { m = $2 } /^cpu family/ && !f { f = $2 } /^model\t/ && !n { n = $2 }
                  END { printf "%s (family %s, model %s)", m, f, n }' /proc/cpuinfo)
name() {
  case $1 in
    q-default-*) echo "quorvel-decode (default)" ;;
    q-chains1-*) echo "quorvel-decode --chains 1" ;;
    q-chains3-*) echo "quorvel-decode --chains 3" ;;
    q-nofx25-*) echo "quorvel-decode --no-fx25" ;;
    mm-*) echo "multimon-ng -a AFSK1200" ;;
    atest-*) echo "atest -B 1200 (direwolf $(dpkg-query -W -f='${Version}' direwolf))" ;;
  esac
}

{
  echo "# Decoding speed"
  echo
  echo "Made by \`bench/speed.sh BUILD_DIR\` on $(date -u +%Y-%m-%d), one core ($core) of $(nproc) of"
  echo "$cpu, load $(cut -d' ' -f1-3 /proc/loadavg) at the end."
  echo "The audio: $frames random frames of mode 3 made by quorvel-gen, each a burst of its own"
  echo "with 0.2 s between, noise at 10 dB throughout, $(printf %.0f "$seconds") s, at 22050 and 48000 Hz; the"
  echo "decoders read it as raw 16-bit PCM (atest: the same audio as WAV; multimon-ng reads"
  echo "raw audio only at 22050 Hz, so the 48000 Hz audio is resampled for it beforehand,"
  echo "untimed). CPU seconds (user + system) of the whole run of each program, the programs"
  echo "in turn within each of $runs rounds, the least and the median of the rounds; peak"
  echo "resident memory the most of the rounds."
  echo
  echo "| audio | decoder | CPU s, least | median | peak MiB | frames |"
  echo "|---|---|---:|---:|---:|---:|"
  for rate in 22050 48000; do
    for p in q-default q-chains1 q-chains3 q-nofx25 mm atest; do
      read -r least median peak < <(stats "$p-$rate")
      printf '| %s Hz | %s | %s | %s | %.1f | %s |\n' "$rate" "$(name "$p-$rate")" "$least" "$median" \
        "$(echo "$peak / 1024" | bc -l)" "$(good "$p-$rate")"
    done
  done
  echo
  echo "Times as fast as each peer (the peer's CPU time over quorvel-decode's; least over least,"
  echo "median over median):"
  echo
  echo "| audio | quorvel-decode | times multimon-ng, least | median | times atest, least | median |"
  echo "|---|---|---:|---:|---:|---:|"
  for rate in 22050 48000; do
    read -r mml mmm _ < <(stats "mm-$rate")
    read -r atl atm _ < <(stats "atest-$rate")
    for v in default chains1 chains3 nofx25; do
      read -r l m _ < <(stats "q-$v-$rate")
      awk -v r="$rate" -v n="$(name "q-$v-$rate" | sed 's/quorvel-decode *//; s/^$/default/; s/(default)/default/')" \
        -v l="$l" -v m="$m" -v ml="$mml" -v mm="$mmm" -v al="$atl" -v am="$atm" \
        'BEGIN { printf "| %s Hz | %s | %.2f | %.2f | %.1f | %.1f |\n", r, n, ml / l, mm / m, al / l, am / m }'
    done
  done
  echo
  read -r dl dm _ < <(stats q-default-22050)
  read -r nl nm _ < <(stats q-nofx25-22050)
  read -r dl48 dm48 _ < <(stats q-default-48000)
  read -r nl48 nm48 _ < <(stats q-nofx25-48000)
  awk -v a="$dl" -v b="$nl" -v c="$dl48" -v d="$nl48" 'BEGIN {
    printf "FX.25 off against on (the default): %+.1f%% at 22050 Hz, %+.1f%% at 48000 Hz (least; negative is faster).\n",
           100 * (b / a - 1), 100 * (d / c - 1) }'
  echo
  echo "Start-up: one second of the same audio at 22050 Hz ($(printf %.2f "$(soxi -D "$work/one.wav")") s, one frame), the whole"
  echo "run of each program, taskset's own exec included alike:"
  echo
  echo "| input | decoder | CPU ms, least | median | peak MiB |"
  echo "|---|---|---:|---:|---:|"
  for p in q-one-raw q-one-wav mm-one; do
    read -r least median peak < <(stats "$p")
    case $p in
      q-one-raw) n="quorvel-decode --raw 22050" i="raw" ;;
      q-one-wav) n="quorvel-decode" i="WAV" ;;
      mm-one) n="multimon-ng -a AFSK1200 -t raw" i="raw" ;;
    esac
    awk -v i="$i" -v n="$n" -v l="$least" -v m="$median" -v p="$peak" \
      'BEGIN { printf "| %s | %s | %.2f | %.2f | %.1f |\n", i, n, 1000 * l, 1000 * m, p / 1024 }'
  done
} >"$work/speed.md"
if [ -s "$work/history.md" ]; then
  echo >>"$work/speed.md"
  cat "$work/history.md" >>"$work/speed.md"
fi
cp "$work/speed.md" "$here/speed.md"
sed -n '1,/^## Receive chain/p' "$here/speed.md" | sed '$d'
