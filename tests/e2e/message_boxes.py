"""The program's native message boxes, seen from outside as a user would: a new top-level X
window titled "Ostrel", its text read through the accessibility bus (AT-SPI). The pop-up menus
the program shows are read the same way.

How the accessibility bus is reached: the desktop fixture's session bus (dbus-daemon --session)
activates at-spi2-core's bus launcher on demand through the standard service file
(/usr/share/dbus-1/services/org.a11y.Bus.service); GTK's accessibility bridge in the program and
pyatspi in the reader both ask the session bus for it, so nothing has to be started by hand. The
reader runs as a separate Debian /usr/bin/python3 with the fixture's environment, because pyatspi
binds to the session bus named in its environment when it is imported. The launcher and its
registry end with the session bus when the fixture stops."""
import json
import re
import time

MAIN_TITLE = "^Ostrel$"

# Runs in a child /usr/bin/python3 on the test desktop's buses. Boxes are the program's
# "alert" objects (GTK message dialogs); their text is the shown label.
_READER = r"""
import json, sys, time
import pyatspi

def windows(wanted):
    for app in pyatspi.Registry.getDesktop(0):
        if app is None:
            continue
        for window in app:
            if window is not None and wanted(window.getRoleName()):
                yield window

def descendants(window):
    stack = [window]
    while stack:
        node = stack.pop()
        for child in node:
            if child is not None:
                yield child, child.getRoleName(), child.getState().contains(pyatspi.STATE_SHOWING)
                stack.append(child)

def boxes():
    found = []
    for window in windows(lambda role: role == 'alert'):
        labels, buttons, icons = [], [], []
        for child, role, showing in descendants(window):
            if role == 'label' and child.name and showing:
                labels.append(child.name)
            elif role == 'push button':
                buttons.append(child)
            elif role == 'icon' and showing:
                icons.append(child.name)
        found.append((' '.join(labels), buttons, icons))
    return found

# Menus are windows of their own; the main window (the page's tree) is not walked.
def menu_items():
    return [child.name for window in windows(lambda role: role != 'frame')
            for child, role, showing in descendants(window)
            if showing and role in ('menu item', 'check menu item', 'radio menu item')]

mode, timeout = sys.argv[1], float(sys.argv[2])
deadline = time.monotonic() + timeout
if mode == 'read':
    while True:
        texts = [text for text, _, _ in boxes() if text]
        if texts or time.monotonic() > deadline:
            print(json.dumps(texts))
            break
        time.sleep(0.05)
elif mode == 'icons':
    while True:
        shown = {text: icons for text, _, icons in boxes() if text}
        if shown or time.monotonic() > deadline:
            print(json.dumps(shown))
            break
        time.sleep(0.05)
elif mode == 'menu':
    while True:
        names = menu_items()
        if names or time.monotonic() > deadline:
            print(json.dumps(names))
            break
        time.sleep(0.1)
elif mode == 'close':
    wanted = sys.argv[3]
    closed = 0
    for text, buttons, _ in boxes():
        if text == wanted:
            for button in buttons:
                if button.name == 'OK':
                    button.queryAction().doAction(0)
                    closed += 1
                    break
    print(json.dumps(closed))
"""


def _atspi(desktop, *args, timeout=30):
    done = desktop.run("/usr/bin/python3", "-c", _READER, *[str(a) for a in args], timeout=timeout + 15)
    if done.returncode != 0:
        raise RuntimeError(f"AT-SPI reader failed: {done.stderr.strip()}")
    return json.loads(done.stdout)


def visible_windows(desktop, title=MAIN_TITLE):
    """Ids of the mapped windows whose title matches `title` (an empty list when none). xdotool
    matches names regardless of case; GTK's helper window for a drop, 1 x 1 pixel off the screen
    and named "ostrel" after the program, is no box."""
    found = desktop.run("xdotool", "search", "--onlyvisible", "--name", title).stdout.split()
    pattern = re.compile(title)
    return [w for w in found if pattern.search(desktop.run("xdotool", "getwindowname", w).stdout.rstrip("\n"))]


def wait_for_new_box(desktop, main_window, timeout=60):
    """Waits until a top-level window titled "Ostrel" other than the main window is mapped;
    returns its X window id."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        others = [w for w in visible_windows(desktop) if w != str(main_window)]
        if others:
            return others[0]
        time.sleep(0.05)
    raise TimeoutError("no message box titled Ostrel appeared")


def standing_box_texts(desktop, timeout=30):
    """Texts of every message box now standing, waiting until at least one has its text."""
    return _atspi(desktop, "read", timeout, timeout=timeout)


def standing_box_icons(desktop, timeout=30):
    """The icons (their accessible names, such as "Information") of every message box now
    standing, by the box's text."""
    return _atspi(desktop, "icons", timeout, timeout=timeout)


def showing_menu_items(desktop, timeout):
    """The names of the menu items the program shows now, waiting up to `timeout` seconds for at
    least one (an empty list when none shows)."""
    return _atspi(desktop, "menu", timeout, timeout=timeout)


def close_box(desktop, text):
    """Presses OK in the box showing `text`; returns how many boxes were closed."""
    return _atspi(desktop, "close", 5, text, timeout=5)


def take_message(desktop, main_window, timeout=60):
    """Waits for the one message box the program shows next, returns its text and closes it with
    its OK button. Fails if more than one box stands, since then the text would be ambiguous."""
    box = wait_for_new_box(desktop, main_window, timeout)
    texts = standing_box_texts(desktop)
    assert len(texts) == 1, f"expected one message box, found {texts}"
    assert close_box(desktop, texts[0]) == 1
    deadline = time.monotonic() + 15
    while box in visible_windows(desktop):
        if time.monotonic() > deadline:
            raise TimeoutError(f"message box {texts[0]!r} did not close")
        time.sleep(0.05)
    return texts[0]
