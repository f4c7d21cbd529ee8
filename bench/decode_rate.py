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

--g3ruh: 9600 baud (mode 4) instead, to decode_rate_9600.md: direwolf's own
sweeps (gen_packets -B 9600 -n 100 at 44100, 48000 and 96000 Hz), quorvel-gen's
sweeps at 48000 Hz with a receiver's and a data port's impairments, an hour of
noise for false frames, and the CPU time of a 48 kHz decode against atest; the
peers are atest -B 9600 (default, -P +, -D 1) and multimon-ng -a FSK9600 (fed
the audio resampled to the 22050 Hz it reads).

Usage: bench/decode_rate.py BUILD_DIR [--frames N] [--jobs N] [--quick]
                            [--modes 3,2,1] [--fix-bits] [--g3ruh]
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


# 9600 baud: quorvel-gen's levels (dB, 3 kHz band as for the other modes),
# the impairments (name, quorvel-gen options) and direwolf's profiles.
G3RUH_LEVELS = [9, 10, 11, 12, 13, 15]
G3RUH_PATHS = [("clean path", []),
               ("inverted, DC offset", ["--invert", "--dc", "0.03"]),
               ("AC-coupled data port (100 Hz)", ["--ac-coupling", "100"]),
               ("narrow IF filter (3500 Hz)", ["--if-filter", "3500"]),
               ("DC wander (0.04 at 3 Hz)", ["--wander", "0.04,3"]),
               ("bit rate 0.5 % fast", ["--bit-rate-error", "0.5"])]
ATEST_9600 = [("atest -B 9600", []), ("atest -P +", ["-P", "+"]), ("atest -D 1", ["-D", "1"])]


def cpu_seconds(cmd):
    before = os.times()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    after = os.times()
    return (after.children_user - before.children_user) + (after.children_system - before.children_system)


def atest_9600(wav, extra):
    out = run(["atest", "-B", "9600", *extra, wav]).stdout
    m = re.search(r"^(\d+) packets decoded", out, re.M)
    return int(m.group(1)) if m else 0


def multimon_9600(wav, work):
    raw = os.path.join(work, "mm9600.raw")
    run(["sox", wav, "-t", "raw", "-r", "22050", "-e", "signed", "-b", "16", "-c", "1", raw])
    out = run(["multimon-ng", "-q", "-a", "FSK9600", "-t", "raw", raw]).stdout
    return sum(1 for l in out.split("\n") if l.startswith("FSK9600: fm "))


def quorvel_tnc2(build, wav, *options):
    out = run([os.path.join(build, "quorvel-decode"), "-m", "4", "--format", "tnc2", *options, wav]).stdout
    return [l for l in out.split("\n") if l]


def g3ruh_row(build, wav, work, expect=None, fix_bits=False):
    """Frames decoded of one file: quorvel (default, 1 and 5 chains) and the peers;
    with fix_bits, frame repair on both sides too."""
    def ours(*options):
        if expect is None:
            return len(quorvel_tnc2(build, wav, *options))
        return quorvel_count(build, 4, wav, expect, *options)
    row = {"quorvel": ours(), "quorvel --chains 1": ours("--chains", "1"),
           "quorvel --chains 5": ours("--chains", "5")}
    for name, extra in ATEST_9600:
        row[name] = atest_9600(wav, extra)
    row["multimon-ng"] = multimon_9600(wav, work)
    if fix_bits:
        row["quorvel --fix-bits 1"] = ours("--fix-bits", "1")
        row["atest -F 1"] = atest_9600(wav, ["-F", "1"])
        row["atest -P + -F 1"] = atest_9600(wav, ["-P", "+", "-F", "1"])
    return row


def g3ruh_direwolf_sweep(build, rate):
    with tempfile.TemporaryDirectory() as work:
        wav = os.path.join(work, "sweep.wav")
        run(["gen_packets", "-B", "9600", "-n", "100", "-r", str(rate), "-o", wav])
        return ("direwolf", rate), g3ruh_row(build, wav, work, fix_bits=True)


def g3ruh_point(build, frames, path, snr):
    name, options = path
    with tempfile.TemporaryDirectory() as work:
        wav, expect = os.path.join(work, "in.wav"), os.path.join(work, "expect.txt")
        r = run([os.path.join(build, "quorvel-gen"), "-m", "4", "--random", str(frames), "--seed", str(snr + 4017),
                 "--info", "20-100", "--silence", "0.1", "--preamble", "16", "--rate", "48000", "--snr", str(snr),
                 "--amplitude", "0.05", *options, "--wav", wav, "--expect", expect])
        if r.returncode != 0:
            sys.exit(r.stderr)
        return (name, snr), g3ruh_row(build, wav, work, expect)


def g3ruh_noise(build):
    """False frames on an hour of noise through a receiver's low-pass (48 kHz)."""
    with tempfile.TemporaryDirectory() as work:
        wav = os.path.join(work, "noise.wav")
        run(["sox", "-n", "-r", "48000", "-b", "16", "-c", "1", wav, "synth", "3600", "whitenoise",
             "lowpass", "7000", "vol", "0.3"])
        row = {"quorvel": len(quorvel_tnc2(build, wav)), "quorvel --chains 5": len(quorvel_tnc2(build, wav, "--chains", "5")),
               "quorvel --fix-bits 2": len(quorvel_tnc2(build, wav, "--fix-bits", "2"))}
        for name, extra in ATEST_9600:
            row[name] = atest_9600(wav, extra)
        row["multimon-ng"] = multimon_9600(wav, work)
        return row


