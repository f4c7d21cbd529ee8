#!/usr/bin/env python3
"""Decode rates on what real stations send: a sender's clock off, mistuned
tones, short preambles, clicks, FM near its threshold.

Each case is FRAMES random frames from quorvel-gen (each a burst of its own,
48 kHz, white noise at 8 dB in a 3 kHz band unless the case says otherwise),
then the impairment. quorvel-decode decodes it with its defaults (and, for a
comparison, BUILD_DIR/quorvel-decode of another tree with --other) beside the
best of Debian's direwolf profiles on the same file: `atest -P E+` and
`atest -P D+ -D 1` at 1200 baud, direwolf itself with a 600:800 modem line and
the D+ and E+ profiles at 300 baud. Frames that quorvel-decode prints and that
were not sent count as false. The table goes to stdout (Markdown).

How each impairment is made:
- clock: the sender's clock off by PCT: the audio is made at 48000 * (1 + PCT)
  Hz and labelled 48000, so the tones and the bit rate move together;
- offset: both tones moved by HZ (quorvel-gen --offset);
- preamble: N flags before each frame (quorvel-gen --preamble);
- clicks: N per second at random times, each a burst of 0.1 ms time constant,
  peak 0.9 of full scale (the tones' peak is 0.1), random sign;
- fm: the audio (no noise added) as the deviation of narrowband FM (2.5 kHz
  per 0.1 of tone peak), complex white noise at CNR dB in a 12.5 kHz channel,
  an ideal channel filter, a phase-difference discriminator and a 4 kHz low
  pass; below about 10 dB the discriminator clicks;
- hum: 50 Hz and its odd harmonics to 450 Hz, each at the tones' level;
- carrier: a steady tone at 1500 Hz (mode 3) or 700 Hz (mode 1), 6 dB above
  the tones;
- fading: the tones' amplitude follows a Rayleigh process of 0.5 Hz (HF).

Usage: bench/impairments.py BUILD_DIR [--other BUILD_DIR] [--frames N]
                            [--jobs N] [--only NAME,...] [--options "..."]
"""
import argparse
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

import numpy as np
from scipy import signal

RATE = 48000
AMPLITUDE = 0.1

# (name, mode, impairment, value, snr)
CASES = [
    ("mode 3, clean 8 dB", 3, "none", 0, 8),
    ("mode 3, clock +1%", 3, "clock", 1.0, 8),
    ("mode 3, clock -1%", 3, "clock", -1.0, 8),
    ("mode 3, clock +2.5%", 3, "clock", 2.5, 8),
    ("mode 3, clock -2.5%", 3, "clock", -2.5, 8),
    ("mode 3, clock +3%", 3, "clock", 3.0, 8),
    ("mode 3, clock -3%", 3, "clock", -3.0, 8),
    ("mode 1, clean 8 dB", 1, "none", 0, 8),
    ("mode 1, clock +1%", 1, "clock", 1.0, 8),
    ("mode 1, clock -1%", 1, "clock", -1.0, 8),
    ("mode 1, clock +2.5%", 1, "clock", 2.5, 8),
    ("mode 1, clock -2.5%", 1, "clock", -2.5, 8),
    ("mode 1, clock +3%", 1, "clock", 3.0, 8),
    ("mode 1, clock -3%", 1, "clock", -3.0, 8),
    ("mode 3, tones +50 Hz", 3, "offset", 50, 8),
    ("mode 3, tones -50 Hz", 3, "offset", -50, 8),
    ("mode 3, tones +100 Hz", 3, "offset", 100, 8),
    ("mode 3, tones -100 Hz", 3, "offset", -100, 8),
    ("mode 3, tones +150 Hz", 3, "offset", 150, 8),
    ("mode 3, tones -150 Hz", 3, "offset", -150, 8),
    ("mode 1, tones +25 Hz", 1, "offset", 25, 8),
    ("mode 1, tones -25 Hz", 1, "offset", -25, 8),
    ("mode 1, tones +50 Hz", 1, "offset", 50, 8),
    ("mode 1, tones -50 Hz", 1, "offset", -50, 8),
    ("mode 1, tones +100 Hz", 1, "offset", 100, 8),
    ("mode 1, tones -100 Hz", 1, "offset", -100, 8),
    ("mode 3, preamble 1 flag", 3, "preamble", 1, 8),
    ("mode 3, preamble 2 flags", 3, "preamble", 2, 8),
    ("mode 3, preamble 4 flags", 3, "preamble", 4, 8),
    ("mode 1, preamble 1 flag", 1, "preamble", 1, 8),
    ("mode 3, clicks 2/s", 3, "clicks", 2, 8),
    ("mode 3, clicks 10/s", 3, "clicks", 10, 8),
    ("mode 3, clicks 50/s", 3, "clicks", 50, 8),
    ("mode 3, FM 8 dB CNR", 3, "fm", 8, None),
    ("mode 3, FM 10 dB CNR", 3, "fm", 10, None),
    ("mode 3, FM 12 dB CNR", 3, "fm", 12, None),
    ("mode 3, hum", 3, "hum", 0, 8),
    ("mode 3, carrier in band", 3, "carrier", 0, 8),
    ("mode 3, noise 6 dB", 3, "none", 0, 6),
    ("mode 3, noise 7 dB", 3, "none", 0, 7),
    ("mode 1, noise 0 dB", 1, "none", 0, 0),
    ("mode 1, noise 1 dB", 1, "none", 0, 1),
    ("mode 1, HF fading", 1, "fading", 0, 8),
]


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, errors="replace", **kw)


