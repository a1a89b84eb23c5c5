#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The web edition beside the desktop, in one run on one sound server: click -> sound for start
and for the first and second use of a cell; dropouts in a busy performance; CPU while the pattern
plays and during lock-outs; on a cold load, the bytes downloaded before the first start sounds and
the time to that sound with Chromium's own throttling at 10 Mbit/s; the sizes of the .wasm and
scripts. The browser is Debian's Chromium, headless, driven through Selenium; the desktop program
runs on Xvfb, pressed through the accessibility tree as its end-to-end tests do. Editions take
turns trial by trial, so both see the same machine.

    bench/web/web_bench.py <build-dir> [site-dir] [--trials N] [--busy SECONDS]

Prints one line per figure; bench/run-all reads them.
"""

import argparse
import glob
import gzip
import os
import random
import statistics
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "support"))
import ostinova_e2e as e2e  # noqa: E402
import web_e2e as web  # noqa: E402

RATE = e2e.RATE
CYCLE = 2.0       # s, the tone pattern's loop
SOUNDING = 0.3    # s of it that sound: a cell pressed in the silence after is heard alone
CAPTIONS = {"play": "start", "stop": "stop", "with_text": "text", "without_text": "no text"}
CAPTIONS.update({"part%d" % n: str(n) for n in web.CELLS})
CAPTIONS.update({"loop%d" % n: "%d repeat" % n for n in web.CELLS})
CAPTIONS.update({"stop%d" % n: "%d stop" % n for n in web.CELLS})


def log(*parts):
    print(*parts, flush=True)


def ticks(pids):
    """CPU seconds so far of the processes, children included once each."""
    total = 0
    hz = os.sysconf("SC_CLK_TCK")
    for pid in pids:
        try:
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except (OSError, IndexError, ValueError):
            pass
    return total / hz


def tree(root):
    """The process and every descendant."""
    children = {}
    for stat in glob.glob("/proc/[0-9]*/stat"):
        try:
            with open(stat) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(stat.split("/")[2]))
        except (OSError, IndexError, ValueError):
            pass
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        out.append(pid)
        todo += children.get(pid, [])
    return out


class Web:
    name = "web"

    def __init__(self, world, site, label):
        self.world, self.site = world, site
        self.browser = web.Browser(world, site, label)

    def session(self):
        self.browser.open()
        self.browser.wait_for_window()

    def press(self, control):
        before = self.browser.click(control)
        return before, self.browser.clicked_frame

    def enabled(self, control):
        return self.browser.states([control])[control][0]

    def checked(self, control):
        return self.browser.states([control])[control][1]

    def enabled_set(self, controls):
        return {c for c, (on, _) in self.browser.states(controls).items() if on}

    def pids(self):
        return tree(self.browser.driver.service.process.pid)

    def end(self):
        pass

    def close(self):
        self.browser.close()


BARE_PAGE = """<!DOCTYPE html><meta charset="utf-8"><title>bare</title>
<button id="play">start</button> <button id="stop">stop</button>
<script>
// The browser's floor: a tone already in memory, started by a click, on the page's own
// AudioContext at 44.1 kHz with the latency hint the instrument asks for.
const context = new AudioContext({sampleRate: 44100, latencyHint: 'interactive'});
const tone = context.createBuffer(1, 44100, 44100);
const data = tone.getChannelData(0);
for (let i = 0; i < data.length; i++) data[i] = 0.18 * Math.sin(2 * Math.PI * 300 * i / 44100);
let source = null;
document.getElementById('play').addEventListener('click', () => {
  context.resume();
  source = context.createBufferSource();
  source.buffer = tone;
  source.connect(context.destination);
  source.start();
});
document.getElementById('stop').addEventListener('click', () => { if (source) source.stop(); });
</script>
"""


class Bare:
    """A bare Web Audio page in the same browser: what any page's click -> sound costs here."""
    name = "bare"

    def __init__(self, world, browser):
        self.world = world
        folder = os.path.join(world.dir, "bare")
        os.makedirs(folder)
        with open(os.path.join(folder, "index.html"), "w") as f:
            f.write(BARE_PAGE)
        self.site = web.Site(folder)
        self.browser = browser

    def trial(self, rec, figures):
        self.browser.driver.get(self.site.url)
        time.sleep(0.3)
        before = self.browser.click("play")
        onset = onset_after(rec, before, before + 2 * RATE)
        if onset is not None:
            keep(figures, self, "start", onset, before, self.browser.clicked_frame)
        self.browser.click("stop")

    def close(self):
        self.site.close()


