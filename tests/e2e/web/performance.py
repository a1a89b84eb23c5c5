# SPDX-License-Identifier: GPL-3.0-or-later
"""A performance in the browser, as a player gives it, heard on the sound server's monitor: the
window comes up stopped with "text" chosen; "start" with "no text" plays the pattern file sample
for sample; "3 repeat" leaves "3 stop" the only cell button and "3 stop" ends it; "7" sounds and
locks the cells for 2.55 s; the keyboard plays, repeats and stops a cell; "stop" silences
everything. The take the page offers for download, rendered by the desktop program, is what the
sink heard. A sound file the host does not have brings one clear alert, and stop still works.
The text version, on a short recording, ends by itself.

    performance.py SITE_DIR [DESKTOP_PROGRAM]

Every sound is a tone of its own, served in place of the site's sounds, so the recording tells
which one sounds; the pattern carries a quiet noise too, so its place in the recording is
unambiguous and can be compared sample for sample. Without DESKTOP_PROGRAM the take is checked
but not rendered."""

import os
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import ostinova_e2e as e2e  # noqa: E402
import web_e2e as web  # noqa: E402
from web_e2e import Failed, log, wait_until  # noqa: E402

RATE = e2e.RATE
SHORT_RECORDING = 6.0
LOCKOUT_7 = 2.55
# What a performer would notice; each bound five times the figure expected or more.
MATCHED_SHARE = 0.8   # of the pattern's loud stretches found sample for sample; all but dropouts expected
ALERT_WITHIN = 5.0    # s from the press to the failure's alert; a fetch on loopback expected
LEVEL = e2e.AMPLITUDE


# ---------------------------------------------------------------------------------------------

def sounds(rec, frame, seconds, hz, level=LEVEL):
    return rec.heard(frame, seconds, hz, level) >= 0.5


def silent(rec, frame, seconds, hz):
    return rec.heard(frame, seconds, hz) == 0