def read_raw(path):
    return np.fromfile(path, dtype="<i2").astype(np.float64) / 32768.0


def write_wav(path, x, work):
    raw = os.path.join(work, "out.raw")
    np.clip(np.round(x * 32767.0), -32768, 32767).astype("<i2").tofile(raw)
    r = run(["sox", "-t", "raw", "-r", str(RATE), "-e", "signed", "-b", "16", "-c", "1", raw, path])
    if r.returncode != 0:
        sys.exit(r.stderr)


def make_case(build, frames, case, work, seed):
    name, mode, kind, value, snr = case
    wav, expect = os.path.join(work, "in.wav"), os.path.join(work, "expect.txt")
    raw = os.path.join(work, "gen.raw")
    gen_rate = RATE
    if kind == "clock":
        gen_rate = int(round(RATE * (1.0 + value / 100.0)))
    info = "20-100" if mode == 3 else "10-50"
    gen = [os.path.join(build, "quorvel-gen"), "-m", str(mode), "--random", str(frames), "--seed", str(seed),
           "--info", info, "--silence", "0.2", "--rate", str(gen_rate), "--amplitude", str(AMPLITUDE),
           "--raw", raw, "--expect", expect]
    if snr is not None and kind not in ("clicks", "hum", "carrier", "fading"):
        gen += ["--snr", str(snr)]
    if kind == "offset":
        gen += ["--offset", str(value)]
    if kind == "preamble":
        gen += ["--preamble", str(value)]
    r = run(gen)
    if r.returncode != 0:
        sys.exit(r.stderr)
    x = read_raw(raw)
    rng = np.random.default_rng(seed)
    t = np.arange(len(x)) / RATE
    if kind in ("clicks", "hum", "carrier", "fading"):
        if kind == "fading":
            # Rayleigh amplitude: complex Gaussian low-passed to 0.5 Hz,
            # normalised to unit mean power.
            n = len(x) // 480 + 2
            g = rng.standard_normal(n) + 1j * rng.standard_normal(n)
            b, a = signal.butter(2, 0.5 / 50.0)
            g = signal.lfilter(b, a, g)
            env = np.abs(g) / np.sqrt(np.mean(np.abs(g) ** 2))
            x = x * np.interp(np.arange(len(x)) / 480.0, np.arange(n), env)
        if kind == "hum":
            for h in range(1, 10, 2):
                x = x + AMPLITUDE * np.sin(2 * np.pi * 50 * h * t + h)
        if kind == "carrier":
            f = 1500 if mode == 3 else 700
            x = x + 2 * AMPLITUDE * np.sin(2 * np.pi * f * t)
        # The noise: as quorvel-gen counts it, the tones' power over the
        # noise's in 3 kHz.
        noise_power = (AMPLITUDE ** 2 / 2) / 10 ** (snr / 10.0) * (RATE / 2) / 3000.0
        x = x + rng.standard_normal(len(x)) * np.sqrt(noise_power)
        if kind == "clicks":
            count = int(value * len(x) / RATE)
            at = rng.integers(0, len(x) - 200, count)
            burst = 0.9 * np.exp(-np.arange(40) / (1e-4 * RATE))
            for k in at:
                x[k:k + 40] += burst * (1 if rng.random() < 0.5 else -1)
    if kind == "fm":
        x = fm_channel(x, value, rng)
    write_wav(wav, x, work)
    return wav, expect


