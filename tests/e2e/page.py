"""Page-level actions shared by the end-to-end tests."""
import subprocess
import time


def capture_console(session):
    """Records the page's console errors and warnings from now on (window.__e2eConsole)."""
    session.execute("""
        if (!window.__e2eConsole) {
          window.__e2eConsole = [];
          for (const level of ['error', 'warn']) {
            const original = console[level].bind(console);
            console[level] = (...args) => {
              window.__e2eConsole.push({ level, text: args.map((a) => a instanceof Error ? String(a) : (typeof a === 'string' ? a : JSON.stringify(a))).join(' ') });
              original(...args);
            };
          }
        }""")


def console_entries(session, level="error"):
    return [e["text"] for e in session.execute("return window.__e2eConsole || [];") if e["level"] == level]


def import_files(session, paths, expect_cards=None, timeout=60):
    """Picks files through the page's hidden file input, as the file chooser would, and waits for
    the import to end (the loading overlay hidden again)."""
    element = session.find("#fileInput")
    session.send_keys(element, "\n".join(str(p) for p in paths))
    deadline = time.monotonic() + timeout
    # The import starts asynchronously: wait until it has shown and hidden its overlay, or until
    # the expected number of cards is there.
    while time.monotonic() < deadline:
        state = session.execute("""
            return { hidden: document.getElementById('loading-overlay').hidden,
                     cards: document.querySelectorAll('.gallery-card').length };""")
        if state["hidden"] and (expect_cards is None or state["cards"] == expect_cards):
            if expect_cards is not None or time.monotonic() > deadline - timeout + 1.0:
                return state["cards"]
        time.sleep(0.05)
    raise TimeoutError(f"import of {len(paths)} files did not finish (state {state})")


def texts(session):
    return session.execute("""
        const t = (id) => document.getElementById(id).textContent.trim();
        return { count: t('selectionCount'), selectAll: t('selectAllBtn'), exportLabel: t('batchBtn') };""")


# --- the folder picker -------------------------------------------------------------------------
PICKER_TITLE = "^Select Export Folder$"


def _wait_picker(desktop, present, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = desktop.run("xdotool", "search", "--onlyvisible", "--name", PICKER_TITLE).stdout.split()
        if bool(found) == present:
            return found
        time.sleep(0.05)
    raise TimeoutError(f"the folder picker did not {'appear' if present else 'close'}")


def pick_folder(desktop, folder, timeout=60):
    """Answers the open folder picker with `folder`, typed into its location field the way a user
    pastes it: out of the Recent view (alt+Home), open the field (ctrl+l), paste, Return. Typing
    the path key by key is not reliable in the chooser, pasting is."""
    picker = _wait_picker(desktop, True, timeout)[0]
    desktop.xdotool("windowactivate", "--sync", picker)
    # xclip stays behind to own the selection; with its output left open the call would hang.
    desktop.run("xclip", "-selection", "clipboard", input=str(folder), capture_output=False,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    desktop.xdotool("key", "--clearmodifiers", "alt+Home")
    desktop.xdotool("key", "--clearmodifiers", "ctrl+l")
    desktop.xdotool("key", "--clearmodifiers", "ctrl+v")
    desktop.xdotool("key", "--clearmodifiers", "Return")
    _wait_picker(desktop, False, 15)


def cancel_folder_picker(desktop, timeout=60):
    """Closes the open folder picker with Escape, choosing nothing."""
    picker = _wait_picker(desktop, True, timeout)[0]
    desktop.xdotool("windowactivate", "--sync", picker)
    desktop.xdotool("key", "--clearmodifiers", "Escape")
    _wait_picker(desktop, False, 15)


def click_export(session):
    session.click(session.find("#batchBtn"))


def export_to_folder(desktop, session, folder, timeout=60):
    """Clicks Export and chooses `folder` in the real folder picker. Returns once the picker has
    closed; the export then runs on its own and ends with a message box."""
    click_export(session)
    pick_folder(desktop, folder, timeout)


def cancel_export(desktop, session, timeout=60):
    """Clicks Export and cancels the folder picker."""
    click_export(session)
    cancel_folder_picker(desktop, timeout)
