"""What the engine exposes to assistive technology (AT-SPI) of the program's window: the controls an overlay holds,
the engine's own among them (a player's controls live in a shadow tree the page cannot see into), and which of them
has the focus. Each control is named by its role and its name, e.g. "push button: Play". And whether the page has
the keyboard on a password field, which a test typing through the X server waits for."""

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

APPLICATION = "corvinhall"


def _children(node):
    try:
        count = node.get_child_count()
    except GLib.Error:
        return []
    kids = []
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except GLib.Error:
            continue
        if child is not None:
            kids.append(child)
    return kids


def _walk(node):
    """The node and everything beneath it, in the order the engine lays them out."""
    yield node
    for child in _children(node):
        yield from _walk(child)


def label(node):
    return f"{node.get_role_name()}: {node.get_name()}"


def _dialogs(name):
    """The dialogs named `name` in the program's windows, read afresh (nothing the library cached)."""
    desktop = Atspi.get_desktop(0)
    found = []
    for app in _children(desktop):
        try:
            if app.get_name() != APPLICATION:
                continue
            app.clear_cache()
            found += [n for n in _walk(app) if n.get_role() == Atspi.Role.DIALOG and n.get_name() == name]
        except GLib.Error:
            continue
    return found


def _states(node):
    states = node.get_state_set()
    return (states.contains(Atspi.StateType.FOCUSABLE) and states.contains(Atspi.StateType.SHOWING),
            states.contains(Atspi.StateType.FOCUSED))


def overlay_controls(name):
    """The controls of the one open dialog named `name` that can take the focus, in the engine's order, and the
    ones of them that have it; None while there is not exactly one such dialog."""
    dialogs = _dialogs(name)
    if len(dialogs) != 1:
        return None
    controls, focused = [], []
    for node in _walk(dialogs[0]):
        try:
            takes, has = _states(node)
            if takes:
                controls.append(label(node))
            if has:
                focused.append(label(node))
        except GLib.Error:
            return None
    return controls, focused


def focused_password_length():
    """The number of characters in the program's password field that has the keyboard, or None when none has it:
    the window does not show the page (or not yet gives it the keyboard), or its field is not focused."""
    desktop = Atspi.get_desktop(0)
    for app in _children(desktop):
        try:
            if app.get_name() != APPLICATION:
                continue
            app.clear_cache()
            for view in _walk(app):
                if view.get_role() != Atspi.Role.SCROLL_PANE or not _has(view, Atspi.StateType.SENSITIVE,
                                                                        Atspi.StateType.FOCUSED):
                    continue
                for node in _walk(view):
                    if node.get_role() == Atspi.Role.PASSWORD_TEXT and _has(node, Atspi.StateType.FOCUSED):
                        return Atspi.Text.get_character_count(node)
        except GLib.Error:
            continue
    return None


def _has(node, *states):
    found = node.get_state_set()
    return all(found.contains(state) for state in states)
