"""Checks the window through AT-SPI, as a screen reader finds it: every control that takes the
focus has a role and a French name, and Tab visits each of them.

Run by check.sh, which gives a display and a D-Bus session of their own."""

import re
import subprocess
import sys
import time

import pyatspi

# Roles of what is not a control of its own: the window, the cells and headers of the lists.
NOT_CONTROLS = {
    pyatspi.ROLE_FRAME,
    pyatspi.ROLE_WINDOW,
    pyatspi.ROLE_TABLE_CELL,
    pyatspi.ROLE_TABLE_COLUMN_HEADER,
    pyatspi.ROLE_TABLE_ROW_HEADER,
    pyatspi.ROLE_PAGE_TAB,
    pyatspi.ROLE_SCROLL_BAR,
    pyatspi.ROLE_FILLER,
    pyatspi.ROLE_LIST_ITEM,
}
TAB = 0xFF09  # the keysym of Tab


def wait_for(what, timeout=30.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        found = what()
        if found:
            return found
        time.sleep(0.2)
    return None


def find_window(process_id):
    def look():
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.get_process_id() == process_id:
                for window in app:
                    if window is not None and window.name == "Zirorori":
                        return window
        return None

    return wait_for(look)


def walk(accessible):
    yield accessible
    for i in range(accessible.childCount):
        child = accessible.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def key_of(accessible):
    """What tells two controls apart: their role, name and place on screen."""
    try:
        extents = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    except NotImplementedError:
        return (accessible.getRole(), accessible.name, None, None)
    return (accessible.getRole(), accessible.name, extents.x, extents.y)


def controls(window):
    found = []
    for accessible in walk(window):
        states = accessible.getState()
        if (
            accessible.getRole() not in NOT_CONTROLS
            and states.contains(pyatspi.STATE_FOCUSABLE)
            and states.contains(pyatspi.STATE_SHOWING)
            and states.contains(pyatspi.STATE_SENSITIVE)
        ):
            found.append(accessible)
    return found


def focused(window):
    # A list keeps the focused state on its current cell when it loses the focus: a control
    # that has it counts first, a cell stands for its list only when none does.
    cell = None
    for accessible in walk(window):
        if accessible.getState().contains(pyatspi.STATE_FOCUSED):
            if accessible.getRole() not in NOT_CONTROLS:
                return accessible
            if cell is None:
                cell = accessible
    while cell is not None and cell.getRole() in NOT_CONTROLS and cell.parent is not None:
        cell = cell.parent
    return cell


def looks_french(name):
    # Not an internal name (ButtonAdd, DBEdit1) nor an English word of the toolkit.
    if re.fullmatch(r"[A-Za-z]+[A-Z][A-Za-z0-9]*|[A-Za-z]+[0-9]+", name):
        return False
    return name.lower() not in {"ok", "cancel", "close", "button", "edit", "tab"}


def main():
    program = subprocess.Popen([sys.argv[1], "-show"])
    failures = []
    try:
        window = find_window(program.pid)
        if window is None:
            print("the window did not appear through AT-SPI", file=sys.stderr)
            return 1
        found = wait_for(lambda: controls(window)) or []
        if len(found) < 15:
            failures.append(f"only {len(found)} controls take the focus")
        for control in found:
            role = control.getRoleName()
            if not role or control.getRole() == pyatspi.ROLE_UNKNOWN:
                failures.append(f"no role: {control.name!r}")
            if not control.name.strip():
                failures.append(f"no name: a {role}")
            elif not looks_french(control.name):
                failures.append(f"not a French name: {control.name!r} ({role})")
        print(f"{len(found)} controls:", ", ".join(f"{c.getRoleName()} {c.name!r}" for c in found))

        # The window brought up as a second start does (without a window manager, nothing else
        # gives it the keyboard); Tab from the first control then visits every one.
        subprocess.run([sys.argv[1], "-raise"], check=False, timeout=30)
        extents = window.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        pyatspi.Registry.generateMouseEvent(
            extents.x + extents.width // 2, extents.y + extents.height // 2, "abs"
        )
        if found:
            found[0].queryComponent().grabFocus()
        wait_for(lambda: focused(window) is not None, 5)
        expected = {key_of(c): c for c in found}
        visited = []
        for _ in range(len(found) + 1):
            pyatspi.Registry.generateKeyboardEvent(TAB, None, pyatspi.KEY_SYM)
            time.sleep(0.15)
            now = focused(window)
            if now is not None:
                visited.append(key_of(now))
        print("Tab visits:", ", ".join(f"{key[1]!r}" for key in visited))
        missing = [c for key, c in expected.items() if key not in visited]
        for control in missing:
            failures.append(f"Tab never reaches {control.getRoleName()} {control.name!r}")
    finally:
        program.terminate()
        try:
            program.wait(10)
        except subprocess.TimeoutExpired:
            program.kill()
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
