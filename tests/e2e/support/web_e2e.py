# SPDX-License-Identifier: GPL-3.0-or-later
"""A private world for the web edition: a PulseAudio null sink recorded with parec, the built site
served from a loopback HTTP server on a free port, and Debian's Chromium driven headless through
Selenium, its sound going to the sink. Runs under Debian's /usr/bin/python3 (python3-selenium,
python3-numpy); exit statuses as ostinova_e2e: 0 passed, 1 failed, 77 skipped.
"""

import functools
import http.server
import os
import threading
import time
import urllib.parse

import ostinova_e2e as e2e
from ostinova_e2e import Failed, Skipped, log, wait_until  # noqa: F401  (for the scripts)

RATE = e2e.RATE
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"

# The controls of the window by id, as the page names them.
CELLS = range(1, 15)
PARTS = ["part%d" % n for n in CELLS]
LOOPS = ["loop%d" % n for n in CELLS]
STOPS = ["stop%d" % n for n in CELLS]
ALL_IDS = ["play", "stop"] + PARTS + LOOPS + STOPS + ["with_text", "without_text"]
STOPPED = {"play", "with_text", "without_text"}
PLAYING = {"stop"} | set(PARTS) | set(LOOPS)



def sound_file(desktop_name):
    """The file the page fetches from sounds/ for the desktop's file of the same item: an AIFF as
    FLAC under its own name and ".flac" ("bass .aiff.flac"), the recording as it is."""
    if desktop_name.endswith(".mp3"):
        return desktop_name
    return desktop_name + ".flac"


class Site:
    """The built site on a loopback server. Files can be hidden (answered 404) or replaced from
    another folder, and every byte sent is counted, as a static host would serve them."""

    def __init__(self, root):
        if not os.path.exists(os.path.join(root, "index.html")):
            raise Skipped("no web site at %s (make web builds it)" % root)
        self.root = root
        # The instrument is the core compiled to WebAssembly; the shell alone is a page without it.
        self.instrument = any(name.endswith(".wasm") for name in os.listdir(root))
        self.hidden = set()
        self.overlay = {}  # path under the site -> file served instead
        self.sent = 0
        self.requests = []
        self.lock = threading.Lock()
        site = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def translate_path(self, path):
                rel = urllib.parse.unquote(urllib.parse.urlsplit(path).path).lstrip("/")
                with site.lock:
                    site.requests.append(rel)
                    if rel in site.hidden:
                        return os.path.join(site.root, ".hidden", "nothing")
                    if rel in site.overlay:
                        return site.overlay[rel]
                return super().translate_path(path)

            def copyfile(self, source, outputfile):
                # Counted as sent, chunk by chunk, so a throttled download is counted as it goes.
                while True:
                    chunk = source.read(64 * 1024)
                    if not chunk:
                        return
                    outputfile.write(chunk)
                    with site.lock:
                        site.sent += len(chunk)

            def end_headers(self):
                # As a plain static host: the browser may keep what it fetched.
                self.send_header("Cache-Control", "no-cache")
                super().end_headers()

        http.server.ThreadingHTTPServer.daemon_threads = True
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                                      functools.partial(Handler, directory=root))
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        self.url = "http://127.0.0.1:%d/" % self.server.server_address[1]

    def sound_path(self, name):
        return "sounds/" + name

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class WebWorld(e2e.World):
    """The sound server and recorder of the desktop's world, without X or accessibility: headless
    Chromium needs neither."""

    def __enter__(self):
        try:
            for tool in ("pulseaudio", "pactl", "parec", CHROMIUM, CHROMEDRIVER):
                e2e._need(tool)
            import importlib.util
            for module in ("selenium", "numpy"):
                if importlib.util.find_spec(module) is None:
                    raise Skipped("%s has no %s (scripts/install-deps)" % (os.sys.executable, module))
            self.start_sound_server()
        except BaseException:
            self.close()
            raise
        return self


