#!/usr/bin/env python3
"""Finds controls of the running application in the accessibility tree (AT-SPI).

usage: atspi_find.py [--wait SECONDS] [--role ROLE] [--contains] [--enabled] [--all] [--extents] NAME
    prints "X Y", the screen centre of the first showing object whose name is NAME (or holds
    it, with --contains), of the given role name when one is given ("push button", "label", ...),
    and only an enabled one with --enabled; with --all, one line for each such object; with
    --extents, "X Y WIDTH HEIGHT" of its box instead; exit 1 when none shows up within the wait.
       atspi_find.py --dump
    prints the tree of every application: role, name, extents.
"""
import argparse
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def walk(node, depth=0):
    yield node, depth
    try:
        count = node.get_child_count()
    except Exception:
        return
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except Exception:
            continue
        if child is not None:
            yield from walk(child, depth + 1)


# The application shows a peer's text inside a direction isolate (U+2068 ... U+2069); a reader
# passes over the marks, and so do the names matched here.
ISOLATE_MARKS = str.maketrans("", "", "\u2066\u2067\u2068\u2069")


def name_of(node):
    return (node.get_name() or "").translate(ISOLATE_MARKS)


def showing(node, enabled=False):
    try:
        states = node.get_state_set()
        if enabled and not states.contains(Atspi.StateType.ENABLED):
            return False
        return states.contains(Atspi.StateType.SHOWING) and states.contains(Atspi.StateType.VISIBLE)
    except Exception:
        return False


def extents(node):
    try:
        return node.get_component_iface().get_extents(Atspi.CoordType.SCREEN)
    except Exception:
        return None


def find(name, role, contains, enabled, whole_box):
    desktop = Atspi.get_desktop(0)
    for node, _ in walk(desktop):
        try:
            node_name = name_of(node)
            node_role = node.get_role_name()
        except Exception:
            continue
        matches = name in node_name if contains else node_name == name
        if not matches or (role and node_role != role) or not showing(node, enabled):
            continue
        box = extents(node)
        if box and box.width > 0 and box.height > 0:
            yield (box.x, box.y, box.width, box.height) if whole_box else (
                box.x + box.width // 2, box.y + box.height // 2)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wait", type=float, default=0)
    parser.add_argument("--role")
    parser.add_argument("--contains", action="store_true")
    parser.add_argument("--enabled", action="store_true")
    parser.add_argument("--all", action="store_true")
    parser.add_argument("--extents", action="store_true")
    parser.add_argument("--dump", action="store_true")
    parser.add_argument("name", nargs="?")
    args = parser.parse_args()
    if args.dump:
        for node, depth in walk(Atspi.get_desktop(0)):
            box = extents(node)
            where = f" {box.x},{box.y} {box.width}x{box.height}" if box else ""
            try:
                print("  " * depth + f"[{node.get_role_name()}] {name_of(node)!r}{where}")
            except Exception:
                pass
        return 0
    end = time.monotonic() + args.wait
    while True:
        points = find(args.name, args.role, args.contains, args.enabled, args.extents)
        points = list(points) if args.all else [p for p in [next(points, None)] if p]
        if points:
            for point in points:
                print(*point)
            return 0
        if time.monotonic() >= end:
            return 1
        time.sleep(0.3)


if __name__ == "__main__":
    sys.exit(main())
