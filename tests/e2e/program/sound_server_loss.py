# SPDX-License-Identifier: GPL-3.0-or-later
"""The sound server killed in the middle of a performance and started again. The program keeps
running, keeps its buttons' states and timings while the server is gone, and plays again on the
server that came back (or goes on silently and says so once)."""

import collections
import os
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import ostinova_e2e as e2e  # noqa: E402

RATE = e2e.RATE
LEVEL = e2e.AMPLITUDE


def run(checks):
    with e2e.World("sound-server-loss") as world:
        rec, app = e2e.launch_on_tones(world, sys.argv[1])
        on = app.enabled_now
        looping = {"stop", "2 stop"}

        app.press("no text")
        e2e.wait_until("\"no text\" selected", lambda: app.checked("no text"), 5)
        app.press("start")
        e2e.wait_until("the playing state", lambda: on() == e2e.PLAYING, 5)
        app.press("2 repeat")
        frame = app.last_frame + RATE // 5
        checks.expect(rec.heard(frame, 0.5, e2e.repeat_hz(2)) >= 0.5, "before: cell 2 repeats")
        checks.expect(rec.heard(frame, 0.5, e2e.PATTERN_HZ) >= 0.5, "before: the pattern sounds")

        # The server goes away mid-performance.
        world.recorder.stop()
        world.recorder = None
        world.kill_sound_server()
        killed = time.monotonic()
        time.sleep(1.5)
        checks.expect(app.running(), "server gone: the program runs on")
        checks.expect(on() == looping, "server gone: the buttons as they were", str(sorted(on())))

        # Presses and lock-outs keep their timing with no server.
        app.press("2 stop")
        e2e.wait_until("the playing state", lambda: on() == e2e.PLAYING, 5)
        pressed = app.press("1")
        e2e.wait_until("cell 1's lock-out", lambda: not app.enabled("1"), 2, 0.005)
        back = e2e.wait_until("cell 1's unlock", lambda: app.enabled("1") and time.monotonic(), 5, 0.005)
        e2e.expect_lockout(checks, app, 0.51, pressed, back, "server gone: cell 1")

        # The server comes back: the performance is heard again, or the program says it is silent.
        world.start_sound_server()
        restarted = time.monotonic()
        rec = world.record()

        def audible():
            now = rec.now()
            if now < RATE // 2:
                return False
            return rec.audio(now - RATE // 4).presence(now - RATE // 4, now, e2e.PATTERN_HZ, LEVEL) >= 0.5
        try:
            e2e.wait_until("the pattern on the server that came back", audible, 20, 0.2)
            e2e.log("figure: heard again %.1f s after the server restarted (killed %.1f s before that)"
                    % (time.monotonic() - restarted, restarted - killed))
            back_on_server = True
        except e2e.Failed:
            back_on_server = False
        lines = app.stderr_lines()
        says_silent = any("silent" in line for line in lines)
        checks.expect(back_on_server or says_silent,
                      "server back: %s" % ("the pattern is heard on it" if back_on_server
                                           else "not heard, and the program says it plays silently"))
        checks.expect(on() == e2e.PLAYING, "server back: the buttons as they were", str(sorted(on())))

        if back_on_server:
            app.press("3 repeat")
            checks.expect(rec.heard(app.last_frame + RATE // 5, 0.5, e2e.repeat_hz(3)) >= 0.5,
                          "server back: a new repeat is heard")
            app.press("3 stop")
            e2e.wait_until("the playing state", lambda: on() == e2e.PLAYING, 5)

        app.press("stop")
        e2e.wait_until("the stopped state", lambda: on() == e2e.STOPPED, 5)
        if back_on_server:
            frame = app.last_frame + RATE // 5
            checks.expect(rec.heard(frame, 0.5, e2e.PATTERN_HZ) == 0, "stop: silence")
        checks.expect(app.running(), "the program still runs at the end")

        lines = app.stderr_lines()
        e2e.log("standard error:\n    " + "\n    ".join(lines))
        foreign = [line for line in lines if not line.startswith("ostinova3: audio:")]
        checks.expect(not foreign, "standard error holds only the sound layer's notices", " | ".join(foreign))
        repeated = [line for line, n in collections.Counter(lines).items() if n > 1]
        checks.expect(not repeated, "each notice said once", " | ".join(repeated))
        app.stop()


if __name__ == "__main__":
    e2e.run_main(run)
