# SPDX-License-Identifier: GPL-3.0-or-later
"""A private world for one end-to-end run of the real program, and the means to drive and hear it.

Each run gets its own X server, session bus, accessibility bus and sound server, all torn down
whatever happens. The program is driven only from outside: through AT-SPI, as a screen reader
would, while a recorder captures the sound server's monitor. Runs under Debian's /usr/bin/python3,
which carries pyatspi; nothing beyond the standard library otherwise.

Exit statuses: 0 passed, 1 failed, 77 skipped (the machine lacks a capability, not a fault of the
program).
"""

import array
import ctypes
import ctypes.util
import math
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import traceback

SKIP = 77
RATE = 44100
CHANNELS = 2
FRAME_BYTES = 4  # s16le stereo

# Sounds of one pure tone each, so the recording tells exactly which item is sounding.
# Whole seconds of whole-hertz sines loop without a seam.
PATTERN_HZ = 300
RECORDING_HZ = 4000
AMPLITUDE = 0.18


def once_hz(cell):
    return 500 + 100 * cell


def repeat_hz(cell):
    return 2100 + 100 * cell


ONCE_FILES = {1: "part1.aif", 2: "2.aif", 3: "3.aif", 4: "4.aif", 5: "5.aif", 6: "6.aif",
              7: "7.aif", 8: "8.aif", 9: "9.aif", 10: "10.aif", 11: "11.aif", 12: "12.aif dup",
              13: "13.aif", 14: "14.aif"}
REPEAT_FILES = {1: "part1repeat.aif", 2: "2repeat.aif", 3: "3repeat.aif", 4: "4repeat.aif",
                5: "5repeat.aif", 8: "8repeat.aif", 9: "9repeat.aif", 10: "10repeat.aif",
                11: "11repeat.aif", 12: "12repeat.aif"}
PATTERN_FILE = "bass .aiff"
RECORDING_FILE = "ostinova_3_with_text.mp3"
ALL_FILES = [PATTERN_FILE] + list(ONCE_FILES.values()) + list(REPEAT_FILES.values()) + [RECORDING_FILE]


# ---------------------------------------------------------------------------------------------
# Timing. A run asserts only what a performer would notice, each bound at least five times the
# figure expected, and prints every other figure. The bounds hold on a loaded 2-core machine
# (measured at a load average of 13, with the figures well inside them): an upper bound counts
# from the moment the click had been sent (Program.clicked, once xdotool has exited), so the
# tool's own start-up on a busy machine, 0.1 s and more, never counts against the program; a
# sound is placed by the frames the sound server mixed, and the recorder that counts them asks
# for 10 ms of latency; and a lower bound (a lock-out never shorter than its time, a text version
# never over before its recording) can only be met more easily when the machine is slow.

START_SOUNDS_WITHIN = 0.5   # s from a click on "start" to the first sound; 0.1 s wanted
STOP_SILENT_WITHIN = 0.25   # s from a click on "stop" to silence; 0.05 s wanted
UNLOCK_LATE_WITHIN = 1.0    # s a cell's lock-out may outlast its time as seen through AT-SPI
END_LATE_WITHIN = 4.0       # s the text version may outlast its recording, beyond what dropouts took


class Skipped(Exception):
    """The machine cannot host the run; the program is not at fault."""


class Failed(Exception):
    pass


def log(*parts):
    print("[%7.2f]" % (time.monotonic() - _T0), *parts, flush=True)


_T0 = time.monotonic()


