"""The window has no decorations, yet its edges and corners resize it: driven with the real
pointer at real screen coordinates, as a user drags a window's border."""
import ctypes
import ctypes.util
import json
import time

import pytest

from conftest import wait_until
from window_pointer import (drag_from, is_maximized, move_pointer, rect, toggle_maximize,  # noqa: F401
                            window_opens_as_configured)
from webdriver import WebDriverError

MIN_WIDTH, MIN_HEIGHT = 720, 480

# Every run opens at the configured size, where the system puts it.
pytestmark = pytest.mark.usefixtures("window_opens_as_configured")


def count_page_presses(app):
    app.session.execute("""
        window.__presses = 0;
        document.addEventListener('mousedown', () => { window.__presses += 1; }, true);""")


def page_presses(app):
    return app.session.execute("return window.__presses;")


def point_on(app, where, inset):
    """The screen point `inset` pixels inside the window on the named edge or corner, halfway
    along the edge."""
    x, y, width, height = rect(app)
    xs = {"left": x + inset, "middle": x + width // 2, "right": x + width - 1 - inset}
    ys = {"top": y + inset, "middle": y + height // 2, "bottom": y + height - 1 - inset}
    vertical, horizontal = where
    return xs[horizontal], ys[vertical]


# (vertical, horizontal) place on the window, how far inside the window the press is (the
# band is five pixels wide), the pointer's travel, and how the window's (x, y, width, height)
# change by it.
RESIZES = {
    "right edge, 1 px in": (("middle", "right"), 0, (130, 0), lambda dx, dy: (0, 0, dx, 0)),
    "bottom edge, 3 px in": (("bottom", "middle"), 2, (0, 110), lambda dx, dy: (0, 0, 0, dy)),
    "bottom-right corner, 5 px in": (("bottom", "right"), 4, (130, 110), lambda dx, dy: (0, 0, dx, dy)),
    "left edge, 3 px in": (("middle", "left"), 2, (-120, 0), lambda dx, dy: (dx, 0, -dx, 0)),
    "top-left corner, 1 px in": (("top", "left"), 0, (-60, -50), lambda dx, dy: (dx, dy, -dx, -dy)),
}


@pytest.mark.parametrize("name", list(RESIZES), ids=list(RESIZES))
def test_dragging_an_edge_or_corner_resizes_the_window_by_the_pointers_travel(app, name):
    where, inset, (dx, dy), change = RESIZES[name]
    before = rect(app)
    # Room to grow towards the top and the left.
    if before[0] < 200 or before[1] < 200:
        app.desktop.xdotool("windowmove", app.window_id, "300", "250")
        wait_until(lambda: rect(app)[:2] == (300, 250), what="the window to move")
        before = rect(app)
    count_page_presses(app)
    expected = tuple(b + c for b, c in zip(before, change(dx, dy)))
    drag_from(app, point_on(app, where, inset), dx, dy, until=lambda: rect(app) == expected)
    assert rect(app) == expected
    # The press was the window's: the page never saw it.
    assert page_presses(app) == 0
    assert not is_maximized(app)
    app.session.wait_for(f"window.innerWidth === {expected[2]} && window.innerHeight === {expected[3]}")


SHRINKS = {
    "right edge": (("middle", "right"), (-400, 0)),
    "bottom-right corner": (("bottom", "right"), (-400, -400)),
    "left edge": (("middle", "left"), (400, 0)),
}


@pytest.mark.parametrize("name", list(SHRINKS), ids=list(SHRINKS))
def test_the_window_shrinks_no_further_than_its_minimum(app, name):
    where, (dx, dy) = SHRINKS[name]
    x, y, width, height = rect(app)
    right = x + width
    drag_from(app, point_on(app, where, 2), dx, dy)
    time.sleep(0.2)
    nx, ny, nwidth, nheight = rect(app)
    assert nwidth == MIN_WIDTH
    assert nheight == (MIN_HEIGHT if dy else height)
    if name == "left edge":
        assert nx + nwidth == right  # the right edge stays where it was
    else:
        assert (nx, ny) == (x, y)


def test_no_resize_while_maximised_and_the_press_reaches_the_page(app):
    toggle_maximize(app)
    screen = (0, 0) + tuple(int(v) for v in app.desktop.xdotool("getdisplaygeometry").split())
    wait_until(lambda: is_maximized(app) and rect(app) == screen, what="the window to be maximised")
    app.session.wait_for(f"window.innerWidth === {screen[2]}")
    count_page_presses(app)
    for where, (dx, dy) in [(("middle", "right"), (-200, 0)), (("bottom", "right"), (-200, -150))]:
        drag_from(app, point_on(app, where, 2), dx, dy)
        time.sleep(0.2)
        assert rect(app) == screen
        assert is_maximized(app)
    assert page_presses(app) == 2


def test_a_press_just_inside_the_border_is_the_pages(app):
    before = rect(app)
    count_page_presses(app)
    drag_from(app, point_on(app, ("middle", "right"), 8), 100, 0)
    time.sleep(0.2)
    assert rect(app) == before
    assert page_presses(app) == 1


def test_the_resized_size_is_kept_for_the_next_run(app, desktop):
    x, y, width, height = rect(app)
    expected = (x, y, width + 100, height + 80)
    drag_from(app, point_on(app, ("bottom", "right"), 2), 100, 80, until=lambda: rect(app) == expected)
    try:
        app.session.click(app.session.find("#win-close"))
    except WebDriverError:
        pass  # the window, and with it the session's browsing context, is gone
    assert app.exit_status() == 0
    state = json.loads((desktop.config_home / "com.tavimor.ostrel" / ".window-state.json").read_text())
    assert (state["main"]["width"], state["main"]["height"]) == (width + 100, height + 80)


class _CursorImage(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort),
                ("height", ctypes.c_ushort), ("xhot", ctypes.c_ushort), ("yhot", ctypes.c_ushort),
                ("cursor_serial", ctypes.c_ulong), ("pixels", ctypes.POINTER(ctypes.c_ulong)),
                ("atom", ctypes.c_ulong), ("name", ctypes.c_char_p)]


def cursor_name(display):
    """The name of the cursor the X server shows now (empty for an unnamed one)."""
    xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
    xfixes = ctypes.CDLL(ctypes.util.find_library("Xfixes"))
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xlib.XFree.argtypes = [ctypes.c_void_p]
    xfixes.XFixesGetCursorImage.restype = ctypes.POINTER(_CursorImage)
    xfixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
    dpy = xlib.XOpenDisplay(display.encode())
    assert dpy, f"cannot open {display}"
    try:
        image = xfixes.XFixesGetCursorImage(dpy)
        if not image:
            return None
        name = (image.contents.name or b"").decode()
        xlib.XFree(image)
        return name
    finally:
        xlib.XCloseDisplay(dpy)


# Where the pointer rests, and the cursor named there.
CURSORS = [
    (("middle", "right"), "e-resize"),
    (("middle", "left"), "w-resize"),
    (("bottom", "middle"), "s-resize"),
    (("top", "middle"), "n-resize"),
    (("bottom", "right"), "se-resize"),
    (("top", "left"), "nw-resize"),
]


def test_the_border_shows_the_resize_cursor_of_its_edge(app, desktop):
    if not (ctypes.util.find_library("X11") and ctypes.util.find_library("Xfixes")):
        pytest.skip("the X libraries that tell the shown cursor are not installed")
    middle = point_on(app, ("middle", "middle"), 0)
    move_pointer(app, *middle)
    time.sleep(0.3)
    inside = cursor_name(desktop.env["DISPLAY"])
    for where, name in CURSORS:
        move_pointer(app, *point_on(app, where, 2))
        wait_until(lambda: cursor_name(desktop.env["DISPLAY"]) == name, 5, f"the {name} cursor")
        # Back inside, the page's own cursor shows again.
        move_pointer(app, *middle)
        wait_until(lambda: cursor_name(desktop.env["DISPLAY"]) == inside, 5, "the page's cursor")
