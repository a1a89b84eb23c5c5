#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""CPU and memory of the real program as a performer uses it: on a private X server with a
PulseAudio null sink, driven by clicks at its buttons' places. Prints the share of one core the
whole process uses (all its threads, from /proc/<pid>/task/*/schedstat) while idle (beside a bare
SDL2 stream measured over the same seconds), while the pattern plays, during cell 7's lock-out
over the pattern, during six back-to-back lock-outs of cell 7 over the pattern (the window drawing
their time left all along), and during the text version, with and without a lock-out; the main
thread's wake-ups per second in each; then its resident memory once every sound has been used. A
lock-out is measured in turns with the state under it, and the text version in turns with the
pattern alone, window for window, so both see the same machine.

    bench/program/program_cpu_bench.py <program>
"""

import glob
import os
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e", "support"))
import ostinova_e2e as e2e  # noqa: E402


def thread_seconds(pid):
    """CPU seconds of each live thread, by thread id."""
    times = {}
    for path in glob.glob("/proc/%d/task/*/schedstat" % pid):
        try:
            with open(path) as f:
                times[path.split("/")[4]] = int(f.read().split()[0]) / 1e9
        except (OSError, ValueError, IndexError):
            pass
    return times


def cpu_between(before, after):
    """CPU seconds spent between two readings of thread_seconds. A thread that ended in between
    (a background decoder) counts nothing, rather than taking its whole past off the sum."""
    return sum(max(0.0, t - before.get(tid, 0.0)) for tid, t in after.items())


def main_thread_seconds(pid):
    try:
        with open("/proc/%d/task/%d/schedstat" % (pid, pid)) as f:
            return int(f.read().split()[0]) / 1e9
    except (OSError, ValueError, IndexError):
        return 0.0


def main_thread_switches(pid):
    """Times the main thread has been switched out and so woken again, voluntarily or not."""
    total = 0
    try:
        with open("/proc/%d/task/%d/status" % (pid, pid)) as f:
            for line in f:
                if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                    total += int(line.split()[1])
    except OSError:
        pass
    return total


def thread_seconds(pid):
    threads = {}
    for task in glob.glob("/proc/%d/task/*" % pid):
        try:
            with open(task + "/comm") as f:
                name = f.read().strip()
            with open(task + "/schedstat") as f:
                threads[(task, name)] = int(f.read().split()[0]) / 1e9
        except (OSError, ValueError, IndexError):
            pass
    return threads


def by_thread(pid, seconds):
    """Percent of one core each of the process's threads used over a stretch of time."""
    c0, t0 = thread_seconds(pid), time.monotonic()
    time.sleep(seconds)
    c1, wall = thread_seconds(pid), time.monotonic() - t0
    shares = {}
    for key, used in c1.items():
        shares[key[1]] = shares.get(key[1], 0) + 100 * (used - c0.get(key, 0)) / wall
    return sorted(shares.items(), key=lambda kv: -kv[1])


def share(pid, seconds):
    """Percent of one core over a stretch of time."""
    return measure(pid, seconds)[0]


def measure(pid, seconds):
    """Percent of one core, main-thread wake-ups per second and the main thread's percent of one
    core (where the workers run), over a stretch of time."""
    c0, w0, m0, t0 = thread_seconds(pid), main_thread_switches(pid), main_thread_seconds(pid), time.monotonic()
    time.sleep(seconds)
    wall = time.monotonic() - t0
    return (100 * cpu_between(c0, thread_seconds(pid)) / wall, (main_thread_switches(pid) - w0) / wall,
            100 * (main_thread_seconds(pid) - m0) / wall)


def reading(pid):
    return thread_seconds(pid), main_thread_switches(pid), main_thread_seconds(pid), time.monotonic()


def since(pid, before):
    """What measure() gives, from a reading taken earlier."""
    c0, w0, m0, t0 = before
    wall = time.monotonic() - t0
    return (100 * cpu_between(c0, thread_seconds(pid)) / wall, (main_thread_switches(pid) - w0) / wall,
            100 * (main_thread_seconds(pid) - m0) / wall)


def mean(values):
    return sum(values) / len(values)


def lockout_turns(app, pid, turns):
    """Windows of the state as it is and of cell 7's lock-out over it, in turns."""
    alone, locked = [], []
    for _ in range(turns):
        alone.append(measure(pid, 2.3))
        # Measured inside the 2.55 s lock-out, with nobody asking the window anything:
        # accessibility queries cost the program CPU of their own.
        app.press("7")
        time.sleep(0.1)
        locked.append(measure(pid, 2.3))
        e2e.wait_until("the unlock", lambda: app.enabled("1"), 5)
        time.sleep(0.3)
    return alone, locked


def back_to_back(app, pid, turns, count=6, period=2.62):
    """Windows of the pattern alone and of `count` lock-outs of cell 7 over it, each pressed as
    soon as the last has ended, in turns. The button's place is read once beforehand and the
    clicks go straight there, so nobody asks the window anything while it is measured; each
    window ends just before the last lock-out does, which is then seen still running."""
    node = app.node("7")
    ext = node.queryComponent().getExtents(app.atspi.DESKTOP_COORDS)
    x, y = str(ext.x + ext.width // 2), str(ext.y + ext.height // 2)
    length = (count - 1) * period + 2.45
    alone, locked, held = [], [], True
    for _ in range(turns):
        alone.append(measure(pid, length))
        before = reading(pid)
        start = before[3]
        for i in range(count):
            time.sleep(max(0.0, start + i * period - time.monotonic()))
            subprocess.run(["xdotool", "mousemove", x, y, "click", "1"], env=app.world.env,
                           check=True, timeout=10)
        time.sleep(max(0.0, start + length - time.monotonic()))
        locked.append(since(pid, before))
        held = held and not app.enabled("1")
        e2e.wait_until("the unlock", lambda: app.enabled("1"), 5)
        time.sleep(0.3)
    return alone, locked, held


def resident_mib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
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


def main():
    program = os.path.abspath(sys.argv[1])
    try:
        with e2e.World("program-bench") as world:
            app = e2e.Program(world, program).connect()
            pid = app.proc.pid
            time.sleep(1)
            print("  by thread: " + ", ".join("%s %.2f" % kv for kv in by_thread(pid, 4) if kv[1] >= 0.01))
            # The baseline beside it: a bare SDL2 stream at the program's block size, on the
            # same sound server, playing silence as the idle program does, measured over the
            # very same seconds as the idle program.
            bare_exe = os.path.join(os.path.dirname(program), "bench", "audio", "audio_bare_stream")
            if os.path.exists(bare_exe):
                bare = world.spawn([bare_exe, "256", "13", "--silent"])
                time.sleep(1.5)
                idles, streams = [], []
                for _ in range(2):
                    a, b = reading(pid), reading(bare.pid)
                    time.sleep(5)
                    idles.append(since(pid, a)[0])
                    streams.append(since(bare.pid, b)[0])
                bare.wait()
                idle, stream = mean(idles), mean(streams)
                print("idle, window shown                %6.2f %% of a core" % idle)
                print("bare SDL2 stream, 256-frame blocks %6.2f %% of a core (the idle program %+.2f over it)"
                      % (stream, idle - stream))
            else:
                idle = share(pid, 4)
                print("idle, window shown                %6.2f %% of a core" % idle)
            app.press("no text")
            e2e.wait_until("\"no text\"", lambda: app.checked("no text"), 5)
            app.press("start")
            e2e.wait_until("the playing state", lambda: app.enabled("stop"), 5)
            time.sleep(1)
            alone, locked = lockout_turns(app, pid, 4)
            pattern = mean([m[0] for m in alone])
            lockout = mean([m[0] for m in locked])
            print("pattern playing                   %6.2f %% of a core" % pattern)
            print("cell 7's lock-out over the pattern %6.2f %% of a core (%+.2f over the pattern alone)"
                  % (lockout, lockout - pattern))
            print("main-thread wake-ups/s            pattern alone %6.1f, during the lock-out %6.1f"
                  % (mean([m[1] for m in alone]), mean([m[1] for m in locked])))
            main_shares = [mean([m[2] for m in alone]), mean([m[2] for m in locked])]
            alone, locked, held = back_to_back(app, pid, 2)
            six, beside = mean([m[0] for m in locked]), mean([m[0] for m in alone])
            print("six back-to-back lock-outs of cell 7 over the pattern %6.2f %% of a core "
                  "(%+.2f over the pattern alone, %.2f, in turns)%s"
                  % (six, six - beside, beside, "" if held else "  [a press did not land]"))
            print("main-thread wake-ups/s            pattern alone %6.1f, six lock-outs %6.1f (by turns)"
                  % (mean([m[1] for m in alone]), mean([m[1] for m in locked])))
            stop(app)
            play(app, "text")
            # After the first seconds, when the recording has been decoded in the background.
            time.sleep(8)
            plain, locked = lockout_turns(app, pid, 3)
            text_alone = mean([m[0] for m in plain])
            text_lockout = mean([m[0] for m in locked])
            main_shares += [mean([m[2] for m in plain]), mean([m[2] for m in locked])]
            wakes = (mean([m[1] for m in plain]), mean([m[1] for m in locked]))
            # The text version against the pattern alone, in turns, so both see the same machine.
            patterns, texts = [], []
            for _ in range(3):
                stop(app)
                play(app, "no text")
                time.sleep(1)
                patterns.append(measure(pid, 3)[0])
                stop(app)
                play(app, "text")
                time.sleep(1)
                texts.append(measure(pid, 3)[0])
            text, beside = mean(texts), mean(patterns)
            print("pattern alone, in turns with text %6.2f %% of a core" % beside)
            print("text version                      %6.2f %% of a core (%+.2f over the pattern alone)"
                  % (text, text - beside))
            print("text version + cell 7's lock-out  %6.2f %% of a core (%+.2f over the text version alone)"
                  % (text_lockout, text_lockout - text_alone))
            print("main-thread wake-ups/s            text version %6.1f, with a lock-out %6.1f" % wakes)
            print("main thread's share (%% of a core) pattern alone %.2f, lock-out %.2f, text version %.2f, "
                  "text + lock-out %.2f" % tuple(main_shares))
            stop(app)

            # Every sound used once: the resident memory of a whole performance.
            app.press("start")
            e2e.wait_until("the playing state", lambda: app.enabled("stop"), 5)
            for cell in range(1, 15):
                app.press("%d repeat" % cell)
                e2e.wait_until("cell %d's stop" % cell, lambda: app.enabled("%d stop" % cell), 5)
                app.press("%d stop" % cell)
                e2e.wait_until("the cells", lambda: app.enabled("1"), 5)
                app.press(str(cell))
                e2e.wait_until("cell %d's lock-out" % cell, lambda: not app.enabled("1"), 2, 0.005)
                e2e.wait_until("cell %d's unlock" % cell, lambda: app.enabled("1"), 5, 0.01)
            print("resident memory, every sound used  %6.1f MiB" % resident_mib(pid))
            problems = app.stderr().strip()
            if problems:
                print("standard error:\n" + problems)
            app.stop()
    except e2e.Skipped as e:
        print("SKIPPED: %s" % e)
    return 0


if __name__ == "__main__":
    sys.exit(main())