def wait_until(what, predicate, timeout, interval=0.02):
    """Polls until predicate() is truthy; returns its value, or raises Failed after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise Failed("gave up after %.1f s waiting for %s" % (timeout, what))
        time.sleep(interval)


# ---------------------------------------------------------------------------------------------
# Sound files, written through libsndfile (the library the program reads them with).

class _SfInfo(ctypes.Structure):
    _fields_ = [("frames", ctypes.c_int64), ("samplerate", ctypes.c_int), ("channels", ctypes.c_int),
                ("format", ctypes.c_int), ("sections", ctypes.c_int), ("seekable", ctypes.c_int)]


_SF_WRITE = 0x20
_SF_AIFF_PCM16 = 0x020000 | 0x0002
_SF_MP3 = 0x230000 | 0x0082


def _sndfile():
    lib = ctypes.CDLL(ctypes.util.find_library("sndfile") or "libsndfile.so.1")
    lib.sf_open.restype = ctypes.c_void_p
    lib.sf_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(_SfInfo)]
    lib.sf_writef_float.restype = ctypes.c_int64
    lib.sf_writef_float.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64]
    lib.sf_readf_float.restype = ctypes.c_int64
    lib.sf_readf_float.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64]
    lib.sf_close.argtypes = [ctypes.c_void_p]
    lib.sf_strerror.restype = ctypes.c_char_p
    lib.sf_strerror.argtypes = [ctypes.c_void_p]
    return lib


def read_sound_file(path):
    """A sound file as libsndfile reads it: (its SF_INFO, interleaved float samples), or
    (None, message) when it cannot be read."""
    lib = _sndfile()
    info = _SfInfo()
    handle = lib.sf_open(os.fsencode(path), 0x10, ctypes.byref(info))
    if not handle:
        return None, lib.sf_strerror(None).decode()
    samples = array.array("f")
    chunk = array.array("f", bytes(4 * info.channels * 65536))
    while True:
        got = lib.sf_readf_float(handle, chunk.buffer_info()[0], 65536)
        if got <= 0:
            break
        samples.extend(chunk[: got * info.channels])
    lib.sf_close(handle)
    return info, samples


def write_samples(path, mono, mp3=False):
    """A sound file of the given mono samples (-1..1) on both channels."""
    lib = _sndfile()
    info = _SfInfo(0, RATE, CHANNELS, _SF_MP3 if mp3 else _SF_AIFF_PCM16, 0, 0)
    handle = lib.sf_open(os.fsencode(path), _SF_WRITE, ctypes.byref(info))
    if not handle:
        raise Skipped("libsndfile cannot write %s: %s" % (path, lib.sf_strerror(None).decode()))
    frames = len(mono)
    samples = array.array("f", bytes(4 * CHANNELS * frames))
    samples[0::2] = array.array("f", mono)
    samples[1::2] = array.array("f", mono)
    lib.sf_writef_float(handle, samples.buffer_info()[0], frames)
    lib.sf_close(handle)


def write_tone(path, hz, seconds, mp3=False):
    step = 2 * math.pi * hz / RATE
    write_samples(path, [AMPLITUDE * math.sin(step * i) for i in range(int(RATE * seconds))], mp3)


def make_tone_resources(folder, recording_seconds=12, once_seconds=1.0, repeat_seconds=1.0):
    """The 26 files as pure tones: the pattern, a tone per cell's once and repeat sound, and a
    short spoken-text stand-in that ends on its own."""
    os.makedirs(folder, exist_ok=True)
    write_tone(os.path.join(folder, PATTERN_FILE), PATTERN_HZ, 2.0)
    for cell, name in ONCE_FILES.items():
        write_tone(os.path.join(folder, name), once_hz(cell), once_seconds)
    for cell, name in REPEAT_FILES.items():
        write_tone(os.path.join(folder, name), repeat_hz(cell), repeat_seconds)
    write_tone(os.path.join(folder, RECORDING_FILE), RECORDING_HZ, recording_seconds, mp3=True)
    return folder


# ---------------------------------------------------------------------------------------------
# What was heard.

class Audio:
    """A stretch of the monitor as mono samples in -1..1, with its first frame's index."""

    def __init__(self, raw, first_frame):
        pcm = array.array("h")
        pcm.frombytes(raw[: len(raw) - len(raw) % FRAME_BYTES])
        self.left = pcm[0::2]
        self.first = first_frame

    def window(self, start_frame, frames):
        a = max(0, start_frame - self.first)
        return self.left[a: a + frames]

    @staticmethod
    def rms(samples):
        if not samples:
            return 0.0
        return math.sqrt(sum(s * s for s in samples) / len(samples)) / 32768.0

    @staticmethod
    def tone(samples, hz):
        """Amplitude (0..1) of one frequency in the samples, by a single DFT bin."""
        n = len(samples)
        if n == 0:
            return 0.0
        w = 2 * math.pi * hz / RATE
        coeff = 2 * math.cos(w)
        s1 = s2 = 0.0
        for x in samples:
            s1, s2 = x + coeff * s1 - s2, s1
        power = s1 * s1 + s2 * s2 - coeff * s1 * s2
        return 2 * math.sqrt(max(power, 0.0)) / n / 32768.0

    def first_loud(self, start_frame, threshold=0.02):
        """Index of the first frame at or after start_frame louder than threshold, or None."""
        limit = threshold * 32768
        a = max(0, start_frame - self.first)
        for i in range(a, len(self.left)):
            if abs(self.left[i]) > limit:
                return self.first + i
        return None

    def last_loud(self, start_frame, end_frame, threshold=0.002):
        limit = threshold * 32768
        a = max(0, start_frame - self.first)
        b = min(len(self.left), end_frame - self.first)
        last = None
        for i in range(a, b):
            if abs(self.left[i]) > limit:
                last = self.first + i
        return last

    def presence(self, start_frame, end_frame, hz, level, step=RATE // 20):
        """Share of the stretch's 50 ms windows in which the tone reaches half the level. A
        shared machine can starve the sound server's stream now and then; presence over a
        stretch says "it sounds" without counting those holes against the program's logic."""
        hits = total = 0
        for a in range(start_frame, end_frame - step + 1, step):
            total += 1
            if self.tone(self.window(a, step), hz) >= level / 2:
                hits += 1
        return hits / total if total else 0.0

    def dropouts(self, start_frame, end_frame, min_frames=64):
        """Runs of exact silence inside a stretch that should be continuous sound: their count
        and their length in milliseconds."""
        a = max(0, start_frame - self.first)
        b = min(len(self.left), end_frame - self.first)
        count = run = lost = 0
        for i in range(a, b):
            # A sine crosses zero for a sample or two; a gap is a run of digital silence.
            if self.left[i] == 0:
                run += 1
                if run == min_frames:
                    count += 1
                    lost += min_frames
                elif run > min_frames:
                    lost += 1
            else:
                run = 0
        return count, 1000.0 * lost / RATE


class Recorder:
    """parec on the null sink's monitor; frames are counted as they arrive, so a moment on the
    monotonic clock maps to a frame of the recording."""

    def __init__(self, env, path):
        self.path = path
        self.data = bytearray()
        self.lock = threading.Lock()
        self.proc = subprocess.Popen(
            ["parec", "-d", "e2e.monitor", "--format=s16le", "--rate=%d" % RATE,
             "--channels=%d" % CHANNELS, "--latency-msec=10", "--raw"],
            env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
        self.thread = threading.Thread(target=self._pump, daemon=True)
        self.thread.start()

    def _pump(self):
        fd = self.proc.stdout.fileno()
        while True:
            chunk = os.read(fd, 4096)
            if not chunk:
                return
            with self.lock:
                self.data += chunk

    def frames(self):
        with self.lock:
            return len(self.data) // FRAME_BYTES

    def now(self):
        """The frame that corresponds to this moment."""
        return self.frames()

    def audio(self, start_frame=0, end_frame=None):
        with self.lock:
            end = len(self.data) // FRAME_BYTES if end_frame is None else end_frame
            raw = bytes(self.data[start_frame * FRAME_BYTES: end * FRAME_BYTES])
        return Audio(raw, start_frame)

    def wait_frames(self, frame, timeout=10):
        wait_until("the recording to reach frame %d" % frame, lambda: self.frames() >= frame, timeout)

    def heard(self, frame, seconds, hz, level=AMPLITUDE):
        """Share of the stretch of `seconds` from `frame` in which the tone sounds."""
        end = frame + int(seconds * RATE)
        self.wait_frames(end)
        return self.audio(frame).presence(frame, end, hz, level)

    def stop(self):
        _end(self.proc)
        self.thread.join(timeout=2)
        with self.lock, open(self.path, "wb") as f:
            f.write(self.data)


# ---------------------------------------------------------------------------------------------
# The world: X server, buses, sound server.

def _end(proc, grace=3.0):
    if proc is None or proc.poll() is not None:
        return
    try:
        os.killpg(proc.pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    try:
        proc.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait(timeout=grace)


def _need(tool):
    if shutil.which(tool) is None and not os.path.exists(tool):
        raise Skipped("%s is not installed (scripts/install-deps)" % tool)


class World:
    def __init__(self, name):
        self.name = name
        self.dir = tempfile.mkdtemp(prefix="ostinova-e2e-%s-" % name)
        self.procs = []
        self.pulse = None
        self.recorder = None
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("DBUS_", "PULSE_", "XDG_", "QT_", "SDL_", "WAYLAND_"))}
        self.env.pop("DISPLAY", None)
        runtime = os.path.join(self.dir, "runtime")
        os.makedirs(runtime, mode=0o700)
        home = os.path.join(self.dir, "home")
        os.makedirs(home)
        self.env.update(HOME=home, XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                        XDG_CACHE_HOME=os.path.join(home, ".cache"), LANG="C.UTF-8",
                        PULSE_RUNTIME_PATH=os.path.join(runtime, "pulse"))
        self.pulse_socket = os.path.join(runtime, "pulse", "native")

    def __enter__(self):
        try:
            for tool in ("Xvfb", "dbus-daemon", "pulseaudio", "pactl", "parec", "xdotool",
                         "/usr/libexec/at-spi-bus-launcher"):
                _need(tool)
            import importlib.util
            if importlib.util.find_spec("pyatspi") is None:
                raise Skipped("%s has no pyatspi (python3-pyatspi)" % sys.executable)
            self._start_x()
            self._start_dbus()
            self._start_atspi()
            self.start_sound_server()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def spawn(self, argv, **kw):
        kw.setdefault("stdout", subprocess.DEVNULL)
        kw.setdefault("stderr", subprocess.DEVNULL)
        proc = subprocess.Popen(argv, env=kw.pop("env", self.env), start_new_session=True, **kw)
        self.procs.append(proc)
        return proc

    def _start_x(self):
        for attempt in range(3):
            r, w = os.pipe()
            proc = self.spawn(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x800x24",
                               "-nolisten", "tcp", "-noreset"], pass_fds=(w,))
            os.close(w)
            number = b""
            deadline = time.monotonic() + 15
            while time.monotonic() < deadline and not number.endswith(b"\n"):
                ready, _, _ = select.select([r], [], [], 0.5)
                if ready:
                    chunk = os.read(r, 32)
                    if not chunk:
                        break
                    number += chunk
                if proc.poll() is not None:
                    break
            os.close(r)
            if number.strip():
                self.env["DISPLAY"] = ":" + number.strip().decode()
                return
            _end(proc)
        raise Skipped("Xvfb did not start")

    def _start_dbus(self):
        proc = self.spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                          stdout=subprocess.PIPE)
        line = proc.stdout.readline().decode().strip()
        if not line:
            raise Skipped("no session bus (dbus-daemon)")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = line

    def _start_atspi(self):
        self.spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
        # The launcher answers on the session bus once the accessibility bus is up.
        def up():
            r = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                                "/org/a11y/bus", "org.a11y.Bus.GetAddress"],
                               env=self.env, capture_output=True, timeout=5)
            return r.returncode == 0 and b"unix:" in r.stdout
        try:
            wait_until("the accessibility bus", up, 15, 0.1)
        except Failed:
            raise Skipped("the accessibility bus (at-spi-bus-launcher) did not come up")

    def start_sound_server(self):
        """pulseaudio with one null sink; root needs no system mode for a private daemon."""
        last = ""
        for attempt in range(3):
            logpath = os.path.join(self.dir, "pulseaudio-%d.log" % attempt)
            self.pulse_log = open(logpath, "wb")
            self.pulse = self.spawn(
                ["pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no",
                 "--disallow-module-loading=no", "--log-target=stderr",
                 "--load=module-null-sink sink_name=e2e rate=%d channels=2" % RATE,
                 "--load=module-native-protocol-unix auth-anonymous=1 socket=%s" % self.pulse_socket,
                 "--load=module-always-sink"],
                stderr=self.pulse_log)
            self.env["PULSE_SERVER"] = "unix:" + self.pulse_socket

            def ready():
                if self.pulse.poll() is not None:
                    return "exited"
                r = subprocess.run(["pactl", "list", "short", "sinks"], env=self.env,
                                   capture_output=True, timeout=5)
                return "ok" if r.returncode == 0 and b"e2e" in r.stdout else None
            try:
                state = wait_until("the sound server", ready, 15, 0.1)
            except Failed:
                state = "timeout"
            if state == "ok":
                subprocess.run(["pactl", "set-default-sink", "e2e"], env=self.env,
                               capture_output=True, timeout=5)
                return
            _end(self.pulse)
            self.pulse_log.close()
            with open(logpath, "rb") as f:
                last = f.read().decode(errors="replace")[-600:]
            time.sleep(0.5)
        raise Skipped("the sound server cannot start here: " + last.strip().replace("\n", " | "))

    def kill_sound_server(self):
        self.pulse.send_signal(signal.SIGKILL)
        self.pulse.wait(timeout=5)
        self.pulse_log.close()

    def record(self):
        self.recorder = Recorder(self.env, os.path.join(self.dir, "monitor.raw"))
        # The monitor carries frames from the moment the recorder attaches, silence included.
        wait_until("the recorder's first frames", lambda: self.recorder.frames() > RATE // 20, 10)
        return self.recorder

    def close(self):
        if self.recorder is not None:
            self.recorder.stop()
        for proc in reversed(self.procs):
            _end(proc)
        keep = os.environ.get("OSTINOVA_E2E_KEEP")
        if keep:
            log("kept the run's files in", self.dir)
        else:
            shutil.rmtree(self.dir, ignore_errors=True)


# ---------------------------------------------------------------------------------------------
# The program and its window, as AT-SPI shows them.

def launch_on_tones(world, program, args=(), **tone_options):
    """The program on a resources folder of pure tones, so the recording tells which sound plays;
    returns the recorder, started first, and the connected program. `args` go to the program."""
    tones = make_tone_resources(os.path.join(world.dir, "tones"), **tone_options)
    exe = install_copy(world, program, tones)
    rec = world.record()
    return rec, Program(world, exe, args=args).connect()


def install_copy(world, program, resources, name="app"):
    """The program beside a resources folder of our choosing, in a stand-in build tree."""
    app_dir = os.path.join(world.dir, name)
    os.makedirs(app_dir)
    target = os.path.join(app_dir, "ostinova3")
    try:
        os.link(program, target)
    except OSError:
        shutil.copy2(program, target)
    if resources is not None:
        shutil.copytree(resources, os.path.join(app_dir, "resources"))
    # Only a build tree, known by its CMake cache, has the folder looked for beside the program.
    open(os.path.join(app_dir, "CMakeCache.txt"), "w").close()
    return target


class Program:
    """The running program and its controls, found by caption."""

    def __init__(self, world, executable, extra_env=None, args=()):
        self.world = world
        env = dict(world.env)
        env.update(QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                   QT_ACCESSIBILITY="1", SDL_AUDIODRIVER="pulseaudio",
                   # Qt and fontconfig keep caches to exit on purpose; leak reports there are noise.
                   ASAN_OPTIONS="detect_leaks=0")
        env.update(extra_env or {})
        logs = tempfile.mkdtemp(prefix="program-", dir=world.dir)
        self.stderr_path = os.path.join(logs, "stderr")
        self.stdout_path = os.path.join(logs, "stdout")
        self.started = time.monotonic()
        self.proc = world.spawn([executable] + list(args), env=env, stdout=open(self.stdout_path, "wb"),
                                stderr=open(self.stderr_path, "wb"))
        self.controls = {}
        self.app = None

    def running(self):
        return self.proc.poll() is None

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode(errors="replace")

    def stderr_lines(self):
        return [line for line in self.stderr().splitlines() if line.strip()]

    def connect(self, timeout=60):
        """Waits for the window in the accessibility tree and indexes its controls by caption."""
        os.environ["DISPLAY"] = self.world.env["DISPLAY"]
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.world.env["DBUS_SESSION_BUS_ADDRESS"]
        import pyatspi
        self.atspi = pyatspi

        def find():
            if not self.running():
                raise Failed("the program exited with status %s before its window showed:\n%s"
                             % (self.proc.returncode, self.stderr()))
            for app in pyatspi.Registry.getDesktop(0):
                if app is not None and app.name == "ostinova3" and self._ours(app):
                    found = {}
                    self._index(app, found)
                    if "start" in found and "14 stop" in found and "no text" in found:
                        self.app = app
                        return found
            return None
        self.controls = wait_until("the window in the accessibility tree", find, timeout, 0.2)
        return self

    def _ours(self, app):
        """Whether the application is this process, where two copies run at once."""
        try:
            return app.get_process_id() == self.proc.pid
        except Exception:
            return True

    def move_window(self, x, y):
        """Moves the program's window, so that two copies side by side each take their own
        clicks (the private X server has no window manager to place them)."""
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid)],
                               env=self.world.env, capture_output=True, text=True, timeout=10)
        for window in found.stdout.split():
            subprocess.run(["xdotool", "windowmove", window, str(x), str(y)], env=self.world.env,
                           capture_output=True, timeout=10)

    def description(self, caption):
        """The control's accessible description, as a screen reader reads it after the name."""
        for attempt in range(3):
            try:
                return self.node(caption).description or ""
            except Failed:
                raise
            except Exception:
                self.controls.pop(caption, None)
        raise Failed("cannot read the description of %r" % caption)

    def _index(self, node, found):
        try:
            role = node.getRole()
        except Exception:
            return
        # Qt 6.4 shows a radio button to AT-SPI as a check box; both count.
        if role in (self.atspi.ROLE_PUSH_BUTTON, self.atspi.ROLE_RADIO_BUTTON,
                    self.atspi.ROLE_CHECK_BOX):
            found[node.name] = node
        for child in node:
            if child is not None:
                self._index(child, found)

    def node(self, caption):
        """The control's accessible object. Qt may replace a widget's accessible object (a new
        top-level window such as a message box rebuilds its cache), leaving ours defunct; then
        the tree is read again."""
        for attempt in range(3):
            node = self.controls.get(caption)
            try:
                if node is not None and not node.getState().contains(self.atspi.STATE_DEFUNCT):
                    return node
            except Exception:
                pass
            found = {}
            self._index(self.app, found)
            self.controls = found
            time.sleep(0.05 * attempt)
        raise Failed("the control %r is gone from the accessibility tree" % caption)

    def message_box(self):
        """The text of a message box the program shows, or None."""
        for window in self.app:
            try:
                if window is not None and window.getRole() in (self.atspi.ROLE_ALERT, self.atspi.ROLE_DIALOG):
                    return " ".join(self._texts(window, []))
            except Exception:
                continue
        return None

    def _texts(self, node, out):
        if node.name:
            out.append(node.name)
        for child in node:
            if child is not None:
                self._texts(child, out)
        return out

    def _state(self, caption):
        for attempt in range(3):
            try:
                return self.node(caption).getState()
            except Failed:
                raise
            except Exception:
                self.controls.pop(caption, None)
        raise Failed("cannot read the state of %r" % caption)

    def enabled(self, caption):
        s = self._state(caption)
        return s.contains(self.atspi.STATE_ENABLED) and s.contains(self.atspi.STATE_SENSITIVE)

    def checked(self, caption):
        return self._state(caption).contains(self.atspi.STATE_CHECKED)

    def enabled_set(self, captions):
        return {c for c in captions if self.enabled(c)}

    def enabled_now(self):
        """Every push and radio button that is enabled, by caption."""
        return self.enabled_set(ALL_BUTTONS + ["text", "no text"])

    def press(self, caption):
        """Clicks the control where the accessibility tree places it, as a mouse would; returns
        the moment just before the click, and keeps the recorder's frame of that moment in
        last_frame (the moment and frame once it has been sent: clicked, clicked_frame). (AT-SPI's own press action animates the click and delivers it about 100 ms
        late, which would hide the program's own latency.)"""
        node = self.node(caption)
        ext = node.queryComponent().getExtents(self.atspi.DESKTOP_COORDS)
        x, y = ext.x + ext.width // 2, ext.y + ext.height // 2
        moment = time.monotonic()
        self.last_frame = self.world.recorder.now() if self.world.recorder else None
        # One client moves and clicks, so the two reach the server in order; the moment taken
        # before it starts counts the tool's own start-up against the program, never for it.
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], env=self.world.env,
                       check=True, timeout=10)
        # The click has been sent by now: the moment, and its frame, that bounds are timed from.
        self.clicked = time.monotonic()
        self.clicked_frame = self.world.recorder.now() if self.world.recorder else None
        return moment

    def act(self, caption):
        """The control's default action through AT-SPI, as a screen reader performs it."""
        for attempt in range(3):
            try:
                action = self.node(caption).queryAction()
                names = [action.getName(i) for i in range(action.nActions)]
                action.doAction(names.index("Press") if "Press" in names else 0)
                return
            except Failed:
                raise
            except Exception:
                self.controls.pop(caption, None)
        raise Failed("cannot press %r through AT-SPI" % caption)

    def stop(self):
        _end(self.proc, grace=10)


