# SPDX-License-Identifier: GPL-3.0-or-later
"""The Debian packages as a user gets them: builds them with dpkg-buildpackage from a copy of the
source tree (so the tree itself stays clean), runs lintian on the .debs and the .changes (no
error, no warning), unpacks ostinova3 and ostinova3-data into a temporary root with dpkg -x,
starts the program from there on a private X server with a PulseAudio null sink, chooses
"no text", presses start and hears the pattern.

    python3 package_test.py SOURCE_DIR

Exits 77 (skipped) where dpkg-buildpackage or the end-to-end world is missing."""

import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import ostinova_e2e as e2e  # noqa: E402

RATE = e2e.RATE
PACKAGES = ("ostinova3", "ostinova3-data")
# Left out of the copy: what a build or an earlier package build leaves in a working tree.
NOT_COPIED = shutil.ignore_patterns(".git", "build", "obj-*", "__pycache__", "Testing", ".debhelper",
                                    "tmp", "files", "*.substvars", "debhelper-build-stamp",
                                    "ostinova3", "ostinova3-data", "ostinova3-dbgsym")


def copy_tree(source, target):
    """The working tree as it stands, edits included: the files git knows of and those it does
    not ignore; without git, everything but build output."""
    listed = subprocess.run(["git", "-C", source, "ls-files", "-z", "--cached", "--others",
                             "--exclude-standard"], capture_output=True)
    if listed.returncode != 0:
        shutil.copytree(source, target, ignore=NOT_COPIED, symlinks=True)
        return
    for name in filter(None, listed.stdout.decode().split("\0")):
        path = os.path.join(source, name)
        if not os.path.lexists(path):
            continue  # deleted but not yet committed
        os.makedirs(os.path.dirname(os.path.join(target, name)), exist_ok=True)
        shutil.copy2(path, os.path.join(target, name), follow_symlinks=False)


def timed(what, cmd, cwd, log_path, timeout):
    started = time.monotonic()
    with open(log_path, "w") as log_file:
        r = subprocess.run(cmd, cwd=cwd, stdout=log_file, stderr=subprocess.STDOUT, timeout=timeout)
    e2e.log("figure: %s took %.0f s" % (what, time.monotonic() - started))
    with open(log_path, errors="replace") as f:
        return r.returncode, f.read()


def field(deb, name):
    return subprocess.run(["dpkg-deb", "-f", deb, name], capture_output=True, text=True).stdout.strip()


def run(checks):
    if shutil.which("dpkg-buildpackage") is None:
        raise e2e.Skipped("dpkg-buildpackage is not installed (dpkg-dev, scripts/install-deps)")
    for tool in ("lintian", "dh"):
        if shutil.which(tool) is None:
            raise e2e.Skipped("%s is not installed (scripts/install-deps)" % tool)
    work = tempfile.mkdtemp(prefix="ostinova-package-")
    try:
        build_and_play(checks, work)
    finally:
        if os.environ.get("OSTINOVA_E2E_KEEP"):
            e2e.log("kept the package build in", work)
        else:
            shutil.rmtree(work, ignore_errors=True)


def build_and_play(checks, work):
    source = os.path.join(work, "ostinova3")
    copy_tree(sys.argv[1], source)
    # The host's sanitizer and toolkit settings belong to the debug build, not to a package's.
    env_clean = [k for k in os.environ if k.startswith(("ASAN_", "UBSAN_", "LSAN_", "CMAKE_", "CTEST_"))]
    for k in env_clean:
        os.environ.pop(k)
    jobs = "-j%d" % (os.cpu_count() or 1)
    status, output = timed("dpkg-buildpackage -us -uc -b", ["dpkg-buildpackage", "-us", "-uc", "-b", jobs],
                           source, os.path.join(work, "build.log"), 2400)
    if not checks.expect(status == 0, "dpkg-buildpackage builds the packages", "" if status == 0 else output[-3000:]):
        return
    changes = glob.glob(os.path.join(work, "ostinova3_*.changes"))
    debs = {field(d, "Package"): d for d in glob.glob(os.path.join(work, "*.deb"))}
    checks.expect(set(PACKAGES) <= set(debs), "the packages are there: %s" % sorted(debs))
    for name, deb in sorted(debs.items()):
        e2e.log("figure: %s: %s, %d KiB, Installed-Size %s KiB; Depends: %s; Recommends: %s" % (
            os.path.basename(deb), field(deb, "Architecture"), os.path.getsize(deb) // 1024,
            field(deb, "Installed-Size"), field(deb, "Depends") or "-", field(deb, "Recommends") or "-"))
    if not set(PACKAGES) <= set(debs) or len(changes) != 1:
        return
    checks.expect(field(debs["ostinova3-data"], "Architecture") == "all", "the sounds are Architecture: all")
    checks.expect(re.search(r"\bostinova3-data \(= [^)]+\)", field(debs["ostinova3"], "Depends")),
                  "the program depends on its sounds of the same version")

    # On the .changes lintian checks every package it lists, and the .changes itself.
    status, output = timed("lintian --pedantic", ["lintian", "--pedantic", "--display-info",
                                                   changes[0]], work, os.path.join(work, "lintian.log"), 900)
    tags = [line for line in output.splitlines() if re.match(r"^[EWIPXO]: ", line)]
    for line in tags:
        e2e.log("lintian: " + line)
    bad = [line for line in tags if line.startswith(("E:", "W:"))]
    checks.expect(not bad and status == 0, "lintian reports no error and no warning", " | ".join(bad)[:2000])

    root = os.path.join(work, "root")
    for name in PACKAGES:
        subprocess.run(["dpkg", "-x", debs[name], root], check=True, timeout=120)
    program = os.path.join(root, "usr", "bin", "ostinova3")
    sounds = os.path.join(root, "usr", "share", "ostinova3", "resources")
    checks.expect(os.access(program, os.X_OK), "the program is unpacked")
    checks.expect(len(os.listdir(sounds)) == 26 if os.path.isdir(sounds) else False, "the 26 sounds are unpacked")
    checks.expect(os.path.isfile(os.path.join(root, "usr", "share", "man", "man1", "ostinova3.1.gz")),
                  "the man page is unpacked")

    with e2e.World("package") as world:
        rec = world.record()
        app = e2e.Program(world, program).connect()
        app.press("no text")
        e2e.wait_until("\"no text\" selected", lambda: app.checked("no text"), 5)
        app.press("start")
        start = app.last_frame
        rec.wait_frames(start + 3 * RATE)
        level = e2e.Audio.rms(rec.audio(start + RATE // 2, start + 3 * RATE).left)
        checks.expect(level > 0.005, "start with \"no text\": the pattern is heard (RMS %.4f)" % level)
        checks.expect(app.running(), "the program still runs")
        e2e.expect_clean_stderr(checks, app)
        app.stop()


if __name__ == "__main__":
    e2e.run_main(run)
