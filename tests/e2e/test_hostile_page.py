"""The native side holds when script in the page turns against it: bodies the web view cannot
hand over, open boxes, write options, a page that tries to leave. Every test talks to the real
program through the page, as such a script would."""
import os
import stat

from conftest import wait_until
from message_boxes import visible_windows
from page import pick_folder

# Resolves with what the promise gave, or with "pending" when it has not settled in time.
SETTLED = """
const settled = (promise, ms) => Promise.race([
  promise.then((v) => 'ok: ' + String(v), (e) => 'error: ' + String(e && e.message || e)),
  new Promise((resolve) => setTimeout(() => resolve('pending'), ms)),
]);
"""


def invoke(session, cmd, payload=None, headers=None, ms=10000):
    return session.execute_async(SETTLED + """
        const [cmd, payload, headers, ms, done] = arguments;
        settled(window.__shellIpc.invoke(cmd, payload || undefined, headers ? { headers } : undefined), ms)
          .then(done);""", cmd, payload, headers, ms)


def still_answers(app):
    assert invoke(app.session, "plugin:os|platform") == "ok: linux"
    program, _ = app.processes()
    assert program is not None


def test_blob_and_form_data_bodies_never_end_the_program(app):
    outcomes = app.session.execute_async(SETTLED + """
        const done = arguments[0];
        const form = new FormData();
        form.append('file', new Blob(['x'.repeat(1000)]), 'x.png');
        const key = 'plugin%3Afs%7Cwrite_file';
        const frame = document.createElement('iframe');
        frame.sandbox = 'allow-scripts';
        frame.srcdoc = `<script>
          fetch('ipc://localhost/${key}', { method: 'POST', body: new Blob(['x']) }).catch(() => {});
          const form = new FormData(); form.append('f', new Blob(['y']));
          fetch('ipc://localhost/${key}', { method: 'POST', body: form }).catch(() => {});
          parent.postMessage('sent', '*');
        <\\/script>`;
        const sent = new Promise((resolve) => addEventListener('message', resolve, { once: true }));
        document.body.appendChild(frame);
        Promise.all([
          settled(fetch('ipc://localhost/x', { method: 'POST', body: new Blob(['x']) }), 1500),
          settled(fetch('ipc://localhost/' + key, { method: 'POST', body: form }), 1500),
          settled(fetch('ipc://localhost/' + key, { method: 'POST', body: new Blob(['x']),
                         headers: { 'Content-Type': 'application/octet-stream' } }), 1500),
          settled(sent, 5000),
        ]).then(done);""")
    # Without the invoke key nothing is answered and nothing of the body is read: the request
    # ends as a failed load, with no result and no error text of the shell's.
    for outcome in outcomes[:3]:
        assert outcome.startswith("error: ") and "invalid request" not in outcome and "Command" not in outcome
    assert outcomes[3].startswith("ok")
    still_answers(app)


def test_page_script_cannot_learn_the_invoke_key(app):
    seen = app.session.execute_async(SETTLED + """
        const done = arguments[0];
        const seen = [];
        // The usual ways to look over the bridge's shoulder, all set up after it started.
        const fetchBefore = window.fetch;
        window.fetch = function (url, init) { seen.push('fetch ' + JSON.stringify(init && init.headers)); return fetchBefore.apply(this, arguments); };
        for (const name of ['Shell-Invoke-Key', 'headers', 'mode', 'credentials', 'signal', 'body']) {
          Object.defineProperty(Object.prototype, name, {
            configurable: true,
            get() { seen.push('get ' + name + ' ' + JSON.stringify(this)); return undefined; },
            set(value) { seen.push('set ' + name + ' ' + String(value)); },
          });
        }
        Object.prototype[Symbol.iterator] = function* () { seen.push('iterate ' + JSON.stringify(this)); };
        const toLower = String.prototype.toLowerCase;
        String.prototype.toLowerCase = function () { seen.push('lower ' + this); return toLower.call(this); };
        const viaBlob = window.__shellIpc.invoke('plugin:fs|write_file', new Blob(['abc']),
            { headers: { path: encodeURIComponent('/nowhere/x.png') } });
        Promise.all([settled(window.__shellIpc.invoke('plugin:os|platform'), 5000), settled(viaBlob, 5000)])
          .then((answers) => {
            for (const name of ['Shell-Invoke-Key', 'headers', 'mode', 'credentials', 'signal', 'body']) {
              delete Object.prototype[name];
            }
            delete Object.prototype[Symbol.iterator];
            String.prototype.toLowerCase = toLower;
            window.fetch = fetchBefore;
            done({ answers, seen });
          });""")
    assert seen["answers"] == ["ok: linux", "error: forbidden path: /nowhere/x.png"]
    # None of the traps was ever sprung: the bridge went by without touching anything the page
    # could have replaced.
    assert seen["seen"] == []
    still_answers(app)


