#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""What the window's marks cost the main thread, beside a build without them, in one run: the
real program on a private X server with a PulseAudio null sink, the builds taking turns, each
measured idle, with the pattern playing (the real pattern file: a shorter one steps the beat
faster), during six back-to-back 2.55 s lock-outs of cell 7 over the pattern, and stopped after
a take. CPU per thread from /proc/<pid>/task/*/schedstat, main-thread wake-ups from its context
switches. The whole program idle is measured beside a bare SDL2 stream over the same seconds.
Last, the program with no screen reader (no accessibility forced on, the accessibility bus
saying nobody listens) through the same lock-outs: Qt's D-Bus thread should sleep.

    bench/program/marks_cpu_bench.py <program> [<program without the marks>]

The second program may also come from OSTINOVA_BEFORE_MARKS; without one, only <program> runs.
"""

import os
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e", "support"))
sys.path.insert(0, HERE)
import ostinova_e2e as e2e  # noqa: E402
import program_cpu_bench as cpu  # noqa: E402

ROUNDS = 2
LOCKOUTS, PERIOD = 6, 2.62


def threads(pid):
    """CPU seconds by thread: the main one as "main", the others by name (summed)."""
    out = {}
    for (task, name), secs in cpu.thread_seconds(pid).items():
        key = "main" if task.endswith("/%d" % pid) else name
        out[key] = out.get(key, 0.0) + secs
    return out


def window(pid, act, seconds=None):
    """Percent of one core by thread and main-thread wake-ups per second, over `seconds` of
    sleep or over whatever `act` does."""
    c0, w0, t0 = threads(pid), cpu.main_thread_switches(pid), time.monotonic()
    if act is None:
        time.sleep(seconds)
    else:
        act()
    wall = time.monotonic() - t0
    c1 = threads(pid)
    shares = {k: 100 * max(0.0, v - c0.get(k, 0.0)) / wall for k, v in c1.items()}
    return shares, (cpu.main_thread_switches(pid) - w0) / wall


def dbus(shares):
    return sum(v for k, v in shares.items() if "dbus" in k.lower())


def lockouts(env, x, y):
    """Clicks cell 7 as each lock-out ends, the last one measured still running."""
    def act():
        start = time.monotonic()
        for i in range(LOCKOUTS):
            time.sleep(max(0.0, start + i * PERIOD - time.monotonic()))
            click(env, (x, y))
        time.sleep(max(0.0, start + (LOCKOUTS - 1) * PERIOD + 2.45 - time.monotonic()))
    return act


def places(app):
    """Where the buttons the bench clicks are on the screen."""
    out = {}
    for caption in ("7", "no text", "start"):
        ext = app.node(caption).queryComponent().getExtents(app.atspi.DESKTOP_COORDS)
        out[caption] = (ext.x + ext.width // 2, ext.y + ext.height // 2)
    return out


def click(env, place):
    subprocess.run(["xdotool", "mousemove", str(place[0]), str(place[1]), "click", "1"], env=env,
                   check=True, timeout=10)


def one_build(world, program, bare_exe):
    app = e2e.Program(world, program).connect()
    pid = app.proc.pid
    bare = world.spawn([bare_exe, "256", "8", "--silent"]) if os.path.exists(bare_exe) else None
    time.sleep(1.5)
    figures = {}
    b0 = cpu.reading(bare.pid) if bare is not None else None
    shares, wakes = window(pid, None, 5)
    figures["idle"] = (shares["main"], wakes, sum(shares.values()),
                       cpu.since(bare.pid, b0)[0] if bare is not None else None)
    if bare is not None:
        bare.wait()
    where = places(app)
    x, y = where["7"]
    cpu.play(app, "no text")
    time.sleep(1.5)
    shares, wakes = window(pid, None, 8)
    figures["pattern"] = (shares["main"], wakes)
    shares, wakes = window(pid, lockouts(world.env, x, y))
    figures["lockouts"] = (shares["main"], wakes, dbus(shares), not app.enabled("1"))
    e2e.wait_until("the unlock", lambda: app.enabled("1"), 5)
    cpu.stop(app)
    time.sleep(1)
    shares, wakes = window(pid, None, 5)
    figures["stopped"] = (shares["main"], wakes)
    app.stop()
    return figures, where


def lockouts_unasked(world, program, where):
    """The program with nobody forcing accessibility on, through the same lock-outs: percent of a
    core of Qt's D-Bus thread idle and during them, and of the main thread during them."""
    env = dict(world.env)
    for name in ("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "QT_ACCESSIBILITY"):
        env.pop(name, None)
    env.update(QT_QPA_PLATFORM="xcb", SDL_AUDIODRIVER="pulseaudio", ASAN_OPTIONS="detect_leaks=0")
    proc = world.spawn([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        e2e.wait_until("the window", lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--pid", str(proc.pid)], env=env,
            capture_output=True).stdout.strip() or None, 30, 0.2)
        time.sleep(1.5)
        shares, wakes = window(proc.pid, None, 3)
        idle_dbus = dbus(shares)
        # The window opens where the measured ones did, so their buttons' places serve.
        click(env, where["no text"])
        time.sleep(0.3)
        click(env, where["start"])
        time.sleep(1.5)
        shares, wakes = window(proc.pid, lockouts(env, *where["7"]))
        return idle_dbus, dbus(shares), shares["main"]
    finally:
        proc.terminate()
        proc.wait(timeout=10)


def asleep(world, program, where):
    """Without a screen reader, then with one running before the program starts."""
    quiet = lockouts_unasked(world, program, where)
    # A screen reader says so on the accessibility bus and listens to every state change, as
    # Orca does.
    subprocess.run(["dbus-send", "--session", "--dest=org.a11y.Bus", "--print-reply",
                    "/org/a11y/bus", "org.freedesktop.DBus.Properties.Set",
                    "string:org.a11y.Status", "string:ScreenReaderEnabled",
                    "variant:boolean:true"], env=world.env, capture_output=True, timeout=10)
    reader = world.spawn(["/usr/bin/python3", "-c", READER], env=world.env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(2)
        told = lockouts_unasked(world, program, where)
    finally:
        reader.terminate()
    return quiet + told[1:]


# A listener standing in for a screen reader: every state and property change, told to it.
READER = """
import pyatspi
pyatspi.Registry.registerEventListener(lambda e: None, "object:state-changed",
                                       "object:property-change")
pyatspi.Registry.start()
"""


def main():
    program = os.path.abspath(sys.argv[1])
    before = sys.argv[2] if len(sys.argv) > 2 else os.environ.get("OSTINOVA_BEFORE_MARKS")
    builds = [("marks", program)] + ([("before", os.path.abspath(before))] if before else [])
    print("load average at the start: %s" % " ".join(open("/proc/loadavg").read().split()[:3]))
    try:
        with e2e.World("marks-bench") as world:
            bare_exe = os.path.join(os.path.dirname(program), "bench", "audio", "audio_bare_stream")
            results = {label: [] for label, _ in builds}
            where = None
            for _ in range(ROUNDS):
                for label, exe in builds:
                    figures, where = one_build(world, exe, bare_exe)
                    results[label].append(figures)
            for label, _ in builds:
                runs = results[label]
                m = lambda key, i: cpu.mean([r[key][i] for r in runs])  # noqa: E731
                print("[%s] idle: main thread %.3f %% of a core, %.1f wake-ups/s; whole program "
                      "%.2f %%" % (label, m("idle", 0), m("idle", 1), m("idle", 2)), end="")
                if runs[0]["idle"][3] is not None:
                    print(", a bare SDL2 stream %.2f %% (the program %+.2f over it)"
                          % (m("idle", 3), m("idle", 2) - m("idle", 3)))
                else:
                    print()
                print("[%s] the pattern playing: main thread %.3f %% of a core, %.1f wake-ups/s"
                      % (label, m("pattern", 0), m("pattern", 1)))
                held = all(r["lockouts"][3] for r in runs)
                print("[%s] six back-to-back lock-outs: main thread %.3f %% of a core, %.1f "
                      "wake-ups/s, Qt's D-Bus thread %.3f %%%s"
                      % (label, m("lockouts", 0), m("lockouts", 1), m("lockouts", 2),
                         "" if held else "  [a press did not land]"))
                print("[%s] stopped after a take: main thread %.3f %% of a core, %.1f wake-ups/s"
                      % (label, m("stopped", 0), m("stopped", 1)))
                print("[%s] each round: pattern %s; lock-outs %s" % (
                    label, " ".join("%.3f" % r["pattern"][0] for r in runs),
                    " ".join("%.3f" % r["lockouts"][0] for r in runs)))
            if before:
                mean = lambda label, key: cpu.mean([r[key][0] for r in results[label]])  # noqa: E731
                print("main thread beyond the build without the marks: pattern %+.3f, six lock-outs "
                      "%+.3f %% of a core" % (mean("marks", "pattern") - mean("before", "pattern"),
                                              mean("marks", "lockouts") - mean("before", "lockouts")))
            idle_dbus, lock_dbus, main, reader_dbus, reader_main = asleep(world, program, where)
            print("no screen reader: Qt's D-Bus thread %.3f %% of a core idle, %.3f %% during six "
                  "lock-outs (main thread %.3f %%)" % (idle_dbus, lock_dbus, main))
            print("a screen reader listening: Qt's D-Bus thread %.3f %% of a core "
                  "during six lock-outs (main thread %.3f %%)" % (reader_dbus, reader_main))
    except e2e.Skipped as e:
        print("SKIPPED: %s" % e)
    print("load average at the end: %s" % " ".join(open("/proc/loadavg").read().split()[:3]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
