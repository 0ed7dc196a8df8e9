#!/usr/bin/python3
# Looks at a running program over the accessibility bus as a screen reader does and prints what
# it finds as JSON: every object's role, name and, where it has one, its value and actions.
# With --press NAME it then presses the push button of that name through its action.
import json
import sys

import pyatspi


def walk(node, out, depth=0):
    if node is None or depth > 30:
        return
    entry = {"role": node.getRoleName(), "name": node.name or ""}
    try:
        entry["value"] = node.queryValue().currentValue
    except NotImplementedError:
        pass
    try:
        action = node.queryAction()
        entry["actions"] = [action.getName(i) for i in range(action.nActions)]
    except NotImplementedError:
        pass
    entry["focusable"] = node.getState().contains(pyatspi.STATE_FOCUSABLE)
    out.append(entry)
    for i in range(node.childCount):
        walk(node.getChildAtIndex(i), out, depth + 1)
    return out


def find_app(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == name:
            return app
    return None


def find(node, role, name, depth=0):
    if node is None or depth > 30:
        return None
    if node.getRoleName() == role and node.name == name:
        return node
    for i in range(node.childCount):
        hit = find(node.getChildAtIndex(i), role, name, depth + 1)
        if hit is not None:
            return hit
    return None


def main():
    app = find_app(sys.argv[1])
    if app is None:
        print(json.dumps({"error": "no application named " + sys.argv[1]}))
        return 1
    result = {"objects": walk(app, [])}
    if len(sys.argv) > 3 and sys.argv[2] == "--press":
        button = find(app, "push button", sys.argv[3])
        pressed = False
        if button is not None:
            action = button.queryAction()
            for i in range(action.nActions):
                if action.getName(i).lower() == "press":
                    pressed = bool(action.doAction(i))
                    break
        result["pressed"] = pressed
    print(json.dumps(result))
    return 0


if __name__ == "__main__":
    sys.exit(main())
