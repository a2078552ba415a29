"""The window comes back where, and as, it was left: the window-state file across real runs of
the program. Every test starts from a file state it chose itself."""
import json
import os

import pytest

from conftest import RunningApp, wait_until
from webdriver import WebDriverError
from window_pointer import is_maximized, rect, toggle_maximize

KEYS = ["width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible", "decorated", "fullscreen"]


def entry(width, height, x, y, prev_x=0, prev_y=0, maximized=False):
    return {"width": width, "height": height, "x": x, "y": y, "prev_x": prev_x, "prev_y": prev_y,
            "maximized": maximized, "visible": True, "decorated": False, "fullscreen": False}


@pytest.fixture
def state_file(desktop):
    path = desktop.config_home / "com.tavimor.ostrel" / ".window-state.json"
    desktop.wait_for_runs_to_end()
    path.unlink(missing_ok=True)
    yield path
    # The next tests open the window as configured.
    desktop.wait_for_runs_to_end()
    path.unlink(missing_ok=True)




@pytest.fixture
def start(desktop, state_file):
    """Starts the program; the caller has put the state file in place (or left it absent)."""
    runs = []

    def start_run():
        runs.append(RunningApp(desktop))
        return runs[-1]

    yield start_run
    for run in runs:
        run.close()


def close_with_button(app):
    try:
        app.session.click(app.session.find("#win-close"))
    except WebDriverError:
        pass  # the window, and with it the session's browsing context, is gone


def close_with_window_manager(app):
    app.desktop.xdotool("windowactivate", "--sync", app.window_id)
    app.desktop.xdotool("key", "alt+F4")


def close(app, how=close_with_button):
    how(app)
    assert app.exit_status() == 0
    app.close()


def read_state(path):
    text = path.read_text()
    table = json.loads(text)
    # The written layout: two blanks per level, one member a line, no line break at the end.
    assert text == json.dumps(table, indent=2)
    for label, record in table.items():
        assert list(record) == KEYS, label
    return table


def write_state(path, table, extra_text=""):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(json.dumps(table, indent=2) + extra_text)


@pytest.mark.parametrize("how", [close_with_button, close_with_window_manager],
                         ids=["close button", "window manager"])
def test_first_run_opens_as_configured_and_writes_the_file_at_exit(start, state_file, how):
    app = start()
    x, y, width, height = rect(app)
    assert (width, height) == (900, 600)
    assert not state_file.exists()  # written only when the program ends

    close(app, how)
    table = read_state(state_file)
    assert list(table) == ["main"]
    main = table["main"]
    assert {k: main[k] for k in KEYS if not k.startswith("prev_")} == {
        "width": 900, "height": 600, "x": x, "y": y,
        "maximized": False, "visible": True, "decorated": False, "fullscreen": False,
    }


def test_the_window_comes_back_where_and_as_it_was_left(start, state_file):
    other = entry(640, 480, 5, 6, 7, 8)
    write_state(state_file, {"main": dict(entry(1000, 700, 200, 150), zoom=2), "other": other})
    app = start()
    assert rect(app) == (200, 150, 1000, 700)

    app.desktop.xdotool("windowmove", app.window_id, "123", "77")
    app.desktop.xdotool("windowsize", app.window_id, "1100", "720")
    wait_until(lambda: rect(app) == (123, 77, 1100, 720), what="the window to move and grow")
    close(app)
    table = read_state(state_file)
    assert table["main"] == entry(1100, 720, 123, 77, 200, 150)
    assert table["other"] == other  # a label without a window stays as it was; unknown keys go

    app = start()
    assert rect(app) == (123, 77, 1100, 720)
    assert not is_maximized(app)


def test_closed_maximized_it_comes_back_maximized_then_restores_to_its_place(start, state_file):
    write_state(state_file, {"main": entry(1000, 700, 123, 77)})
    app = start()
    screen = (0, 0) + tuple(int(v) for v in app.desktop.xdotool("getdisplaygeometry").split())
    assert rect(app) == (123, 77, 1000, 700)
    toggle_maximize(app)
    wait_until(lambda: is_maximized(app) and rect(app) == screen, what="the window to be maximised")
    close(app)
    # The size and place it had before it was maximised are kept for its return.
    main = read_state(state_file)["main"]
    assert (main["maximized"], main["width"], main["height"], main["prev_x"], main["prev_y"]) == (
        True, 1000, 700, 123, 77)

    app = start()
    wait_until(lambda: is_maximized(app) and rect(app) == screen, what="the window to open maximised")
    toggle_maximize(app)
    wait_until(lambda: not is_maximized(app), what="the window to be restored")
    wait_until(lambda: rect(app) == (123, 77, 1000, 700), what="the window to return to its place")


def test_two_sessions_left_maximised_keep_the_place_to_return_to(start, state_file):
    # The user moves the window and maximises it; the next session opens maximised and is closed
    # so. The moves that session's own restore caused, reported by the window system whenever
    # it gets to them, are not the user's: the place to return to stays.
    app = start()
    app.desktop.xdotool("windowmove", app.window_id, "123", "77")
    wait_until(lambda: rect(app)[:2] == (123, 77), what="the window to move")
    toggle_maximize(app)
    wait_until(lambda: is_maximized(app), what="the window to be maximised")
    close(app)
    for session in range(2):
        main = read_state(state_file)["main"]
        assert (main["maximized"], main["prev_x"], main["prev_y"]) == (True, 123, 77), session
        app = start()
        wait_until(lambda: is_maximized(app), what="the window to open maximised")
        if session == 1:
            toggle_maximize(app)
            wait_until(lambda: not is_maximized(app) and rect(app)[:2] == (123, 77),
                       what="the window to return to its place")
        close(app)


def test_a_fifo_in_place_of_the_file_does_not_hold_up_start_up(start, state_file):
    state_file.parent.mkdir(parents=True, exist_ok=True)
    os.mkfifo(state_file)  # opening it to read would wait for a writer for ever
    app = start()
    x, y, width, height = rect(app)
    assert (width, height) == (900, 600)
    close(app)
    assert read_state(state_file)["main"]["width"] == 900


DAMAGES = {
    "text after the object": lambda text: text + "\nx",
    "a key missing": lambda text: text.replace(',\n    "fullscreen": false', ""),
}


@pytest.mark.parametrize("damage", DAMAGES.values(), ids=DAMAGES.keys())
def test_a_damaged_file_is_ignored_and_overwritten_at_exit(start, state_file, damage):
    state_file.parent.mkdir(parents=True, exist_ok=True)
    state_file.write_text(damage(json.dumps({"main": entry(1000, 700, 123, 77)}, indent=2)))
    app = start()
    x, y, width, height = rect(app)
    assert (width, height) == (900, 600)
    close(app)
    main = read_state(state_file)["main"]
    assert (main["width"], main["height"], main["x"], main["y"]) == (900, 600, x, y)
