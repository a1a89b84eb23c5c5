"""Resources folders with damaged files: missing, empty, cut short inside the header, cut short
inside the sound data, and garbage. The program keeps running, reports each failing press in one
line that names the file, and plays every sound that is intact.

Two launches, because a damaged sound that stop also silences (the pattern, a loop sound, the
recording) makes every stop fail at that sound, as any failing step does: the first launch
damages once sounds only and plays through everything else; the second damages loop sounds and
the recording and checks that their failures leave the program running and the rest playing."""

import os
import random
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import ostinova_e2e as e2e  # noqa: E402

RATE = e2e.RATE
LEVEL = e2e.AMPLITUDE
RECORDING = "ostinova_3_with_text.mp3"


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

    def restart():
        s.press("stop")
        s.wait("the stopped state", e2e.STOPPED)
        s.press("start")
        s.wait("the playing state", e2e.PLAYING)

    # Each damaged once sound: one line naming it, the program runs on; start unlocks the cells.
    for file, how in once.items():
        cell = next(c for c, f in e2e.ONCE_FILES.items() if f == file)
        _, lines = s.press(str(cell), fails=True)
        s.one_line(lines, file, "%s (%s)" % (file, how))
        checks.expect(s.app.running(), "%s: the program runs on" % file)
        restart()

    # Cut inside its data: the frames that are there play, or the file is refused; both are fair.
    frame, lines = s.press("12")
    played = s.sounded(frame + RATE // 5, 0.3, e2e.once_hz(12)) > 0
    refused = len(lines) == 1 and ('"%s"' % cut) in lines[0]
    checks.expect(s.app.running() and (played or refused) and len(lines) <= 1,
                  "%s (cut inside the data): %s" % (cut, "plays what it has" if played else "refused"),
                  " | ".join(lines))
    if refused:
        restart()
    else:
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


def damaged_loop_sounds(world, checks):
    damaged = {"5repeat.aif": "empty", "10repeat.aif": "garbage", RECORDING: "garbage"}
    s = Session(world, checks, damaged, "loop")

    # A garbage recording: the text version fails in one line; the window stays playing.
    _, lines = s.press("start", fails=True)
    s.one_line(lines, RECORDING, "%s (garbage)" % RECORDING)
    s.wait("the playing state", e2e.PLAYING)

    for file, cell in (("5repeat.aif", 5), ("10repeat.aif", 10)):
        _, lines = s.press("%d repeat" % cell, fails=True)
        s.one_line(lines, file, "%s (%s)" % (file, damaged[file]))
        checks.expect(s.on() == e2e.PLAYING, "%s: a failed repeat changes no button" % file)

    # Intact sounds still play over the failures.
    frame, lines = s.press("1 repeat")
    checks.expect(s.sounded(frame + RATE // 10, 0.8, e2e.repeat_hz(1)) >= 0.3 and not lines,
                  "part1repeat.aif still sounds")
    s.press("1 stop")
    frame, lines = s.press("7")
    checks.expect(s.sounded(frame + RATE // 10, 0.8, e2e.once_hz(7)) >= 0.3 and not lines,
                  "7.aif still sounds")
    e2e.wait_until("cell 7's lock-out to end", lambda: s.app.enabled("1"), 5)

    # stop silences in order and fails at the first damaged loop sound, in one line.
    frame, lines = s.press("2 repeat")
    s.one_line(s.press("stop", fails=True)[1], "5repeat.aif", "stop")
    checks.expect(s.sounded(s.rec.now(), 0.3, e2e.repeat_hz(2)) == 0, "stop: the loops before it are silenced")
    checks.expect(s.app.running(), "the program still runs at the end")
    e2e.log("standard error:\n    " + "\n    ".join(s.seen))
    s.app.stop()


def run(checks):
    with e2e.World("damaged-resources") as world:
        world.record()
        damaged_once_sounds(world, checks)
        damaged_loop_sounds(world, checks)


if __name__ == "__main__":
    e2e.run_main(run)