def launch_state(checks, page, rec):
    on = page.enabled_now()
    checks.expect(on == web.STOPPED, "load: the stopped state", str(sorted(on)))
    states = page.states(["with_text", "without_text"])
    checks.expect(states["with_text"][1] and not states["without_text"][1], "load: \"text\" selected")
    quiet = e2e.Audio.rms(rec.audio(rec.now() - RATE // 2).left)
    checks.expect(quiet < 1e-4, "load: silence", "rms %.5f" % quiet)


def play_pattern(checks, page, rec, pattern):
    """start: the pattern file, sample for sample; returns the frame of the click."""
    import numpy as np
    page.click("without_text")
    start = page.click("play")
    clicked = page.clicked_frame
    rec.wait_frames(start + 5 * RATE)
    onset = rec.audio(start).first_loud(start, 0.02)
    checks.expect(onset is not None, "start: something sounds")
    if onset is not None:
        late = max(0.0, web.ms(onset - clicked))
        checks.expect(late <= 1000 * e2e.START_SOUNDS_WITHIN,
                      "start: first sound %.0f ms after the click" % web.ms(onset - start),
                      "%.0f ms from the click sent, %.0f ms allowed" % (late, 1000 * e2e.START_SOUNDS_WITHIN))
    wait_until("the playing state", lambda: page.enabled_now() == web.PLAYING, 5)
    heard = web.recording(rec, start, start + 5 * RATE)
    matched, looked, _ = web.matching_stretches(heard, np.tile(pattern, 4))
    count, lost = rec.audio(start).dropouts(start + RATE // 5, start + 5 * RATE)
    log("figure: %d of %d stretches of the pattern sample for sample; %d dropouts, %.0f ms, in 5 s"
        % (matched, looked, count, lost))
    checks.expect(looked > 0 and matched >= MATCHED_SHARE * looked,
                  "start: the pattern file arrives sample for sample, across its loop",
                  "%d of %d stretches" % (matched, looked))
    return start


def repeat_and_stop_cell_3(checks, page, rec):
    page.click("loop3")
    frame = page.clicked_frame + RATE // 5
    wait_until("3 stop", lambda: page.states(["stop3"])["stop3"][0], 5)
    cells = {i for i in web.PARTS + web.LOOPS + web.STOPS if page.states([i])[i][0]}
    checks.expect(cells == {"stop3"}, "3 repeat: \"3 stop\" the only enabled cell button", str(sorted(cells)))
    checks.expect(sounds(rec, frame, 1.0, e2e.repeat_hz(3)), "3 repeat: cell 3's repeat sounds")
    checks.expect(sounds(rec, frame, 1.0, e2e.PATTERN_HZ), "3 repeat: the pattern goes on")
    page.click("stop3")
    frame = page.clicked_frame + RATE // 5
    wait_until("the playing state", lambda: page.enabled_now() == web.PLAYING, 5)
    checks.expect(silent(rec, frame, 1.0, e2e.repeat_hz(3)), "3 stop: cell 3 is silent")
    checks.expect(sounds(rec, frame, 1.0, e2e.PATTERN_HZ), "3 stop: the pattern goes on")


def lockout(checks, page, rec, what, press, hz, seconds=None):
    """A cell played once: it sounds, every part and repeat button locks, and they come back."""
    press()
    frame, pressed = page.clicked_frame, page.pressed
    locked = wait_until("the lock-out", lambda: not (page.enabled_now() & set(web.PARTS + web.LOOPS)), 2, 0.01)
    back = wait_until("the cell buttons after the lock-out",
                      lambda: page.states(["part1"])["part1"][0] and time.monotonic(), 10, 0.01)
    checks.expect(bool(locked), "%s: every part and repeat button locked" % what)
    if seconds is not None:
        lasted = back - pressed
        late = max(0.0, back - page.clicked - seconds)
        checks.expect(seconds - 0.05 <= lasted and late <= e2e.UNLOCK_LATE_WITHIN,
                      "%s: the cell buttons back %.3f s after the click" % (what, lasted),
                      "%.2f s wanted; %.3f s late, %.1f s allowed" % (seconds, late, e2e.UNLOCK_LATE_WITHIN))
    checks.expect(page.enabled_now() == web.PLAYING, "%s: back to the playing state" % what)
    checks.expect(sounds(rec, frame + RATE // 5, 0.7, hz), "%s: the cell sounds" % what)


def keyboard(checks, page, rec):
    """The desktop's keys by physical key: 2 plays cell 2, Shift+5 repeats cell 5, Alt+5 stops it."""
    lockout(checks, page, rec, "key 2", lambda: page.key("Digit2"), e2e.once_hz(2))
    page.key("Digit5", shift=True)
    frame = page.clicked_frame + RATE // 5
    wait_until("5 stop after Shift+5", lambda: page.states(["stop5"])["stop5"][0], 5)
    checks.expect(sounds(rec, frame, 1.0, e2e.repeat_hz(5)), "Shift+5: cell 5 repeats")
    page.key("Digit5", alt=True)
    frame = page.clicked_frame + RATE // 5
    wait_until("the playing state after Alt+5", lambda: page.enabled_now() == web.PLAYING, 5)
    checks.expect(silent(rec, frame, 1.0, e2e.repeat_hz(5)), "Alt+5 (the browser keeps Ctrl+5): cell 5 stops")


def stop(checks, page, rec, start):
    stop_frame = page.click("stop")
    clicked = page.clicked_frame
    rec.wait_frames(stop_frame + int(1.2 * RATE))
    tail = rec.audio(start).last_loud(stop_frame, stop_frame + int(1.2 * RATE))
    late = 0.0 if tail is None else max(0.0, web.ms(tail - clicked))
    checks.expect(late <= 1000 * e2e.STOP_SILENT_WITHIN,
                  "stop: silent %.0f ms after the click" % (0 if tail is None else web.ms(tail - stop_frame)),
                  "%.0f ms allowed" % (1000 * e2e.STOP_SILENT_WITHIN))
    wait_until("the stopped state", lambda: page.enabled_now() == web.STOPPED, 5)
    checks.expect(page.states(["without_text"])["without_text"][1], "stop: \"no text\" selected")
    return stop_frame


def take(checks, page, rec, start, stop_frame, desktop, resources):
    """The page's latest take: the desktop's press-log format, every press of the performance,
    and, rendered by the desktop program, the sound the sink heard."""
    got = wait_until("the take's link", lambda: page.js_async("""
        const a = document.getElementById('take-log');
        if (!a || a.hidden || !a.href) { done(null); return; }
        fetch(a.href).then(r => r.text()).then(t => done([a.download, t]), e => done(null));"""), 10)
    name, text = got
    lines = text.splitlines()
    controls = [w for line in lines[1:] for w in line.split()[1:]]
    checks.expect(lines[:1] == ["ostinova3 press log 1"] and lines[-1].endswith(" end")
                  and all(c in controls for c in ("without_text", "play", "loop3", "stop3", "part7",
                                                  "part2", "loop5", "stop5", "stop")),
                  "the take is a whole press log of the performance, named %s" % name, text[:300])
    if not desktop:
        log("no desktop program given: the take is not rendered")
        return
    folder = os.path.join(page.world.dir, "render")
    exe = e2e.install_copy(page.world, desktop, resources, name="render")
    log_path = os.path.join(folder, "take.log")
    os.makedirs(folder, exist_ok=True)
    with open(log_path, "w") as f:
        f.write(text)
    out = os.path.join(folder, "take.wav")
    r = subprocess.run([exe, "--render", log_path, out], capture_output=True, timeout=300,
                       env=dict(page.world.env, ASAN_OPTIONS="detect_leaks=0"))
    if not checks.expect(r.returncode == 0, "the desktop renders the web take",
                         r.stderr.decode(errors="replace")[-400:]):
        return
    _, channels, rendered = web.read_sound(out)
    heard = web.recording(rec, start, stop_frame + RATE // 2)
    matched, looked, _ = web.matching_stretches(heard, rendered[:, 0], search=RATE)
    log("figure: %d of %d stretches of the performance as heard are the desktop's render, sample for sample"
        % (matched, looked))
    checks.expect(looked > 0 and matched >= MATCHED_SHARE * looked,
                  "the desktop's render of the web take is the sound the browser played",
                  "%d of %d stretches" % (matched, looked))


def failures(page):
    return page.js("return globalThis.ostinova ? ostinova.failures : null;")


def missing_file(checks, page, rec):
    """A cell whose file the host lacks (hidden from the start): one alert naming it for the
    press; the performance goes on, and stop works."""
    page.click("without_text")
    page.click("play")
    wait_until("the playing state", lambda: page.enabled_now() == web.PLAYING, 5)
    before = failures(page)
    page.click("part9")
    frame = page.clicked_frame
    alert = wait_until("the alert for the missing file", page.alert_text, ALERT_WITHIN, 0.05)
    checks.expect(e2e.ONCE_FILES[9] in alert, "a missing file: an alert that names it", alert[:200])
    time.sleep(1.0)
    if before is not None:
        checks.expect(failures(page) == before + 1, "a missing file: one alert for the press",
                      "%s failures reported" % (failures(page) - before))
    checks.expect(sounds(rec, frame + RATE // 2, 0.5, e2e.PATTERN_HZ), "a missing file: the pattern goes on")
    stop(checks, page, rec, frame)
    page.dismiss_alert()


def text_version(checks, page, rec):
    page.click("with_text")
    started = time.monotonic()
    page.click("play")
    frame = page.clicked_frame
    wait_until("the playing state", lambda: page.enabled_now() == web.PLAYING, 5)
    checks.expect(sounds(rec, frame + RATE // 2, 1.0, e2e.PATTERN_HZ), "text version: the pattern under it")
    checks.expect(sounds(rec, frame + 2 * RATE, 2.0, e2e.RECORDING_HZ, 0.7 * LEVEL),
                  "text version: the recording sounds")
    ended = wait_until("the end of the text version",
                       lambda: page.enabled_now() == web.STOPPED and time.monotonic(), SHORT_RECORDING + 20, 0.05)
    count, lost = rec.audio(frame).dropouts(frame + RATE // 5, frame + int((SHORT_RECORDING - 1) * RATE))
    length = ended - started
    checks.expect(SHORT_RECORDING - 0.5 <= length <= SHORT_RECORDING + lost / 1000 + e2e.END_LATE_WITHIN,
                  "text version: the stopped state %.2f s after start, as the recording ends" % length,
                  "%.1f s of recording, %.2f s lost to dropouts" % (SHORT_RECORDING, lost / 1000))


def run(checks):
    if len(sys.argv) < 2:
        raise Failed("usage: performance.py SITE_DIR [DESKTOP_PROGRAM]")
    desktop = sys.argv[2] if len(sys.argv) > 2 else None
    with web.WebWorld("web-performance") as world:
        site = web.Site(sys.argv[1])
        if not site.instrument:
            raise web.Skipped("the site at %s has the page's shell but no instrument" % sys.argv[1])
        page_sounds, desk_sounds, pattern = web.make_tone_sounds(world.dir, SHORT_RECORDING)
        for name in os.listdir(page_sounds):
            site.overlay[site.sound_path(name)] = os.path.join(page_sounds, name)
        # Missing from the start, so no cache can hold it; nothing before its press needs it.
        site.hidden.add(site.sound_path(web.sound_file(e2e.ONCE_FILES[9])))
        rec = world.record()
        page = web.Browser(world, site)
        try:
            page.open()
            page.wait_for_window()
            launch_state(checks, page, rec)
            start = play_pattern(checks, page, rec, pattern)
            repeat_and_stop_cell_3(checks, page, rec)
            lockout(checks, page, rec, "7", lambda: page.click("part7"), e2e.once_hz(7), LOCKOUT_7)
            keyboard(checks, page, rec)
            stop_frame = stop(checks, page, rec, start)
            take(checks, page, rec, start, stop_frame, desktop, desk_sounds)
            missing_file(checks, page, rec)
            text_version(checks, page, rec)
            errors = [e for e in page.console_errors() if "404" not in e and "favicon" not in e]
            checks.expect(not errors, "nothing else on the browser's console as an error", " | ".join(errors)[:400])
        finally:
            page.close()
            site.close()


if __name__ == "__main__":
    web.run_main(run)
