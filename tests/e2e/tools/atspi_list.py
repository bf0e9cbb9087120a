#!/usr/bin/env python3
"""Lists what the running applications show, from the accessibility tree (AT-SPI).

usage: atspi_list.py
    prints one line per showing object with a size on screen, in tree order:
    ROLE<TAB>NAME<TAB>X<TAB>Y<TAB>WIDTH<TAB>HEIGHT<TAB>FLAGS
    where FLAGS holds "checked" and "selected" when those states are set, then "disabled" when the
    object is not enabled ("-" for none).
"""
import sys

import gi

sys.dont_write_bytecode = True  # the tree stays free of caches

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

from atspi_find import extents, name_of, showing, walk  # noqa: E402


def line(node):
    if not showing(node):
        return None
    box = extents(node)
    if box is None or box.width <= 0 or box.height <= 0:
        return None
    states = node.get_state_set()
    flags = [name for name, state in (("checked", Atspi.StateType.CHECKED), ("selected", Atspi.StateType.SELECTED))
             if states.contains(state)]
    if not states.contains(Atspi.StateType.ENABLED):
        flags.append("disabled")
    name = name_of(node).replace("\t", " ").replace("\n", " ")
    return "\t".join([node.get_role_name(), name, str(box.x), str(box.y), str(box.width), str(box.height),
                      ",".join(flags) or "-"])


def main():
    out = []
    for node, _ in walk(Atspi.get_desktop(0)):
        try:
            text = line(node)
        except Exception:
            continue
        if text:
            out.append(text)
    sys.stdout.write("\n".join(out) + ("\n" if out else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