CELL_BUTTONS = ([str(n) for n in range(1, 15)] + ["%d repeat" % n for n in range(1, 15)]
                + ["%d stop" % n for n in range(1, 15)])
PART_AND_LOOP = [str(n) for n in range(1, 15)] + ["%d repeat" % n for n in range(1, 15)]
ALL_BUTTONS = ["start", "stop"] + CELL_BUTTONS
STOPPED = {"start", "text", "no text"}
PLAYING = {"stop"} | set(PART_AND_LOOP)


def expect_clean_stderr(checks, app):
    """Nothing on standard error but the sound layer's own notices (a buffer it had to enlarge,
    a device it reopened), which are shown and let pass."""
    lines = app.stderr_lines()
    for line in lines:
        if line.startswith("ostinova3: audio:"):
            log("note: " + line)
    others = [line for line in lines if not line.startswith("ostinova3: audio:")]
    checks.expect(not others, "nothing on standard error", " | ".join(others)[:600])


def expect_lockout(checks, app, seconds, pressed, back, what):
    """A cell's lock-out seen from outside: its buttons back no sooner than `seconds` after the
    moment before the click, and no later than UNLOCK_LATE_WITHIN past it once the click was
    sent."""
    lasted = back - pressed
    late = max(0.0, back - app.clicked - seconds)
    checks.expect(seconds - 0.05 <= lasted and late <= UNLOCK_LATE_WITHIN,
                  "%s: the cell buttons back %.3f s after the click" % (what, lasted),
                  "%.2f s wanted; %.3f s late from the end of xdotool's %.3f s, %.1f s allowed"
                  % (seconds, late, app.clicked - pressed, UNLOCK_LATE_WITHIN))


