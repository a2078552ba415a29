"""Page-level actions shared by the end-to-end tests."""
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