class Desktop:
    name = "desktop"

    def __init__(self, world, program, resources, label):
        self.world, self.program, self.resources = world, program, resources
        self.label = label
        self.app = None
        self.count = 0

    def session(self):
        self.end()
        self.count += 1
        exe = e2e.install_copy(self.world, self.program, self.resources, name="desktop-%s%d" % (self.label, self.count))
        self.app = e2e.Program(self.world, exe).connect()
        time.sleep(0.5)

    def press(self, control):
        self.app.press(CAPTIONS[control])
        return self.app.last_frame, self.app.clicked_frame

    def enabled(self, control):
        return self.app.enabled(CAPTIONS[control])

    def checked(self, control):
        return self.app.checked(CAPTIONS[control])

    def enabled_set(self, controls):
        on = self.app.enabled_set([CAPTIONS[c] for c in controls])
        return {c for c in controls if CAPTIONS[c] in on}

    def pids(self):
        return [self.app.proc.pid]

    def end(self):
        if self.app is not None:
            self.app.stop()
            self.app = None

    def close(self):
        self.end()


def onset_after(rec, frame, until=None, threshold=0.02):
    rec.wait_frames(until or frame + RATE)
    return rec.audio(frame, until).first_loud(frame, threshold)


def at_phase(rec, start, phase):
    """Waits for the next moment `phase` seconds into a loop of the pattern begun at `start`."""
    now = rec.now()
    cycle = int(CYCLE * RATE)
    k = max(0, (now - start - int(phase * RATE)) // cycle + 1)
    target = start + k * cycle + int(phase * RATE)
    rec.wait_frames(target, timeout=10)
    return start + k * cycle


def attempt(ed, step, *args):
    """One step of one edition; a failure is reported and the run goes on with the other."""
    try:
        step(ed, *args)
    except Exception as e:
        log("%s: %s failed: %s" % (ed.name, step.__name__, str(e).splitlines()[0] if str(e) else type(e).__name__))
        try:
            ed.end()
        except Exception:
            pass


def keep(figures, ed, what, onset, before, sent):
    """The click reached the program between the frame before the tool was asked and the frame
    once it answered: the latency lies between the two readings, and both are kept."""
    figures.setdefault((ed.name, what), []).append(1000 * (onset - sent) / RATE)
    figures.setdefault((ed.name, what + " from before"), []).append(1000 * (onset - before) / RATE)


def latency_trial(ed, rec, figures):
    """start, then cell 3 twice, each pressed in the silence of the pattern's loop."""
    ed.session()
    ed.press("without_text")
    e2e.wait_until("no text", lambda: ed.checked("without_text"), 5)
    before, sent = ed.press("play")
    onset = onset_after(rec, before, before + 2 * RATE)
    if onset is None:
        log("%s: start did not sound" % ed.name)
        ed.end()
        return
    keep(figures, ed, "start", onset, before, sent)
    for use in ("first", "second"):
        e2e.wait_until("part3 enabled", lambda: ed.enabled("part3"), 15, 0.05)
        cycle = at_phase(rec, onset, SOUNDING + 0.25)
        before, sent = ed.press("part3")
        heard = onset_after(rec, before, cycle + int(CYCLE * RATE))
        if heard is None:
            log("%s: cell 3's %s use not heard within the loop's silence" % (ed.name, use))
            continue
        keep(figures, ed, use, heard, before, sent)
    ed.press("stop")
    ed.end()


def cpu_windows(ed, rec, seconds, figures):
    """Share of one core: stopped, with the pattern, and with cell 7 locking out again and again."""
    ed.session()
    ed.press("without_text")

    def measure(what, during=None):
        pids = ed.pids()
        t0, c0 = time.monotonic(), ticks(pids)
        end = t0 + seconds
        while time.monotonic() < end:
            if during:
                during()
            time.sleep(0.1)
        share = 100 * (ticks(pids) - c0) / (time.monotonic() - t0)
        figures.setdefault((ed.name, "cpu " + what), []).append(share)

    measure("stopped")
    ed.press("play")
    time.sleep(1)
    measure("pattern")

    # Pressed on a timer a little longer than its lock-out, so no polling of the page or the
    # accessibility tree counts against either edition.
    last = [0.0]

    def lockouts():
        if time.monotonic() - last[0] >= 2.7:
            last[0] = time.monotonic()
            ed.press("part7")
    measure("lock-outs", lockouts)
    ed.press("stop")
    ed.end()


def busy(ed, rec, seconds, figures, seed=7):
    """A performance with a press of an enabled cell button every 0.4 s or so, chosen by the same
seeded choice in both editions."""
    rng = random.Random(seed)
    ed.session()
    ed.press("without_text")
    start, _ = ed.press("play")
    time.sleep(0.5)
    end = time.monotonic() + seconds
    presses = 0
    cells = web.PARTS + web.LOOPS + web.STOPS
    while time.monotonic() < end:
        enabled = ed.enabled_set(cells)
        if enabled:
            ed.press(rng.choice(sorted(enabled)))
            presses += 1
        time.sleep(0.4)
    stop, _ = ed.press("stop")
    count, lost = rec.audio(start).dropouts(start + RATE // 2, stop)
    figures.setdefault((ed.name, "dropouts"), []).append(count)
    figures.setdefault((ed.name, "dropout ms"), []).append(lost)
    log("%s: busy performance, %d presses, %d dropouts, %.0f ms lost in %.0f s"
        % (ed.name, presses, count, lost, (stop - start) / RATE))
    ed.end()


def cold_load(world, site_dir, rec, figures):
    """A first visit on a 10 Mbit/s line: bytes until start sounds, and the time to that sound
    from the navigation, start pressed as soon as it can be."""
    site = web.Site(site_dir)
    browser = web.Browser(world, site, "cold%d" % len(figures.get(("web", "cold s"), [])))
    try:
        browser.driver.set_network_conditions(offline=False, latency=20, download_throughput=10e6 / 8,
                                              upload_throughput=10e6 / 8)
        begun = rec.now()
        browser.driver.get(site.url)
        browser.wait_for_window(120)
        e2e.wait_until("start enabled", lambda: browser.states(["play"])["play"][0], 60, 0.02)
        browser.click("without_text")
        before = browser.click("play")
        try:
            onset = e2e.wait_until("start's first sound", lambda: rec.audio(before).first_loud(before, 0.005),
                                   40, 0.05)
        except e2e.Failed:
            log("web: cold load, start did not sound")
            return
        moved = browser.js("""
            const all = performance.getEntriesByType('navigation').concat(performance.getEntriesByType('resource'));
            return all.reduce((n, e) => n + (e.transferSize || e.encodedBodySize || 0), 0);""")
        figures.setdefault(("web", "cold s"), []).append((onset - begun) / RATE)
        figures.setdefault(("web", "cold bytes"), []).append(moved)
        log("web: cold load at 10 Mbit/s, start sounds %.2f s after the navigation, %d bytes moved"
            % ((onset - begun) / RATE, moved))
    finally:
        browser.close()
        site.close()


def sizes(site_dir, build):
    def size(path):
        with open(path, "rb") as f:
            data = f.read()
        return len(data), len(gzip.compress(data, 9))
    for path in sorted(glob.glob(os.path.join(site_dir, "*.wasm")) + glob.glob(os.path.join(site_dir, "*.js"))):
        raw, packed = size(path)
        log("web: size of %s: %d bytes, %d gzipped" % (os.path.basename(path), raw, packed))
    wasm = sum(size(p)[0] for p in glob.glob(os.path.join(site_dir, "*.wasm")))
    scripts = sum(size(p)[0] for p in glob.glob(os.path.join(site_dir, "*.js")))
    wasm_gz = sum(size(p)[1] for p in glob.glob(os.path.join(site_dir, "*.wasm")))
    scripts_gz = sum(size(p)[1] for p in glob.glob(os.path.join(site_dir, "*.js")))
    sounds = sum(os.path.getsize(p) for p in glob.glob(os.path.join(site_dir, "sounds", "*")))
    log("web: .wasm %d bytes (%d gzipped), scripts %d bytes (%d gzipped), sounds %d bytes"
        % (wasm, wasm_gz, scripts, scripts_gz, sounds))
    program = os.path.join(build, "ostinova3")
    if os.path.exists(program):
        log("desktop: program %d bytes" % os.path.getsize(program))


def report(figures):
    def med(key):
        vs = figures.get(key)
        return (statistics.median(vs), len(vs)) if vs else (None, 0)

    def show(v):
        return "—" if v is None else "%.1f" % v
    for what, label in (("start", "start"), ("first", "first use of a cell"), ("second", "second use of a cell")):
        (w, n), (d, m) = med(("web", what)), med(("desktop", what))
        (wb, _), (db, _) = med(("web", what + " from before")), med(("desktop", what + " from before"))
        log("web: click -> sound, %s: median %s ms (desktop %s ms), %d and %d trials; "
            "from before the click was asked: %s ms (desktop %s ms)"
            % (label, show(w), show(d), n, m, show(wb), show(db)))
    (b, n), (bb, _) = med(("bare", "start")), med(("bare", "start from before"))
    log("web: click -> sound, a bare Web Audio page (baseline): median %s ms, from before the click "
        "was asked %s ms, %d trials" % (show(b), show(bb), n))
    for what in ("stopped", "pattern", "lock-outs"):
        (w, _), (d, _) = med(("web", "cpu " + what)), med(("desktop", "cpu " + what))
        log("web: CPU %s: %s %% of a core (desktop %s %%)" % (what, show(w), show(d)))
    (w, _), (d, _) = med(("web", "dropouts")), med(("desktop", "dropouts"))
    (wl, _), (dl, _) = med(("web", "dropout ms")), med(("desktop", "dropout ms"))
    log("web: dropouts in the busy performance: %s, %s ms (desktop %s, %s ms)" % (show(w), show(wl), show(d), show(dl)))
    (s, n), (b, _) = med(("web", "cold s")), med(("web", "cold bytes"))
    log("web: cold load at 10 Mbit/s: first sound after median %s s, %s bytes before it, %d loads"
        % (show(s), "—" if b is None else "%d" % b, n))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build")
    parser.add_argument("site", nargs="?", default=os.path.join(ROOT, "build", "web"))
    parser.add_argument("--trials", type=int, default=10)
    parser.add_argument("--busy", type=float, default=60)
    parser.add_argument("--cpu", type=float, default=10, help="seconds of each CPU window")
    parser.add_argument("--cold", type=int, default=3, help="cold loads at 10 Mbit/s")
    parser.add_argument("--parts", default="latency,cpu,busy,cold",
                        help="which measurements, of latency, cpu, busy, cold")
    opts = parser.parse_args()
    build, site_dir = os.path.abspath(opts.build), os.path.abspath(opts.site)
    program = os.path.join(build, "ostinova3")
    log("load average at the start: %.2f %.2f %.2f" % os.getloadavg())
    sizes(site_dir, build)
    figures = {}
    with e2e.World("web-bench") as world:
        rec = world.record()
        # The latency runs need a pattern that falls silent in its loop; the busy run one that
        # never does, so a silence is a dropout. Each set is served from a server of its own.
        gapped = web.make_tone_sounds(os.path.join(world.dir, "gapped"), 6.0, pattern_sounding=SOUNDING)
        steady = web.make_tone_sounds(os.path.join(world.dir, "steady"), 6.0)
        sites, editions = [], []
        try:
            for label, (page, desk, _) in (("gapped", gapped), ("steady", steady)):
                site = web.Site(site_dir)
                sites.append(site)
                for name in os.listdir(page):
                    site.overlay[site.sound_path(name)] = os.path.join(page, name)
                editions.append((Web(world, site, label), Desktop(world, program, desk, label)))
            (web_a, desk_a), (web_b, desk_b) = editions
            if not glob.glob(os.path.join(site_dir, "*.wasm")):
                log("web: %s holds no instrument (.wasm); the desktop alone is measured" % site_dir)
                web_a = web_b = None
                opts.cold = 0
            parts = set(opts.parts.split(","))
            if "latency" not in parts:
                opts.trials = 0
            if "cold" not in parts:
                opts.cold = 0
            bare = Bare(world, web_a.browser) if web_a else None
            for trial in range(opts.trials):
                for ed in (web_a, desk_a) if trial % 2 == 0 else (desk_a, web_a):
                    if ed is None:
                        continue
                    attempt(ed, latency_trial, rec, figures)
                if bare:
                    try:
                        bare.trial(rec, figures)
                    except Exception as e:
                        log("bare: failed: %s" % str(e).splitlines()[0])
                log("trial %d of %d done" % (trial + 1, opts.trials))
            if bare:
                bare.close()
            for ed in (e for e in (web_b, desk_b) if e and "cpu" in parts):
                attempt(ed, cpu_windows, rec, opts.cpu, figures)
            for ed in (e for e in (web_b, desk_b) if e and "busy" in parts):
                attempt(ed, busy, rec, opts.busy, figures)
            for ed, _ in editions:
                ed.close()
            for _ in range(opts.cold):
                try:
                    cold_load(world, site_dir, rec, figures)
                except Exception as e:
                    log("web: cold load failed: %s" % str(e).splitlines()[0])
        finally:
            for (w, d) in editions:
                w.close()
                d.close()
            for site in sites:
                site.close()
    for key, values in sorted(figures.items()):
        log("%s %s: %s" % (key[0], key[1], " ".join("%.1f" % v for v in values)))
    report(figures)
    log("load average at the end: %.2f %.2f %.2f" % os.getloadavg())
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except e2e.Skipped as e:
        print("SKIPPED: %s" % e)
        sys.exit(0)
