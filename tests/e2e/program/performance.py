# SPDX-License-Identifier: GPL-3.0-or-later
"""A performance as a player gives it, on either set of sounds: the window comes up stopped with
"text" chosen; "start" with "no text" loops the pattern; "3 repeat" leaves "3 stop" the only cell
button and "3 stop" ends it; "7" sounds and locks the cells for 2.55 s; "stop" silences everything
and selects "no text"; then "start" with "text" plays the recording over the pattern and, left
alone, ends in the stopped state. Heard on the sound server's monitor and seen through the
accessibility tree.

    performance.py PROGRAM RESOURCES tones|piece

"tones" plays a pure tone for every sound, so the recording tells which sound plays; "piece"
plays the build's own files, where loudness alone tells that something sounds. Either way the
recording is cut to its first seconds, so the wait for its end is short."""

import os
import shutil
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import ostinova_e2e as e2e  # noqa: E402

RATE = e2e.RATE
SHORT_RECORDING = 6.0  # seconds; the piece's recording speaks after a little over two
LOCKOUT_7 = 2.55


def ms(frames):
    return 1000.0 * frames / RATE


class Tones:
    """Every sound a tone of its own: the recording tells which one sounds."""
    name = "tones"
    onset_level = 0.02
    can_tell_apart = True

    def launch(self, world, program, resources):
        return e2e.launch_on_tones(world, program, recording_seconds=SHORT_RECORDING)

    def sounds(self, rec, frame, seconds, hz, level=e2e.AMPLITUDE):
        return rec.heard(frame, seconds, hz, level) >= 0.5

    def silent(self, rec, frame, seconds, hz):
        return rec.heard(frame, seconds, hz) == 0


class Piece:
    """The build's own 26 files: loudness tells that something sounds, not which sound it is."""
    name = "piece"
    onset_level = 0.005
    can_tell_apart = False

    def launch(self, world, program, resources):
        missing = [f for f in e2e.ALL_FILES if not os.path.isfile(os.path.join(resources, f))]
        if missing:
            raise e2e.Skipped("the build's resources folder lacks %d of the 26 files (%s); build "
                              "ostinova_resources" % (len(missing), ", ".join(missing[:3])))
        folder = os.path.join(world.dir, "piece")
        shutil.copytree(resources, folder)
        e2e.cut_recording(os.path.join(resources, e2e.RECORDING_FILE),
                          os.path.join(folder, e2e.RECORDING_FILE), SHORT_RECORDING)
        exe = e2e.install_copy(world, program, folder)
        rec = world.record()
        return rec, e2e.Program(world, exe).connect()

    def sounds(self, rec, frame, seconds, *which):
        """Whether anything sounds; `which` names the tone the other ear listens for."""
        return rms(rec, frame, seconds) > 0.005


def rms(rec, frame, seconds):
    end = frame + int(seconds * RATE)
    rec.wait_frames(end)
    return e2e.Audio.rms(rec.audio(frame, end).left)


def run_scenario(checks, ear):
    with e2e.World("performance-" + ear.name) as world:
        rec, app = ear.launch(world, sys.argv[1], sys.argv[2])
        e2e.log("figure: window in the accessibility tree %.2f s after launch"
                % (time.monotonic() - app.started))
        on = app.enabled_now

        checks.expect(on() == e2e.STOPPED, "launch: the stopped state", str(sorted(on())))
        checks.expect(app.checked("text") and not app.checked("no text"), "launch: \"text\" selected")
        quiet = rms(rec, rec.now(), 0.5)
        checks.expect(quiet < 1e-4, "launch: silence", "rms %.5f" % quiet)

        app.press("no text")
        e2e.wait_until("\"no text\" selected", lambda: app.checked("no text"), 5)
        start_frame = play_pattern(checks, app, rec, ear)
        repeat_and_stop_cell_3(checks, app, rec, ear)
        play_cell_7(checks, app, rec, ear)
        stop(checks, app, rec, start_frame)
        play_text_version(checks, app, rec, ear)

        checks.expect(app.running(), "the program still runs at the end")
        e2e.expect_clean_stderr(checks, app)
        app.stop()