def g3ruh_speed(build):
    """CPU seconds of a 48 kHz decode, quorvel and atest side by side, the least of five."""
    with tempfile.TemporaryDirectory() as work:
        wav = os.path.join(work, "long.wav")
        run([os.path.join(build, "quorvel-gen"), "-m", "4", "--random", "2000", "--seed", "7", "--info", "20-100",
             "--silence", "0.1", "--rate", "48000", "--snr", "12", "--amplitude", "0.05", "--wav", wav])
        seconds = float(run(["soxi", "-D", wav]).stdout)
        decode = os.path.join(build, "quorvel-decode")
        cmds = [("quorvel-decode -m 4", [decode, "-m", "4", wav]),
                ("quorvel-decode -m 4 --chains 1", [decode, "-m", "4", "--chains", "1", wav]),
                ("quorvel-decode -m 4 --chains 5", [decode, "-m", "4", "--chains", "5", wav]),
                ("atest -B 9600", ["atest", "-B", "9600", wav]),
                ("atest -B 9600 -P +", ["atest", "-B", "9600", "-P", "+", wav])]
        pin = ["taskset", "-c", str((os.cpu_count() or 1) - 1)] if shutil.which("taskset") else []
        times = {name: min(cpu_seconds(pin + cmd) for _ in range(5)) for name, cmd in cmds}
        return seconds, times


def g3ruh_main(args):
    subprocess.run(["sh", os.path.join(HERE, "bench_tools.sh")], check=True)
    levels = G3RUH_LEVELS[1:4] if args.quick else G3RUH_LEVELS
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        sweeps = dict(pool.map(lambda r: g3ruh_direwolf_sweep(args.build, r), [44100, 48000, 96000]))
        ours = dict(pool.map(lambda j: g3ruh_point(args.build, args.frames, *j),
                             [(p, snr) for p in G3RUH_PATHS for snr in levels]))
        noise = pool.submit(g3ruh_noise, args.build)
        noise = noise.result()
    seconds, times = g3ruh_speed(args.build)
    cpu = os.popen("grep -m1 'model name' /proc/cpuinfo").read().split(":")[-1].strip()
    lines = ["# Decode rate, 9600 baud (mode 4)", "",
             "Made by `bench/decode_rate.py BUILD_DIR --g3ruh`, every figure in one run.",
             "quorvel-decode as it ships (three chains), and with one and five; direwolf's",
             "atest -B 9600 in its profiles (default, -P +, -D 1); multimon-ng -a FSK9600 on",
             "the same audio resampled to the 22050 Hz it reads.", "",
             "## direwolf's sweeps", "",
             "`gen_packets -B 9600 -n 100 -r RATE`: 100 frames, the noise rising from one",
             "to the next. Frames decoded, and with frame repair (`--fix-bits 1`: one wrong",
             "line level, six decoded bits; atest -F 1):", ""]
    cols = list(next(iter(sweeps.values())).keys())
    lines += ["| rate | " + " | ".join(cols) + " |", "|---:|" + "---:|" * len(cols)]
    for (_, rate), row in sorted(sweeps.items()):
        lines.append(f"| {rate} | " + " | ".join(str(row[c]) for c in cols) + " |")
    lines += ["", "## quorvel-gen's sweeps, 48000 Hz", "",
              f"Frames decoded of {args.frames} random frames (20-100 info bytes, 16 flags of",
              "preamble, 0.1 s apart), per signal-to-noise ratio (dB, noise counted in a",
              "3 kHz band), through each receiver path.", ""]
    for name, _ in G3RUH_PATHS:
        pts = sorted((k for k in ours if k[0] == name), key=lambda k: k[1])
        cols = list(ours[pts[0]].keys())
        lines += [f"### {name}", "", "| SNR dB | " + " | ".join(cols) + " |", "|---:|" + "---:|" * len(cols)]
        for k in pts:
            lines.append(f"| {k[1]} | " + " | ".join(str(ours[k][c]) for c in cols) + " |")
        lines.append("")
    lines += ["## False frames", "", "An hour of white noise low-passed at 7 kHz, 48000 Hz: frames decoded.", "",
              "| " + " | ".join(noise) + " |", "|" + "---:|" * len(noise),
              "| " + " | ".join(str(v) for v in noise.values()) + " |", "",
              "## Speed", "",
              f"CPU seconds (user + system, the least of five, on one core) for {seconds:.0f} s of",
              f"48000 Hz audio (2000 random frames at 12 dB), side by side; {cpu}.", "",
              "| decoder | CPU s | times real time | atest -B 9600 / this |", "|---|---:|---:|---:|"]
    base = times["atest -B 9600"]
    for name, t in times.items():
        lines.append(f"| {name} | {t:.3f} | {seconds / t:.0f} | {base / t:.1f} |")
    with open(os.path.join(HERE, "decode_rate_9600.md"), "w") as f:
        f.write("\n".join(lines) + "\n")
    print("\n".join(lines))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--frames", type=int, default=100)
    ap.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 2))
    ap.add_argument("--quick", action="store_true", help="22050 Hz and three levels only")
    ap.add_argument("--modes", default="3,2,1")
    ap.add_argument("--fix-bits", action="store_true")
    ap.add_argument("--g3ruh", action="store_true", help="9600 baud (mode 4) instead")
    args = ap.parse_args()
    if args.g3ruh:
        g3ruh_main(args)
        return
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
