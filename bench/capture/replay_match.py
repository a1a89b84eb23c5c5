#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The replay's match with its take, as the sound server hears it. A take's log is rendered
(--render) and replayed in the window (--replay) into a PulseAudio null sink, under Xvfb, with
the sink's monitor recorded; the recording is lined up with the render by the pattern alone (the
take's first three seconds), and then, where a cell sounds, the two are compared: their
correlation, and the lag at which each cell's stretch matches best (how late or early the cell
landed against the pattern).

    bench/capture/replay_match.py BUILD_DIR [--baseline OTHER_BUILD_DIR] [--runs N]

A baseline build (the previous commit's) runs in the same world, each run beside this build's.
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "e2e", "support"))
import ostinova_e2e as e2e  # noqa: E402

RATE = 44100
# Cells at frames that fall inside blocks, apart enough for each lock-out to end.
LOG = """ostinova3 press log 1
0 without_text
0 play
132300 part3
308700 part5
485100 part1
595351 loop7
705601 stop7
793801 part9
882001 part12
1058401 stop
1058401 end
"""
PATTERN_ONLY = """ostinova3 press log 1
0 without_text
0 play
1058401 stop
1058401 end
"""
CELL_SECONDS = 0.5  # the stretch after a cell's press that is compared
ALIGN_SECONDS = 3.0  # the pattern alone, before the first cell


def left(samples):
    """The left channel, as the recorder keeps it."""
    return np.asarray(samples, dtype=np.float64)[0::2]


def lag_of(needle, hay, lo, hi):
    """The offset in [lo, hi) at which `needle` best matches `hay` (normalised correlation)."""
    best, best_at = -2.0, lo
    n = len(needle)
    for at in range(max(lo, 0), min(hi, len(hay) - n)):
        seg = hay[at: at + n]
        d = np.linalg.norm(seg) * np.linalg.norm(needle)
        c = float(np.dot(seg, needle) / d) if d > 0 else 0.0
        if c > best:
            best, best_at = c, at
    return best_at, best


def coarse_lag(needle, hay):
    """Where `needle` sits in `hay`, by FFT cross-correlation."""
    size = 1 << int(np.ceil(np.log2(len(hay) + len(needle))))
    corr = np.fft.irfft(np.fft.rfft(hay, size) * np.conj(np.fft.rfft(needle, size)), size)
    return int(np.argmax(corr[: len(hay) - len(needle)]))


