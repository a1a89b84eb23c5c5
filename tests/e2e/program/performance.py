"""A performance as a player gives it: the pattern, a repeated cell and its stop, a cell played
once with its lock-out, and the transport's stop; heard on the sound server's monitor and seen
through the accessibility tree."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import ostinova_e2e as e2e  # noqa: E402

RATE = e2e.RATE
WINDOW = RATE // 10


def ms(frames):
    return 1000.0 * frames / RATE


def run(checks):
    program_path = sys.argv[1]
    with e2e.World("performance") as world:
        tones = e2e.make_tone_resources(os.path.join(world.dir, "tones"))
        exe = e2e.install_copy(world, program_path, tones)
        rec = world.record()
        app = e2e.Program(world, exe).connect()
        e2e.log("window in the accessibility tree %.2f s after launch" % (e2e.time.monotonic() - app.started))
        on = lambda: app.enabled_set(e2e.ALL_BUTTONS + ["text", "no text"])  # noqa: E731

        checks.expect(on() == e2e.STOPPED, "launch: the stopped state", str(sorted(on())))
        checks.expect(app.checked("text") and not app.checked("no text"), "launch: \"text\" selected")

        quiet_from = rec.now()
        e2e.time.sleep(0.6)
        before = rec.audio(quiet_from)
        checks.expect(e2e.Audio.rms(before.left) < 1e-4, "silence before start",
                      "rms %.5f" % e2e.Audio.rms(before.left))

        app.press("no text")
        e2e.wait_until("\"no text\" selected", lambda: app.checked("no text"), 5)

        # start: the pattern within 100 ms, give or take the recorder's own latency.
        app.press("start")
        rec_frame = app.last_frame
        rec.wait_frames(rec_frame + int(1.5 * RATE))
        heard = rec.audio(rec_frame)
        onset = heard.first_loud(rec_frame)
        checks.expect(onset is not None, "start: the pattern sounds")
        if onset is not None:
            latency = ms(onset - rec_frame)
            checks.expect(latency <= 100 + 150, "start: first sound %.0f ms after the press" % latency,
                          "100 ms wanted; 150 ms allowed for the recorder and a busy machine")
            body = heard.window(onset + RATE // 4, WINDOW)
            checks.expect(e2e.Audio.tone(body, e2e.PATTERN_HZ) > 0.1, "start: it is the pattern",
                          "%.3f at %d Hz" % (e2e.Audio.tone(body, e2e.PATTERN_HZ), e2e.PATTERN_HZ))
            gaps = heard.dropouts(onset + RATE // 10, onset + RATE)
            e2e.log("dropouts in the first second of the pattern: %d" % gaps)
        e2e.wait_until("the playing state", lambda: on() == e2e.PLAYING, 5)
        checks.expect(on() == e2e.PLAYING, "start: the playing state")

        # 3 repeat: cell 3 loops over the pattern; only its stop button is left among the cells.
        app.press("3 repeat")
        rec_frame = app.last_frame
        rec.wait_frames(rec_frame + RATE)
        body = rec.audio(rec_frame).window(rec_frame + RATE // 2, WINDOW)
        checks.expect(e2e.Audio.tone(body, e2e.repeat_hz(3)) > 0.1, "3 repeat: cell 3's repeat sounds")
        checks.expect(e2e.Audio.tone(body, e2e.PATTERN_HZ) > 0.1, "3 repeat: the pattern goes on")
        cells_on = app.enabled_set(e2e.CELL_BUTTONS)
        checks.expect(cells_on == {"3 stop"}, "3 repeat: \"3 stop\" the only enabled cell button",
                      str(sorted(cells_on)))

        app.press("3 stop")
        rec_frame = app.last_frame
        rec.wait_frames(rec_frame + RATE)
        body = rec.audio(rec_frame).window(rec_frame + RATE // 2, WINDOW)
        checks.expect(e2e.Audio.tone(body, e2e.repeat_hz(3)) < 0.01, "3 stop: cell 3 is silent",
                      "%.4f" % e2e.Audio.tone(body, e2e.repeat_hz(3)))
        checks.expect(e2e.Audio.tone(body, e2e.PATTERN_HZ) > 0.1, "3 stop: the pattern goes on")
        checks.expect(on() == e2e.PLAYING, "3 stop: back to the playing state", str(sorted(on())))

        # 7 once: the cell sounds and the buttons come back after its 2.55 s lock-out.
        pressed = app.press("7")
        rec_frame = app.last_frame
        locked = e2e.wait_until("the lock-out", lambda: not app.enabled("1") and not app.enabled_set(e2e.PART_AND_LOOP), 2, 0.01)
        back = e2e.wait_until("the cell buttons after cell 7's lock-out",
                              lambda: app.enabled("1") and e2e.time.monotonic(), 10, 0.01)
        lockout = back - pressed
        checks.expect(locked, "7: every part and repeat button locked")
        checks.expect(2.55 - 0.05 <= lockout <= 2.55 + 0.75,
                      "7: the cell buttons back %.3f s after the press" % lockout, "2.55 s wanted")
        checks.expect(on() == e2e.PLAYING, "7: back to the playing state")
        heard = rec.audio(rec_frame)
        body = heard.window(rec_frame + RATE // 3, WINDOW)
        checks.expect(e2e.Audio.tone(body, e2e.once_hz(7)) > 0.1, "7: cell 7 sounds over the pattern",
                      "%.3f at %d Hz" % (e2e.Audio.tone(body, e2e.once_hz(7)), e2e.once_hz(7)))
        checks.expect(e2e.Audio.tone(body, e2e.PATTERN_HZ) > 0.1, "7: the pattern goes on")

        # stop: silence within 50 ms and the stopped state with "no text" selected.
        app.press("stop")
        rec_frame = app.last_frame
        rec.wait_frames(rec_frame + int(1.2 * RATE))
        heard = rec.audio(rec_frame)
        tail = heard.last_loud(rec_frame, rec_frame + int(1.2 * RATE))
        tail_ms = 0.0 if tail is None else ms(tail - rec_frame)
        checks.expect(tail_ms <= 50 + 150, "stop: silent %.0f ms after the press" % tail_ms,
                      "50 ms wanted; 150 ms allowed for the recorder and a busy machine")
        e2e.wait_until("the stopped state", lambda: on() == e2e.STOPPED, 5)
        checks.expect(on() == e2e.STOPPED, "stop: the stopped state", str(sorted(on())))
        checks.expect(app.checked("no text") and not app.checked("text"), "stop: \"no text\" selected")

        checks.expect(app.running(), "the program still runs at the end")
        checks.expect(app.stderr().strip() == "", "nothing on standard error", app.stderr().strip()[:500])
        app.stop()


if __name__ == "__main__":
    e2e.run_main(run)
