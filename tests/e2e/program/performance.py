"""A performance as a player gives it: the pattern, a repeated cell and its stop, a cell played
once with its lock-out, and the transport's stop; heard on the sound server's monitor and seen
through the accessibility tree."""

import os
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import ostinova_e2e as e2e  # noqa: E402

RATE = e2e.RATE


def ms(frames):
    return 1000.0 * frames / RATE


def run(checks):
    with e2e.World("performance") as world:
        rec, app = e2e.launch_on_tones(world, sys.argv[1])
        e2e.log("window in the accessibility tree %.2f s after launch" % (time.monotonic() - app.started))
        on = app.enabled_now

        checks.expect(on() == e2e.STOPPED, "launch: the stopped state", str(sorted(on())))
        checks.expect(app.checked("text") and not app.checked("no text"), "launch: \"text\" selected")

        quiet_from = rec.now()
        time.sleep(0.6)
        before = rec.audio(quiet_from)
        checks.expect(e2e.Audio.rms(before.left) < 1e-4, "silence before start",
                      "rms %.5f" % e2e.Audio.rms(before.left))

        app.press("no text")
        e2e.wait_until("\"no text\" selected", lambda: app.checked("no text"), 5)

        # start: the pattern within 100 ms, give or take the recorder's own latency.
        app.press("start")
        start_frame = app.last_frame
        rec.wait_frames(start_frame + RATE)
        onset = rec.audio(start_frame).first_loud(start_frame)
        checks.expect(onset is not None, "start: something sounds")
        if onset is not None:
            latency = ms(onset - start_frame)
            checks.expect(latency <= 100 + 150, "start: first sound %.0f ms after the click" % latency,
                          "100 ms wanted; 150 ms allowed for the recorder and a busy machine")
        share = rec.heard(start_frame + RATE // 5, 1.0, e2e.PATTERN_HZ)
        checks.expect(share >= 0.5, "start: the pattern sounds", "%.0f %% of a second" % (100 * share))
        e2e.wait_until("the playing state", lambda: on() == e2e.PLAYING, 5)
        checks.expect(on() == e2e.PLAYING, "start: the playing state")

        # 3 repeat: cell 3 loops over the pattern; only its stop button is left among the cells.
        app.press("3 repeat")
        frame = app.last_frame + RATE // 5
        checks.expect(rec.heard(frame, 1.0, e2e.repeat_hz(3)) >= 0.5, "3 repeat: cell 3's repeat sounds")
        checks.expect(rec.heard(frame, 1.0, e2e.PATTERN_HZ) >= 0.5, "3 repeat: the pattern goes on")
        cells_on = app.enabled_set(e2e.CELL_BUTTONS)
        checks.expect(cells_on == {"3 stop"}, "3 repeat: \"3 stop\" the only enabled cell button",
                      str(sorted(cells_on)))

        app.press("3 stop")
        frame = app.last_frame + RATE // 5
        checks.expect(rec.heard(frame, 1.0, e2e.repeat_hz(3)) == 0, "3 stop: cell 3 is silent")
        checks.expect(rec.heard(frame, 1.0, e2e.PATTERN_HZ) >= 0.5, "3 stop: the pattern goes on")
        checks.expect(on() == e2e.PLAYING, "3 stop: back to the playing state", str(sorted(on())))

        # 7 once: the cell sounds and the buttons come back after its 2.55 s lock-out.
        pressed = app.press("7")
        frame = app.last_frame
        locked = e2e.wait_until("the lock-out", lambda: not app.enabled_set(e2e.PART_AND_LOOP), 2, 0.01)
        back = e2e.wait_until("the cell buttons after cell 7's lock-out",
                              lambda: app.enabled("1") and time.monotonic(), 10, 0.01)
        lockout = back - pressed
        checks.expect(locked, "7: every part and repeat button locked")
        checks.expect(2.55 - 0.05 <= lockout <= 2.55 + 0.75,
                      "7: the cell buttons back %.3f s after the click" % lockout, "2.55 s wanted")
        checks.expect(on() == e2e.PLAYING, "7: back to the playing state")
        checks.expect(rec.heard(frame + RATE // 5, 0.7, e2e.once_hz(7)) >= 0.5, "7: cell 7 sounds")
        checks.expect(rec.heard(frame + RATE // 5, 0.7, e2e.PATTERN_HZ) >= 0.5, "7: the pattern goes on")

        # stop: silence within 50 ms and the stopped state with "no text" selected.
        app.press("stop")
        stop_frame = app.last_frame
        rec.wait_frames(stop_frame + int(1.2 * RATE))
        audio = rec.audio(start_frame)
        tail = audio.last_loud(stop_frame, stop_frame + int(1.2 * RATE))
        tail_ms = 0.0 if tail is None else ms(tail - stop_frame)
        checks.expect(tail_ms <= 50 + 150, "stop: silent %.0f ms after the click" % tail_ms,
                      "50 ms wanted; 150 ms allowed for the recorder and a busy machine")
        e2e.wait_until("the stopped state", lambda: on() == e2e.STOPPED, 5)
        checks.expect(on() == e2e.STOPPED, "stop: the stopped state", str(sorted(on())))
        checks.expect(app.checked("no text") and not app.checked("text"), "stop: \"no text\" selected")
        if onset is not None:
            count, lost = audio.dropouts(onset + RATE // 20, stop_frame)
            e2e.log("figure: %d dropouts, %.0f ms in all, in %.1f s of playing"
                    % (count, lost, (stop_frame - onset) / RATE))

        checks.expect(app.running(), "the program still runs at the end")
        e2e.expect_clean_stderr(checks, app)
        app.stop()


if __name__ == "__main__":
    e2e.run_main(run)