def play_pattern(checks, app, rec, ear):
    """start: the pattern; returns the frame of the click."""
    app.press("start")
    start_frame, clicked = app.last_frame, app.clicked_frame
    rec.wait_frames(start_frame + RATE)
    onset = rec.audio(start_frame).first_loud(start_frame, ear.onset_level)
    checks.expect(onset is not None, "start: something sounds")
    if onset is not None:
        sent = max(0.0, ms(onset - clicked))
        checks.expect(sent <= 1000 * e2e.START_SOUNDS_WITHIN,
                      "start: first sound %.0f ms after the click" % ms(onset - start_frame),
                      "100 ms wanted; %.0f ms from the end of xdotool's %.0f ms, %.0f ms allowed"
                      % (sent, ms(clicked - start_frame), 1000 * e2e.START_SOUNDS_WITHIN))
    checks.expect(ear.sounds(rec, start_frame + RATE // 5, 1.0, e2e.PATTERN_HZ), "start: the pattern sounds")
    e2e.wait_until("the playing state", lambda: app.enabled_now() == e2e.PLAYING, 5)
    return start_frame


def repeat_and_stop_cell_3(checks, app, rec, ear):
    """3 repeat loops cell 3 over the pattern and leaves its stop the only cell button; 3 stop
    ends it."""
    app.press("3 repeat")
    frame = app.last_frame + RATE // 5
    e2e.wait_until("\"3 stop\"", lambda: app.enabled("3 stop"), 5)
    cells_on = app.enabled_set(e2e.CELL_BUTTONS)
    checks.expect(cells_on == {"3 stop"}, "3 repeat: \"3 stop\" the only enabled cell button",
                  str(sorted(cells_on)))
    checks.expect(ear.sounds(rec, frame, 1.0, e2e.repeat_hz(3)), "3 repeat: cell 3's repeat sounds")
    checks.expect(ear.sounds(rec, frame, 1.0, e2e.PATTERN_HZ), "3 repeat: the pattern goes on")

    app.press("3 stop")
    frame = app.last_frame + RATE // 5
    e2e.wait_until("the playing state", lambda: app.enabled_now() == e2e.PLAYING, 5)
    checks.expect(app.enabled_now() == e2e.PLAYING, "3 stop: back to the playing state")
    if ear.can_tell_apart:
        checks.expect(ear.silent(rec, frame, 1.0, e2e.repeat_hz(3)), "3 stop: cell 3 is silent")
    checks.expect(ear.sounds(rec, frame, 1.0, e2e.PATTERN_HZ), "3 stop: the pattern goes on")


def play_cell_7(checks, app, rec, ear):
    """7 once: the cell sounds and every part and repeat button comes back after its lock-out."""
    pressed = app.press("7")
    frame = app.last_frame
    locked = e2e.wait_until("the lock-out", lambda: not app.enabled_set(e2e.PART_AND_LOOP), 2, 0.01)
    back = e2e.wait_until("the cell buttons after cell 7's lock-out",
                          lambda: app.enabled("1") and time.monotonic(), 10, 0.01)
    checks.expect(locked, "7: every part and repeat button locked")
    e2e.expect_lockout(checks, app, LOCKOUT_7, pressed, back, "7")
    checks.expect(app.enabled_now() == e2e.PLAYING, "7: back to the playing state")
    checks.expect(ear.sounds(rec, frame + RATE // 5, 0.7, e2e.once_hz(7)), "7: cell 7 sounds")
    checks.expect(ear.sounds(rec, frame + RATE // 5, 0.7, e2e.PATTERN_HZ), "7: the pattern goes on")


def stop(checks, app, rec, start_frame):
    """stop: silence at once, and the stopped state with "no text" selected."""
    app.press("stop")
    stop_frame, clicked = app.last_frame, app.clicked_frame
    rec.wait_frames(stop_frame + int(1.2 * RATE))
    audio = rec.audio(start_frame)
    tail = audio.last_loud(stop_frame, stop_frame + int(1.2 * RATE))
    begun = 0.0 if tail is None else ms(tail - stop_frame)
    sent = 0.0 if tail is None else max(0.0, ms(tail - clicked))
    checks.expect(sent <= 1000 * e2e.STOP_SILENT_WITHIN, "stop: silent %.0f ms after the click" % begun,
                  "50 ms wanted; %.0f ms from the end of xdotool's %.0f ms, %.0f ms allowed"
                  % (sent, ms(clicked - stop_frame), 1000 * e2e.STOP_SILENT_WITHIN))
    e2e.wait_until("the stopped state", lambda: app.enabled_now() == e2e.STOPPED, 5)
    checks.expect(app.enabled_now() == e2e.STOPPED, "stop: the stopped state")
    checks.expect(app.checked("no text") and not app.checked("text"), "stop: \"no text\" selected")
    count, lost = audio.dropouts(start_frame + RATE // 5, stop_frame)
    e2e.log("figure: %d dropouts, %.0f ms in all, in %.1f s of playing"
            % (count, lost, (stop_frame - start_frame) / RATE))


def play_text_version(checks, app, rec, ear):
    """start with "text": the recording over the pattern, and the stopped state when it ends."""
    app.press("text")
    e2e.wait_until("\"text\" selected", lambda: app.checked("text"), 5)
    started = app.press("start")
    frame = app.last_frame
    e2e.wait_until("the playing state", lambda: app.enabled_now() == e2e.PLAYING, 5)
    checks.expect(ear.sounds(rec, frame + RATE // 2, 1.0, e2e.PATTERN_HZ),
                  "start with \"text\": the pattern under it")
    # The recording plays at volume 70, everything else at 100.
    checks.expect(ear.sounds(rec, frame + 3 * RATE, 2.0, e2e.RECORDING_HZ, 0.7 * e2e.AMPLITUDE),
                  "start with \"text\": the recording speaks")
    ended = e2e.wait_until("the end of the text version",
                           lambda: app.enabled_now() == e2e.STOPPED and time.monotonic(),
                           SHORT_RECORDING + 20, 0.05)
    # A starved stream delays the recording by the time it lost; the end may come that late.
    count, lost = rec.audio(frame).dropouts(frame + RATE // 5, frame + int((SHORT_RECORDING - 1) * RATE))
    e2e.log("figure: %d dropouts, %.0f ms in all, in the text version" % (count, lost))
    length = ended - started
    checks.expect(SHORT_RECORDING - 0.5 <= length <= SHORT_RECORDING + lost / 1000 + e2e.END_LATE_WITHIN,
                  "text version: the stopped state %.2f s after start, as the recording ends" % length,
                  "%.1f s of recording, %.2f s of it lost to dropouts" % (SHORT_RECORDING, lost / 1000))
    checks.expect(app.checked("no text"), "text version: \"no text\" selected at the end")
    quiet = rms(rec, rec.now() + RATE // 4, 0.5)
    checks.expect(quiet < 1e-4, "text version: silence after the end", "rms %.5f" % quiet)


def run(checks):
    ears = {"tones": Tones, "piece": Piece}
    which = sys.argv[3] if len(sys.argv) > 3 else "tones"
    if which not in ears:
        raise e2e.Failed("the sounds are tones or piece, not %r" % which)
    run_scenario(checks, ears[which]())


if __name__ == "__main__":
    e2e.run_main(run)