class Browser:
    """One headless Chromium on the page, its sound into the world's sink."""

    def __init__(self, world, site, name="browser"):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        self.world = world
        self.site = site
        self.profile = os.path.join(world.dir, name + "-profile")
        self.downloads = os.path.join(world.dir, name + "-downloads")
        os.makedirs(self.downloads, exist_ok=True)
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for arg in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage",
                    "--autoplay-policy=no-user-gesture-required", "--user-data-dir=" + self.profile,
                    "--no-first-run", "--disable-background-networking",
                    "--disable-features=Translate,MediaRouter", "--window-size=1280,800",
                    "--disable-renderer-backgrounding", "--disable-background-timer-throttling"):
            options.add_argument(arg)
        options.add_experimental_option("prefs", {"download.default_directory": self.downloads,
                                                  "download.prompt_for_download": False})
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        # Leaving a page mid-performance asks first; a test that moves on means it.
        options.set_capability("unhandledPromptBehavior", "accept")
        env = dict(world.env)
        self.driver_log = os.path.join(world.dir, name + "-chromedriver.log")
        service = Service(CHROMEDRIVER, log_path=self.driver_log, env=env)
        try:
            self.driver = webdriver.Chrome(service=service, options=options)
        except Exception as e:
            raise Skipped("Chromium did not start under chromedriver: %s" % str(e).splitlines()[0])
        self.driver.set_script_timeout(60)

    def open(self, path=""):
        self.driver.get(self.site.url + path)
        return self

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def js_async(self, script, *args):
        """Runs `script` with its last argument `done`, a callback its result goes to."""
        return self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];" + script, *args)

    def wait_for_window(self, timeout=60):
        return wait_until("the window's controls in the page",
                          lambda: self.js("return ['play', 'stop14', 'without_text']"
                                          ".every(id => document.getElementById(id));"),
                          timeout, 0.1)

    def states(self, ids=ALL_IDS):
        """{id: (enabled, checked)} for the controls, read in one go."""
        got = self.js("""
            const out = {};
            for (const id of arguments[0]) {
              const e = document.getElementById(id);
              out[id] = e ? [!e.disabled, !!e.checked] : null;
            }
            return out;""", list(ids))
        missing = [i for i, v in got.items() if v is None]
        if missing:
            raise Failed("the page has no control with the id %s" % ", ".join(missing))
        return got

    def enabled_now(self):
        return {i for i, (enabled, _) in self.states().items() if enabled}

    def click(self, control):
        """A mouse click on the control where it is drawn, as the browser's input sends it; returns
        the recorder's frame just before the button's release (where a click acts), and keeps the
        frame once the browser had handled it in clicked_frame."""
        box = self.js("""
            const e = document.getElementById(arguments[0]);
            if (!e) return null;
            e.scrollIntoView({block: 'nearest', inline: 'nearest'});
            const r = e.getBoundingClientRect();
            return [r.left + r.width / 2, r.top + r.height / 2];""", control)
        if box is None:
            raise Failed("the page has no control with the id %s" % control)
        x, y = box
        mouse = {"x": x, "y": y, "button": "left", "clickCount": 1, "pointerType": "mouse"}
        cdp = self.driver.execute_cdp_cmd
        cdp("Input.dispatchMouseEvent", dict(mouse, type="mouseMoved", button="none", clickCount=0))
        cdp("Input.dispatchMouseEvent", dict(mouse, type="mousePressed"))
        rec = self.world.recorder
        before = rec.now() if rec else None
        self.pressed = time.monotonic()
        # Returns once the page has handled the release, its click included.
        cdp("Input.dispatchMouseEvent", dict(mouse, type="mouseReleased"))
        self.clicked = time.monotonic()
        self.clicked_frame = rec.now() if rec else None
        return before

    def key(self, code, shift=False, ctrl=False, alt=False):
        """A physical key pressed and released, as the keyboard sends it (by KeyboardEvent.code)."""
        rec = self.world.recorder
        before = rec.now() if rec else None
        self.pressed = time.monotonic()
        modifiers = (8 if shift else 0) | (2 if ctrl else 0) | (1 if alt else 0)
        key = code[len("Key"):].lower() if code.startswith("Key") else \
            code[len("Digit"):] if code.startswith("Digit") else code
        for kind in ("keyDown", "keyUp"):
            self.driver.execute_cdp_cmd("Input.dispatchKeyEvent", {
                "type": kind, "code": code, "key": key, "modifiers": modifiers,
                "windowsVirtualKeyCode": ord(key.upper()) if len(key) == 1 else 27})
        self.clicked = time.monotonic()
        self.clicked_frame = rec.now() if rec else None
        return before

    def alert_text(self):
        """The page's failure message: a browser alert, or an element the page shows as one."""
        from selenium.common.exceptions import NoAlertPresentException
        try:
            return self.driver.switch_to.alert.text
        except NoAlertPresentException:
            pass
        return self.js("""
            const shown = [...document.querySelectorAll('[role=alert], [role=alertdialog], dialog[open]')]
              .filter(e => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden')
              .map(e => e.textContent.trim()).filter(t => t);
            return shown.length ? shown.join(' | ') : null;""")

    def dismiss_alert(self):
        from selenium.common.exceptions import NoAlertPresentException
        try:
            self.driver.switch_to.alert.accept()
            return
        except NoAlertPresentException:
            pass
        self.js("""
            for (const d of document.querySelectorAll('dialog[open]')) d.close();
            for (const b of document.querySelectorAll('[role=alertdialog] button, [role=alert] button'))
              b.click();""")

    def console_errors(self):
        try:
            entries = self.driver.get_log("browser")
        except Exception:
            return []
        return [e["message"] for e in entries if e.get("level") == "SEVERE"]

    def offline(self, yes=True):
        self.driver.set_network_conditions(offline=yes, latency=0, download_throughput=-1,
                                           upload_throughput=-1)

    def service_worker_ready(self, timeout=60):
        """Waits until the page is controlled by its service worker with the site cached."""
        wait_until("the service worker to control the page",
                   lambda: self.js("return !!(navigator.serviceWorker && navigator.serviceWorker.controller)"),
                   timeout, 0.1)

    def cached_urls(self):
        return self.js_async("""
            (async () => {
              const out = [];
              for (const name of await caches.keys())
                for (const r of await (await caches.open(name)).keys()) out.push(r.url);
              return out;
            })().then(done, e => done(String(e)));""")

    def close(self):
        try:
            self.driver.quit()
        except Exception:
            pass