def cut_recording(source, target, seconds):
    """The first seconds of a recording, written again as MP3: a short stand-in for the real
    one that ends on its own."""
    lib = _sndfile()
    lib.sf_readf_float.restype = ctypes.c_int64
    lib.sf_readf_float.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64]
    info = _SfInfo()
    src = lib.sf_open(os.fsencode(source), 0x10, ctypes.byref(info))
    if not src:
        raise Failed("cannot read %s: %s" % (source, lib.sf_strerror(None).decode()))
    frames = int(info.samplerate * seconds)
    buf = array.array("f", bytes(4 * info.channels * frames))
    got = lib.sf_readf_float(src, buf.buffer_info()[0], frames)
    lib.sf_close(src)
    out_info = _SfInfo(0, info.samplerate, info.channels, _SF_MP3, 0, 0)
    dst = lib.sf_open(os.fsencode(target), _SF_WRITE, ctypes.byref(out_info))
    if not dst:
        raise Skipped("libsndfile cannot write MP3 here: %s" % lib.sf_strerror(None).decode())
    lib.sf_writef_float(dst, buf.buffer_info()[0], got)
    lib.sf_close(dst)


class Checks:
    """Collects failed expectations, so one run reports everything it saw go wrong."""

    def __init__(self):
        self.failures = []

    def expect(self, ok, what, detail=""):
        log(("ok    " if ok else "FAIL  ") + what + (("  (" + detail + ")") if detail else ""))
        if not ok:
            self.failures.append(what + (": " + detail if detail else ""))
        return ok


def main(run):
    """Runs one test function run(checks) and turns its outcome into an exit status."""
    checks = Checks()
    try:
        run(checks)
    except Skipped as e:
        print("SKIPPED: %s" % e, flush=True)
        return SKIP
    except Failed as e:
        checks.failures.append(str(e))
        log("FAIL  " + str(e))
    except Exception:
        traceback.print_exc()
        checks.failures.append("the harness raised an exception")
    if checks.failures:
        print("\n%d expectation(s) failed:" % len(checks.failures))
        for f in checks.failures:
            print("  - " + f)
        return 1
    print("all expectations met")
    return 0


def run_main(run):
    sys.exit(main(run))
