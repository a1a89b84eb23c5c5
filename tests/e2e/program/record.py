# SPDX-License-Identifier: GPL-3.0-or-later
"""A performance recorded with --record: the program plays on pure tones while the sound
server's monitor is recorded too; the program is then ended as a killed one would be, and its
file must hold what the server heard: from the start press, the same sounds in the same order and
at the same level, with none of the server's dropouts, and the whole performance. A file that
cannot be made is refused before the window opens.

    record.py PROGRAM RESOURCES"""

import array
import math
import os
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import ostinova_e2e as e2e  # noqa: E402

RATE = e2e.RATE
WINDOW = RATE // 10  # the stretches the two recordings are compared in

# What a performer would notice, each bound five times the figure expected or more.
BEGINS_WITHIN = 0.05     # s from the file's first frame to its first sound; a block, 6 ms, expected
LENGTH_WITHIN = 1.0      # s the file may fall short of the performance; 0.05 s expected
LEVEL_WITHIN_DB = 1.0    # the file's level beside the server's; 0.01 dB expected
FOUND_SHARE = 0.2        # of the file's stretches found in the server's copy; all but a few expected


def as_audio(samples, channels):
    """The file's left channel in the monitor's 16-bit form, so one set of measures serves both."""
    left = samples[0::channels]
    pcm = array.array("h", (max(-32768, min(32767, round(v * 32768))) for v in left))
    pcm2 = array.array("h", bytes(4 * len(pcm)))
    pcm2[0::2] = pcm
    return e2e.Audio(pcm2.tobytes(), 0)


def tones_in(audio, frame, hz_list):
    return frozenset(hz for hz in hz_list
                     if e2e.Audio.tone(audio.window(frame, WINDOW), hz) >= e2e.AMPLITUDE / 2)


def refuses_a_file_it_cannot_make(checks, world):
    """A recording that cannot be made is told before anything is played, not after a take."""
    take = os.path.join(world.dir, "no such folder", "take.wav")
    app = e2e.Program(world, sys.argv[1], args=["--record", take])
    try:
        app.proc.wait(timeout=20)
    except Exception:
        app.stop()
    lines = app.stderr_lines()
    checks.expect(app.proc.returncode == 1 and any(take in line for line in lines),
                  "a file in a missing folder: refused at start with status 1, naming the file",
                  "status %s, stderr %r" % (app.proc.returncode, " | ".join(lines)[:300]))


