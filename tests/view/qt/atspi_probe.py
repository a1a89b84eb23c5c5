# SPDX-License-Identifier: GPL-3.0-or-later
"""Reads the demo window through AT-SPI, as a screen reader would, presses start, then cell 1,
and reads every control again while the cell's lock-out and its marks are on the window.

Run under the Debian python (/usr/bin/python3), which has pyatspi, on the session bus that the
demo uses. Exits non-zero with a line per mismatch."""

import sys
import time

import pyatspi

# The view names the application after the program, whatever the executable is called.
APP = "ostinova3"


def find_app(timeout=20.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.name == APP:
                return app
        time.sleep(0.2)
    return None


def controls(node, found):
    role = node.getRoleName()
    if role in ("push button", "radio button"):
        found[node.name] = node
    for child in node:
        if child is not None:
            controls(child, found)
    return found


def state(node):
    states = node.getState()
    return {
        "role": node.getRoleName(),
        "description": node.description,
        "enabled": states.contains(pyatspi.STATE_ENABLED),
        "sensitive": states.contains(pyatspi.STATE_SENSITIVE),
        "checked": states.contains(pyatspi.STATE_CHECKED),
        "focusable": states.contains(pyatspi.STATE_FOCUSABLE),
    }


def press(node):
    action = node.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    action.doAction(names.index("Press") if "Press" in names else 0)


def lockout(app, found):
    """Mid-lock-out the same controls are there under the same names, roles and states, the
    pressed cell says how long the lock lasts, and the lock ends as it should."""
    problems = []
    before = {name: state(node) for name, node in found.items()}
    if not before["1"]["enabled"]:
        return ["cell 1 is not enabled after start: %s" % before["1"]]
    press(found["1"])
    deadline = time.monotonic() + 5.0
    while time.monotonic() < deadline and state(found["1"])["enabled"]:
        time.sleep(0.05)
    time.sleep(0.5)
    during = controls(app, {})
    print("during cell 1's lock-out:")
    for name, node in sorted(during.items()):
        print("  %-10r %s" % (name, state(node)))
    if sorted(during) != sorted(before):
        problems.append("the controls changed during the lock-out: %s, before %s"
                        % (sorted(during), sorted(before)))
    expected = {"1": False, "1 repeat": False, "1 stop": False, "start": False, "stop": True}
    for name, node in during.items():
        s = state(node)
        if (s["role"], s["focusable"]) != (before[name]["role"], before[name]["focusable"]):
            problems.append("%r changed its role or focus during the lock-out: %s" % (name, s))
        if name in expected and s["enabled"] != expected[name]:
            problems.append("%r enabled=%s during the lock-out" % (name, s["enabled"]))
    if "unlocks within" not in state(during["1"])["description"]:
        problems.append("'1' does not say when it unlocks: %r" % state(during["1"])["description"])
    deadline = time.monotonic() + 10.0
    while time.monotonic() < deadline and not state(found["1"])["enabled"]:
        time.sleep(0.1)
    after = state(found["1"])
    print("after the lock-out: %s" % after)
    if not after["enabled"] or after["description"]:
        problems.append("cell 1 after its lock-out: %s" % after)
    return problems


def main():
    app = find_app()
    if app is None:
        names = [a.name for a in pyatspi.Registry.getDesktop(0) if a is not None]
        print("probe: no accessible application named %r among %r" % (APP, names))
        return 1
    window = app[0]
    print("window:", window.getRoleName(), repr(window.name))
    found = controls(app, {})
    for name, node in sorted(found.items()):
        print("  %-9r %s" % (name, state(node)))

    expected = {
        "start": ("push button", True, False),
        "stop": ("push button", False, False),
        "text": ("radio button", True, True),
        "no text": ("radio button", True, False),
    }
    problems = []
    for name, (role, enabled, checked) in expected.items():
        if name not in found:
            problems.append("%r is not exposed" % name)
            continue
        s = state(found[name])
        if (s["role"], s["enabled"], s["checked"]) != (role, enabled, checked):
            problems.append("%r: expected %s, got %s" % (name, (role, enabled, checked), s))

    if "start" in found:
        action = found["start"].queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        print("start actions:", names)
        action.doAction(names.index("Press") if "Press" in names else 0)
        deadline = time.monotonic() + 5.0
        while time.monotonic() < deadline and not state(found["stop"])["enabled"]:
            time.sleep(0.1)
        after = {n: state(found[n])["enabled"] for n in ("start", "stop")}
        print("after pressing start:", after)
        if after != {"start": False, "stop": True}:
            problems.append("pressing start through AT-SPI did not reach the model: %s" % after)

    if "1" in found:
        problems += lockout(app, found)

    if "no text" in found and "text" in found:
        action = found["no text"].queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        action.doAction(names.index("Press") if "Press" in names else 0)
        deadline = time.monotonic() + 5.0
        while time.monotonic() < deadline and not state(found["no text"])["checked"]:
            time.sleep(0.1)
        after = {n: state(found[n])["checked"] for n in ("text", "no text")}
        print("after choosing 'no text':", after)
        if after != {"text": False, "no text": True}:
            problems.append("choosing 'no text' through AT-SPI did not select it alone: %s" % after)

    for p in problems:
        print("probe:", p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
