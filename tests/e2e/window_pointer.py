"""The main window seen from the desktop (its place, size and state) and the real pointer
dragging across it."""
import time

import pytest

from conftest import wait_until

SETTLE = 0.6  # time given to a window that is not expected to change before it is looked at


@pytest.fixture
def window_opens_as_configured(desktop):
    """No saved window state: each run opens at the configured size, where the system puts it.
    A run writes its last state as it exits; the file is taken away once the run has ended."""
    path = desktop.config_home / "com.tavimor.ostrel" / ".window-state.json"
    desktop.wait_for_runs_to_end()
    path.unlink(missing_ok=True)
    yield
    desktop.wait_for_runs_to_end()
    path.unlink(missing_ok=True)


def wm_state(app):
    return app.desktop.run("xprop", "-id", app.window_id, "_NET_WM_STATE", "WM_STATE").stdout


def is_maximized(app):
    state = wm_state(app)
    return "_NET_WM_STATE_MAXIMIZED_VERT" in state and "_NET_WM_STATE_MAXIMIZED_HORZ" in state


def rect(app):
    g = app.geometry()
    return g["X"], g["Y"], g["WIDTH"], g["HEIGHT"]


def toggle_maximize(app):
    """What a double press on the title bar sends."""
    outcome = app.session.execute_async("""
        const done = arguments[0];
        window.__shellIpc.invoke('plugin:window|internal_toggle_maximize')
          .then(() => done('ok'), (error) => done(String(error)));""")
    assert outcome == "ok"


def move_pointer(app, x, y):
    app.desktop.xdotool("mousemove", str(x), str(y))


def drag_from(app, start, dx, dy, until=None, what="the window to follow the drag"):
    """Presses at the screen point `start`, moves the pointer by (dx, dy) in steps and lets go.
    With `until`, the button stays down (the pointer resting on the target) until until() holds:
    whatever the press starts may begin only once it has gone through the page and the shell."""
    x, y = start
    move_pointer(app, x, y)
    time.sleep(0.1)
    app.desktop.xdotool("mousedown", "1")
    try:
        time.sleep(0.2)
        steps = 6
        for i in range(1, steps + 1):
            move_pointer(app, x + dx * i // steps, y + dy * i // steps)
            time.sleep(0.02)
        if until is None:
            time.sleep(SETTLE)
        else:
            def arrived():
                # A nudge and back: a window manager that took over late still sees motion.
                move_pointer(app, x + dx + 1, y + dy)
                move_pointer(app, x + dx, y + dy)
                return until()
            wait_until(arrived, what=what)
    finally:
        app.desktop.xdotool("mouseup", "1")