def run(checks):
    with e2e.World("record") as world:
        refuses_a_file_it_cannot_make(checks, world)
        take = os.path.join(world.dir, "take.wav")
        rec, app = e2e.launch_on_tones(world, sys.argv[1], args=["--record", take])
        checks.expect(os.path.isfile(take), "launch: the file is made before anything is played")

        app.press("no text")
        e2e.wait_until("\"no text\" selected", lambda: app.checked("no text"), 5)
        started = app.press("start")
        start_frame = app.last_frame
        e2e.wait_until("the playing state", lambda: app.enabled_now() == e2e.PLAYING, 5)
        time.sleep(1.0)
        app.press("3 repeat")
        time.sleep(1.5)
        app.press("3 stop")
        time.sleep(1.0)
        app.press("7")
        # Long enough after the cell's one second that the server's dropouts cannot hide it.
        time.sleep(2.5)
        app.press("stop")
        stop_frame = app.last_frame
        time.sleep(0.7)
        # Ended as a killed program is: nothing of its own runs after the signal.
        ended = time.monotonic()
        end_frame = rec.now()
        app.stop()
        e2e.expect_clean_stderr(checks, app)

        info, samples = e2e.read_sound_file(take)
        if not checks.expect(info is not None, "the file reads as sound", "" if info else samples):
            return
        checks.expect((info.format & 0xFFFF0000, info.format & 0xFFFF, info.samplerate, info.channels)
                      == (0x010000, 0x0003, RATE, 2), "the file is a 24-bit WAV at 44.1 kHz, stereo",
                      "format 0x%x, %d Hz, %d channels" % (info.format, info.samplerate, info.channels))
        mine = as_audio(samples, info.channels)
        frames = len(mine.left)
        played = ended - started

        onset = mine.first_loud(0)
        if not checks.expect(onset is not None, "the file holds sound"):
            return
        checks.expect(onset <= BEGINS_WITHIN * RATE,
                      "the file begins at the start press: its first sound %.1f ms in"
                      % (1000.0 * onset / RATE), "%.0f ms allowed" % (1000 * BEGINS_WITHIN))

        heard = rec.audio(start_frame, end_frame)
        heard_onset = heard.first_loud(start_frame)
        if not checks.expect(heard_onset is not None, "the server heard the performance"):
            return
        # While the pattern sounds without a break: from just after the start to the stop click.
        heard_gaps, heard_lost = heard.dropouts(heard_onset + RATE // 5, stop_frame)
        e2e.log("figure: the server's copy has %d dropouts, %.0f ms in all" % (heard_gaps, heard_lost))
        file_gaps, file_lost = mine.dropouts(onset + RATE // 5, onset + (stop_frame - heard_onset)
                                             - int(heard_lost * RATE / 1000) - RATE // 5)
        checks.expect(file_gaps == 0, "no dropout reaches the file",
                      "%d gaps, %.0f ms" % (file_gaps, file_lost))

        # A device that falls behind plays later, and the engine mixes later with it: the file
        # holds the performance without the server's gaps, so it may be that much shorter.
        short = played - frames / RATE
        allowed = LENGTH_WITHIN + 5 * heard_lost / 1000
        checks.expect(-LENGTH_WITHIN <= short <= allowed,
                      "the file holds the whole performance: %.2f s of %.2f s played" % (frames / RATE, played),
                      "%.2f s allowed short, the server lost %.2f s" % (allowed, heard_lost / 1000))

        hz_list = [e2e.PATTERN_HZ, e2e.repeat_hz(3), e2e.once_hz(7)]
        ours, theirs = sounds_in_order(mine, onset, frames, hz_list), \
            sounds_in_order(heard, heard_onset, end_frame, hz_list)
        e2e.log("figure: the file's sounds in order: " + describe(ours))
        e2e.log("figure: the server's sounds in order: " + describe(theirs))
        checks.expect(ours == theirs, "the file holds the same sounds in the same order as the server")

        ratio = level_ratio_db(mine, onset, heard, heard_onset, min(frames - onset, end_frame - heard_onset))
        checks.expect(abs(ratio) <= LEVEL_WITHIN_DB, "the file's level is the server's, %+.3f dB" % ratio,
                      "the median of 100 ms stretches; %.1f dB allowed" % LEVEL_WITHIN_DB)

        found, total = found_in(mine, onset, frames, heard)
        share = found / total if total else 0.0
        checks.expect(share >= FOUND_SHARE,
                      "%d of %d stretches of 10 ms of the file are in what the server received, "
                      "sample for sample" % (found, total),
                      "%.0f %% wanted; a loaded server drops and skips" % (100 * FOUND_SHARE))


def sounds_in_order(audio, first, last, hz_list):
    """The tones that sound, stretch by stretch, as a list of changes: a stretch with a run of
    digital silence (a dropout, or the silence after the stop) is passed over, and a set held for
    less than three stretches (a transient) is left out."""
    runs = []
    for at in range(first, last - WINDOW, WINDOW // 2):
        if audio.dropouts(at, at + WINDOW)[0]:
            continue
        now = tones_in(audio, at, hz_list)
        if runs and runs[-1][0] == now:
            runs[-1][1] += 1
        else:
            runs.append([now, 1])
    order = []
    for tones, count in runs:
        if count >= 3 and (not order or order[-1] != tones):
            order.append(tones)
    return order


def describe(order):
    return " > ".join("+".join(str(hz) for hz in sorted(tones)) or "silence" for tones in order)


def level_ratio_db(mine, onset, heard, heard_onset, frames):
    """The median, over stretches where both sound, of the file's level against the server's."""
    ratios = []
    for d in range(0, frames - WINDOW, WINDOW):
        a, b = e2e.Audio.rms(mine.window(onset + d, WINDOW)), e2e.Audio.rms(heard.window(heard_onset + d, WINDOW))
        if a > 0.01 and b > 0.01:
            ratios.append(20 * math.log10(a / b))
    ratios.sort()
    return ratios[len(ratios) // 2] if ratios else 99.0


def found_in(mine, first, last, heard, step=RATE // 100):
    """How many stretches of the file occur, sample for sample, in the server's copy near where
    the last one was found."""
    theirs = heard.left.tobytes()
    found = total = 0
    near = 0
    for at in range(first, last - step, step):
        probe = mine.window(at, step)
        if max(probe) - min(probe) < 64:
            continue  # silence occurs anywhere
        total += 1
        key = probe.tobytes()
        lo = max(0, near - 2 * RATE * 2)
        hit = theirs.find(key, lo, near + 4 * RATE * 2 + len(key))
        while hit >= 0 and hit % 2:
            hit = theirs.find(key, hit + 1, near + 4 * RATE * 2 + len(key))
        if hit >= 0:
            found += 1
            near = hit
    return found, total


if __name__ == "__main__":
    e2e.run_main(run)
