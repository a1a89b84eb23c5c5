#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Two copies of the real program with --link on one machine, into one PulseAudio null sink, as
two performers would play them: starts pressed in turn on either copy (ten or more), each
followed by a stop on the other. For each start it prints the offset between the two copies'
patterns as the sink heard them (each copy plays a pattern of its own noise, placed by
correlation with its file), and the time from the click to the start: at most a bar (1.36 s)
after the soonest a linked start can fall (0.125 s after the press: its lead and the
announcement to the peers), or it counts as a bar late.
Then the CPU of a linked copy beside a third copy without --link over the same seconds, idle and
with the pattern playing. Runs in a network namespace of its own, so the multicast stays on
loopback.

    bench/program/ensemble_bench.py <program> [starts]
"""

import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e", "program"))
import ostinova_e2e as e2e  # noqa: E402
import link as linked  # noqa: E402  the e2e run's patterns and correlation

RATE = e2e.RATE
BAR = linked.BAR
ANNOUNCED = 0.125  # s: the soonest a linked start falls after its press
CLICK_SLACK = 0.1  # s a click may take to reach the program's handler on a busy machine


def cpu_seconds(pid):
    total = 0.0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                total += int(f.read().split()[0]) / 1e9
        except (OSError, ValueError, IndexError):
            pass
    return total


def link_thread_seconds(pid):
    """CPU seconds of Link's own threads (named "Link ..." by the library)."""
    total = 0.0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, task)) as f:
                if not f.read().startswith("Link"):
                    continue
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                total += int(f.read().split()[0]) / 1e9
        except (OSError, ValueError, IndexError):
            pass
    return total


def shares(pids, seconds):
    before = {p: cpu_seconds(p) for p in pids}
    t0 = time.monotonic()
    time.sleep(seconds)
    wall = time.monotonic() - t0
    return {p: 100 * (cpu_seconds(p) - before[p]) / wall for p in pids}


def main():
    program = os.path.abspath(sys.argv[1])
    starts = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    if os.environ.get("OSTINOVA_IN_OWN_NETWORK") != "1":
        wrapper = os.path.join(HERE, "..", "..", "tests", "support", "in_own_network.sh")
        env = dict(os.environ, OSTINOVA_IN_OWN_NETWORK="1")
        sys.exit(subprocess.call([wrapper, sys.executable] + sys.argv, env=env))
    print("load average at start: %.2f %.2f %.2f" % os.getloadavg())
    with e2e.World("ensemble-bench") as world:
        noise = {"a": linked.burst(1), "b": linked.burst(2)}
        exe = {n: e2e.install_copy(world, program, linked.pattern_resources(world, n, noise[n]), n)
               for n in ("a", "b")}
        alone_exe = e2e.install_copy(world, program,
                                     linked.pattern_resources(world, "c", linked.burst(3)), "c")
        rec = world.record()
        apps = {n: e2e.Program(world, exe[n], args=["--link"]).connect() for n in ("a", "b")}
        apps["b"].move_window(640, 0)
        e2e.wait_until("the copies to see each other",
                       lambda: all(app.description("start") == "linked with 1 other"
                                   for app in apps.values()), 30, 0.2)
        for app in apps.values():
            app.press("no text")

        offsets, delays, lates = [], [], 0
        for i in range(starts):
            first, second = ("a", "b") if i % 2 == 0 else ("b", "a")
            time.sleep(0.37 * (i % 4))  # presses at different places in the bar
            apps[first].press("start")
            clicked = apps[first].clicked_frame
            e2e.wait_until("both playing", lambda: all(app.enabled("stop") for app in apps.values()),
                           10)
            rec.wait_frames(clicked + 2 * BAR + RATE // 2)
            audio = rec.audio(clicked)
            heard = audio.first_loud(clicked, 0.05)
            at = {n: linked.placed(audio, heard, noise[n]) for n in ("a", "b")}
            start = min(at.values())
            offsets.append(abs(at["a"] - at["b"]) * 1000.0 / RATE)
            delays.append((start - clicked) / RATE)
            late = delays[-1] > ANNOUNCED + BAR / RATE + CLICK_SLACK
            print("start %2d on %s: offset %.3f ms, click to start %.3f s%s"
                  % (i + 1, first, offsets[-1], delays[-1], " (a bar late)" if late else ""))
            lates += late
            apps[second].press("stop")
            e2e.wait_until("both stopped", lambda: all(app.enabled("start") for app in apps.values()),
                           10)
            time.sleep(0.3)

        print("offset between the two copies, median %.3f ms, worst %.3f ms, of %d starts"
              % (statistics.median(offsets), max(offsets), len(offsets)))
        print("click to start of both, median %.3f s, worst %.3f s (a bar is %.3f s)"
              % (statistics.median(delays), max(delays), BAR / RATE))
        print("starts a bar later than the first bar line they could make: %d of %d" % (lates, starts))

        # Link's own cost: a linked copy beside one without --link, over the same seconds.
        alone = e2e.Program(world, alone_exe).connect()
        time.sleep(2)
        pids = [apps["a"].proc.pid, alone.proc.pid]
        own0, t0 = link_thread_seconds(pids[0]), time.monotonic()
        idle = [shares(pids, 5) for _ in range(3)]
        print("Link's own threads in the linked copy, idle: %.3f %% of a core"
              % (100 * (link_thread_seconds(pids[0]) - own0) / (time.monotonic() - t0)))
        # Through AT-SPI: the third window lies over the first.
        apps["a"].act("start")
        alone.act("start")
        e2e.wait_until("playing", lambda: apps["a"].enabled("stop") and alone.enabled("stop"), 10)
        time.sleep(2)
        playing = [shares(pids, 5) for _ in range(3)]
        for name, runs in (("idle", idle), ("pattern playing", playing)):
            linked_cpu = statistics.median(r[pids[0]] for r in runs)
            plain_cpu = statistics.median(r[pids[1]] for r in runs)
            print("%s: linked copy %.2f %% of a core, copy without --link %.2f %% (Link %+.3f %%)"
                  % (name, linked_cpu, plain_cpu, linked_cpu - plain_cpu))
        print("load average at end: %.2f %.2f %.2f" % os.getloadavg())


if __name__ == "__main__":
    try:
        main()
    except e2e.Skipped as e:
        print("SKIPPED: %s" % e)
        sys.exit(e2e.SKIP)
