#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Resident memory of the real program as a performer uses it, on a private X server with a
PulseAudio null sink: after start-up (window shown, no sound used), after every sound has been
used once (the text version, the pattern, the 14 cells and the 14 repeats), and the peak over
the whole run (VmHWM). With --before, an earlier build of the program is measured the same way
in the same run, in turns with this one, so both see the same machine.

    bench/program/memory_bench.py <program> [--before <earlier program>] [--rounds N]
"""

import argparse
import os
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e", "support"))
import ostinova_e2e as e2e  # noqa: E402


def status_mib(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024
    return 0.0


def play(app, version):
    app.press(version)
    e2e.wait_until("\"%s\"" % version, lambda: app.checked(version), 5)
    app.press("start")
    e2e.wait_until("the playing state", lambda: app.enabled("stop"), 5)


def stop(app):
    app.press("stop")
    e2e.wait_until("the stopped state", lambda: app.enabled("start"), 5)


def use_every_sound(app):
    # The text version (the recording with the pattern under it) long enough for a decoder that
    # holds it whole to have read all of it, then the pattern alone and every cell over it.
    play(app, "text")
    time.sleep(6)
    stop(app)
    play(app, "no text")
    for cell in range(1, 15):
        app.press("%d repeat" % cell)
        e2e.wait_until("cell %d's stop" % cell, lambda: app.enabled("%d stop" % cell), 5)
        app.press("%d stop" % cell)
        e2e.wait_until("the cells", lambda: app.enabled("1"), 5)
        app.press(str(cell))
        e2e.wait_until("cell %d's lock-out" % cell, lambda: not app.enabled("1"), 2, 0.005)
        e2e.wait_until("cell %d's unlock" % cell, lambda: app.enabled("1"), 5, 0.01)
    stop(app)
    time.sleep(1)


def measure(world, program):
    app = e2e.Program(world, program).connect()
    pid = app.proc.pid
    time.sleep(1.5)
    started = status_mib(pid, "VmRSS")
    use_every_sound(app)
    used = status_mib(pid, "VmRSS")
    peak = status_mib(pid, "VmHWM")
    problems = app.stderr().strip()
    app.stop()
    return started, used, peak, problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--before")
    parser.add_argument("--rounds", type=int, default=2)
    opts = parser.parse_args()
    programs = [("this build", os.path.abspath(opts.program))]
    if opts.before:
        programs.append(("before", os.path.abspath(opts.before)))
    print("load average at start: %.2f %.2f %.2f" % os.getloadavg())
    try:
        with e2e.World("memory-bench") as world:
            figures = {name: [] for name, _ in programs}
            for _ in range(opts.rounds):
                for name, program in programs:
                    started, used, peak, problems = measure(world, program)
                    figures[name].append((started, used, peak))
                    print("%-10s resident after start %6.1f MiB, every sound used %6.1f MiB, peak %6.1f MiB"
                          % (name, started, used, peak))
                    if problems:
                        print("standard error:\n" + problems)
            for name, rows in figures.items():
                rows.sort(key=lambda r: r[1])
                started, used, peak = rows[len(rows) // 2]
                print("%s, median run: resident memory after start %.1f MiB, every sound used %.1f MiB, "
                      "peak %.1f MiB" % (name, started, used, peak))
            if opts.before:
                now = sorted(figures["this build"], key=lambda r: r[1])[len(figures["this build"]) // 2]
                was = sorted(figures["before"], key=lambda r: r[1])[len(figures["before"]) // 2]
                print("every sound used: %.1f MiB, before %.1f MiB (%.2f times); peak %.1f MiB, before %.1f MiB"
                      % (now[1], was[1], now[1] / was[1], now[2], was[2]))
        print("load average at end: %.2f %.2f %.2f" % os.getloadavg())
    except e2e.Skipped as e:
        print("SKIPPED: %s" % e)
    return 0


if __name__ == "__main__":
    sys.exit(main())