# ---------------------------------------------------------------------------------------------
# Sounds of one tone each: one file each for the page (FLAC, the recording MP3) and the desktop
# (AIFF), from the same samples, so the two editions can be heard side by side.

_SF_FLAC_PCM16 = 0x170000 | 0x0002


def write_sound(path, samples, kind):
    import numpy as np
    lib = e2e._sndfile()
    fmt = {"aiff": e2e._SF_AIFF_PCM16, "flac": _SF_FLAC_PCM16, "mp3": e2e._SF_MP3}[kind]
    info = e2e._SfInfo(0, RATE, 2, fmt, 0, 0)
    handle = lib.sf_open(os.fsencode(path), e2e._SF_WRITE, e2e.ctypes.byref(info))
    if not handle:
        raise Skipped("libsndfile cannot write %s: %s" % (path, lib.sf_strerror(None).decode()))
    stereo = np.ascontiguousarray(np.repeat(samples.astype(np.float32)[:, None], 2, axis=1))
    lib.sf_writef_float(handle, stereo.ctypes.data, len(samples))
    lib.sf_close(handle)


def tone(hz, seconds, noise=0.0, seed=0, sounding=None):
    """A sine at the e2e level; with `noise`, a quiet seeded noise over it, so a stretch of it has
    one place in the file; with `sounding`, silent after that many seconds."""
    import numpy as np
    n = int(RATE * seconds)
    v = e2e.AMPLITUDE * np.sin(2 * np.pi * hz * np.arange(n) / RATE)
    if noise:
        v = v + noise * np.random.default_rng(seed).uniform(-1, 1, n)
    if sounding is not None:
        v[int(RATE * sounding):] = 0
    # Quantised as the files hold it, so the page's and the desktop's copies are the same samples.
    return np.round(v * 32767) / 32768


def make_tone_sounds(folder, recording_seconds, pattern_sounding=None):
    """(the page's sounds folder, the desktop's resources folder, the pattern's samples)."""
    page = os.path.join(folder, "page-sounds")
    desk = os.path.join(folder, "desktop-resources")
    os.makedirs(page)
    os.makedirs(desk)
    pattern = tone(e2e.PATTERN_HZ, 2.0, noise=0.01, seed=3, sounding=pattern_sounding)
    items = [(e2e.PATTERN_FILE, pattern)]
    items += [(name, tone(e2e.once_hz(c), 1.0)) for c, name in e2e.ONCE_FILES.items()]
    items += [(name, tone(e2e.repeat_hz(c), 1.0)) for c, name in e2e.REPEAT_FILES.items()]
    for name, samples in items:
        write_sound(os.path.join(page, sound_file(name)), samples, "flac")
        write_sound(os.path.join(desk, name), samples, "aiff")
    recording = tone(e2e.RECORDING_HZ, recording_seconds)
    write_sound(os.path.join(page, sound_file(e2e.RECORDING_FILE)), recording, "mp3")
    write_sound(os.path.join(desk, e2e.RECORDING_FILE), recording, "mp3")
    return page, desk, pattern


