#!/usr/bin/python3
"""Prints the accessible tree of a running program as JSON lines, read over AT-SPI.

Each line is one object, parents before their children:
  {"depth": 2, "path": [0, 1], "role": "page tab", "name": "Home", "description": "",
   "states": ["enabled", "focusable", "selectable", "sensitive", "showing", "visible"],
   "focusable": true, "showing": true, "visible": true}

The program must be on the session's accessibility bus: start /usr/libexec/at-spi-bus-launcher in the
session first, and the program with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 (Qt programs) or
GTK_MODULES=gail:atk-bridge (older GTK). Debian's gir1.2-atspi-2.0 and python3-gi bring what this needs; it runs
with the system's Python (/usr/bin/python3), whatever python3 comes first on the PATH.

Exit status: 0 printed (and, with --wait-for, the text was found); 2 no program with that process id
appeared on the bus in time; 3 the --wait-for text did not appear in time (the last tree read is
printed all the same); 1 anything else, said on standard error.

  atspi_tree.py --pid 1234                          the tree as it is once the program is there
  atspi_tree.py --pid 1234 --wait-for "Settings"    read again until an object's name or
                                                     description holds the text
  atspi_tree.py --pid 1234 --showing-only           leave out what is not on screen
"""

import argparse
import json
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402


def find_application(pid, deadline, fresh):
    """The accessible application of process pid, once it has registered; None at the deadline."""
    while True:
        desktop = Atspi.get_desktop(0)
        # The library keeps what it read and updates it from events it only sees while a GLib main
        # loop runs; this reader runs none, so a reader that reads again asks the program afresh.
        if fresh:
            desktop.set_cache_mask(Atspi.Cache.NONE)
        desktop.clear_cache()
        for i in range(desktop.get_child_count()):
            try:
                app = desktop.get_child_at_index(i)
                if app is not None and app.get_process_id() == pid:
                    if fresh:
                        app.set_cache_mask(Atspi.Cache.NONE)
                    return app
            except GLib.Error:
                continue  # an application that went away while we looked
        if time.monotonic() >= deadline:
            return None
        time.sleep(0.2)


def state_names(accessible):
    states = accessible.get_state_set().get_states()
    return sorted(state.value_nick for state in states)


def walk(accessible, path, depth, options, out):
    """Appends accessible and what is below it to out, parents first."""
    if len(out) >= options.max_objects:
        return
    node = {"depth": depth, "path": path}
    try:
        states = state_names(accessible)
        # Each question is a round trip to the program: what is not on screen is not asked further.
        if options.showing_only and depth > 0 and "showing" not in states:
            return
        node.update(
            role=accessible.get_role_name(),
            name=accessible.get_name() or "",
            description=accessible.get_description() or "",
            states=states,
            focusable="focusable" in states,
            showing="showing" in states,
            visible="visible" in states,
        )
        count = accessible.get_child_count()
    except GLib.Error as error:
        # Gone while being read (a closed menu, a finished toast): say so and go on.
        node["error"] = error.message
        out.append(node)
        return
    if options.showing_only and depth > 0 and not node["showing"]:
        return
    out.append(node)
    if depth >= options.max_depth:
        return
    for i in range(count):
        try:
            child = accessible.get_child_at_index(i)
        except GLib.Error:
            continue
        if child is not None:
            walk(child, path + [i], depth + 1, options, out)


def holds(nodes, text):
    return any(text in node.get("name", "") or text in node.get("description", "") for node in nodes)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--pid", type=int, required=True, help="process id of the program")
    parser.add_argument("--timeout", type=float, default=60, help="seconds to wait in all (default 60)")
    parser.add_argument("--wait-for", metavar="TEXT", help="read again until a name or description holds TEXT")
    parser.add_argument("--showing-only", action="store_true", help="leave out objects not on screen")
    parser.add_argument("--max-depth", type=int, default=64)
    parser.add_argument("--max-objects", type=int, default=20000)
    options = parser.parse_args()

    deadline = time.monotonic() + options.timeout
    # A busy program answers late; the library's default gives up after a second or so.
    Atspi.set_timeout(10000, 30000)
    # One read may use the library's cache (it starts empty, and fetches much at once); reading again
    # until a text shows must ask the program afresh each time.
    app = find_application(options.pid, deadline, fresh=options.wait_for is not None)
    if app is None:
        print(f"atspi_tree: no program with process id {options.pid} on the accessibility bus "
              f"within {options.timeout:g} s", file=sys.stderr)
        return 2
    while True:
        app.clear_cache()
        nodes = []
        walk(app, [], 0, options, nodes)
        found = options.wait_for is None or holds(nodes, options.wait_for)
        if found or time.monotonic() >= deadline:
            break
        time.sleep(0.5)
    for node in nodes:
        print(json.dumps(node, ensure_ascii=False))
    if not found:
        print(f"atspi_tree: no object of process {options.pid} says {options.wait_for!r} "
              f"within {options.timeout:g} s", file=sys.stderr)
        return 3
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except GLib.Error as error:
        print(f"atspi_tree: {error.message}", file=sys.stderr)
        sys.exit(1)
