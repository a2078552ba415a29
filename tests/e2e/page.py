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
    # The page's warnings and errors during the import, kept apart from capture_console's record
    # (which tests compare whole), only to say what happened should the import never end.
    session.execute("""
        window.__e2eImportConsole = [];
        if (!window.__e2eImportConsoleHooked) {
          window.__e2eImportConsoleHooked = true;
          for (const level of ['error', 'warn']) {
            const original = console[level].bind(console);
            console[level] = (...args) => {
              window.__e2eImportConsole.push(level + ': ' + args.map(String).join(' '));
              original(...args);
            };
          }
        }""")
    element = session.find("#fileInput")
    session.send_keys(element, "\n".join(str(p) for p in paths))
    deadline = time.monotonic() + timeout
    # The import starts asynchronously: wait until it has shown and hidden its overlay, or until
    # the expected number of cards is there.
    while time.monotonic() < deadline:
        state = session.execute("""
            return { hidden: document.getElementById('loading-overlay').hidden,
                     cards: document.querySelectorAll('.gallery-card').length,
                     progress: document.getElementById('loading-progress').textContent };""")
        if state["hidden"] and (expect_cards is None or state["cards"] == expect_cards):
            if expect_cards is not None or time.monotonic() > deadline - timeout + 1.0:
                return state["cards"]
        time.sleep(0.05)
    logged = session.execute("return window.__e2eImportConsole;")
    raise TimeoutError(f"import of {len(paths)} files did not finish (state {state}; page console {logged})")


# The thumbnail as the page draws it on its own thread, from an <img> on a canvas of its own and
# encoded by toDataURL (null when the picture does not decode): the gallery's thumbnails must be
# exactly these, wherever they are made. A function expression, for page scripts.
PAGE_THUMBNAIL_FUNCTION = r"""(file) => new Promise((resolve) => {
  const url = URL.createObjectURL(file);
  const img = new Image();
  img.onload = () => {
    let width = img.naturalWidth, height = img.naturalHeight;
    if (width > height) { if (width > 300) { height = height * (300 / width); width = 300; } }
    else if (height > 300) { width = width * (300 / height); height = 300; }
    const canvas = document.createElement('canvas');
    canvas.width = Math.trunc(width);
    canvas.height = Math.trunc(height);
    canvas.getContext('2d').drawImage(img, 0, 0, width, height);
    URL.revokeObjectURL(url);
    resolve(canvas.toDataURL('image/jpeg', 0.7));
  };
  img.onerror = () => { URL.revokeObjectURL(url); resolve(null); };
  img.src = url;
})"""


def texts(session):
    return session.execute("""
        const t = (id) => document.getElementById(id).textContent.trim();
        return { count: t('selectionCount'), selectAll: t('selectAllBtn'), exportLabel: t('batchBtn') };""")


# --- the folder picker -------------------------------------------------------------------------
PICKER_TITLE = "^Select Export Folder$"


def _visible_pickers(desktop):
    return desktop.run("xdotool", "search", "--onlyvisible", "--name", PICKER_TITLE).stdout.split()