# ---------------------------------------------------------------------------------------------
# Sound: the sink's recording against what the page should have played.

def mono(rec_or_samples, channels=2):
    import numpy as np
    if isinstance(rec_or_samples, (bytes, bytearray)):
        pcm = np.frombuffer(bytes(rec_or_samples), dtype="<i2")
        return pcm[0::channels].astype(np.float64) / 32768.0
    return np.asarray(rec_or_samples, dtype=np.float64)


def recording(rec, start_frame=0, end_frame=None):
    """The sink's left channel from start_frame, as floats in -1..1."""
    import numpy as np
    with rec.lock:
        end = len(rec.data) // e2e.FRAME_BYTES if end_frame is None else end_frame
        raw = bytes(rec.data[start_frame * e2e.FRAME_BYTES: end * e2e.FRAME_BYTES])
    pcm = np.frombuffer(raw, dtype="<i2")
    return pcm[0::2].astype(np.float64) / 32768.0


def matching_stretches(heard, expected, stretch=2048, search=RATE // 2, tolerance=3 / 32768.0):
    """Follows `expected` through `heard` stretch by stretch: each stretch of the heard sound that
    is loud enough to tell is looked for in the expected sound near where the last one was found
    (a dropout in the sink shifts what follows, never reorders it). Returns (stretches that match
    sample for sample within `tolerance`, loud stretches looked at, heard index of the first match,
    the expected frame it matched)."""
    import numpy as np
    matched = looked = 0
    cursor = None  # expected index - heard index, once found
    first = None
    for a in range(0, len(heard) - stretch, stretch):
        piece = heard[a:a + stretch]
        if np.max(np.abs(piece)) < 0.01 or np.count_nonzero(piece == 0) > stretch // 8:
            continue  # too quiet to tell, or holds a dropout
        looked += 1
        offsets = []
        if cursor is not None:
            offsets = [cursor]
        lo = 0 if cursor is None else max(0, cursor + a - search)
        hi = len(expected) - stretch if cursor is None else min(len(expected) - stretch, cursor + a + search)
        found = None
        for off in offsets:
            b = off + a
            if 0 <= b <= len(expected) - stretch and np.max(np.abs(expected[b:b + stretch] - piece)) <= tolerance:
                found = b
        if found is None and hi > lo:
            # Cross-correlation of the first differences by FFT proposes candidates (differences,
            # so a steady tone under the sound cannot make every period look alike); the exact
            # comparison decides.
            span = np.diff(expected[lo:hi + stretch])
            probe = np.diff(piece)
            n = 1 << int(np.ceil(np.log2(len(span) + stretch)))
            corr = np.fft.irfft(np.fft.rfft(span, n) * np.conj(np.fft.rfft(probe, n)), n)[: hi - lo + 1]
            # The earliest place that matches: a looping sound matches once per loop.
            candidates = np.argpartition(corr, -16)[-16:] if len(corr) > 16 else range(len(corr))
            for best in sorted(int(c) for c in candidates):
                b = lo + best
                if np.max(np.abs(expected[b:b + stretch] - piece)) <= tolerance:
                    found = b
                    break
        if found is not None:
            matched += 1
            cursor = found - a
            if first is None:
                first = (a, found)
    return matched, looked, first


def read_sound(path):
    """(rate, channels, samples as float64 frames x channels) through libsndfile."""
    import numpy as np
    info, samples = e2e.read_sound_file(path)
    if info is None:
        raise Failed("cannot read %s: %s" % (path, samples))
    data = np.frombuffer(samples, dtype=np.float32).astype(np.float64)
    return info.samplerate, info.channels, data.reshape(-1, info.channels)


def ms(frames):
    return 1000.0 * frames / RATE


def run_main(run):
    e2e.run_main(run)


def main(run):
    return e2e.main(run)
