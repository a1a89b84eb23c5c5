"""A first performance with the piece's own sound files, as a new user gives it: the window
comes up, "start" with "no text" loops the pattern, "3 repeat" leaves "3 stop" the only cell
button, "3 stop" ends it, "7" sounds and locks the cells for 2.55 s, "stop" silences everything
and selects "no text"; then "start" with "text" plays the recording over the pattern and, left
alone, ends in the stopped state (a copy of the folder holds the recording's first seconds, so
the wait is short)."""

import os
import shutil
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import ostinova_e2e as e2e  # noqa: E402

RATE = e2e.RATE
SHORT_RECORDING = 6.0  # seconds; the recording speaks after a little over two


def loud(rec, frame, seconds, level=0.01):
    end = frame + int(seconds * RATE)
    rec.wait_frames(end)
    return e2e.Audio.rms(rec.audio(frame, end).left)


def run(checks):
    resources = sys.argv[2]
    missing = [f for f in e2e.ALL_FILES if not os.path.isfile(os.path.join(resources, f))]
    if missing:
        raise e2e.Skipped("the build's resources folder lacks %d of the 26 files (%s); build "
                          "ostinova_resources" % (len(missing), ", ".join(missing[:3])))
    with e2e.World("first-performance") as world:
        folder = os.path.join(world.dir, "piece")
        shutil.copytree(resources, folder)
        e2e.cut_recording(os.path.join(resources, e2e.RECORDING_FILE),
                          os.path.join(folder, e2e.RECORDING_FILE), SHORT_RECORDING)
        exe = e2e.install_copy(world, sys.argv[1], folder)
        rec = world.record()
        app = e2e.Program(world, exe).connect()
        e2e.log("figure: window in the accessibility tree %.2f s after launch (debug build)"
                % (time.monotonic() - app.started))
        on = app.enabled_now
        checks.expect(on() == e2e.STOPPED and app.checked("text"), "launch: stopped, \"text\" selected")
        checks.expect(loud(rec, rec.now(), 0.5) < 1e-4, "launch: silence")

        app.press("no text")
        e2e.wait_until("\"no text\" selected", lambda: app.checked("no text"), 5)
        app.press("start")
        start = app.last_frame
        rec.wait_frames(start + RATE)
        onset = rec.audio(start).first_loud(start, 0.005)
        checks.expect(onset is not None and (onset - start) * 1000 / RATE <= 250,
                      "start: the pattern heard %s ms after the click"
                      % ("no" if onset is None else "%.0f" % ((onset - start) * 1000 / RATE)),
                      "100 ms wanted; 150 ms allowed for the recorder and a busy machine")
        checks.expect(loud(rec, start + RATE // 2, 2.0) > 0.005, "start: the pattern keeps sounding")
        e2e.wait_until("the playing state", lambda: on() == e2e.PLAYING, 5)

        app.press("3 repeat")
        e2e.wait_until("\"3 stop\"", lambda: app.enabled("3 stop"), 5)
        checks.expect(app.enabled_set(e2e.CELL_BUTTONS) == {"3 stop"}, "3 repeat: \"3 stop\" the only cell button")
        checks.expect(loud(rec, app.last_frame + RATE // 5, 1.5) > 0.005, "3 repeat: sound goes on")
        app.press("3 stop")
        e2e.wait_until("the playing state", lambda: on() == e2e.PLAYING, 5)
        checks.expect(on() == e2e.PLAYING, "3 stop: every part and repeat button back")

        pressed = app.press("7")
        e2e.wait_until("the lock-out", lambda: not app.enabled_set(e2e.PART_AND_LOOP), 2, 0.01)
        back = e2e.wait_until("the unlock", lambda: app.enabled("1") and time.monotonic(), 10, 0.01)
        checks.expect(2.5 <= back - pressed <= 3.3, "7: the cell buttons back %.2f s later" % (back - pressed),
                      "2.55 s wanted")

        app.press("stop")
        stop = app.last_frame
        rec.wait_frames(stop + RATE)
        tail = rec.audio(stop).last_loud(stop, stop + RATE)
        tail_ms = 0 if tail is None else (tail - stop) * 1000 / RATE
        checks.expect(tail_ms <= 200, "stop: silent %.0f ms after the click" % tail_ms,
                      "50 ms wanted; 150 ms allowed for the recorder and a busy machine")
        e2e.wait_until("the stopped state", lambda: on() == e2e.STOPPED, 5)
        checks.expect(app.checked("no text"), "stop: the stopped state with \"no text\" selected")

        app.press("text")
        e2e.wait_until("\"text\" selected", lambda: app.checked("text"), 5)
        started = app.press("start")
        e2e.wait_until("the playing state", lambda: on() == e2e.PLAYING, 5)
        checks.expect(loud(rec, app.last_frame + RATE // 2, 1.0) > 0.005, "start with \"text\": the pattern under it")
        checks.expect(loud(rec, app.last_frame + int(3 * RATE), 2.0) > 0.005, "start with \"text\": the recording speaks")
        ended = e2e.wait_until("the end of the text version",
                               lambda: on() == e2e.STOPPED and time.monotonic(), SHORT_RECORDING + 20, 0.05)
        checks.expect(SHORT_RECORDING - 0.5 <= ended - started <= SHORT_RECORDING + 4,
                      "text version: the stopped state %.2f s after start, as the recording ends" % (ended - started))
        checks.expect(app.checked("no text"), "text version: \"no text\" selected at the end")
        checks.expect(loud(rec, rec.now() + RATE // 4, 0.5) < 1e-4, "text version: silence after the end")

        checks.expect(app.running(), "the program still runs at the end")
        e2e.expect_clean_stderr(checks, app)
        app.stop()


if __name__ == "__main__":
    e2e.run_main(run)