def fm_channel(audio, cnr, rng):
    deviation = 2500.0 / AMPLITUDE  # Hz per unit of audio
    phase = 2 * np.pi * np.cumsum(audio * deviation) / RATE
    carrier = np.exp(1j * phase)
    channel = 12500.0
    noise = (rng.standard_normal(len(carrier)) + 1j * rng.standard_normal(len(carrier))) / np.sqrt(2)
    noise *= np.sqrt(1.0 / 10 ** (cnr / 10.0) * RATE / channel)
    r = carrier + noise
    # The receiver's channel filter, ideal, then the discriminator.
    spectrum = np.fft.fft(r)
    freqs = np.fft.fftfreq(len(r), 1.0 / RATE)
    spectrum[np.abs(freqs) > channel / 2] = 0
    r = np.fft.ifft(spectrum)
    d = np.angle(r[1:] * np.conj(r[:-1])) * RATE / (2 * np.pi) / deviation
    d = np.concatenate([[0.0], d])
    b, a = signal.butter(4, 4000.0 / (RATE / 2))
    return signal.lfilter(b, a, d) * 0.8


def sent_headers(expect):
    with open(expect, encoding="latin-1") as f:
        return [l.rstrip("\r\n")[8:] if l[8:12] == " => " else l.rstrip("\r\n")
                for l in f if " => " in l]


def quorvel_count(decode, mode, wav, expect, options):
    out = run([decode, "-m", str(mode), *options, wav]).stdout
    got = [l.rstrip("\r")[8:] for l in out.split("\n") if l[8:12] == " => "]
    sent = set(sent_headers(expect))
    good = len(set(g for g in got if g in sent))
    false = sum(1 for g in got if g not in sent)
    return good, false


def atest_count(wav, profile, *extra):
    out = run(["atest", "-B", "1200", "-P", profile, *extra, "-F", "0", wav]).stdout
    m = re.search(r"^(\d+) from ", out, re.M)
    return int(m.group(1)) if m else 0


def direwolf_count(wav, profile, work):
    conf = os.path.join(work, "dw.conf")
    with open(conf, "w") as f:
        f.write(f"ADEVICE stdin null\nARATE {RATE}\nACHANNELS 1\nCHANNEL 0\nMYCALL N0CALL\n"
                f"MODEM 300 600:800 {profile}\nAGWPORT 0\nKISSPORT 0\n")
    raw = os.path.join(work, "dw.raw")
    run(["sox", wav, "-t", "raw", "-e", "signed", "-b", "16", raw])
    with open(raw, "rb") as f:
        out = subprocess.run(["direwolf", "-c", conf, "-t", "0", "-q", "hd"], stdin=f,
                             capture_output=True, timeout=1800).stdout.decode("latin-1")
    return sum(1 for l in out.split("\n") if l.startswith("[0"))


def point(args, index, case):
    name, mode = case[0], case[1]
    with tempfile.TemporaryDirectory() as work:
        wav, expect = make_case(args.build, args.frames, case, work, 100 + index)
        row = {}
        options = args.options.split() if args.options else []
        good, false = quorvel_count(os.path.join(args.build, "quorvel-decode"), mode, wav, expect, options)
        row["quorvel"] = good
        row["false"] = false
        if args.other:
            row["before"], _ = quorvel_count(os.path.join(args.other, "quorvel-decode"), mode, wav, expect, [])
        if mode == 3:
            peers = {"E+": atest_count(wav, "E+"), "D+ /1": atest_count(wav, "D+", "-D", "1")}
        else:
            peers = {"D+": direwolf_count(wav, "D+", work), "E+": direwolf_count(wav, "E+", work)}
        best = max(peers, key=peers.get)
        row["peer"] = peers[best]
        row["profile"] = best
    return name, row


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--other", help="a build of another tree, decoded beside (column 'before')")
    ap.add_argument("--frames", type=int, default=100)
    ap.add_argument("--jobs", type=int, default=6)
    ap.add_argument("--only", help="cases whose name contains one of these, comma-separated")
    ap.add_argument("--options", help="extra quorvel-decode options")
    args = ap.parse_args()
    cases = list(enumerate(CASES))
    if args.only:
        words = args.only.split(",")
        cases = [(i, c) for i, c in cases if any(w in c[0] for w in words)]
    results = {}
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for name, row in pool.map(lambda ic: point(args, *ic), cases):
            results[name] = row
            print(name, row, file=sys.stderr, flush=True)
    cols = ["quorvel"] + (["before"] if args.other else []) + ["false", "peer", "profile"]
    print("| case | " + " | ".join(cols) + " |")
    print("|---|" + "---:|" * len(cols))
    for _, case in cases:
        row = results[case[0]]
        print(f"| {case[0]} | " + " | ".join(str(row[c]) for c in cols) + " |")


if __name__ == "__main__":
    main()
