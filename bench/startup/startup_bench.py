#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Start-up to a shown window: the real program launched on a private X server (with a session
bus and a PulseAudio null sink, as on a desktop), timed from just before the process is created
to the X server's MapNotify for the window titled "Ostinova 3". Prints each run and the median.

    bench/startup/startup_bench.py <program> [runs]
"""

import ctypes
import ctypes.util
import os
import select
import statistics
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e", "support"))
import ostinova_e2e as e2e  # noqa: E402

MAP_NOTIFY = 19
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19


class X:
    """Just enough of Xlib to hear windows being mapped on the root."""

    def __init__(self, display):
        self.lib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        self.lib.XOpenDisplay.restype = ctypes.c_void_p
        self.lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.lib.XDefaultRootWindow.restype = ctypes.c_ulong
        self.lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.lib.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        self.lib.XConnectionNumber.argtypes = [ctypes.c_void_p]
        self.lib.XPending.argtypes = [ctypes.c_void_p]
        self.lib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        self.lib.XFlush.argtypes = [ctypes.c_void_p]
        self.lib.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
        self.lib.XFree.argtypes = [ctypes.c_void_p]
        self.dpy = self.lib.XOpenDisplay(display.encode())
        if not self.dpy:
            raise e2e.Skipped("cannot open display %s" % display)
        self.lib.XSelectInput(self.dpy, self.lib.XDefaultRootWindow(self.dpy), SUBSTRUCTURE_NOTIFY_MASK)
        self.lib.XFlush(self.dpy)
        self.fd = self.lib.XConnectionNumber(self.dpy)
        self.event = (ctypes.c_long * 24)()

    def name(self, window):
        out = ctypes.c_char_p()
        if self.lib.XFetchName(self.dpy, window, ctypes.byref(out)) and out.value is not None:
            return out.value.decode(errors="replace")
        return None

    def wait_mapped(self, title, timeout):
        """The moment a top-level window with this title is mapped."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            while self.lib.XPending(self.dpy):
                self.lib.XNextEvent(self.dpy, self.event)
                moment = time.monotonic()
                if self.event[0] & 0xFFFFFFFF == MAP_NOTIFY and self.name(self.event[5]) == title:
                    return moment
            select.select([self.fd], [], [], 0.05)
        return None


def main():
    program = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    times = []
    try:
        with e2e.World("startup-bench") as world:
            x = X(world.env["DISPLAY"])
            for i in range(runs + 1):
                started = time.monotonic()
                app = e2e.Program(world, program, {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "0", "QT_ACCESSIBILITY": "0"})
                shown = x.wait_mapped("Ostinova 3", 60)
                app.stop()
                if shown is None:
                    print("run %d: no window within 60 s\n%s" % (i, app.stderr()))
                    return 1
                # The first launch fills the page cache and the font cache; it is shown, not counted.
                label = "warm-up" if i == 0 else "run %d" % i
                print("%-8s %7.1f ms" % (label, 1000 * (shown - started)))
                if i > 0:
                    times.append(1000 * (shown - started))
    except e2e.Skipped as e:
        print("SKIPPED: %s" % e)
        return 0
    print("start-up to shown window: median %.1f ms, min %.1f, max %.1f (%d runs)"
          % (statistics.median(times), min(times), max(times), len(times)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
