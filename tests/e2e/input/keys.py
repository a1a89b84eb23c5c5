# SPDX-License-Identifier: GPL-3.0-or-later
"""A performance played from the computer keyboard alone: keyboard focus to "no text", start,
a repeated cell and its stop, a locked cell that stays locked, a held key that plays once, and
stop; the keys typed with xdotool, the sound heard on the monitor, the state read through the
accessibility tree."""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import ostinova_e2e as e2e  # noqa: E402

RATE = e2e.RATE


def run(checks):
    with e2e.World("keys") as world:
        rec, app = e2e.launch_on_tones(world, sys.argv[1])
        on = app.enabled_now

        def xdotool(*args):
            return subprocess.run(["xdotool", *args], env=world.env, check=True, timeout=10,
                                  capture_output=True, text=True).stdout

        def key(*keys):
            frame = rec.now()
            xdotool("key", "--delay", "60", *keys)
            return frame

        window = xdotool("search", "--onlyvisible", "--name", "^Ostinova 3$").split()[0]
        xdotool("windowfocus", "--sync", window)

        # Tab reaches the radio buttons and an arrow chooses, as ever.
        key("Tab", "Right")
        e2e.wait_until("\"no text\" chosen from the keyboard", lambda: app.checked("no text"), 5)
        checks.expect(app.checked("no text"), "Tab, Right: \"no text\" chosen")

        frame = key("s")
        e2e.wait_until("the playing state", lambda: on() == e2e.PLAYING, 5)
        checks.expect(on() == e2e.PLAYING, "S: the playing state", str(sorted(on())))
        checks.expect(rec.heard(frame + RATE // 5, 0.8, e2e.PATTERN_HZ) >= 0.5, "S: the pattern sounds")

        frame = key("shift+3")
        e2e.wait_until("cell 3 repeating", lambda: app.enabled_set(e2e.CELL_BUTTONS) == {"3 stop"}, 5)
        checks.expect(app.enabled_set(e2e.CELL_BUTTONS) == {"3 stop"}, "Shift+3: \"3 stop\" the only cell button")
        checks.expect(rec.heard(frame + RATE // 5, 0.8, e2e.repeat_hz(3)) >= 0.5, "Shift+3: cell 3 repeats")

        # A key aimed at a locked button does nothing, as a click would.
        frame = key("4", "shift+4")
        checks.expect(rec.heard(frame + RATE // 10, 0.8, e2e.once_hz(4)) == 0.0, "4 while locked: silent")
        checks.expect(rec.heard(frame + RATE // 10, 0.1, e2e.repeat_hz(4)) == 0.0, "Shift+4 while locked: silent")
        checks.expect(app.enabled_set(e2e.CELL_BUTTONS) == {"3 stop"}, "4 while locked: nothing changed")

        frame = key("ctrl+3")
        e2e.wait_until("the playing state again", lambda: on() == e2e.PLAYING, 5)
        checks.expect(on() == e2e.PLAYING, "Ctrl+3: back to the playing state", str(sorted(on())))
        checks.expect(rec.heard(frame + RATE // 5, 0.5, e2e.repeat_hz(3)) == 0.0, "Ctrl+3: cell 3 silent")

        # Held 1.6 s, key 1 repeats many times; cell 1's 0.51 s lock-out is long over when it is
        # let go, so any press from a repeat would show as locked buttons then.
        frame = rec.now()
        xdotool("keydown", "1")
        time.sleep(1.6)
        unlocked = app.enabled("1") and app.enabled("14 repeat")
        xdotool("keyup", "1")
        checks.expect(rec.heard(frame + RATE // 10, 0.3, e2e.once_hz(1)) >= 0.5, "1: cell 1 sounds")
        checks.expect(unlocked, "1 held: played once, the buttons unlocked while it is still held")

        frame = key("Escape")
        e2e.wait_until("the stopped state", lambda: on() == e2e.STOPPED, 5)
        checks.expect(on() == e2e.STOPPED, "Escape: the stopped state", str(sorted(on())))
        rec.wait_frames(frame + RATE)
        tail = rec.audio(frame).last_loud(frame + RATE // 4, frame + RATE)
        checks.expect(tail is None, "Escape: silence")

        checks.expect(app.running(), "the program still runs at the end")
        # The engine's notices (a larger buffer on a busy machine) are not failures.
        failures = [l for l in app.stderr_lines() if not l.startswith("ostinova3: audio:")]
        checks.expect(not failures, "no failure on standard error", "\n".join(failures)[:500])
        app.stop()


if __name__ == "__main__":
    e2e.run_main(run)
