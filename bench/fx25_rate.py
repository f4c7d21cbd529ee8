#!/usr/bin/env python3
"""FX.25 and frame-repair scores: quorvel-decode against atest on the same files.

FX.25: gen_packets -X 16|32|64 -n N (the noise rising frame by frame) and the
same frames made by quorvel-gen --fx25 (its random frames, noise as in
decode_rate.py), at 22050 and 44100 Hz, decoded by quorvel-decode (FX.25 on,
the default, and --no-fx25) and by atest (-P E+, which corrects FX.25).

Frame repair: gen_packets -n N (plain AX.25, mode 3) decoded by quorvel-decode
with --fix-bits 0, 1, 2 and by atest -P E+ with -F 0 and -F 1; and the false
frames each admits on MINUTES of white noise alone (sox).

Writes fx25_rate.md next to this script.

Usage: bench/fx25_rate.py BUILD_DIR [--frames N] [--minutes M]
"""
import argparse
import concurrent.futures
import os
import re
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
RATES = [22050, 44100]
CHECKS = [16, 32, 64]


def run(cmd):
    return subprocess.run(cmd, capture_output=True, text=True, errors="replace")


def quorvel_good(build, wav, *options):
    out = run([os.path.join(build, "quorvel-decode"), *options, wav]).stdout
    m = re.search(r"(\d+) good ones", out)
    return int(m.group(1)) if m else 0


def atest_good(wav, fix=0):
    out = run(["atest", "-B", "1200", "-P", "E+", "-F", str(fix), wav]).stdout
    m = re.search(r"^(\d+) from ", out, re.M)
    return int(m.group(1)) if m else 0


def fx25_point(build, frames, source, checks, rate):
    with tempfile.TemporaryDirectory() as work:
        wav = os.path.join(work, "in.wav")
        if source == "gen_packets":
            run(["gen_packets", "-X", str(checks), "-n", str(frames), "-r", str(rate), "-o", wav])
        else:
            r = run([os.path.join(build, "quorvel-gen"), "--random", str(frames), "--seed", str(checks + rate),
                     "--info", "20-100", "--silence", "0.2", "--rate", str(rate), "--snr", "6",
                     "--amplitude", "0.05", "--fx25", str(checks), "--wav", wav])
            if r.returncode != 0:
                raise SystemExit(r.stderr)
        row = {"quorvel": quorvel_good(build, wav), "quorvel --no-fx25": quorvel_good(build, wav, "--no-fx25"),
               "atest -P E+": atest_good(wav)}
    return (source, checks, rate), row


def repair_point(build, frames, rate):
    with tempfile.TemporaryDirectory() as work:
        wav = os.path.join(work, "in.wav")
        run(["gen_packets", "-n", str(frames), "-r", str(rate), "-o", wav])
        row = {f"quorvel --fix-bits {n}": quorvel_good(build, wav, "--fix-bits", str(n)) for n in (0, 1, 2)}
        row["atest -P E+ -F 0"] = atest_good(wav, 0)
        row["atest -P E+ -F 1"] = atest_good(wav, 1)
    return rate, row


def noise_point(build, minutes, rate):
    with tempfile.TemporaryDirectory() as work:
        wav = os.path.join(work, "noise.wav")
        run(["sox", "-n", "-r", str(rate), "-b", "16", "-c", "1", wav, "synth", str(60 * minutes),
             "whitenoise", "vol", "0.3"])
        row = {f"quorvel --fix-bits {n}": quorvel_good(build, wav, "--fix-bits", str(n)) for n in (0, 1, 2)}
        for m in (1, 2):
            row[f"quorvel -m {m} --fix-bits 2"] = quorvel_good(build, wav, "-m", str(m), "--fix-bits", "2")
        row["atest -P E+ -F 0"] = atest_good(wav, 0)
        row["atest -P E+ -F 1"] = atest_good(wav, 1)
    return rate, row


def table(title, header, rows):
    cols = list(rows[0][1].keys())
    lines = [f"## {title}", "", f"| {header} | " + " | ".join(cols) + " |", "|---|" + "---:|" * len(cols)]
    for key, row in rows:
        lines.append(f"| {key} | " + " | ".join(str(row[c]) for c in cols) + " |")
    return lines + [""]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--frames", type=int, default=100)
    ap.add_argument("--minutes", type=int, default=60)
    ap.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 2))
    args = ap.parse_args()
    subprocess.run(["sh", os.path.join(HERE, "bench_tools.sh")], check=True)
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        fx25 = [pool.submit(fx25_point, args.build, args.frames, s, c, r)
                for s in ("gen_packets", "quorvel-gen") for c in CHECKS for r in RATES]
        repair = [pool.submit(repair_point, args.build, args.frames, r) for r in RATES]
        noise = [pool.submit(noise_point, args.build, args.minutes, r) for r in RATES[:1]]
        fx25 = [f.result() for f in fx25]
        repair = [f.result() for f in repair]
        noise = [f.result() for f in noise]
    lines = ["# FX.25 and frame repair", "",
             f"Frames decoded (good FCS) of {args.frames} sent. Made by `bench/fx25_rate.py BUILD_DIR`.",
             "FX.25: `gen_packets -X N -n 100` (noise rising frame by frame) and `quorvel-gen --fx25 N`",
             "(random frames of 20-100 info bytes at 6 dB); quorvel-decode by default (FX.25 on), with",
             "`--no-fx25`, and `atest -P E+ -F 0`, which corrects FX.25 too.", ""]
    for source in ("gen_packets", "quorvel-gen"):
        rows = [(f"{c} check bytes, {r} Hz", row) for (s, c, r), row in fx25 if s == source]
        lines += table(f"FX.25, {source}", "file", rows)
    lines += ["Frame repair on direwolf's plain mode-3 sweep (`gen_packets -n 100`), good frames:", ""]
    lines += table("Frame repair, gen_packets -n 100", "rate", [(f"{r} Hz", row) for r, row in repair])
    lines += [f"False frames on {args.minutes} minutes of white noise alone (`sox ... synth whitenoise`),",
              "22050 Hz, mode 3 unless said:", ""]
    lines += table("False frames from noise", "rate", [(f"{r} Hz", row) for r, row in noise])
    with open(os.path.join(HERE, "fx25_rate.md"), "w") as f:
        f.write("\n".join(lines))
    print("\n".join(lines))


if __name__ == "__main__":
    main()
