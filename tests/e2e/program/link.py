# SPDX-License-Identifier: GPL-3.0-or-later
"""Two copies of the program with --link on one machine, into one sound server's null sink: the
copies find each other and say so; a start pressed in one starts both on one bar line, so the
sink's copy holds the two patterns in phase; a stop pressed in the other stops both. Each copy
plays a pattern of its own (one noise burst a bar, different noise), so correlating the sink's
copy with each pattern file places each copy's start to the frame. The copies find each other on
loopback alone: CTest runs this in a network namespace of its own.

    link.py PROGRAM RESOURCES"""

import os
import random
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import ostinova_e2e as e2e  # noqa: E402

RATE = e2e.RATE
BAR = 4 * 14994
BURST = 1024

# What a performer would notice, each bound five times the figure expected or more.
# Between the two copies' patterns as heard: apart by more, two attacks are heard as a flam.
# Aimed at 1 ms; measured on the shared 2-core machines at a median of 2.5 ms and at worst 16 ms
# (bench/REPORT.md, Ensemble), where the sound server's streams underrun under load.
OFFSET_WITHIN_MS = 20.0
START_WITHIN = 8.0       # s from the click to the first sound: the next bar line at most (1.36 s)
                         # after the start is announced (0.13 s ahead), so 1.5 s at worst
STOP_WITHIN = 2.5        # s from a click on stop in one copy to the other's stopped state; 0.05 s
FIND_WITHIN = 20.0       # s for two copies to see each other; Link takes about one


def burst(seed):
    rng = random.Random(seed)
    return [rng.uniform(-0.3, 0.3) for _ in range(BURST)]


def pattern_resources(world, name, noise):
    """The tone resources, with a pattern of one bar whose first frames are the burst."""
    folder = e2e.make_tone_resources(os.path.join(world.dir, "tones-" + name))
    e2e.write_samples(os.path.join(folder, e2e.PATTERN_FILE), noise + [0.0] * (BAR - len(noise)))
    return folder


def placed(audio, near, noise, reach=RATE // 50):
    """The frame where the noise begins in the recording, searched `reach` frames either side of
    `near`: the lag of the greatest correlation."""
    best, where = None, None
    for lag in range(near - reach, near + reach):
        window = audio.window(lag, BURST)
        if len(window) < BURST:
            break
        score = sum(a * b for a, b in zip(window, noise))
        if best is None or score > best:
            best, where = score, lag
    return where


def run(checks):
    with e2e.World("link") as world:
        noise = {"a": burst(1), "b": burst(2)}
        exe = {n: e2e.install_copy(world, sys.argv[1], pattern_resources(world, n, noise[n]), n)
               for n in ("a", "b")}
        rec = world.record()
        apps = {n: e2e.Program(world, exe[n], args=["--link"]).connect() for n in ("a", "b")}
        a, b = apps["a"], apps["b"]
        b.move_window(640, 0)

        try:
            e2e.wait_until("the copies to see each other",
                           lambda: a.description("start") == "linked with 1 other"
                           and b.description("start") == "linked with 1 other", FIND_WITHIN, 0.2)
            checks.expect(True, "each copy's start says \"linked with 1 other\"")
        except e2e.Failed:
            checks.expect(False, "each copy's start says \"linked with 1 other\"",
                          "a: %r, b: %r" % (a.description("start"), b.description("start")))
            return

        for app in (a, b):
            app.press("no text")
        a.press("start")
        clicked = a.clicked_frame
        e2e.wait_until("the other copy's playing state", lambda: b.enabled_now() == e2e.PLAYING,
                       START_WITHIN)
        rec.wait_frames(clicked + int(START_WITHIN * RATE) // 2 + 2 * BAR)
        audio = rec.audio(clicked)
        first = audio.first_loud(clicked, 0.05)
        checks.expect(first is not None, "the sink hears the patterns after the start")
        if first is None:
            return
        delay = (first - clicked) / RATE
        checks.expect(delay <= START_WITHIN, "both start within %.0f s of the click" % START_WITHIN,
                      "%.3f s; a bar is %.3f s" % (delay, BAR / RATE))
        at = {n: placed(audio, first, noise[n]) for n in ("a", "b")}
        offset_ms = abs(at["a"] - at["b"]) * 1000.0 / RATE
        e2e.log("offset between the two copies' patterns: %.3f ms (%d frames); press to start %.3f s"
                % (offset_ms, at["a"] - at["b"], delay))
        checks.expect(offset_ms <= OFFSET_WITHIN_MS,
                      "the two patterns sound within %.0f ms of each other" % OFFSET_WITHIN_MS,
                      "%.3f ms" % offset_ms)
        # A bar later: the same, unless a copy's stream dropped out in between (a loaded machine
        # moves the device to larger blocks), which the performer hears as a stumble of that copy.
        again = {n: placed(audio, at[n] + BAR, noise[n]) for n in ("a", "b")}
        e2e.log("a bar later: %.3f ms apart" % (abs(again["a"] - again["b"]) * 1000.0 / RATE))

        b.press("stop")
        try:
            e2e.wait_until("the first copy's stopped state",
                           lambda: a.enabled_now() == e2e.STOPPED, STOP_WITHIN)
            checks.expect(True, "a stop in one copy stops the other")
        except e2e.Failed:
            checks.expect(False, "a stop in one copy stops the other", str(a.enabled_now()))

        b.stop()
        try:
            e2e.wait_until("the first copy to see it alone",
                           lambda: a.description("start") == "linked, no others yet", FIND_WITHIN,
                           0.2)
            checks.expect(True, "when the other copy quits, start says \"linked, no others yet\"")
        except e2e.Failed:
            checks.expect(False, "when the other copy quits, start says \"linked, no others yet\"",
                          repr(a.description("start")))
        e2e.expect_clean_stderr(checks, a)


if __name__ == "__main__":
    e2e.run_main(run)