def _wait_picker(desktop, present, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = _visible_pickers(desktop)
        if bool(found) == present:
            return found
        time.sleep(0.05)
    raise TimeoutError(f"the folder picker did not {'appear' if present else 'close'}")


def _own_selection(desktop, selection, text):
    # xclip stays behind to own the selection; with its output left open the call would hang.
    desktop.run("xclip", "-selection", selection, input=text, capture_output=False,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)


def _focused_field_text(desktop, timeout=5):
    """The whole text of the text field that has the keyboard focus, or None when no field takes
    the selection in time. The field's text is selected (ctrl+a), and a GTK field that selects text
    owns the X PRIMARY selection, which is read back. A marker owns PRIMARY first, so that an older
    selection is never taken for the field's text."""
    marker = f"ostrel-e2e-unread-{time.monotonic_ns()}"
    _own_selection(desktop, "primary", marker)
    desktop.xdotool("key", "--clearmodifiers", "ctrl+a")
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            read = desktop.run("xclip", "-o", "-selection", "primary", timeout=5)
        except subprocess.TimeoutExpired:
            read = None
        if read is not None and read.returncode == 0 and read.stdout != marker:
            return read.stdout
        time.sleep(0.05)
    return None


def _same_folder(text, folder):
    # The location field may complete a folder's name with its trailing slash.
    return text is not None and text.rstrip("/") == str(folder).rstrip("/")


RETURN_LATE = "(Return did not close the picker)"


def pick_folder(desktop, folder, timeout=60, attempts=5):
    """Answers the open folder picker with `folder`, typed into its location field the way a user
    pastes it: out of the Recent view (alt+Home), open the field (ctrl+l), paste, Return. Typing
    the path key by key is not reliable in the chooser, pasting is. Under load a key can be lost
    or reach the picker before it is ready, so the field is read back before Return, and the steps
    are taken again while it does not hold the folder or the picker stays open."""
    found = _wait_picker(desktop, True, timeout)
    _own_selection(desktop, "clipboard", str(folder))
    seen = []
    for attempt in range(attempts):
        if attempt:
            found = _visible_pickers(desktop)
            if not found and seen[-1] == RETURN_LATE:
                return  # the Return before took, only later than waited for
            if not found:
                raise TimeoutError(f"the folder picker closed without a Return: its location field held {seen}")
        desktop.xdotool("windowactivate", "--sync", found[0])
        desktop.xdotool("key", "--clearmodifiers", "alt+Home")
        desktop.xdotool("key", "--clearmodifiers", "ctrl+l")
        desktop.xdotool("key", "--clearmodifiers", "ctrl+a")
        desktop.xdotool("key", "--clearmodifiers", "ctrl+v")
        text = _focused_field_text(desktop)
        seen.append(text)
        if not _same_folder(text, folder):
            continue
        desktop.xdotool("key", "--clearmodifiers", "Return")
        try:
            _wait_picker(desktop, False, 15)
            return
        except TimeoutError:
            seen.append(RETURN_LATE)
    raise TimeoutError(f"the folder picker did not close with {folder}: its location field held {seen}")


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


# --- the export settings dialog and the real pointer ---------------------------------------------

def open_settings(session):
    """Opens the export settings dialog with its button in the action bar."""
    session.click(session.find("#exportSettingsBtn"))
    session.wait_for("!document.getElementById('export-settings-modal').hidden")


def type_into(session, element_id, text):
    """Empties a field and types `text` into it key by key, as a user would."""
    session.execute("document.getElementById(arguments[0]).value = '';", element_id)
    if text:
        session.send_keys(session.find(f"#{element_id}"), text)


class Mouse:
    """The real pointer of the virtual display, aimed at page elements. After each release it waits
    until the page has seen it, so that what is checked next is the page after the gesture."""

    def __init__(self, app):
        self.app = app
        self.releases = 0
        app.session.execute("""
            window.__e2eReleases = 0;
            window.addEventListener('mouseup', () => { window.__e2eReleases += 1; }, true);""")

    def point(self, selector, fx=0.5, fy=0.5):
        """Screen point at the fractions (fx, fy) of the element's box; fractions outside 0..1 lie
        outside the element."""
        left, top, width, height = self.app.session.execute("""
            const r = document.querySelector(arguments[0]).getBoundingClientRect();
            return [r.left, r.top, r.width, r.height];""", selector)
        geometry = self.app.geometry()  # the frameless window's client area starts at its origin
        return round(geometry["X"] + left + fx * width), round(geometry["Y"] + top + fy * height)

    def press(self, point):
        self.app.desktop.xdotool("mousemove", str(point[0]), str(point[1]))
        self.app.desktop.xdotool("mousedown", "1")

    def move(self, point):
        self.app.desktop.xdotool("mousemove", str(point[0]), str(point[1]))

    def release(self):
        self.app.desktop.xdotool("mouseup", "1")
        self.releases += 1
        self.app.session.wait_for(f"window.__e2eReleases >= {self.releases}")

    def click(self, point):
        self.press(point)
        self.release()
