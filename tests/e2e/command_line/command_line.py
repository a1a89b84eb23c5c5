#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The real program's command line: exit statuses, the usage on the right stream, and --render
writing a 24-bit WAV from the piece's own sounds with no display and no sound device.

    command_line.py PROGRAM
"""

import os
import subprocess
import sys
import tempfile
import wave


def run(program, args, env):
    return subprocess.run([program] + args, env=env, capture_output=True, text=True, timeout=240,
                          stdin=subprocess.DEVNULL)


def main():
    program = os.path.abspath(sys.argv[1])
    failures = []
    passed = []

    def expect(ok, what):
        (passed if ok else failures).append(what)
        print(("ok    " if ok else "FAIL  ") + what)

    with tempfile.TemporaryDirectory(prefix="ostinova-cli-") as work:
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(XDG_DATA_HOME=os.path.join(work, "data"), HOME=work, SDL_AUDIODRIVER="none-at-all",
                   QT_QPA_PLATFORM="none-at-all")

        r = run(program, ["--help"], env)
        expect(r.returncode == 0 and "--render LOG OUT" in r.stdout and not r.stderr, "--help: usage on stdout, 0")
        r = run(program, ["--version"], env)
        expect(r.returncode == 0 and r.stdout.startswith("ostinova3 "), "--version: 0")
        for args in (["--bogus"], ["--record"], ["--render", "only.log"], ["stray"]):
            r = run(program, args, env)
            expect(r.returncode == 2 and "Usage:" in r.stderr and not r.stdout, "%s: usage on stderr, 2" % args)

        log = os.path.join(work, "take.log")
        with open(log, "w") as f:
            f.write("ostinova3 press log 1\n0 without_text\n0 play\n22050 part3\n88200 stop\n88200 end\n")
        out = os.path.join(work, "take.wav")
        r = run(program, ["--render", log, out], env)
        resources = os.path.join(os.path.dirname(program), "resources", "3.aif")
        if r.returncode != 0 and not os.path.exists(resources):
            print("skipped: the piece's sounds are not built beside the program")
            return 77
        expect(r.returncode == 0 and not r.stderr, "--render: 0, nothing said (%r)" % r.stderr[-300:])
        if os.path.exists(out):
            with wave.open(out) as w:
                frames = w.getnframes()
                expect(w.getframerate() == 44100 and w.getnchannels() == 2 and w.getsampwidth() == 3,
                       "--render: 44.1 kHz stereo 24-bit WAV")
                expect(88200 <= frames <= 88200 + 10 * 44100, "--render: %d frames" % frames)
                data = w.readframes(frames)
                expect(any(b != 0 for b in data), "--render: it sounds")

        with open(log, "a") as f:
            f.write("90000 part1\n")
        damaged = os.path.join(work, "again.wav")
        r = run(program, ["--render", log, damaged], env)
        expect(r.returncode == 1 and r.stderr.count("\n") == 1 and (log + ":7:") in r.stderr,
               "a damaged log: one line naming the file and the line, 1 (%r)" % r.stderr)
        expect(sorted(os.listdir(work)) == ["take.log", "take.wav"], "nothing left but the log and the first render")

    print("%d passed, %d failed" % (len(passed), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
