#!/usr/bin/python3
"""Reads a program's accessibility tree over AT-SPI, as a screen reader sees it.

  atspi.py tree PID        the tree of what shows on screen, as JSON
  atspi.py unnamed PID     each control on screen that takes the keyboard focus but has no name, as
                           a JSON list (empty: every one has a name)
  atspi.py role PID ROLE   the names of the objects of that role on screen, as a JSON list

The program must have joined the accessibility bus (Qt does with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1,
or when a screen reader runs).
"""

import json
import sys
import time

import pyatspi


def find_app(pid, wait=30.0):
    deadline = time.monotonic() + wait
    while True:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            try:
                if app is not None and app.get_process_id() == pid:
                    return app
            except Exception:
                pass
        if time.monotonic() > deadline:
            raise SystemExit(f'no application with process id {pid} on the accessibility bus')
        time.sleep(0.2)


def states(obj):
    names = []
    state_set = obj.getState()
    for state in (pyatspi.STATE_FOCUSABLE, pyatspi.STATE_FOCUSED, pyatspi.STATE_SHOWING, pyatspi.STATE_VISIBLE,
                  pyatspi.STATE_ENABLED, pyatspi.STATE_SENSITIVE, pyatspi.STATE_CHECKED, pyatspi.STATE_SELECTED):
        if state_set.contains(state):
            names.append(pyatspi.stateToString(state))
    return names


def walk(obj, path, visit, depth=0):
    """Calls visit(obj, path) for obj and every descendant that shows."""
    if obj is None or depth > 60:
        return
    try:
        state_set = obj.getState()
    except Exception:
        return  # gone meanwhile
    if depth > 1 and not state_set.contains(pyatspi.STATE_SHOWING):
        return
    here = path + [f'{obj.getRoleName()}:{obj.name}']
    visit(obj, here)
    for i in range(obj.childCount):
        walk(obj.getChildAtIndex(i), here, visit, depth + 1)


def tree(app):
    def node(obj, depth=0):
        if obj is None or depth > 60:
            return None
        st = obj.getState()
        if depth > 1 and not st.contains(pyatspi.STATE_SHOWING):
            return None
        entry = {'role': obj.getRoleName(), 'name': obj.name, 'states': states(obj)}
        if obj.description:
            entry['description'] = obj.description
        children = [node(obj.getChildAtIndex(i), depth + 1) for i in range(obj.childCount)]
        children = [c for c in children if c]
        if children:
            entry['children'] = children
        return entry
    return node(app)


def unnamed(app):
    found = []

    def visit(obj, path):
        st = obj.getState()
        if st.contains(pyatspi.STATE_FOCUSABLE) and st.contains(pyatspi.STATE_SHOWING) and not obj.name.strip():
            found.append({'role': obj.getRoleName(), 'path': path})
    walk(app, [], visit)
    return found


def with_role(app, role):
    names = []

    def visit(obj, path):
        if obj.getRoleName() == role:
            names.append(obj.name)
    walk(app, [], visit)
    return names


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    app = find_app(int(argv[2]))
    if argv[1] == 'tree':
        print(json.dumps(tree(app), ensure_ascii=False, indent=1))
    elif argv[1] == 'unnamed':
        print(json.dumps(unnamed(app), ensure_ascii=False))
    elif argv[1] == 'role':
        print(json.dumps(with_role(app, argv[3]), ensure_ascii=False))
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
