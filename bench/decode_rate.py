#!/usr/bin/env python3
"""Decode-rate sweeps: quorvel-decode against its peers on the same files.

For every packet type, receiver tilt, sample rate and signal-to-noise ratio,
quorvel-gen writes a WAV of FRAMES random frames (each a burst of its own) and
the list of frames sent; quorvel-decode (default settings), Debian's direwolf
(atest -P E and -P E+, or direwolf itself with a MODEM line for modes 1 and 2)
and multimon-ng (mode 3, raw 22050 Hz) decode it. The table of frames decoded
goes to decode_rate.md, the plot to decode_rate.png, next to this script.

With --fix-bits, quorvel-decode also runs with --fix-bits 1 and 2 (extra
columns) and the tables go to decode_rate_fix_bits.md instead; --modes picks
the packet types.

Usage: bench/decode_rate.py BUILD_DIR [--frames N] [--jobs N] [--quick]
                            [--modes 3,2,1] [--fix-bits]
"""
import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

# Signal-to-noise ratios in dB (noise counted in a 3 kHz band), per mode:
# from where nothing decodes to where everything does.
LEVELS = {1: [-2, -1, 0, 1, 2, 4], 2: [5, 6, 7, 8, 9, 11], 3: [5, 6, 7, 8, 9, 11]}
# (name, tilt in dB per octave, noise added white after the tilt)
TILTS = [("flat", 0, False), ("de-emphasised", -6, False), ("pre-emphasised", 6, False),
         ("de-emph., white noise after", -6, True), ("pre-emph., white noise after", 6, True)]
RATES = [22050, 44100]
MODEM = {1: "MODEM 300 600:800", 2: "MODEM 1200 1300:2100"}


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, errors="replace", **kw)


def sent_headers(expect):
    with open(expect, encoding="latin-1") as f:
        return [l.rstrip("\r\n") for l in f if l.startswith(" => ")]


def quorvel_count(build, mode, wav, expect, *options):
    out = run([os.path.join(build, "quorvel-decode"), "-m", str(mode), *options, wav]).stdout
    got = set(l.rstrip("\r")[8:] for l in out.split("\n") if l[8:12] == " => ")
    return sum(1 for h in sent_headers(expect) if h in got)


def atest_count(wav, profile):
    out = run(["atest", "-B", "1200", "-P", profile, "-F", "0", wav]).stdout
    m = re.search(r"^(\d+) from ", out, re.M)
    return int(m.group(1)) if m else 0


def multimon_count(wav, work):
    raw = os.path.join(work, "mm.raw")
    run(["sox", wav, "-t", "raw", "-r", "22050", "-e", "signed", "-b", "16", "-c", "1", raw])
    out = run(["multimon-ng", "-q", "-a", "AFSK1200", "-t", "raw", raw]).stdout
    return sum(1 for l in out.split("\n") if l.startswith("AFSK1200: fm "))


def direwolf_count(wav, mode, rate, work):
    conf = os.path.join(work, "dw.conf")
    with open(conf, "w") as f:
        f.write(f"ADEVICE stdin null\nARATE {rate}\nACHANNELS 1\nCHANNEL 0\nMYCALL N0CALL\n"
                f"{MODEM[mode]}\nAGWPORT 0\nKISSPORT 0\n")
    sox = subprocess.Popen(["sox", wav, "-t", "raw", "-e", "signed", "-b", "16", "-"],
                           stdout=subprocess.PIPE)
    out = subprocess.run(["direwolf", "-c", conf, "-t", "0", "-q", "hd"], stdin=sox.stdout,
                         capture_output=True).stdout.decode("latin-1")
    sox.wait()
    return sum(1 for l in out.split("\n") if l.startswith("[0"))


