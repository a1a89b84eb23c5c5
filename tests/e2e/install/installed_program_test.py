# SPDX-License-Identifier: GPL-3.0-or-later
"""Installs the program into a temporary prefix and plays it from there, as a packager's user would.

Checks the installed tree (program, 26 sounds, desktop entry, icons, metainfo, each validated by
its own tool), then starts the installed program from an unrelated working directory on a private
X server and session bus, reads its window through AT-SPI, chooses "no text" and presses start as
a screen reader would, and proves from the program's own system calls that the pattern was opened
from the installed sounds folder and from nowhere else. Finally it opens the About box through the
menu, reads its text and presses its button.

Run under the Debian python (pyatspi) inside dbus-run-session:
  dbus-run-session -- /usr/bin/python3 installed_program_test.py --build BUILD_DIR [--cmake CMAKE]
Every wait is bounded; prints one line per problem and "N passed, N failed" at the end."""

import argparse
import os
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

APP_ID = "org.ostinova.Ostinova3"
PROGRAM = "ostinova3"
SOUNDS = {
    "bass .aiff", "part1.aif", "part1repeat.aif", "2.aif", "2repeat.aif", "3.aif", "3repeat.aif",
    "4.aif", "4repeat.aif", "5.aif", "5repeat.aif", "6.aif", "7.aif", "8.aif", "8repeat.aif",
    "9.aif", "9repeat.aif", "10.aif", "10repeat.aif", "11.aif", "11repeat.aif", "12.aif dup",
    "12repeat.aif", "13.aif", "14.aif", "ostinova_3_with_text.mp3",
}
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256, 512)
CAPTIONS = {"start", "stop", "text", "no text"} | {
    "%d%s" % (n, suffix) for n in range(1, 15) for suffix in ("", " repeat", " stop")}
ABOUT_FIRST_LINE = "Ostinova 3"
ABOUT_LAST_LINE = "Thank you."


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def expect(self, ok, what):
        if ok:
            self.passed += 1
        else:
            self.failed += 1
            print("FAILED:", what, flush=True)
        return ok


def run(cmd, timeout, **kwargs):
    return subprocess.run(cmd, timeout=timeout, capture_output=True, text=True, **kwargs)


def wait_for(predicate, seconds, step=0.2):
    end = time.monotonic() + seconds
    while True:
        value = predicate()
        if value or time.monotonic() >= end:
            return value
        time.sleep(step)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def desktop_entry(path):
    entry = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if "=" in line and not line.startswith("#"):
                key, value = line.rstrip("\n").split("=", 1)
                entry[key] = value
    return entry


def check_tree(c, prefix):
    share = os.path.join(prefix, "share")
    program = os.path.join(prefix, "bin", PROGRAM)
    c.expect(os.access(program, os.X_OK), "bin/%s is an executable" % PROGRAM)

    sounds = os.path.join(share, PROGRAM, "resources")
    found = set(os.listdir(sounds)) if os.path.isdir(sounds) else set()
    c.expect(found == SOUNDS, "share/%s/resources holds exactly the 26 sounds; missing %s, extra %s"
             % (PROGRAM, sorted(SOUNDS - found), sorted(found - SOUNDS)))
    empty = [n for n in found & SOUNDS if os.path.getsize(os.path.join(sounds, n)) == 0]
    c.expect(not empty, "no installed sound is empty: %s" % empty)

    desktop = os.path.join(share, "applications", APP_ID + ".desktop")
    metainfo = os.path.join(share, "metainfo", APP_ID + ".metainfo.xml")
    svg = os.path.join(share, "icons", "hicolor", "scalable", "apps", APP_ID + ".svg")
    for path in (desktop, metainfo, svg):
        c.expect(os.path.isfile(path), "%s is installed" % os.path.relpath(path, prefix))
    for size in ICON_SIZES:
        png = os.path.join(share, "icons", "hicolor", "%dx%d" % (size, size), "apps", APP_ID + ".png")
        got = png_size(png) if os.path.isfile(png) else None
        c.expect(got == (size, size), "the %dx%d icon is a PNG of that size (got %s)" % (size, size, got))
    if not os.path.isfile(desktop):
        return

    r = run(["desktop-file-validate", desktop], 60)
    # SingleMainWindow came with the entry format's version 1.5, after Debian 12's validator
    # (0.26); that validator's one complaint about it is let pass, and nothing else.
    complaints = [line for line in (r.stdout + r.stderr).splitlines()
                  if line.strip() and 'key "SingleMainWindow"' not in line]
    c.expect(not complaints, "desktop-file-validate accepts the entry: %s" % " | ".join(complaints))
    entry = desktop_entry(desktop)
    c.expect(entry.get("Exec", "").split()[0:1] == [PROGRAM],
             "the entry starts the installed program: Exec=%s" % entry.get("Exec"))
    c.expect(entry.get("Icon") == APP_ID, "the entry's icon is the installed one: %s" % entry.get("Icon"))
    # Without the network, so a web address in the metainfo is judged by its form alone.
    for args in (["validate", "--no-net", metainfo], ["validate-tree", "--no-net", prefix]):
        r = run(["appstreamcli"] + args, 120)
        c.expect(r.returncode == 0, "appstreamcli %s passes: %s" % (args[0], (r.stdout + r.stderr).strip()))


