"""Nothing behind the export settings dialog or the loading overlay reacts to the real keyboard
or pointer; Escape closes the colour picker, then the dialog; nothing is dragged out of the
window; the picker fits in the smallest window."""
import time

import pictures
from conftest import wait_until
from message_boxes import take_message, visible_windows
from page import PICKER_TITLE, Mouse, import_files, pick_folder

DIALOG_CONTROLS = ["input-vertical-w", "input-vertical-h", "input-horizontal-w", "input-horizontal-h",
                   "frame-color-hex", "check-master", "check-blur", "closeExportSettingsBtn"]


def keys(app, *names):
    """Presses keys on the real keyboard, into the program's window."""
    app.desktop.xdotool("windowactivate", "--sync", app.window_id)
    for name in names:
        app.desktop.xdotool("key", "--clearmodifiers", name)
        time.sleep(0.05)


def focused(session):
    return session.execute("return document.activeElement ? document.activeElement.id || "
                           "document.activeElement.tagName : null;")


def hidden(session, element_id):
    return session.execute("return document.getElementById(arguments[0]).hidden;", element_id)


def open_settings_with_the_pointer(app):
    mouse = Mouse(app)
    mouse.click(mouse.point("#exportSettingsBtn"))
    app.session.wait_for("!document.getElementById('export-settings-modal').hidden")
    return mouse


def test_tab_stays_inside_the_open_dialog(app):
    open_settings_with_the_pointer(app)
    # The dialog takes focus as it opens.
    assert focused(app.session) == DIALOG_CONTROLS[0]
    n = len(DIALOG_CONTROLS)
    forward = []
    for _ in range(n + 2):
        keys(app, "Tab")
        forward.append(focused(app.session))
    # Every control of the dialog in turn, then round again: nothing of the page behind it.
    assert forward == [DIALOG_CONTROLS[(1 + i) % n] for i in range(n + 2)]
    backward = []
    for _ in range(n + 2):
        keys(app, "shift+Tab")
        backward.append(focused(app.session))
    assert backward == [DIALOG_CONTROLS[(n + 2 - 1 - i) % n] for i in range(n + 2)]
    assert not hidden(app.session, "export-settings-modal")
    # The controls behind it cannot be reached with the pointer either.
    assert app.session.execute("return document.querySelector('.shell').inert === true;")


def test_escape_closes_the_picker_then_the_dialog_and_focus_returns_to_its_button(app):
    mouse = open_settings_with_the_pointer(app)
    mouse.click(mouse.point("#frame-color-swatch"))
    assert not hidden(app.session, "custom-color-picker")

    keys(app, "Escape")
    app.session.wait_for("document.getElementById('custom-color-picker').hidden")
    assert not hidden(app.session, "export-settings-modal")

    keys(app, "Escape")
    app.session.wait_for("document.getElementById('export-settings-modal').hidden")
    app.session.wait_for("document.activeElement && document.activeElement.id === 'exportSettingsBtn'")
    assert app.session.execute("return document.querySelector('.shell').inert;") is False


def test_the_picker_lies_inside_the_smallest_window(app):
    app.desktop.xdotool("windowsize", app.window_id, "720", "480")
    app.session.wait_for("window.innerWidth === 720 && window.innerHeight === 480")
    mouse = open_settings_with_the_pointer(app)
    mouse.click(mouse.point("#frame-color-swatch"))
    box = app.session.execute("""
        const r = document.getElementById('custom-color-picker').getBoundingClientRect();
        return [r.left, r.top, r.right, r.bottom, innerWidth, innerHeight];""")
    left, top, right, bottom, width, height = box
    assert not hidden(app.session, "custom-color-picker")
    assert 0 <= left < right <= width and 0 <= top < bottom <= height, box


def test_keys_during_an_export_start_nothing(app, src, out):
    # Pictures large enough that the export is still running when the keys are pressed.
    paths = [pictures.noise(src / f"noise-{i}.png", 3000, 2400, seed=i) for i in range(8)]
    import_files(app.session, paths, expect_cards=len(paths), timeout=120)
    if app.session.execute("return document.getElementById('selectAllBtn').textContent;") == "Select All":
        app.session.click(app.session.find("#selectAllBtn"))
    mouse = Mouse(app)
    mouse.click(mouse.point("#batchBtn"))
    assert focused(app.session) == "batchBtn"
    pick_folder(app.desktop, out)
    app.session.wait_for("!document.getElementById('loading-overlay').hidden", timeout=30)

    # Enter and Space on what had focus, and Tab to anything else, then Enter again.
    keys(app, "Return", "space", "Tab", "Return", "Tab", "Tab", "space", "Return")
    assert not hidden(app.session, "loading-overlay"), "the export ended before the keys could be tried"
    assert focused(app.session) in ("BODY", None)
    # A folder picker started by a key would stand until answered: it is looked for again at the end.
    time.sleep(0.3)
    assert visible_windows(app.desktop, PICKER_TITLE) == []

    # The pointer on the Clear button behind the overlay asks nothing either.
    mouse.click(mouse.point("#clearBtn"))
    assert take_message(app.desktop, app.window_id, timeout=180) == f"Exported {len(paths)}/{len(paths)} images."
    assert visible_windows(app.desktop, PICKER_TITLE) == []
    assert sorted(p.name for p in out.iterdir()) == sorted(f"noise-{i}-ostrel.png" for i in range(len(paths)))


def test_nothing_is_dragged_out_of_the_window(app, src):
    import_files(app.session, [pictures.photo(src / "a.png", 200, 160)], expect_cards=1)
    app.session.execute("""
        window.__drags = 0;
        for (const type of ['dragstart', 'drag', 'dragend'])
          document.addEventListener(type, (event) => { if (!event.defaultPrevented) window.__drags += 1; });""")
    mouse = Mouse(app)
    start = mouse.point("#gallery .gallery-card img")
    mouse.press(start)
    for step in range(1, 9):
        mouse.move((start[0] + 40 * step, start[1] + 30 * step))
        time.sleep(0.03)
    mouse.release()
    assert app.session.execute("return window.__drags;") == 0
    # Away from the card, the card no longer looks hovered.
    mouse.move(mouse.point(".actions", 0.1, 0.5))
    wait_until(lambda: app.session.execute(
        "return document.querySelector('.gallery-card:hover') === null;"), 5, "the card to lose its hover look")
