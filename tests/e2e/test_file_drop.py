"""Files dragged from another program (a GTK drag source offering `text/uri-list`, as file managers
do) with the real pointer and dropped on the real window: imported as picked files are, and readable
afterwards, never writable."""
import pytest

import pictures
from dropping import DragSource, screen_point
from page import capture_console, console_entries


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
