# SPDX-License-Identifier: GPL-3.0-or-later
"""The page around the instrument, in one headless Chromium: it installs (a valid manifest with
our icons), once visited it loads and plays with the network gone, a new build replaces the old
cache, every take is kept (the newest 200) and the latest is a download, also after a reload,
and both appearances are drawn.

    page.py SITE_DIR"""

import os
import re
import sys
import time
import urllib.parse

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import ostinova_e2e as e2e  # noqa: E402
import web_e2e as web  # noqa: E402
from web_e2e import Failed, log, wait_until  # noqa: E402

HEADER = "ostinova3 press log 1\n"


def installs(checks, browser):
    errors = browser.driver.execute_cdp_cmd("Page.getInstallabilityErrors", {})
    checks.expect(not errors.get("installabilityErrors"), "Chromium finds the page installable",
                  str(errors.get("installabilityErrors")))
    manifest = browser.js_async("""
        fetch(document.querySelector('link[rel=manifest]').href).then(r => r.json())
          .then(async m => {
            const icons = [];
            for (const i of m.icons) {
              const r = await fetch(new URL(i.src, document.baseURI));
              const b = await createImageBitmap(await r.blob()).catch(() => null);
              icons.push([i.src, i.sizes, r.status, b ? b.width : 0]);
            }
            done({display: m.display, start: m.start_url, icons});
          }).catch(e => done(String(e)));""")
    if not isinstance(manifest, dict):
        raise Failed("the manifest cannot be read: %s" % manifest)
    checks.expect(manifest["display"] == "standalone", "the app opens standalone", manifest["display"])
    bad = [i for i in manifest["icons"]
           if i[2] != 200 or (i[1] != "any" and i[3] != int(i[1].split("x")[0]))]
    checks.expect(not bad and any(i[1] == "512x512" for i in manifest["icons"]),
                  "every icon of the manifest loads at its size, up to 512 px", str(bad))


def appearances(checks, browser):
    colours = {}
    for scheme in ("light", "dark"):
        browser.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {
            "features": [{"name": "prefers-color-scheme", "value": scheme}]})
        colours[scheme] = browser.js(
            "const s = getComputedStyle(document.body); return [s.backgroundColor, s.color];")
    browser.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})

    def luminance(css):
        r, g, b = (int(v) for v in re.findall(r"\d+", css)[:3])
        return 0.2126 * r + 0.7152 * g + 0.0722 * b
    light, dark = colours["light"], colours["dark"]
    checks.expect(luminance(light[0]) > 128 > luminance(dark[0])
                  and luminance(light[1]) < 128 < luminance(dark[1]),
                  "the page is dark text on light, or light text on dark, as the system asks",
                  str(colours))


def latest_link(browser):
    return browser.js_async("""
        const a = document.getElementById('take-log');
        if (!a || a.hidden || !a.href) { done(null); return; }
        fetch(a.href).then(r => r.text()).then(t => done([a.download, t]), e => done(String(e)));""")


def takes(checks, browser):
    checks.expect(browser.js("const a = document.getElementById('take-log'); return !!a && a.hidden;"),
                  "before any performance the take's link is not shown")
    # A take grows press by press; the link and the store follow it.
    name = "2026-12-13_10-00-00.log"
    text = HEADER + "0 without_text\n0 play\n"
    browser.js("ostinovaTakes.save(arguments[0], arguments[1]);", name, text)
    text += "52920 part3\n105840 stop\n105840 end\n"
    browser.js("ostinovaTakes.save(arguments[0], arguments[1]);", name, text)
    link = wait_until("the take's link", lambda: latest_link(browser), 10)
    checks.expect(link == [name, text], "the link downloads the whole take under its name", str(link)[:200])

    # Far more takes than are kept: the oldest go, the newest 200 stay, newest first.
    browser.js_async("""
        (async () => {
          for (let i = 0; i < 205; i++)
            await ostinovaTakes.save('take-' + String(i).padStart(3, '0') + '.log',
                                     arguments[0] + i + ' play\\n');
        })().then(() => done(true), e => done(String(e)));""", HEADER)
    kept = browser.js_async("ostinovaTakes.all().then(t => done(t.map(x => [x.name, x.text])),"
                            " e => done(String(e)));")
    names = [k[0] for k in kept]
    wanted = ["take-%03d.log" % i for i in range(204, 4, -1)]
    checks.expect(names == wanted, "the newest 200 takes are kept, newest first",
                  "%d kept, first %s, last %s" % (len(names), names[:1], names[-1:]))
    checks.expect(kept and kept[0][1] == HEADER + "204 play\n", "a kept take holds its text")

    browser.driver.refresh()
    link = wait_until("the take's link after a reload", lambda: latest_link(browser), 10)
    checks.expect(link == ["take-204.log", HEADER + "204 play\n"],
                  "after a reload the link is the latest take", str(link)[:120])


