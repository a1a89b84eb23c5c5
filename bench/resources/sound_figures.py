#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The sound files' figures: every file's loudness, true peak, peak-to-loudness ratio (PLR) and
the limiting the composer applied; the room's reverberation time (RT60) and direct-to-
reverberant ratio on one staccato note; every spoken line's margin over its bed as heard and
the voice's intelligibility in that mix (STOI). Asserts nothing.

    bench/resources/sound_figures.py <build-dir> [--before COMPOSER]

It composes into a scratch folder with this build's composer (and, with --before, with another
composer binary too, measured the same way in the same run for a before/after table). Loudness
and true peak come from libebur128, files are read by libsndfile (the MP3 as the program
decodes it), both through ctypes; STOI is computed here with numpy and scipy.
"""

import ctypes
import os
import re
import statistics
import subprocess
import sys
import tempfile

import numpy as np
from scipy.signal import resample_poly

RATE = 44100
VOLUME = 0.7  # the recording's run-time volume; the pattern plays at 100
PATTERN = "bass .aiff"
RECORDING = "ostinova_3_with_text.mp3"
# Name, and whether the file loops (its loudness is taken over three turns, its true peak over
# two, across the seam).
FILES = [(PATTERN, True)] + [
    (name, name in ("6.aif", "7.aif", "13.aif", "14.aif") or "repeat" in name)
    for name in ["part1.aif", "part1repeat.aif"] +
    [n for k in range(2, 15) for n in
     ([f"{k}.aif"] if k in (6, 7, 13, 14) else
      [f"{k}.aif dup" if k == 12 else f"{k}.aif", f"{k}repeat.aif"])]]
ONCE = [name for name, _ in FILES if name != PATTERN and "repeat" not in name]


# --- reading and metering, through the same libraries the composer uses -----------------------

class _Info(ctypes.Structure):
    _fields_ = [("frames", ctypes.c_int64), ("samplerate", ctypes.c_int),
                ("channels", ctypes.c_int), ("format", ctypes.c_int),
                ("sections", ctypes.c_int), ("seekable", ctypes.c_int)]


_sf = ctypes.CDLL("libsndfile.so.1")
_sf.sf_open.restype = ctypes.c_void_p
_sf.sf_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(_Info)]
_sf.sf_readf_float.restype = ctypes.c_int64
_sf.sf_readf_float.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64]
_sf.sf_close.argtypes = [ctypes.c_void_p]

_r128 = ctypes.CDLL("libebur128.so.1")
_r128.ebur128_init.restype = ctypes.c_void_p
_r128.ebur128_init.argtypes = [ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
_r128.ebur128_add_frames_float.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t]
_r128.ebur128_loudness_global.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_double)]
_r128.ebur128_true_peak.argtypes = [ctypes.c_void_p, ctypes.c_uint,
                                    ctypes.POINTER(ctypes.c_double)]
_r128.ebur128_destroy.argtypes = [ctypes.POINTER(ctypes.c_void_p)]
MODE_I = (1 << 2) | 1
MODE_TRUE_PEAK = (1 << 5) | (1 << 4) | 1


def read(path):
    """Every frame as a (frames, 2) float64 array, as libsndfile decodes it."""
    info = _Info()
    handle = _sf.sf_open(path.encode(), 0x10, ctypes.byref(info))
    if not handle:
        sys.exit(f"sound_figures: cannot read {path}")
    chunks = []
    block = np.empty((65536, info.channels), dtype=np.float32)
    while True:
        got = _sf.sf_readf_float(handle, block.ctypes.data, 65536)
        if got <= 0:
            break
        chunks.append(block[:got].copy())
    _sf.sf_close(handle)
    x = np.concatenate(chunks).astype(np.float64)
    return np.repeat(x, 2, axis=1) if info.channels == 1 else x


def _meter(x, mode, turns=1):
    state = ctypes.c_void_p(_r128.ebur128_init(2, RATE, mode))
    data = np.ascontiguousarray(x, dtype=np.float32)
    for _ in range(turns):
        _r128.ebur128_add_frames_float(state, data.ctypes.data, len(data))
    return state


def lufs(x, turns=1):
    state = _meter(x, MODE_I, turns)
    value = ctypes.c_double()
    _r128.ebur128_loudness_global(state, ctypes.byref(value))
    _r128.ebur128_destroy(ctypes.byref(state))
    return value.value


def true_peak_db(x, turns=1):
    state = _meter(x, MODE_TRUE_PEAK, turns)
    peak = 0.0
    for c in range(2):
        value = ctypes.c_double()
        _r128.ebur128_true_peak(state, c, ctypes.byref(value))
        peak = max(peak, value.value)
    _r128.ebur128_destroy(ctypes.byref(state))
    return 20 * np.log10(max(peak, 1e-12))


# --- the room -------------------------------------------------------------------------------

def decay_times(x):
    """T20 and T30 by Schroeder's backward integration, extrapolated to 60 dB."""
    energy = (x ** 2).sum(axis=1)
    edc = np.cumsum(energy[::-1])[::-1]
    edc_db = 10 * np.log10(edc / edc[0] + 1e-30)
    t = np.arange(len(edc)) / RATE
    times = []
    for low in (-25, -35):
        sel = (edc_db <= -5) & (edc_db >= low)
        slope = np.polyfit(t[sel], edc_db[sel], 1)[0]
        times.append(-60.0 / slope)
    return times