def start_xvfb(log):
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
        pass_fds=(write_end,), stdout=log, stderr=log, start_new_session=True)
    os.close(write_end)
    number = b""
    end = time.monotonic() + 20
    while not number.endswith(b"\n") and time.monotonic() < end:
        ready, _, _ = select.select([read_end], [], [], max(0.0, end - time.monotonic()))
        if not ready:
            break
        chunk = os.read(read_end, 16)
        if not chunk:
            break
        number += chunk
    os.close(read_end)
    if not number.strip().isdigit():
        stop(xvfb)
        return None, None
    return xvfb, ":" + number.decode().strip()


def stop(process):
    if process is None or process.poll() is not None:
        return
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        pass


def find_application(pyatspi, seconds):
    def look():
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == PROGRAM:
                return app
        return None
    return wait_for(look, seconds, 0.3)


def walk(node, keep, out=None):
    out = [] if out is None else out
    if keep(node):
        out.append(node)
    for child in node:
        if child is not None:
            walk(child, keep, out)
    return out


def text_of(node):
    try:
        return node.queryText().getText(0, -1)
    except NotImplementedError:
        return ""


def press(node, wanted):
    action = node.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    if wanted not in names:
        return False
    return action.doAction(names.index(wanted))


def enabled(pyatspi, node):
    return node.getState().contains(pyatspi.STATE_ENABLED)


def opened_sounds(trace):
    """The sound files the program opened, by path, with the result of each open."""
    opened = []
    if not os.path.exists(trace):
        return opened
    with open(trace, errors="replace") as f:
        for line in f:
            m = re.search(r'openat\([^,]+, "([^"]*)", [^)]*\) = (-?\d+)', line)
            if m and os.path.basename(m.group(1)) in SOUNDS:
                opened.append((m.group(1), int(m.group(2))))
    return opened


