#!/usr/bin/python3
"""Reads an application's windows as a screen reader does, through the AT-SPI
accessibility bus, and checks that the controls are named and have their
roles: the control gallery (where a masked field must give away nothing of its
text) or the program's main window (where the named controls must be on
screen, the Auto switch must show the saved setting and the log must read its
lines).

Usage: read_accessible_tree.py <application name>"""
import sys
import time

import pyatspi

GALLERY = [
    ("label", "Source:"),
    ("label", "(PulseAudio) Monitor of Studio & Air"),
    ("label", "Recorded 1:02:03"),
    ("link", "https://kelvoro.example.org/"),
    ("text", "Save folder"),
    ("push button", "Select"),
    ("combo box", "Format"),
    ("spin button", "Split every (minutes)"),
    ("password text", "Password"),
    ("slider", "Position"),
    ("push button", "Prelisten input"),
]

# The main window with automatic recording switched off, so that Rec and Stop
# are shown.
MAIN_WINDOW = [
    ("push button", "Rec"),
    ("push button", "Stop"),
    ("check box", "Auto"),
    ("push button", "Scheduler"),
    ("push button", "Archive"),
    ("push button", "Prelisten input"),
    ("label", "Source:"),
    ("label", "Codec:"),
    ("label", "Remaining on HDD:"),
    ("label", "Recorded 0:00:00"),
    ("filler", "Level meter"),
    ("list", "Log"),
]


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def check_gallery(nodes):
    failures = []
    for node in nodes:
        if node.getRoleName() == "password text":
            text = node.queryText()
            content = text.getText(0, -1)
            if content or text.characterCount:
                failures.append("the password field reveals %d characters" % max(len(content), text.characterCount))
    return failures


def check_main_window(nodes):
    failures = []
    for (role, name) in MAIN_WINDOW:
        matches = [n for n in nodes if (n.getRoleName(), n.name) == (role, name)]
        if matches and not any(showing(n) for n in matches):
            failures.append("%s %r is not on screen" % (role, name))
    for node in nodes:
        if (node.getRoleName(), node.name) == ("check box", "Auto"):
            if node.getState().contains(pyatspi.STATE_CHECKED):
                failures.append("Auto reads as checked while automatic recording is off")
        if (node.getRoleName(), node.name) == ("list", "Log"):
            rows = [node.getChildAtIndex(i) for i in range(node.childCount)]
            lines = [r.name for r in rows if r is not None and r.name]
            if not lines:
                failures.append("the log list reads no line")
    return failures


EXPECTED = {"ui_gallery": (GALLERY, check_gallery), "Kelvoro": (MAIN_WINDOW, check_main_window)}


def find_application(name, timeout):
    deadline = time.time() + timeout
    while time.time() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == name:
                return app
        time.sleep(0.2)
    return None


def walk(node, found):
    found.append(node)
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            walk(child, found)


def main():
    expected, check = EXPECTED[sys.argv[1]]
    app = find_application(sys.argv[1], 30)
    if app is None:
        print("FAIL: %s is not on the accessibility bus" % sys.argv[1])
        return 1
    # The window is there once its controls read as expected (or the time is up).
    nodes = []
    deadline = time.time() + 15
    while time.time() < deadline:
        nodes = []
        walk(app, nodes)
        seen = {(n.getRoleName(), n.name) for n in nodes}
        if all(e in seen for e in expected) and not check(nodes):
            break
        time.sleep(0.2)
    seen = {(n.getRoleName(), n.name) for n in nodes}
    failures = ["missing %s %r" % e for e in expected if e not in seen]
    failures += check(nodes)
    for (role, name) in sorted(seen):
        print("%-14s %r" % (role, name))
    if failures:
        print("FAIL: " + "; ".join(failures))
        return 1
    print("OK: %d controls read by name" % len(expected))
    return 0


if __name__ == "__main__":
    sys.exit(main())
