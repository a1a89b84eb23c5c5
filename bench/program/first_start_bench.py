#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""How soon the pattern sounds after a click on "start": the first start of a run, which opens
the pattern's file (its pages dropped from the page cache first, as after a reboot), against the
second, which finds it open. On a private X server with a PulseAudio null sink; the onset is read
from a recording of the sink's monitor. Prints each launch and the medians.

    bench/program/first_start_bench.py <program> [launches]
"""

import os
import statistics
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e", "support"))
import ostinova_e2e as e2e  # noqa: E402

RATE = e2e.RATE


def evict(folder):
    """Drops every file of the folder from the page cache, as far as the kernel lets us."""
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        fd = os.open(path, os.O_RDONLY)
        try:
            os.fdatasync(fd)
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        finally:
            os.close(fd)


def onset_ms(app, rec):
    app.press("start")
    start = app.last_frame
    rec.wait_frames(start + RATE)
    onset = rec.audio(start).first_loud(start, 0.005)
    return None if onset is None else (onset - start) * 1000 / RATE


def main():
    program = os.path.abspath(sys.argv[1])
    launches = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    resources = os.path.join(os.path.dirname(program), "resources")
    firsts, seconds = [], []
    try:
        # One world for every launch: the accessibility bus is bound once per process.
        with e2e.World("first-start-bench") as world:
            rec = world.record()
            for launch in range(launches):
                exe = e2e.install_copy(world, program, resources, name="app%d" % launch)
                folder = os.path.join(os.path.dirname(exe), "resources")
                if os.environ.get("OSTINOVA_BENCH_WARM") != "1":
                    evict(folder)
                app = e2e.Program(world, exe).connect()
                time.sleep(1)
                app.press("no text")
                e2e.wait_until("\"no text\"", lambda: app.checked("no text"), 5)
                first = onset_ms(app, rec)
                e2e.wait_until("the playing state", lambda: app.enabled("stop"), 5)
                app.press("stop")
                e2e.wait_until("the stopped state", lambda: app.enabled("start"), 5)
                time.sleep(1)
                second = onset_ms(app, rec)
                app.stop()
                print("launch %d: first start heard %s ms after the click, second %s ms"
                      % (launch + 1, "never" if first is None else "%.1f" % first,
                         "never" if second is None else "%.1f" % second), flush=True)
                if first is not None and second is not None:
                    firsts.append(first)
                    seconds.append(second)
    except e2e.Skipped as e:
        print("SKIPPED: %s" % e)
        return 0
    if firsts:
        diffs = [f - s for f, s in zip(firsts, seconds)]
        print("first start median %.1f ms, second start median %.1f ms: the first later by "
              "median %.1f ms, worst %.1f ms (%d launches)"
              % (statistics.median(firsts), statistics.median(seconds), statistics.median(diffs),
                 max(diffs), len(diffs)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
