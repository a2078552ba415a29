"""The program starts, shows its page in a frameless window, and answers the page's calls."""
import os
import signal
import subprocess
import time

import pytest
from PIL import Image

from conftest import BUILD, wait_until
from message_boxes import visible_windows
from webdriver import WebDriverError


def test_window_opens_at_its_configured_size_without_decorations(app):
    geometry = app.geometry()
    assert (geometry["WIDTH"], geometry["HEIGHT"]) == (900, 600)
    # A frameless window: the window manager adds no frame around the client area.
    extents = app.desktop.run("xprop", "-id", app.window_id, "_NET_FRAME_EXTENTS").stdout
    if "=" in extents:
        assert [int(v) for v in extents.split("=")[1].split(",")] == [0, 0, 0, 0]
    hints = app.desktop.run("xprop", "-id", app.window_id, "_MOTIF_WM_HINTS").stdout
    assert "=" in hints, hints
    # flags, functions, decorations: decorations 0 means no title bar and no border.
    assert int(hints.split("=")[1].split(",")[2], 0) == 0


def test_window_cannot_be_made_smaller_than_its_minimum(app):
    app.desktop.xdotool("windowsize", app.window_id, "500", "300")
    time.sleep(0.5)
    geometry = app.geometry()
    assert geometry["WIDTH"] >= 720 and geometry["HEIGHT"] >= 480
    app.desktop.xdotool("windowsize", app.window_id, "1300", "900")
    time.sleep(0.5)
    geometry = app.geometry()
    assert (geometry["WIDTH"], geometry["HEIGHT"]) == (1300, 900)  # no maximum


def test_page_shows_its_initial_layout(app):
    state = app.session.execute("""
        const text = (id) => document.getElementById(id).textContent.trim();
        return {
          count: text('selectionCount'), selectAll: text('selectAllBtn'), clear: text('clearBtn'),
          exportLabel: text('batchBtn'),
          osWin: document.body.classList.contains('os-win'),
          osMac: document.body.classList.contains('os-mac'),
          dropzone: getComputedStyle(document.getElementById('dropzone')).display,
          gallery: getComputedStyle(document.getElementById('gallery')).display,
          title: document.title,
          platform: window.__shellOsInfo.platform,
          label: window.__shellMetadata.currentWindow.label,
        };""")
    assert state == {
        "count": "0 images selected", "selectAll": "Select All", "clear": "Clear", "exportLabel": "Export",
        "osWin": True, "osMac": False, "dropzone": "flex", "gallery": "none", "title": "Ostrel",
        "platform": "linux", "label": "main",
    }


CALLS = [
    # (command, arguments, expected outcome)
    ("plugin:path|join", {"paths": ["/tmp/out", "a-ostrel.png"]}, ("ok", "/tmp/out/a-ostrel.png")),
    ("plugin:app|name", {}, ("ok", "Ostrel")),
    ("plugin:app|version", {}, ("ok", "1.1.2")),
    ("plugin:os|platform", {}, ("ok", "linux")),
    ("plugin:window-state|filename", {}, ("ok", ".window-state.json")),
    ("plugin:fs|remove", {"path": "/tmp/x"}, ("error", "Command plugin:fs|remove not allowed by ACL")),
    ("plugin:os|hostname", {}, ("error", "Command plugin:os|hostname not allowed by ACL")),
    ("plugin:webview|internal_toggle_devtools", {}, ("error", "Command internal_toggle_devtools not found")),
    ("plugin:fs|scope-app-index", {}, ("error", "Command scope-app-index not found")),
    ("plugin:tray|new", {}, ("error", "plugin tray not found")),
    ("hello", {}, ("error", "Command hello not found")),
    ("plugin:fs|write_file", None, ("error", "forbidden path: /tmp/not-picked.png")),
    ("plugin:window-state|restore_state", {"label": "main", "flags": 64}, ("error", "Invalid state flags bits: 64")),
    ("plugin:window-state|restore_state", {"label": "nope"}, ("error", "Couldn't find window with label: nope")),
]


@pytest.mark.parametrize("command,args,expected", CALLS, ids=[c[0] for c in CALLS])
def test_page_calls_get_their_answers(app, command, args, expected):
    outcome = app.session.execute_async("""
        const [cmd, args, done] = arguments;
        const call = args === null
          ? window.__shellIpc.invoke(cmd, new Uint8Array([1, 2, 3]),
              { headers: { path: encodeURIComponent('/tmp/not-picked.png'), options: 'undefined' } })
          : window.__shellIpc.invoke(cmd, args);
        call.then((value) => done(['ok', value]), (error) => done(['error', String(error)]));
        """, command, args)
    assert tuple(outcome) == expected


def test_a_call_with_a_wrong_invoke_key_gets_no_answer(app):
    outcome = app.session.execute_async("""
        const done = arguments[0];
        const call = fetch('ipc://localhost/' + encodeURIComponent('plugin:app|name'), {
          method: 'POST', body: '{}',
          headers: { 'Content-Type': 'application/json', 'Shell-Invoke-Key': 'wrongwrongwrongwrong' },
        }).then(() => 'answered', () => 'failed');
        Promise.race([call, new Promise((r) => setTimeout(() => r('no answer'), 1500))]).then(done);
        """)
    # The shell sends nothing back: the request ends as the engine's failed load, so that the
    # engine lets go of its body.
    assert outcome == "failed"


def test_close_button_ends_the_program_with_status_zero(app):
    button = app.session.find("#win-close")
    try:
        app.session.click(button)
    except WebDriverError:
        pass  # the window, and with it the session's browsing context, is gone
    assert app.exit_status() == 0


def test_a_crashed_page_process_is_replaced_by_a_fresh_page(app):
    program, web = app.processes()
    assert program and web, (program, web)
    os.kill(web, signal.SIGKILL)
    # WebDriver loses its session with the dead page; the program itself reports the crash on
    # standard error (the driver's log) and starts a new page process for the same window.
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        now_program, now_web = app.processes()
        if now_web and now_web != web:
            break
        time.sleep(0.1)
    assert (now_program, now_web != web) == (program, True)
    log = (app.desktop.tmp / "webdriver.log").read_text(errors="replace")
    assert "the page's process crashed; loading the page again" in log
    os.kill(program, signal.SIGTERM)  # WebDriver can no longer close this run


def test_the_window_is_dark_before_the_page_paints(desktop):
    """The window and its web view show the page's background colour from the start, not the
    theme's light surface: the shipped program's window is captured as soon as it is mapped."""
    program = subprocess.Popen([str(BUILD / "ostrel")], env=desktop.env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        window = wait_until(lambda: visible_windows(desktop), 30, "the window")[0]
        shots = []
        for n in range(3):
            shot = desktop.tmp / f"first-look-{n}.png"
            desktop.run("import", "-window", window, str(shot), check=True)
            shots.append(Image.open(shot).convert("RGB"))
    finally:
        program.terminate()
        program.wait(15)
        (desktop.config_home / "com.tavimor.ostrel" / ".window-state.json").unlink(missing_ok=True)
    for image in shots:
        w, h = image.size
        # The bottom corners and the left edge's middle hold no page content, only background.
        corners = [image.getpixel(p) for p in ((3, h - 3), (w - 3, h - 3), (3, h // 2))]
        assert all(max(pixel) < 40 for pixel in corners), corners
