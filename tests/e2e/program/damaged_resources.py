# SPDX-License-Identifier: GPL-3.0-or-later
"""Resources folders with damaged files: missing, empty, cut short inside the header, cut short
inside the sound data, and garbage. The program keeps running, reports each failing press in one
line that names the file, and plays every sound that is intact.

One launch damages once sounds only and plays through everything else; then one launch for each
kind of sound that start, stop and the text run depend on (the pattern, a loop sound, a once
sound, the recording) checks that start -> cells -> stop always gets back to the stopped state
with "no text" chosen and silence, and that the next start plays."""

import os
import random
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import ostinova_e2e as e2e  # noqa: E402

RATE = e2e.RATE
LEVEL = e2e.AMPLITUDE


def damage(folder, name, how, rng):
    path = os.path.join(folder, name)
    if how == "missing":
        os.remove(path)
    elif how == "empty":
        open(path, "wb").close()
    elif how == "cut inside the header":
        with open(path, "r+b") as f:
            f.truncate(30)
    elif how == "cut inside the data":
        with open(path, "r+b") as f:
            f.truncate(os.path.getsize(path) // 2 + 1)
    elif how == "garbage":
        with open(path, "wb") as f:
            f.write(bytes(rng.randrange(256) for _ in range(20000)))


class Session:
    """One launch on a damaged folder, with the lines it has put on standard error so far."""

    def __init__(self, world, checks, damaged, name):
        self.checks = checks
        self.rec = world.recorder
        tones = e2e.make_tone_resources(os.path.join(world.dir, name + "-tones"), recording_seconds=30)
        rng = random.Random(3)
        for file, how in damaged.items():
            damage(tones, file, how, rng)
        self.app = e2e.Program(world, e2e.install_copy(world, sys.argv[1], tones, name)).connect()
        self.seen = []
        self.box_seen = False

    def on(self):
        return self.app.enabled_set(e2e.ALL_BUTTONS + ["text", "no text"])

    def new_lines(self):
        """Lines since the last call, less the sound layer's own notices (shown, not counted)."""
        fresh = self.app.stderr_lines()[len(self.seen):]
        self.seen.extend(fresh)
        for line in fresh:
            if line.startswith("ostinova3: audio:"):
                e2e.log("note: " + line)
        return [line for line in fresh if not line.startswith("ostinova3: audio:")]

    def press(self, caption, fails=False):
        """Presses through AT-SPI (a message box may cover the window) and returns the frame of
        the press and the lines it put on standard error."""
        frame = self.rec.now()
        self.app.act(caption)
        if fails:
            # The failure also shows in a message box; the next press waits until it is up.
            e2e.wait_until("a line on standard error", lambda: any(
                not line.startswith("ostinova3: audio:") for line in self.app.stderr_lines()[len(self.seen):]), 5)
            box = e2e.wait_until("the failure's message box", self.app.message_box, 5, 0.05)
            if not self.box_seen:
                self.box_seen = True
                self.checks.expect("failure" in box, "the failure shows in a message box", box[:120])
        time.sleep(0.3)
        return frame, self.new_lines()

    def one_line(self, lines, file, what):
        ours = [line for line in lines if line.startswith("ostinova3:")]
        self.checks.expect(len(ours) == 1 and ('"%s"' % file) in ours[0],
                           "%s: one line on standard error naming %s" % (what, file), " | ".join(ours))
        # Libraries under the decoder may add their own chatter about the same damage.
        for line in lines:
            if line not in ours:
                e2e.log("note: a library's own line on standard error: " + line)

    def sounded(self, frame, seconds, hz, level=LEVEL):
        end = frame + int(seconds * RATE)
        self.rec.wait_frames(end)
        return self.rec.audio(frame).presence(frame, end, hz, level)

    def wait(self, what, state):
        e2e.wait_until(what, lambda: self.on() == state, 5)


def damaged_once_sounds(world, checks):
    once = {"3.aif": "missing", "4.aif": "empty", "8.aif": "cut inside the header",
            "10.aif": "garbage"}
    cut = "12.aif dup"
    s = Session(world, checks, dict(once, **{cut: "cut inside the data"}), "once")
    time.sleep(0.5)
    checks.expect(s.new_lines() == [], "launch: no file opened, nothing reported")

    # The recording and the pattern are intact: the text version plays.
    frame, _ = s.press("start")
    s.wait("the playing state", e2e.PLAYING)
    checks.expect(s.sounded(frame + RATE // 4, 1.0, e2e.RECORDING_HZ, LEVEL * 0.7) >= 0.4,
                  "start with \"text\": the recording sounds")
    checks.expect(s.sounded(frame + RATE // 4, 1.0, e2e.PATTERN_HZ) >= 0.4, "start with \"text\": the pattern sounds")

    # The plain pattern from here on, so the recording's end does not end the performance.
    s.press("stop")
    s.wait("the stopped state", e2e.STOPPED)
    s.press("start")
    s.wait("the playing state", e2e.PLAYING)

    # Each damaged once sound: one line naming it, the program runs on, and the cell's lock-out
    # still ends by itself.
    for file, how in once.items():
        cell = next(c for c, f in e2e.ONCE_FILES.items() if f == file)
        _, lines = s.press(str(cell), fails=True)
        s.one_line(lines, file, "%s (%s)" % (file, how))
        checks.expect(s.app.running(), "%s: the program runs on" % file)
        s.wait("%s: the cells to unlock by themselves" % file, e2e.PLAYING)

    # Cut inside its data: the frames that are there play, or the file is refused; both are fair.
    frame, lines = s.press("12")
    played = s.sounded(frame + RATE // 5, 0.3, e2e.once_hz(12)) > 0
    refused = len(lines) == 1 and ('"%s"' % cut) in lines[0]
    checks.expect(s.app.running() and (played or refused) and len(lines) <= 1,
                  "%s (cut inside the data): %s" % (cut, "plays what it has" if played else "refused"),
                  " | ".join(lines))
    e2e.wait_until("cell 12's lock-out to end", lambda: s.app.enabled("1"), 5)

    # Every intact sound plays. A press through AT-SPI lands about 100 ms late and a busy
    # machine adds its own delay, so each is listened for over most of its second.
    for cell in range(1, 15):
        file = e2e.ONCE_FILES[cell]
        if file not in once and file != cut:
            frame, lines = s.press(str(cell))
            checks.expect(s.sounded(frame + RATE // 10, 0.8, e2e.once_hz(cell)) >= 0.3 and not lines,
                          "%s sounds (\"%d\")" % (file, cell), " | ".join(lines))
            e2e.wait_until("cell %d's lock-out to end" % cell, lambda: s.app.enabled("1"), 5)
        file = e2e.REPEAT_FILES.get(cell)
        if file is not None:
            frame, lines = s.press("%d repeat" % cell)
            checks.expect(s.sounded(frame + RATE // 10, 0.8, e2e.repeat_hz(cell)) >= 0.3 and not lines,
                          "%s sounds (\"%d repeat\")" % (file, cell), " | ".join(lines))
            s.press("%d stop" % cell)
            s.wait("the playing state", e2e.PLAYING)

    _, lines = s.press("stop")
    s.wait("the stopped state", e2e.STOPPED)
    checks.expect(s.sounded(s.rec.now() + RATE // 10, 0.5, e2e.PATTERN_HZ) == 0 and not lines, "stop: silence")
    checks.expect(s.app.running(), "the program still runs at the end")
    e2e.log("standard error:\n    " + "\n    ".join(s.seen))
    s.app.stop()


def back_to_the_start(world, checks, file, how):
    """Start -> cells -> stop with one damaged file that start, stop or the text run needs."""
    s = Session(world, checks, {file: how}, "back-" + file.split(".")[0].strip())
    what = "%s (%s)" % (file, how)
    quiet = [(e2e.PATTERN_HZ, "the pattern"), (e2e.repeat_hz(2), "2repeat.aif"),
             (e2e.RECORDING_HZ, "the recording")]

    def lines_name_file(lines, moment):
        ours = [line for line in lines if line.startswith("ostinova3:")]
        checks.expect(ours and all(('"%s"' % file) in line for line in ours),
                      "%s, %s: each line names the file" % (what, moment), " | ".join(ours))

    # "text" is chosen at launch, so the first start runs the text version.
    if file == e2e.RECORDING_FILE:
        _, lines = s.press("start", fails=True)
        s.one_line(lines, file, what + ", start")
        s.wait("the stopped state, by itself", e2e.STOPPED)
        checks.expect(s.app.checked("no text"),
                      "%s: the text run without its recording ends the performance" % what)
        s.press("start")
    elif file == e2e.PATTERN_FILE:
        frame, lines = s.press("start", fails=True)
        s.one_line(lines, file, what + ", start")
        checks.expect(s.sounded(frame + RATE // 4, 1.0, e2e.RECORDING_HZ, LEVEL * 0.7) >= 0.4,
                      "%s: the recording still sounds" % what)
    else:
        frame, lines = s.press("start")
        checks.expect(not lines and s.sounded(frame + RATE // 4, 1.0, e2e.PATTERN_HZ) >= 0.4,
                      "%s: start plays the pattern" % what, " | ".join(lines))
    s.wait("the playing state", e2e.PLAYING)

    # Cells: an intact once sound, the damaged cell if there is one, then an intact loop.
    s.press("1")
    s.wait("cell 1's lock-out to end", e2e.PLAYING)
    if file in e2e.ONCE_FILES.values():
        _, lines = s.press("5", fails=True)
        s.one_line(lines, file, what + ", \"5\"")
        s.wait("cell 5's lock-out to end by itself", e2e.PLAYING)
    if file in e2e.REPEAT_FILES.values():
        _, lines = s.press("3 repeat", fails=True)
        s.one_line(lines, file, what + ", \"3 repeat\"")
        checks.expect(s.on() == e2e.PLAYING, "%s: a failed repeat changes no button" % what)
    frame, _ = s.press("2 repeat")
    checks.expect(s.sounded(frame + RATE // 10, 0.6, e2e.repeat_hz(2)) >= 0.3,
                  "%s: 2repeat.aif sounds" % what)

    # Stop takes every step it can: the stopped state, "no text" chosen, and silence.
    needs_stop = file in (e2e.PATTERN_FILE, e2e.RECORDING_FILE) or file in e2e.REPEAT_FILES.values()
    _, lines = s.press("stop", fails=needs_stop)
    if needs_stop:
        lines_name_file(lines, "stop")
    s.wait("the stopped state", e2e.STOPPED)
    checks.expect(s.app.checked("no text"), "%s: stop leaves \"no text\" chosen" % what)
    after = s.rec.now() + RATE // 10
    for hz, name in quiet:
        checks.expect(s.sounded(after, 0.5, hz) == 0, "%s: stop silences %s" % (what, name))
    time.sleep(0.3)
    late = s.new_lines()
    if late:
        lines_name_file(late, "the text run's end")
    checks.expect(s.on() == e2e.STOPPED, "%s: the window stays stopped" % what)

    # The next start plays: the pattern, or with no pattern a cell over the silence.
    frame, lines = s.press("start", fails=file == e2e.PATTERN_FILE)
    s.wait("the playing state again", e2e.PLAYING)
    if file == e2e.PATTERN_FILE:
        frame, _ = s.press("1")
        checks.expect(s.sounded(frame + RATE // 10, 0.6, e2e.once_hz(1)) >= 0.3,
                      "%s: the next start plays (cell 1)" % what)
    else:
        checks.expect(s.sounded(frame + RATE // 4, 1.0, e2e.PATTERN_HZ) >= 0.4,
                      "%s: the next start plays the pattern" % what)
    checks.expect(s.app.running(), "%s: the program still runs at the end" % what)
    e2e.log("standard error:\n    " + "\n    ".join(s.seen))
    s.app.stop()


def run(checks):
    with e2e.World("damaged-resources") as world:
        world.record()
        damaged_once_sounds(world, checks)
        for file, how in ((e2e.PATTERN_FILE, "empty"), ("3repeat.aif", "empty"), ("5.aif", "empty"),
                          (e2e.RECORDING_FILE, "garbage")):
            back_to_the_start(world, checks, file, how)


if __name__ == "__main__":
    e2e.run_main(run)
