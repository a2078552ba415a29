"""The custom title bar and window controls, driven with the real pointer at real screen
coordinates: the window's position on the screen plus the element's place in the page."""
import time

import pytest

from conftest import wait_until
from window_pointer import (SETTLE, drag_from, is_maximized, move_pointer, rect,  # noqa: F401
                            window_opens_as_configured, wm_state)


# A point inside the element where the element itself, not one of its children, is hit: the
# drag script looks only at the element that was pressed. Points nearer the centre come first.
POINT_ON = """
    const element = document.querySelector(arguments[0]);
    if (!element) return null;
    const r = element.getBoundingClientRect();
    const fractions = [0.5, 0.4, 0.6, 0.3, 0.7, 0.2, 0.8, 0.1, 0.9];
    for (const fy of fractions) {
      for (const fx of fractions) {
        const x = Math.round(r.left + r.width * fx), y = Math.round(r.top + r.height * fy);
        if (document.elementFromPoint(x, y) === element) return [x, y];
      }
    }
    return null;"""

HOLD = 0.06  # how long a finger rests on the button in a press


# Every run opens at the configured size, where the system puts it.
pytestmark = pytest.mark.usefixtures("window_opens_as_configured")


def screen_point(app, css):
    """Where on the screen the pointer must go to press the element itself."""
    point = app.session.execute(POINT_ON, css)
    assert point is not None, f"no point of {css} is the element itself"
    x, y, _, _ = rect(app)
    return x + point[0], y + point[1]


def presses(app, count, hold=HOLD, gap=0.1):
    """Presses the left button count times where the pointer is. One xdotool run: a busy machine
    cannot stretch a double press into two single ones."""
    chain = []
    for i in range(count):
        chain += (["sleep", str(gap)] if i else []) + ["mousedown", "1"]
        chain += (["sleep", str(hold)] if hold else []) + ["mouseup", "1"]
    app.desktop.xdotool(*chain)


def double_press(app, css, hold=HOLD):
    move_pointer(app, *screen_point(app, css))
    time.sleep(0.1)
    presses(app, 2, hold)


def drag(app, css, dx, dy, until=None):
    """Presses on the element, moves the pointer by (dx, dy) in steps and lets go (see drag_from)."""
    drag_from(app, screen_point(app, css), dx, dy, until, what=f"the window to follow a drag from {css}")


def test_minimise_button_hides_the_window(app):
    move_pointer(app, *screen_point(app, "#win-minimize"))
    time.sleep(0.1)
    presses(app, 1)
    wait_until(lambda: "_NET_WM_STATE_HIDDEN" in wm_state(app), what="the window to be minimised")
    assert "Iconic" in wm_state(app)
    visible = app.desktop.run("xdotool", "search", "--onlyvisible", "--name", "^Ostrel$").stdout.split()
    assert app.window_id not in visible


# The drag regions: the bare title bar, and the gap between the two window buttons.
DRAG_REGIONS = [".topbar", "#window-controls-slot .window-controls"]


@pytest.mark.parametrize("region", DRAG_REGIONS, ids=["title bar", "gap between window buttons"])
def test_dragging_a_drag_region_moves_the_window_by_the_drag(app, region):
    x, y, width, height = rect(app)
    dx, dy = 137, 91
    drag(app, region, dx, dy, until=lambda: rect(app)[:2] == (x + dx, y + dy))
    time.sleep(0.2)  # after the release nothing moves any more
    assert rect(app) == (x + dx, y + dy, width, height)
    assert not is_maximized(app)


def test_a_click_on_the_title_bar_leaves_the_window_in_place(app):
    before = rect(app)
    x, y = screen_point(app, ".topbar")
    move_pointer(app, x, y)
    time.sleep(0.1)
    presses(app, 1, hold=0)
    time.sleep(SETTLE)
    move_pointer(app, x + 137, y + 91)  # the window must not be carried along by the pointer
    time.sleep(SETTLE)
    assert rect(app) == before


# A quick double click lets go of the button before the first press has reached the shell;
# a resting one holds it while the first press starts a (zero-length) move.
@pytest.mark.parametrize("hold", [0, HOLD], ids=["quick", "resting"])
def test_double_press_on_the_title_bar_maximises_then_restores(app, hold):
    before = rect(app)
    screen = tuple(int(v) for v in app.desktop.xdotool("getdisplaygeometry").split())

    double_press(app, ".topbar", hold)
    wait_until(lambda: is_maximized(app), what="the window to be maximised")
    wait_until(lambda: rect(app) == (0, 0) + screen, what="the window to fill the screen")
    # The page follows the new size before it is pressed again.
    app.session.wait_for(f"window.innerWidth === {screen[0]}")

    double_press(app, ".topbar", hold)
    wait_until(lambda: not is_maximized(app), what="the window to be restored")
    wait_until(lambda: rect(app) == before, what=f"the window to return to {before}")


# Elements inside the drag regions that do not carry the attribute themselves, or opt out.
NOT_DRAG_REGIONS = [".title", "#menuBtn", "#menuBtn svg", "#selectAllBtn"]


@pytest.mark.parametrize("target", NOT_DRAG_REGIONS,
                         ids=["title text", "menu button", "menu icon", "action-bar button"])
def test_pressing_elsewhere_neither_moves_nor_maximises(app, target):
    before = rect(app)
    drag(app, target, 137, 91)
    assert rect(app) == before
    double_press(app, target)
    time.sleep(SETTLE)
    assert rect(app) == before
    assert not is_maximized(app)
