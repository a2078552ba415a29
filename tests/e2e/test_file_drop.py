"""Files dragged from another program (a GTK drag source offering `text/uri-list`, as file managers
do) with the real pointer and dropped on the real window: imported as picked files are, and readable
afterwards, never writable."""
import pathlib
from contextlib import ExitStack

import pytest
from PIL import Image

import pictures
from conftest import RunningApp
from dropping import DragSource, screen_point
from message_boxes import take_message
from page import capture_console, console_entries, pick_folder
from shipped import ScreenWatch, ShippedApp


def cards(session):
    return session.execute("""
        return Array.from(document.querySelectorAll('#gallery .gallery-card'), (el) => ({
          name: el.querySelector('.gallery-card-name').textContent,
          selected: el.classList.contains('selected') }));""")


def marked(session):
    return session.execute("return document.getElementById('dropzone').classList.contains('dragover');")


@pytest.fixture
def drag(app):
    sources = []

    def start(paths):
        sources.append(DragSource(app, paths))
        return sources[-1]

    yield start
    for source in sources:
        source.close()


def wait_for_cards(app, count, timeout=30):
    app.session.wait_for(f"document.querySelectorAll('#gallery .gallery-card').length === {count} && "
                         "document.getElementById('loading-overlay').hidden", timeout=timeout)


def invoke(app, script, *args):
    """Runs a command of the page's channel; gives {"ok": value} or {"error": text}."""
    return app.session.execute_async("""
        const done = arguments[arguments.length - 1];
        (async () => { """ + script + """ })().then((ok) => done({ ok }), (error) => done({ error: String(error) }));""",
                                     *args)


def test_dropped_files_import_in_order_into_an_empty_gallery_and_then_add_to_it(app, src, drag):
    capture_console(app.session)
    first = [pictures.photo(src / f"p{i}.png", 60 + 10 * i, 40, seed=i) for i in range(3)]
    hovering = []
    drag(first).drag_to(screen_point(app, "#dropzone"), check_over=lambda: hovering.append(marked(app.session)))
    assert hovering == [True]
    wait_for_cards(app, 3)
    assert cards(app.session) == [{"name": "p0", "selected": True}, {"name": "p1", "selected": False},
                                  {"name": "p2", "selected": False}]
    assert not marked(app.session)
    assert app.session.execute("return document.getElementById('loading-progress').textContent;") == "3 / 3"

    # The second drop lands on the gallery's cards, not on a drop zone: it adds, in its order.
    more = [pictures.photo(src / name, 50, 70, seed=9) for name in ("q1.png", "q0.png")]
    drag(more).drag_to(screen_point(app, "#gallery .gallery-card:nth-child(2)"))
    wait_for_cards(app, 5)
    assert [c["name"] for c in cards(app.session)] == ["p0", "p1", "p2", "q1", "q0"]
    assert [c["selected"] for c in cards(app.session)] == [True, False, False, False, False]
    assert console_entries(app.session, "error") == [] and console_entries(app.session, "warn") == []


def test_a_drop_imports_only_its_picture_names_the_rest_and_leaves_the_originals_read_only(app, src, drag):
    capture_console(app.session)
    folder = src / "album"
    folder.mkdir()
    inside = pictures.photo(folder / "inside.png", 40, 40, seed=1)
    notes = pictures.text(src / "notes.txt")
    picture = pictures.photo(src / "Zoë at the lake.png", 64, 48, seed=3)
    sibling = pictures.photo(src / "sibling.png", 30, 30, seed=4)
    original = picture.read_bytes()

    drag([folder, notes, picture]).drag_to(screen_point(app, "#dropzone"))
    wait_for_cards(app, 1)
    assert cards(app.session) == [{"name": "Zoë at the lake", "selected": True}]
    assert console_entries(app.session, "warn") == ["Skipped album: a folder", "Skipped notes.txt: not a picture"]
    assert console_entries(app.session, "error") == []

    read = "return Array.from(new Uint8Array(await window.__shellIpc.invoke('plugin:fs|read_file', { path: arguments[0] })));"
    # The dropped picture and everything in the dropped folder can be read; a sibling cannot.
    assert bytes(invoke(app, read, str(picture))["ok"]) == original
    assert bytes(invoke(app, read, str(inside))["ok"]) == inside.read_bytes()
    assert invoke(app, read, str(sibling)) == {"error": f"forbidden path: {sibling}"}

    write = """return await window.__shellIpc.invoke('plugin:fs|write_file', new Uint8Array([1, 2, 3]),
                 { headers: { path: encodeURIComponent(arguments[0]), options: 'undefined' } });"""
    for target in (picture, inside, folder / "new.png"):
        assert invoke(app, write, str(target)) == {"error": f"forbidden path: {target}"}
    assert picture.read_bytes() == original
    assert sorted(p.name for p in folder.iterdir()) == ["inside.png"]


def bytes_read(pid):
    """What the process has read so far, from files, pipes and sockets alike (/proc/PID/io)."""
    for line in pathlib.Path(f"/proc/{pid}/io").read_text().splitlines():
        if line.startswith("rchar:"):
            return int(line.split()[1])
    raise AssertionError("no rchar line")


def test_the_shipped_program_hands_dropped_files_to_its_page_as_picked_ones(desktop, src, out):
    """Under automation the page's file inputs are the automation's, so the road by which the shell
    hands dropped files to the page's file input is only whole in the shipped program: it is driven
    from outside. The import is seen through the export that follows it; that the shell read none
    of the dropped pictures is seen in what the program read meanwhile."""
    probe = RunningApp(desktop)
    try:
        size = probe.geometry()
        points = {name: (x - size["X"], y - size["Y"])
                  for name, (x, y) in (("zone", screen_point(probe, "#dropzone")),
                                       ("select all", screen_point(probe, "#selectAllBtn")),
                                       ("export", screen_point(probe, "#batchBtn")))}
    finally:
        probe.close()

    folder = src / "album"
    folder.mkdir()
    pictures.photo(folder / "inside.png", 40, 40, seed=1)
    notes = pictures.text(src / "notes.txt")
    big = pictures.noise(src / "Zoë at the lake.png", 1600, 1200, seed=2)
    small = pictures.photo(src / "p1.png", 64, 48, seed=3)
    with ExitStack() as stack:
        app = ShippedApp(desktop)
        stack.callback(app.close)
        g = app.geometry()
        assert (g["WIDTH"], g["HEIGHT"]) == (size["WIDTH"], size["HEIGHT"])
        at = {name: (g["X"] + x, g["Y"] + y) for name, (x, y) in points.items()}
        watch = ScreenWatch(desktop, app.window_id, 1, 1)
        stack.callback(watch.close)
        watch.settled()
        before = bytes_read(app.proc.pid)
        source = DragSource(app, [big, folder, notes, small])
        stack.callback(source.close)
        source.drag_to(at["zone"])
        # The loading overlay's spinner repaints the window until the import has ended.
        watch.settled(quiet_ms=3000, timeout=60)
        read = bytes_read(app.proc.pid) - before
        assert read < big.stat().st_size // 4, f"the program read {read} bytes during the import"

        for button in ("select all", "export"):
            desktop.xdotool("mousemove", str(at[button][0]), str(at[button][1]))
            desktop.xdotool("click", "1")
        pick_folder(desktop, out)
        assert take_message(desktop, app.window_id) == "Exported 2/2 images."
        written = {p.name: Image.open(p).size for p in out.iterdir()}
        assert written == {"Zoë at the lake-ostrel.png": pictures.framed_size(1600, 1200),
                           "p1-ostrel.png": pictures.framed_size(64, 48)}