def point(build, frames, mode, tilt, rate, snr, fix_bits=False):
    name, db, white = tilt
    with tempfile.TemporaryDirectory() as work:
        wav, expect = os.path.join(work, "in.wav"), os.path.join(work, "expect.txt")
        gen = [os.path.join(build, "quorvel-gen"), "-m", str(mode), "--random", str(frames),
               "--seed", str(1000 * mode + snr + 17), "--info", "20-100", "--silence", "0.2",
               "--rate", str(rate), "--snr", str(snr), "--tilt", str(db), "--amplitude", "0.05",
               "--wav", wav, "--expect", expect]
        if white:
            gen.append("--noise-after-tilt")
        r = run(gen)
        if r.returncode != 0:
            sys.exit(r.stderr)
        row = {"quorvel": quorvel_count(build, mode, wav, expect)}
        if fix_bits:
            for n in (1, 2):
                row[f"quorvel --fix-bits {n}"] = quorvel_count(build, mode, wav, expect, "--fix-bits", str(n))
        if mode == 3:
            row["atest -P E"] = atest_count(wav, "E")
            row["atest -P E+"] = atest_count(wav, "E+")
            row["multimon-ng"] = multimon_count(wav, work)
        else:
            row["direwolf"] = direwolf_count(wav, mode, rate, work)
    return (mode, name, rate, snr), row


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--frames", type=int, default=100)
    ap.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 2))
    ap.add_argument("--quick", action="store_true", help="22050 Hz and three levels only")
    ap.add_argument("--modes", default="3,2,1")
    ap.add_argument("--fix-bits", action="store_true")
    args = ap.parse_args()
    modes = [int(m) for m in args.modes.split(",")]
    subprocess.run(["sh", os.path.join(HERE, "bench_tools.sh")], check=True)
    rates = RATES[:1] if args.quick else RATES
    jobs = []
    for mode in modes:
        levels = LEVELS[mode][1:4] if args.quick else LEVELS[mode]
        for tilt in TILTS:
            for rate in rates:
                for snr in levels:
                    jobs.append((args.build, args.frames, mode, tilt, rate, snr, args.fix_bits))
    results = {}
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for key, row in pool.map(lambda j: point(*j), jobs):
            results[key] = row
            print(key, row, flush=True)
    write_table(results, args.frames, "decode_rate_fix_bits.md" if args.fix_bits else "decode_rate.md")
    if not args.fix_bits:
        plot(results, args.frames)


def write_table(results, frames, out_name):
    lines = ["# Decode rate", "",
             f"Frames decoded of {frames} sent, per signal-to-noise ratio (dB, noise power",
             "counted in a 3 kHz band). Made by `bench/decode_rate.py BUILD_DIR`: random",
             "frames of 20-100 info bytes from `quorvel-gen`, 16-bit WAV; `quorvel-decode`",
             "with its default settings (mode 3: one chain that follows the tone balance;",
             "mode 1: three fixed equalisations, mode 2: five); the peers on the same files.",
             "\"white noise after\": the noise is added after the tilt instead of being shaped",
             "by it.", ""]
    keys = sorted(results)
    for mode in (3, 2, 1):
        for name, _, _ in TILTS:
            for rate in RATES:
                pts = [k for k in keys if k[:3] == (mode, name, rate)]
                if not pts:
                    continue
                cols = list(results[pts[0]].keys())
                lines.append(f"## Mode {mode}, {name}, {rate} Hz")
                lines.append("")
                lines.append("| SNR dB | " + " | ".join(cols) + " |")
                lines.append("|---:|" + "---:|" * len(cols))
                for k in sorted(pts, key=lambda k: k[3]):
                    lines.append(f"| {k[3]} | " + " | ".join(str(results[k][c]) for c in cols) + " |")
                lines.append("")
    with open(os.path.join(HERE, out_name), "w") as f:
        f.write("\n".join(lines))


def plot(results, frames):
    """One panel per mode and tilt (22050 Hz), decoded frames against SNR."""
    if not shutil.which("gnuplot"):
        return
    with tempfile.TemporaryDirectory() as work:
        script = [f"set terminal pngcairo size 1500,1300 font ',9'",
                  f"set output '{os.path.join(HERE, 'decode_rate.png')}'",
                  "set multiplot layout 3,5 title 'Frames decoded of %d, 22050 Hz' font ',12'" % frames,
                  "set yrange [0:%d]" % (frames * 1.05), "set key bottom right", "set grid",
                  "set xlabel 'SNR dB (3 kHz)'"]
        for mode in (3, 2, 1):
            for name, _, _ in TILTS:
                pts = sorted((k for k in results if k[:3] == (mode, name, 22050)), key=lambda k: k[3])
                if not pts:
                    continue
                cols = list(results[pts[0]].keys())
                data = os.path.join(work, f"m{mode}{len(script)}.dat")
                with open(data, "w") as f:
                    for k in pts:
                        f.write(f"{k[3]} " + " ".join(str(results[k][c]) for c in cols) + "\n")
                script.append(f"set title 'mode {mode}, {name}'")
                script.append("plot " + ", ".join(
                    f"'{data}' using 1:{i + 2} with linespoints title '{c}'" for i, c in enumerate(cols)))
        script.append("unset multiplot")
        gp = os.path.join(work, "plot.gp")
        with open(gp, "w") as f:
            f.write("\n".join(script) + "\n")
        subprocess.run(["gnuplot", gp], check=True)


if __name__ == "__main__":
    main()