def perform(browser, rec=None):
    """start with "no text", then stop; with a recorder, whether the pattern sounded between."""
    browser.click("without_text")
    frame = browser.click("play")
    wait_until("the playing state", lambda: browser.enabled_now() == web.PLAYING, 30)
    heard = None
    if rec is not None:
        rec.wait_frames(frame + 3 * web.RATE)
        heard = e2e.Audio.rms(rec.audio(frame + web.RATE, frame + 3 * web.RATE).left) > 0.005
    browser.click("stop")
    wait_until("the stopped state", lambda: browser.enabled_now() == web.STOPPED, 10)
    return heard


def offline(checks, browser, site, rec):
    """After one visit the page loads, and with the instrument plays, with the network gone."""
    browser.service_worker_ready()
    if site.instrument:
        # One performance: its end is when the worker keeps every sound.
        browser.wait_for_window()
        perform(browser)
        sounds = sorted(os.listdir(os.path.join(site.root, "sounds")))
        wanted = {site.url + "sounds/" + urllib.parse.quote(f) for f in sounds}
        kept = wait_until("every sound in the worker's cache",
                          lambda: wanted <= set(browser.cached_urls()), 120, 0.5)
        checks.expect(bool(kept), "after a performance every one of the %d sounds is kept" % len(sounds))
    cached = browser.cached_urls()
    site_files = [rel for rel in ("", "index.html", "style.css", "takes.js", "manifest.webmanifest")]
    missing = [f for f in site_files if site.url + f not in cached]
    checks.expect(not missing, "after one visit the service worker holds the site",
                  "missing %s" % missing)
    browser.offline(True)
    try:
        browser.driver.refresh()
        checks.expect(browser.driver.title == "Ostinova 3", "with the network gone the page loads again",
                      repr(browser.driver.title))
        link = latest_link(browser)
        checks.expect(link and link[0].endswith(".log"), "offline the latest take is still there", str(link)[:80])
        if site.instrument:
            browser.wait_for_window(30)
            checks.expect(browser.enabled_now() == web.STOPPED,
                          "with the network gone the window comes up stopped")
            checks.expect(perform(browser, rec), "with the network gone the pattern plays")
            checks.expect(not browser.alert_text(), "with the network gone no sound is missing",
                          str(browser.alert_text())[:200])
    finally:
        browser.offline(False)


def new_build(checks, browser, site):
    """A build that changed the site: its worker waits while a page of the old one is open, then
    takes over, and the old caches go."""
    before = browser.js_async("caches.keys().then(done);")
    browser.js_async("caches.open('ostinova3-site-0ld').then(c => c.put('x', new Response('x')))"
                     ".then(() => done(true));")
    worker = os.path.join(browser.world.dir, "sw-next.js")
    with open(os.path.join(site.root, "sw.js")) as f:
        text = f.read()
    text, count = re.subn(r'const SITE_VERSION = "[^"]*";', 'const SITE_VERSION = "next";', text)
    if count != 1:
        raise Failed("the built sw.js has no SITE_VERSION line")
    with open(worker, "w") as f:
        f.write(text)
    site.overlay["sw.js"] = worker
    browser.js_async("navigator.serviceWorker.getRegistration().then(r => r.update())"
                     ".then(() => done(true), e => done(String(e)));")
    waiting = wait_until("the new build's worker installed", lambda: browser.js_async(
        "navigator.serviceWorker.getRegistration().then(r => done(!!r.waiting));"), 30, 0.2)
    checks.expect(waiting and "ostinova3-site-0ld" in browser.js_async("caches.keys().then(done);"),
                  "while the page is open the new build waits, and the old caches stay")

    def new_alone():
        # The old build's page closes; the new build's worker takes over once none is open.
        browser.driver.get("about:blank")
        time.sleep(0.5)
        browser.open()
        keys = browser.js_async("caches.keys().then(done);")
        return keys if "ostinova3-site-next" in keys and "ostinova3-site-0ld" not in keys else None
    after = wait_until("the new build's cache alone", new_alone, 60, 0.5)
    old = [k for k in before if k.startswith("ostinova3-site-")]
    checks.expect(not set(old) & set(after) and sum(k.startswith("ostinova3-site-") for k in after) == 1,
                  "a new build replaces the site's cache and removes the old ones",
                  "before %s, after %s" % (before, after))
    checks.expect(set(k for k in before if k.startswith("ostinova3-sounds-")) <= set(after),
                  "the sounds kept so far stay when only the site changed", str(after))
    del site.overlay["sw.js"]


def run(checks):
    if len(sys.argv) < 2:
        raise Failed("usage: page.py SITE_DIR")
    with web.WebWorld("web-page") as world:
        site = web.Site(sys.argv[1])
        rec = world.record()
        browser = web.Browser(world, site)
        try:
            browser.open()
            checks.expect(browser.driver.title == "Ostinova 3", "the page is titled Ostinova 3")
            installs(checks, browser)
            appearances(checks, browser)
            takes(checks, browser)
            offline(checks, browser, site, rec)
            new_build(checks, browser, site)
            errors = [e for e in browser.console_errors() if "favicon" not in e]
            checks.expect(not errors, "nothing on the browser's console as an error", " | ".join(errors)[:400])
        finally:
            browser.close()
            site.close()
            log("served %d requests" % len(site.requests))


if __name__ == "__main__":
    web.run_main(run)