def test_ten_open_boxes_hold_up_no_other_command(app):
    app.session.execute("""
        window.__e2eAnswers = [];
        for (let i = 0; i < 10; i += 1) {
          window.__shellIpc.invoke('plugin:dialog|confirm', { message: 'box ' + i })
            .then((answer) => window.__e2eAnswers.push(answer));
        }""")
    boxes = wait_until(lambda: [w for w in visible_windows(app.desktop) if w != app.window_id]
                       if len(visible_windows(app.desktop)) >= 11 else None, 60, "ten boxes")
    # Each answers at once; a hang would mean the boxes still hold the workers.
    assert invoke(app.session, "plugin:os|platform", ms=5000) == "ok: linux"
    assert invoke(app.session, "plugin:window|is_maximized", ms=5000) == "ok: false"
    for box in boxes:
        app.desktop.xdotool("windowactivate", "--sync", box)
        app.desktop.xdotool("key", "--clearmodifiers", "Escape")
    app.session.wait_for("window.__e2eAnswers.length === 10", timeout=30)
    assert app.session.execute("return window.__e2eAnswers;") == [False] * 10


def pick_from_page(app, folder):
    """Asks for a folder as the export does and answers the real picker with `folder`."""
    app.session.execute("""
        window.__e2ePicked = null;
        window.__shellIpc.invoke('plugin:dialog|open',
            { options: { directory: true, multiple: false, title: 'Select Export Folder' } })
          .then((path) => { window.__e2ePicked = path; });""")
    pick_folder(app.desktop, folder)
    app.session.wait_for("window.__e2ePicked !== null")


def write(app, path, options):
    return app.session.execute_async(SETTLED + """
        const [path, options, done] = arguments;
        settled(window.__shellIpc.invoke('plugin:fs|write_file', new Uint8Array([1, 2, 3]),
            { headers: { path: encodeURIComponent(path), options } }), 10000).then(done);""", str(path), options)


def test_write_options_cannot_set_special_bits_or_write_through_links(app, out, desktop):
    outside = desktop.tmp / "outside-of-the-pick"
    outside.mkdir(exist_ok=True)
    secret = outside / "secret.png"
    secret.write_bytes(b"secret")
    os.link(secret, out / "linked.png")
    os.mkfifo(out / "fifo.png")
    pick_from_page(app, out)

    assert write(app, out / "moded.png", '{"mode":4095}') == "ok: null"
    mode = stat.S_IMODE((out / "moded.png").stat().st_mode)
    assert mode & 0o7000 == 0 and mode & 0o700 == 0o700

    prefix = "error: failed to write bytes to file at path: "
    assert write(app, out / "linked.png", '{"append":true}') == \
        prefix + f"{out / 'linked.png'}: the file has other hard links"
    assert write(app, out / "linked.png", "undefined") == prefix + f"{out / 'linked.png'}: the file has other hard links"
    # A FIFO would block a worker for ever: it is refused at once.
    assert write(app, out / "fifo.png", '{"append":true}') == prefix + f"{out / 'fifo.png'}: not a regular file"
    assert secret.read_bytes() == b"secret"
    assert stat.S_ISFIFO((out / "fifo.png").stat().st_mode)
    still_answers(app)


def test_the_page_never_leaves_its_own_origin(app):
    start = app.session.execute("return location.href;")
    for target in ["about:blank", "http://127.0.0.1:9/", "data:text/html,<p>elsewhere</p>"]:
        app.session.execute("window.__e2eStayed = true; location = arguments[0];", target)
        # Had the page gone, the marker would have gone with it.
        app.session.wait_for("true")
        wait_until(lambda: app.session.execute("return window.__e2eStayed === true && location.href;") == start,
                   5, f"the page to stay instead of showing {target}")
    assert app.session.execute("return document.getElementById('selectionCount') !== null;")
    still_answers(app)
