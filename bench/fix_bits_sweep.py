#!/usr/bin/env python3
"""False frames of --fix-bits on threshold sweeps: quorvel-decode with
--fix-bits 0, 1 and 2 on random frames at signal-to-noise ratios where
frames begin to fail (mode 3: 4 to 7 dB, mode 1: -3 to 0 dB, in a 3 kHz band;
FRAMES frames at each, 22050 Hz), and on an hour of noise alone (white, and
white with clicks). A frame counts as sent when its header and data lines,
as the monitor prints them, are those of a frame quorvel-gen sent; every
other printed frame is false. The repairs are counted from the JSON log's
repaired_bits. Beside it, direwolf's atest -F 1 (mode 3) on the same files.
The table goes to stdout (Markdown).

Usage: bench/fix_bits_sweep.py BUILD_DIR [--frames N] [--jobs N] [--noise-minutes M] [--seed S]
"""
import argparse
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import tempfile

LEVELS = {3: [4, 5, 6, 7], 1: [-3, -2, -1, 0]}


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, errors="replace", **kw)


def blocks(text, timed):
    """The frames of a monitor log (or of an expect file) as header + data text."""
    out = []
    current = None
    for line in text.split("\n"):
        line = line.rstrip("\r")
        head = line[8:] if timed else line
        if head.startswith(" => "):
            if current is not None:
                out.append(current)
            current = head
        elif current is not None and line.startswith(" "):
            current += "\n" + line
        elif current is not None:
            out.append(current)
            current = None
    if current is not None:
        out.append(current)
    return out


def decode(build, mode, wav, fix):
    log = run([os.path.join(build, "quorvel-decode"), "-m", str(mode), "--fix-bits", str(fix), wav]).stdout
    js = run([os.path.join(build, "quorvel-decode"), "-m", str(mode), "--fix-bits", str(fix), "--format", "json",
              wav]).stdout
    repaired = sum(1 for l in js.split("\n") if l.strip() and json.loads(l).get("repaired_bits", 0) > 0)
    return blocks(log, True), repaired


def point(build, frames, mode, snr, seed_base=500):
    with tempfile.TemporaryDirectory() as work:
        wav, expect = os.path.join(work, "in.wav"), os.path.join(work, "expect.txt")
        r = run([os.path.join(build, "quorvel-gen"), "-m", str(mode), "--random", str(frames), "--seed",
                 str(seed_base + 10 * mode + snr), "--info", "20-100", "--silence", "0.2", "--rate", "22050", "--snr",
                 str(snr), "--amplitude", "0.05", "--wav", wav, "--expect", expect])
        if r.returncode != 0:
            sys.exit(r.stderr)
        sent = set(blocks(open(expect, encoding="latin-1").read(), False))
        row = {}
        for fix in (0, 1, 2):
            got, repaired = decode(build, mode, wav, fix)
            row[f"good {fix}"] = len(set(g for g in got if g in sent))
            row[f"false {fix}"] = sum(1 for g in got if g not in sent)
            row[f"repaired {fix}"] = repaired
        if mode == 3:
            out = run(["atest", "-B", "1200", "-F", "1", wav]).stdout
            m = re.search(r"^(\d+) from ", out, re.M)
            row["atest -F 1"] = int(m.group(1)) if m else 0
    return (mode, snr), row


def noise_hour(build, minutes, clicks):
    """Frames found in noise alone: none should be."""
    with tempfile.TemporaryDirectory() as work:
        wav = os.path.join(work, "noise.wav")
        cmd = ["sox", "-n", "-r", "22050", "-b", "16", "-c", "1", wav, "synth", str(minutes * 60), "whitenoise",
               "vol", "0.3"]
        r = run(cmd)
        if r.returncode != 0:
            sys.exit(r.stderr)
        if clicks:
            # Clicks: the noise gated into bursts (sox's tremolo at 8 Hz, deep).
            gated = os.path.join(work, "gated.wav")
            run(["sox", wav, gated, "tremolo", "8", "100"])
            wav = gated
        row = {}
        for mode in (3, 1):
            for fix in (0, 2):
                got, repaired = decode(build, mode, wav, fix)
                row[f"mode {mode} fix {fix}"] = f"{len(got)} ({repaired} repaired)"
    return row


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--frames", type=int, default=500)
    ap.add_argument("--jobs", type=int, default=6)
    ap.add_argument("--noise-minutes", type=int, default=60)
    ap.add_argument("--seed", type=int, default=500, help="the sweeps' seeds start here")
    args = ap.parse_args()
    jobs = [(args.build, args.frames, mode, snr, args.seed) for mode in (3, 1) for snr in LEVELS[mode]]
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        results = dict(pool.map(lambda j: point(*j), jobs))
        noise = list(pool.map(lambda c: noise_hour(args.build, args.noise_minutes, c), (False, True)))
    for mode in (3, 1):
        keys = [k for k in sorted(results) if k[0] == mode]
        cols = list(results[keys[0]].keys())
        print(f"## Mode {mode}, {args.frames} frames at each level\n")
        print("| SNR dB | " + " | ".join(cols) + " |")
        print("|---:|" + "---:|" * len(cols))
        total = {c: 0 for c in cols}
        for k in keys:
            print(f"| {k[1]} | " + " | ".join(str(results[k][c]) for c in cols) + " |")
            for c in cols:
                total[c] += results[k][c]
        print("| all | " + " | ".join(str(total[c]) for c in cols) + " |\n")
    print(f"## Noise alone, {args.noise_minutes} minutes: frames printed\n")
    print("| noise | " + " | ".join(noise[0].keys()) + " |")
    print("|---|" + "---:|" * len(noise[0]))
    for name, row in zip(("white", "white, gated in bursts"), noise):
        print(f"| {name} | " + " | ".join(row.values()) + " |")


if __name__ == "__main__":
    main()