def one_run(world, exe, log_path, render, pattern, label):
    rec = world.recorder
    start = rec.frames()
    program = e2e.Program(world, exe, args=["--replay", log_path])
    # The window's start-up and the server's slow start take their time; then the take.
    first = None
    deadline = time.monotonic() + 60
    while first is None and time.monotonic() < deadline:
        time.sleep(0.2)
        loud = np.nonzero(np.abs(np.asarray(rec.audio(start).left)) > 300)[0]
        first = start + int(loud[0]) if len(loud) else None
    if first is None:
        raise SystemExit("%s: the replay never sounded" % label)
    rec.wait_frames(first + len(render) + RATE, timeout=len(render) / RATE + 30)
    program.proc.terminate()
    program.proc.wait(timeout=10)
    raw = rec.audio(start).left
    heard = np.asarray(raw, dtype=np.float64) / 32768.0
    take = render
    head = take[: int(ALIGN_SECONDS * RATE)]
    # The pattern repeats itself: look only near where the sound began.
    near = max(0, first - start - RATE // 2)
    at = near + coarse_lag(head, heard[near: near + len(head) + RATE])
    at, aligned = lag_of(head, heard, at - 64, at + 64)
    print("%s: the pattern alone lines up at correlation %.3f" % (label, aligned))
    correlations, lags = [], []
    drift = 0  # dropouts stretch what was heard: each cell is lined up by the half second before it
    for line in LOG.splitlines()[1:]:
        frame, control = line.split(" ", 1)
        if not control.startswith(("part", "loop")):
            continue
        f = int(frame)
        n = int(CELL_SECONDS * RATE)
        before = take[f - RATE // 2: f]
        local, _ = lag_of(before, heard, at + drift + f - RATE // 2 - 2048,
                          at + drift + f - RATE // 2 + 2048)
        drift = local - (at + f - RATE // 2)
        here = at + drift + f
        want = take[f: f + n]
        got = heard[here: here + n]
        if len(got) < n:
            continue
        correlations.append(float(np.corrcoef(want, got)[0, 1]))
        # The cell alone, in the take and in what was heard, each less the pattern.
        cell = want - pattern[f: f + n]
        rest = heard[here - 600: here + n + 600] - pattern[f - 600: f + n + 600]
        lag, _ = lag_of(cell, rest, 0, 1200)
        lags.append(lag - 600)
    # The server's own dropouts (runs of silence inside the sound) spoil the cells they fall in.
    silent = np.abs(heard[at: at + len(take)]) < 1.0 / 32768
    edges = np.diff(np.concatenate(([0], silent.astype(np.int8), [0])))
    runs = np.nonzero(edges == -1)[0] - np.nonzero(edges == 1)[0]
    print("%s: %d dropouts of 64 frames or more in what was heard" % (label, int(np.sum(runs >= 64))))
    print("%s: cells heard exactly as in the take (correlation >= 0.99): %d of %d" %
          (label, sum(c >= 0.99 for c in correlations), len(correlations)))
    print("%s: correlation where a cell sounds: min %.3f median %.3f max %.3f (%d cells)" %
          (label, min(correlations), statistics.median(correlations), max(correlations),
           len(correlations)))
    print("%s: cell landing against the pattern, frames: %s (worst %d = %.2f ms)" %
          (label, " ".join(str(v) for v in lags), max(abs(v) for v in lags),
           1000.0 * max(abs(v) for v in lags) / RATE))
    sys.stdout.flush()
    return correlations, lags


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--baseline")
    parser.add_argument("--runs", type=int, default=2)
    args = parser.parse_args()
    builds = [("this build", args.build)]
    if args.baseline:
        builds.append(("baseline", args.baseline))
    try:
        with e2e.World("replay-match") as world:
            log_path = os.path.join(world.dir, "take.log")
            with open(log_path, "w") as f:
                f.write(LOG)
            pattern_path = os.path.join(world.dir, "pattern.log")
            with open(pattern_path, "w") as f:
                f.write(PATTERN_ONLY)
            exes, renders, patterns = {}, {}, {}
            for label, build in builds:
                exes[label] = e2e.install_copy(world, os.path.join(build, "ostinova3"),
                                               os.path.join(build, "resources"),
                                               name=label.replace(" ", "_"))
                wav = os.path.join(world.dir, label.replace(" ", "_") + ".wav")
                subprocess.run([exes[label], "--render", log_path, wav], check=True,
                               env=world.env, stdout=subprocess.DEVNULL)
                info, samples = e2e.read_sound_file(wav)
                renders[label] = left(samples)
                subprocess.run([exes[label], "--render", pattern_path, wav], check=True,
                               env=world.env, stdout=subprocess.DEVNULL)
                info, samples = e2e.read_sound_file(wav)
                patterns[label] = left(samples)[: len(renders[label])]
            world.record()
            results = {label: ([], []) for label, _ in builds}
            for _ in range(args.runs):
                for label, _ in builds:
                    c, lag = one_run(world, exes[label], log_path, renders[label], patterns[label], label)
                    results[label][0].extend(c)
                    results[label][1].extend(lag)
            for label, _ in builds:
                c, lag = results[label]
                print("replay match, %s: correlation where a cell sounds min %.3f median %.3f; "
                      "worst cell landing %.2f ms" % (label, min(c), statistics.median(c),
                                                      1000.0 * max(abs(v) for v in lag) / RATE))
                exact = [v for v, k in zip(lag, c) if k >= 0.9]
                print("replay match, %s: cells heard exactly %d of %d; landing of the cells "
                      "without a dropout (correlation >= 0.9), worst %d frames" %
                      (label, sum(k >= 0.99 for k in c), len(c),
                       max((abs(v) for v in exact), default=-1)))
            print("load average: %.2f %.2f %.2f" % os.getloadavg())
    except e2e.Skipped as skipped:
        print("skipped:", skipped)
        return e2e.SKIP
    return 0


if __name__ == "__main__":
    sys.exit(main())
