#!/usr/bin/python3
"""Reads the control gallery's windows as a screen reader does, through the
AT-SPI accessibility bus, and checks that the controls are named, have their
roles, and that a masked field gives away nothing of its text.

Usage: read_accessible_tree.py <application name>"""
import sys
import time

import pyatspi

EXPECTED = [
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
    app = find_application(sys.argv[1], 30)
    if app is None:
        print("FAIL: %s is not on the accessibility bus" % sys.argv[1])
        return 1
    # The window is there once it has children.
    nodes = []
    deadline = time.time() + 15
    while time.time() < deadline:
        nodes = []
        walk(app, nodes)
        seen = {(n.getRoleName(), n.name) for n in nodes}
        if all(e in seen for e in EXPECTED):
            break
        time.sleep(0.2)
    seen = {(n.getRoleName(), n.name) for n in nodes}
    failures = ["missing %s %r" % e for e in EXPECTED if e not in seen]
    for node in nodes:
        if node.getRoleName() == "password text":
            text = node.queryText()
            content = text.getText(0, -1)
            if content or text.characterCount:
                failures.append("the password field reveals %d characters" % max(len(content), text.characterCount))
    for (role, name) in sorted(seen):
        print("%-14s %r" % (role, name))
    if failures:
        print("FAIL: " + "; ".join(failures))
        return 1
    print("OK: %d controls read by name" % len(EXPECTED))
    return 0


if __name__ == "__main__":
    sys.exit(main())