def falls_by(x, db):
    """Seconds from the loudest 10 ms to the first 10 ms that is `db` under it."""
    blocks = np.abs(x[: len(x) // 441 * 441]).max(axis=1).reshape(-1, 441).max(axis=1)
    top = blocks.argmax()
    under = np.nonzero(blocks[top:] < blocks[top] * 10 ** (-db / 20))[0]
    return under[0] * 441 / RATE if len(under) else float("nan")


def room(stems):
    wet = read(os.path.join(stems, "note-room.wav"))
    dry = read(os.path.join(stems, "note-dry.wav"))
    n = max(len(wet), len(dry))
    wet = np.pad(wet, ((0, n - len(wet)), (0, 0)))
    dry = np.pad(dry, ((0, n - len(dry)), (0, 0)))
    reverb = wet - dry  # the piano's own sound is the same in both; what is left is the room
    print("room: one staccato note (A5, velocity 104, held 0.45 beats) through the piano")
    t20, t30 = decay_times(reverb)
    print(f"  room alone (the note with the room less the dry note): RT60 from T20 {t20:.2f} s, "
          f"from T30 {t30:.2f} s")
    dt20, dt30 = decay_times(dry)
    wt20, wt30 = decay_times(wet)
    print(f"  the whole note: decay from T20 {wt20:.2f} s, from T30 {wt30:.2f} s "
          f"(dry, the previous design: {dt20:.2f} s, {dt30:.2f} s)")
    print(f"  the note falls 30 dB in {falls_by(wet, 30):.2f} s "
          f"(dry, the previous design: {falls_by(dry, 30):.2f} s)")
    print(f"  direct-to-reverberant ratio, the dry note's energy over the room's: "
          f"{10 * np.log10((dry ** 2).sum() / (reverb ** 2).sum()):+.1f} dB")
    print(f"  direct-to-reverberant ratio, +-2.5 ms around the peak over the rest: "
          f"{around_peak(wet):+.1f} dB (dry: {around_peak(dry):+.1f} dB; a struck string "
          f"sounds for longer than 2.5 ms, so most of even a dry note counts as the rest)")


def around_peak(x):
    """Energy within 2.5 ms of the loudest frame over the energy of everything else, in dB."""
    energy = (x ** 2).sum(axis=1)
    peak = int(energy.argmax())
    w = int(0.0025 * RATE)
    direct = energy[max(0, peak - w): peak + w].sum()
    return 10 * np.log10(direct / (energy.sum() - direct))


# --- the voice --------------------------------------------------------------------------------

def _hann(n):
    return np.hanning(n + 2)[1:-1]  # without its zero ends


def _frames(x, n, hop):
    count = (len(x) - n) // hop + 1
    idx = np.arange(n)[None, :] + hop * np.arange(max(count, 0))[:, None]
    return x[idx]


def stoi(clean, degraded, frame=256):
    """Short-time objective intelligibility (Taal, Hendriks, Heusdens, Jensen 2011)."""
    fs, fft, bands, lowest, segment, beta, dyn = 10000, 512, 15, 150.0, 30, -15.0, 40.0
    x = resample_poly(clean, 100, 441)
    y = resample_poly(degraded, 100, 441)
    hop = frame // 2
    window = _hann(frame)
    # Frames more than 40 dB under the clean signal's loudest are left out of both.
    xf = _frames(x, frame, hop) * window
    yf = _frames(y, frame, hop) * window
    energy = 20 * np.log10(np.linalg.norm(xf, axis=1) / np.sqrt(frame) + 1e-20)
    keep = energy - energy.max() + dyn > 0
    xf, yf = xf[keep], yf[keep]
    x = np.zeros((len(xf) - 1) * hop + frame)
    y = np.zeros_like(x)
    for i in range(len(xf)):
        x[i * hop: i * hop + frame] += xf[i]
        y[i * hop: i * hop + frame] += yf[i]
    # One-third octave bands from 150 Hz over a 512-point spectrum.
    def spectrum(s):
        return np.abs(np.fft.rfft(_frames(s, frame, hop) * window, fft, axis=1)) ** 2
    freqs = np.linspace(0, fs, fft + 1)[: fft // 2 + 1]
    k = np.arange(bands)
    edges_low = np.sqrt(2 ** (k / 3) * lowest * 2 ** ((k - 1) / 3) * lowest)
    edges_high = np.sqrt(2 ** (k / 3) * lowest * 2 ** ((k + 1) / 3) * lowest)
    matrix = np.zeros((bands, len(freqs)))
    for b in range(bands):
        lo = np.argmin((freqs - edges_low[b]) ** 2)
        hi = np.argmin((freqs - edges_high[b]) ** 2)
        matrix[b, lo:hi] = 1
    X = np.sqrt(matrix @ spectrum(x).T)
    Y = np.sqrt(matrix @ spectrum(y).T)
    clip = 10 ** (-beta / 20)
    scores = []
    for m in range(segment, X.shape[1] + 1):
        xs = X[:, m - segment: m]
        ys = Y[:, m - segment: m]
        alpha = np.sqrt((xs ** 2).sum(axis=1, keepdims=True) /
                        ((ys ** 2).sum(axis=1, keepdims=True) + 1e-20))
        ys = np.minimum(ys * alpha, xs * (1 + clip))
        xs = xs - xs.mean(axis=1, keepdims=True)
        ys = ys - ys.mean(axis=1, keepdims=True)
        scores.extend((xs * ys).sum(axis=1) /
                      (np.linalg.norm(xs, axis=1) * np.linalg.norm(ys, axis=1) + 1e-20))
    return float(np.mean(scores))


def spans(stems):
    with open(os.path.join(stems, "lines.tsv")) as f:
        return [(name, int(at), int(n)) for name, at, n in (line.split() for line in f)]


def offset(recording, line, at):
    """Frames by which the decoded recording lags a line placed where the composer put it."""
    reach = 4096
    heard = recording[at - reach: at + len(line) + reach, 0]
    return int(np.argmax(np.correlate(heard, line[:, 0], mode="valid"))) - reach


def voice(folder, layout):
    """Per line: its margin over its bed as heard, and STOI of the voice in that mix."""
    pattern = read(os.path.join(folder, "out", PATTERN))
    recording = read(os.path.join(folder, "out", RECORDING))
    lines = {name: read(os.path.join(folder, "stems", name + ".wav")) for name, _, _ in layout}
    lag = offset(recording, lines[layout[0][0]], layout[0][1])
    results = []
    for name, at, n in layout:
        line = lines[name]
        if len(line) != n:
            sys.exit(f"sound_figures: {name} is not where the layout puts it")
        heard = recording[at + lag: at + lag + n]
        under = pattern[np.arange(at, at + n) % len(pattern)]
        bed = under + VOLUME * (heard - line)
        margin = lufs(VOLUME * line) - lufs(bed)
        mix = under + VOLUME * heard
        results.append((name, margin, stoi(VOLUME * line.mean(axis=1), mix.mean(axis=1)),
                        stoi(VOLUME * line.mean(axis=1), mix.mean(axis=1), 384)))
    return lag, results


# --- the files ----------------------------------------------------------------------------------

def compose(composer, build, scratch):
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    r = subprocess.run([composer, "--soundfont", cache(build, "OSTINOVA_SOUNDFONT"),
                        "--text2wave", cache(build, "OSTINOVA_TEXT2WAVE"),
                        "--work", os.path.join(scratch, "work"),
                        "--stems", os.path.join(scratch, "stems"), "--levels",
                        os.path.join(scratch, "out")],
                       env=env, check=True, stdout=subprocess.PIPE, text=True)
    limiting = {}
    for line in r.stdout.splitlines():
        m = re.match(r"(.+?)\s+-?[\d.]+ LUFS, true peak\s+(-?[\d.]+) dBTP.*?"
                     r"(?:limiting\s+(-?[\d.]+) dB|\(\s*(-?[\d.]+) unlimited\))", line)
        if m:
            limiting[m.group(1)] = (max(0.0, float(m.group(3))) if m.group(3) is not None else
                                    max(0.0, float(m.group(4)) - float(m.group(2))))
    return limiting


def cache(build, key):
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith(key + ":"):
                return line.split("=", 1)[1].strip()
    sys.exit(f"sound_figures: no {key} in {build}/CMakeCache.txt")


def measure(folder, limiting):
    table = {}
    for name, loops in FILES:
        x = read(os.path.join(folder, "out", name))
        loud = lufs(x, 3 if loops else 1)
        peak = true_peak_db(x, 2 if loops else 1)
        table[name] = (loud, peak, peak - loud, limiting.get(name, float("nan")))
    x = read(os.path.join(folder, "out", RECORDING))
    table[RECORDING] = (lufs(x), true_peak_db(x), true_peak_db(x) - lufs(x), float("nan"))
    return table


def summary(table):
    once = [table[n][2] for n in ONCE]
    return (table[PATTERN][2], min(once), statistics.median(once),
            max(v[3] for n, v in table.items() if n != RECORDING))


def main():
    args = sys.argv[1:]
    before = None
    if len(args) == 3 and args[1] == "--before":
        before = args[2]
    elif len(args) != 1:
        sys.exit(__doc__)
    build = args[0]
    with tempfile.TemporaryDirectory(prefix="ostinova-sound-") as scratch:
        runs = [("after", os.path.join(build, "composer", "ostinova_composer"))]
        if before:
            runs.insert(0, ("before", before))
        tables, voices, layout = {}, {}, None
        for label, composer in runs:
            folder = os.path.join(scratch, label)
            limiting = compose(composer, build, folder)
            tables[label] = measure(folder, limiting)
            if label == "after":
                layout = spans(os.path.join(folder, "stems"))
                room(os.path.join(folder, "stems"))
        for label, _ in runs:
            voices[label] = voice(os.path.join(scratch, label), layout)

        labels = [label for label, _ in runs]
        print("\nfile                      " +
              "  ".join(f"{l:>6} LUFS {l:>6} dBTP {l:>6} PLR  {l:>6} limit" for l in labels))
        for name in [n for n, _ in FILES] + [RECORDING]:
            row = "  ".join(f"{tables[l][name][0]:11.2f} {tables[l][name][1]:11.2f} "
                            f"{tables[l][name][2]:10.2f} {tables[l][name][3]:12.2f}"
                            for l in labels)
            print(f"{name:25s} {row}")
        for label in labels:
            pattern, low, median, worst = summary(tables[label])
            print(f"{label}: pattern PLR {pattern:.2f} dB; once cells PLR lowest {low:.2f} dB, "
                  f"median {median:.2f} dB; most limiting on a file {worst:.2f} dB")
        print()
        for label in labels:
            lag, rows = voices[label]
            for name, margin, score, score384 in rows:
                print(f"{label} {name}: {margin:+.2f} LU over its bed as heard, "
                      f"STOI {score:.3f} ({score384:.3f} with 384-sample frames)")
            margins = [r[1] for r in rows]
            scores = [r[2] for r in rows]
            print(f"{label}: voice over its bed as heard {min(margins):+.2f} to "
                  f"{max(margins):+.2f} LU; STOI mean {np.mean(scores):.3f}, "
                  f"lowest {min(scores):.3f} (decoded recording lags by {lag} frames)")


if __name__ == "__main__":
    main()