def play_installed(c, prefix, work):
    import pyatspi  # the Debian python's; imported here so the tree checks run without it

    if not c.expect("DBUS_SESSION_BUS_ADDRESS" in os.environ, "a private session bus (dbus-run-session)"):
        return
    log = open(os.path.join(work, "program.log"), "w")
    xvfb, display = start_xvfb(log)
    if not c.expect(display is not None, "Xvfb started"):
        return
    elsewhere = os.path.join(work, "elsewhere")
    os.makedirs(elsewhere)
    trace = os.path.join(work, "openat.trace")
    env = dict(os.environ)
    env.update({
        "DISPLAY": display,
        "QT_QPA_PLATFORM": "xcb",
        "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
        "SDL_AUDIODRIVER": "dummy",
        # The performance it plays is kept, in the test's own folder.
        "XDG_DATA_HOME": os.path.join(work, "data"),
        # LeakSanitizer cannot work under a tracer; the run ends by being killed anyway.
        "ASAN_OPTIONS": "detect_leaks=0:" + os.environ.get("ASAN_OPTIONS", ""),
    })
    program = os.path.join(prefix, "bin", PROGRAM)
    process = subprocess.Popen(
        ["strace", "-f", "-qq", "-e", "trace=openat", "-o", trace, program],
        cwd=elsewhere, env=env, stdout=log, stderr=log, start_new_session=True)
    try:
        app = find_application(pyatspi, 60)
        if not c.expect(app is not None, "the installed program shows its window to AT-SPI"):
            return
        c.expect(opened_sounds(trace) == [], "start-up opens no sound: %s" % opened_sounds(trace))

        controls = {}
        for node in walk(app, lambda n: n.getRoleName() in ("push button", "radio button")):
            controls.setdefault(node.name, node)
        c.expect(set(controls) == CAPTIONS,
                 "the 46 controls are named by their captions; missing %s, extra %s"
                 % (sorted(CAPTIONS - set(controls)), sorted(set(controls) - CAPTIONS)))
        if not c.expect({"no text", "start", "stop"} <= set(controls), "start, stop and no text are there"):
            return

        press(controls["no text"], "Toggle")
        c.expect(wait_for(lambda: controls["no text"].getState().contains(pyatspi.STATE_CHECKED), 10),
                 "no text is chosen through AT-SPI")
        press(controls["start"], "Press")
        c.expect(wait_for(lambda: enabled(pyatspi, controls["stop"]), 10), "start reached the program")

        folder = os.path.realpath(os.path.join(prefix, "share", PROGRAM, "resources"))
        pattern = os.path.join(folder, "bass .aiff")
        opened = wait_for(lambda: [(os.path.realpath(p), fd) for p, fd in opened_sounds(trace)], 20)
        c.expect(any(p == pattern and fd >= 0 for p, fd in opened),
                 "the pattern was read from the installed folder: %s" % opened)
        # The decoder may look more than once (a header, a resource fork), but only there, and
        # only at the pattern: "no text" reached the program, so the recording stays shut.
        c.expect(all(p.startswith(folder + os.sep) and os.path.basename(p) == "bass .aiff"
                     for p, fd in opened),
                 "nothing but the pattern was looked for, and only in the installed folder: %s" % opened)

        # The About box: the menu item's press returns at once, the box then waits for the performer.
        items = [n for n in walk(app, lambda n: n.getRoleName() == "menu item")
                 if n.name == "About Ostinova 3" and n.getChildCount() == 0]
        if not c.expect(len(items) == 1, "one About item in the menu"):
            return
        press(items[0], "Press")

        def about_box():
            for top in app:
                if top is not None and top.getRoleName() in ("dialog", "alert"):
                    # A label gives its text as its name; a text view through the Text interface.
                    texts = [t for n in walk(top, lambda n: True) for t in (n.name, text_of(n))]
                    if any(t.startswith(ABOUT_FIRST_LINE + "\n") for t in texts):
                        return top, texts
            return None
        found = wait_for(about_box, 10)
        if not c.expect(found is not None, "the About box is there for AT-SPI"):
            return
        box, texts = found
        about = next(t for t in texts if t.startswith(ABOUT_FIRST_LINE + "\n"))
        lines = about.split("\n")
        c.expect(len(lines) == 15 and lines[-1] == ABOUT_LAST_LINE,
                 "the box reads the fifteen lines: %d, last %r" % (len(lines), lines[-1]))
        buttons = walk(box, lambda n: n.getRoleName() == "push button")
        c.expect([b.name for b in buttons] == ["OK"], "the box has one OK button: %s"
                 % [b.name for b in buttons])
        if buttons:
            press(buttons[0], "Press")
            c.expect(wait_for(lambda: about_box() is None, 10), "OK closes the box")
        c.expect(enabled(pyatspi, controls["stop"]) and not enabled(pyatspi, controls["start"]),
                 "the performance goes on after the box")
        c.expect(process.poll() is None, "the program is still running")
    finally:
        stop(process)
        stop(xvfb)
        log.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--keep", action="store_true", help="leave the temporary folder for a look")
    args = parser.parse_args()

    c = Checks()
    work = tempfile.mkdtemp(prefix="ostinova3-install-")
    prefix = os.path.join(work, "prefix")
    try:
        r = run([args.cmake, "--install", args.build, "--prefix", prefix], 300)
        if c.expect(r.returncode == 0, "cmake --install succeeds: %s" % r.stderr.strip()):
            check_tree(c, prefix)
            play_installed(c, prefix, work)
    except subprocess.TimeoutExpired as e:
        c.expect(False, "%s did not finish within %s s" % (e.cmd, e.timeout))
    finally:
        if c.failed and os.path.exists(os.path.join(work, "program.log")):
            with open(os.path.join(work, "program.log"), errors="replace") as f:
                print("program log:\n" + f.read()[-4000:])
        if args.keep:
            print("kept", work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    print("%d passed, %d failed" % (c.passed, c.failed))
    return 1 if c.failed else 0


if __name__ == "__main__":
    sys.exit(main())
