# SPDX-License-Identifier: GPL-3.0-or-later
"""The text version left alone: the recording with the pattern under it, still going after ten
seconds, and at its end the stopped state with "no text" selected. A 12-second stand-in for the
recording keeps the wait short."""

import os
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import ostinova_e2e as e2e  # noqa: E402

RATE = e2e.RATE
RECORDING_SECONDS = 12
# The recording plays at volume 70, everything else at 100.
RECORDING_LEVEL = e2e.AMPLITUDE * 0.7


def run(checks):
    with e2e.World("text-version") as world:
        rec, app = e2e.launch_on_tones(world, sys.argv[1], recording_seconds=RECORDING_SECONDS)
        on = app.enabled_now
        checks.expect(app.checked("text"), "launch: \"text\" selected")

        started = app.press("start")
        start_frame = app.last_frame
        e2e.wait_until("the playing state", lambda: on() == e2e.PLAYING, 5)
        speech = rec.heard(start_frame + RATE // 5, 1.0, e2e.RECORDING_HZ, RECORDING_LEVEL)
        checks.expect(speech >= 0.5, "start: the recording sounds", "%.0f %% of a second" % (100 * speech))
        # Against the pattern at 100 in the same windows, those the stream carried whole: a hole
        # of silence shifts each tone's phase within its window, and takes more from the high
        # recording tone than from the low pattern, so a starved stream's windows are left out.
        rec.wait_frames(start_frame + 4 * RATE)
        audio = rec.audio(start_frame)
        ratios = []
        for a in range(start_frame + RATE // 5, start_frame + 4 * RATE, RATE // 20):
            w = audio.window(a, RATE // 20)
            under = e2e.Audio.tone(w, e2e.PATTERN_HZ)
            if under > e2e.AMPLITUDE / 10 and audio.dropouts(a, a + RATE // 20, 8)[0] == 0:
                ratios.append(e2e.Audio.tone(w, e2e.RECORDING_HZ) / under)
        ratio = sorted(ratios)[len(ratios) // 2] if ratios else 0.0
        checks.expect(abs(ratio - 0.7) < 0.07, "start: the recording at volume 70 beside the pattern at 100",
                      "ratio %.2f in %d whole windows of 50 ms, 0.70 wanted" % (ratio, len(ratios)))
        pattern = rec.heard(start_frame + RATE // 5, 1.0, e2e.PATTERN_HZ, e2e.AMPLITUDE)
        checks.expect(pattern >= 0.5, "start: the pattern sounds under it",
                      "%.0f %% of a second" % (100 * pattern))

        # Ten seconds on: still the same performance.
        time.sleep(max(0.0, started + 10 - time.monotonic()))
        # Heard from this moment, before the slow read of 30 states; a whole second, so a burst
        # of starvation on a busy machine cannot take the greater part of it.
        at10 = rec.now()
        checks.expect(app.running(), "10 s: the program runs")
        checks.expect(on() == e2e.PLAYING, "10 s: still the playing state", str(sorted(on())))
        speech = rec.heard(at10, 1.0, e2e.RECORDING_HZ, RECORDING_LEVEL)
        checks.expect(speech >= 0.5, "10 s: the recording still sounds", "%.0f %% of a second" % (100 * speech))
        pattern = rec.heard(at10, 1.0, e2e.PATTERN_HZ, e2e.AMPLITUDE)
        checks.expect(pattern >= 0.5, "10 s: the pattern still sounds", "%.0f %% of a second" % (100 * pattern))

        # Left alone, the run ends with the recording.
        ended = e2e.wait_until("the stopped state after the recording",
                               lambda: on() == e2e.STOPPED and time.monotonic(), RECORDING_SECONDS + 20, 0.05)
        # A starved stream delays the recording by the time it lost; the end may come that late.
        audio = rec.audio(start_frame)
        count, lost = audio.dropouts(start_frame + RATE // 5, start_frame + int((RECORDING_SECONDS - 1) * RATE))
        e2e.log("figure: %d dropouts, %.0f ms in all, in %d s of the text version"
                % (count, lost, RECORDING_SECONDS - 1))
        length = ended - started
        checks.expect(RECORDING_SECONDS - 0.3 <= length <= RECORDING_SECONDS + lost / 1000 + e2e.END_LATE_WITHIN,
                      "end: the stopped state %.2f s after start" % length,
                      "the recording lasts %d s, %.2f s of it lost to dropouts" % (RECORDING_SECONDS, lost / 1000))
        checks.expect(app.checked("no text") and not app.checked("text"), "end: \"no text\" selected")
        end_frame = rec.now()
        rec.wait_frames(end_frame + RATE)
        after = rec.audio(end_frame + RATE // 4, end_frame + RATE)
        checks.expect(e2e.Audio.rms(after.left) < 1e-4, "end: silence",
                      "rms %.5f" % e2e.Audio.rms(after.left))

        checks.expect(app.running(), "the program still runs at the end")
        e2e.expect_clean_stderr(checks, app)
        app.stop()


if __name__ == "__main__":
    e2e.run_main(run)
