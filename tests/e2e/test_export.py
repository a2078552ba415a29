"""Batch export end to end: pictures picked into the gallery, Export clicked, a folder chosen in the
real folder picker, framed PNG files on disk and the final count in a native message box."""
import contextlib
import os
import subprocess

import pytest
from PIL import Image, ImageChops

import pictures
from conftest import RunningApp
from message_boxes import take_message, visible_windows
from page import (PICKER_TITLE, cancel_export, capture_console, click_export, console_entries,
                  export_to_folder, import_files, open_settings, type_into)

FRAME_COLOR = "#3366cc"
FRAME_RGBA = (0x33, 0x66, 0xCC, 255)
# JPEG sources are compared against Pillow's decoding of the same file: two decoders may round
# a little differently.
JPEG_TOLERANCE = 6


# --- page actions --------------------------------------------------------------------------------

def cards(session):
    return session.execute("""
        return Array.from(document.querySelectorAll('#gallery .gallery-card'), (card) => ({
          name: card.querySelector('.gallery-card-name').textContent,
          selected: card.classList.contains('selected') }));""")


def click_card(session, index):
    # Looked up by place, so that the click goes to whatever card stands there now.
    session.click(session.find(f"#gallery .gallery-card:nth-child({index + 1})"))


def select_in_order(session, order):
    """Leaves exactly the cards of `order` selected, selected in that order."""
    for index, card in enumerate(cards(session)):
        if card["selected"]:
            click_card(session, index)
    for index in order:
        click_card(session, index)
    assert [i for i, c in enumerate(cards(session)) if c["selected"]] == sorted(order)


def set_frame_color(session, hex_color):
    """Types the colour into the export settings dialog and closes it."""
    open_settings(session)
    type_into(session, "frame-color-hex", hex_color)
    session.click(session.find("#closeExportSettingsBtn"))
    session.wait_for("document.getElementById('export-settings-modal').hidden")
    assert session.execute("return document.getElementById('frame-color-hex').value;") == hex_color


def watch_overlay(session):
    """Records every text the progress line and the headline show, and every show and hide of the
    loading overlay, from now on."""
    session.execute("""
        const log = window.__e2eOverlay = { progress: [], headline: [], shown: [] };
        const overlay = document.getElementById('loading-overlay');
        const progress = document.getElementById('loading-progress');
        const headline = document.getElementById('loading-text');
        new MutationObserver(() => log.shown.push(!overlay.hidden))
          .observe(overlay, { attributes: true, attributeFilter: ['hidden'] });
        new MutationObserver(() => log.progress.push(progress.textContent))
          .observe(progress, { childList: true, characterData: true, subtree: true });
        new MutationObserver(() => log.headline.push(headline.textContent))
          .observe(headline, { childList: true, characterData: true, subtree: true });""")


def overlay_log(session):
    return session.execute("return window.__e2eOverlay;")


def export(app, folder):
    """Exports into `folder` through the real picker; returns the text of the final message box."""
    export_to_folder(app.desktop, app.session, folder)
    return take_message(app.desktop, app.window_id)


def write_from_page(session, path):
    """Sends a write of three bytes to `path` as the export does; returns the error text or None."""
    return session.execute_async("""
        const [path, done] = arguments;
        window.__shellIpc.invoke('plugin:fs|write_file', new Uint8Array([1, 2, 3]),
            { headers: { path: encodeURIComponent(path), options: 'undefined' } })
          .then(() => done(null), (error) => done(String(error && error.message || error)));""", str(path))


# --- files ---------------------------------------------------------------------------------------



@contextlib.contextmanager
def mounted_tmpfs(path, options):
    """A tmpfs mounted at `path` for the block: the one way to make writes fail for root."""
    path.mkdir()
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", str(path)],
                          capture_output=True, text=True)
    if done.returncode != 0:
        pytest.skip(f"cannot mount a tmpfs here (needs CAP_SYS_ADMIN): {done.stderr.strip()}")
    try:
        yield path
    finally:
        subprocess.run(["umount", str(path)], check=True)


def framed_expectation(source, size, at, color=FRAME_RGBA):
    """What the framed file must hold: the picture at `at` over a canvas of `size` in `color`."""
    canvas = Image.new("RGBA", size, color)
    picture = Image.open(source).convert("RGBA")
    layer = Image.new("RGBA", size, (0, 0, 0, 0))
    layer.paste(picture, at)
    return Image.alpha_composite(canvas, layer)


def assert_framed(output, source, size, at, tolerance=0, color=FRAME_RGBA):
    image = Image.open(output)
    assert image.format == "PNG"
    assert image.size == size
    got = image.convert("RGBA")
    expected = framed_expectation(source, size, at, color)
    picture_box = (at[0], at[1], at[0] + Image.open(source).width, at[1] + Image.open(source).height)
    # The margin holds the frame colour and nothing else, exactly.
    margin_mask = Image.new("L", size, 255)
    margin_mask.paste(0, picture_box)
    margin_diff = Image.composite(ImageChops.difference(got, expected), Image.new("RGBA", size, (0, 0, 0, 0)), margin_mask)
    assert max(high for _, high in margin_diff.getextrema()) == 0, f"{output.name}: the margin is not {color} everywhere"
    # The picture sits there unscaled, pixel for pixel.
    worst = max(high for _, high in ImageChops.difference(got.crop(picture_box), expected.crop(picture_box)).getextrema())
    assert worst <= tolerance, f"{output.name}: picture pixels differ by up to {worst}"


def written(folder):
    return sorted(p.name for p in folder.iterdir())


# --- one export of four pictures, checked file by file ---------------------------------------------

# name, picture size, transparent parts, framed size, picture's top-left corner
FOUR = [
    ("portrait.jpg", (402, 451), False, (402, 503), (0, 26)),   # height 502.5 rounds up
    ("landscape.jpg", (480, 300), False, (480, 384), (0, 42)),
    ("square.png", (302, 302), False, (378, 302), (38, 0)),     # a square takes the landscape ratio; 377.5 rounds up
    ("clear.png", (330, 302), True, (378, 302), (24, 0)),       # the frame colour shows through its transparent pixels
]
# Gallery order: the four with an unselected picture among them; the selection is a chosen order.
GALLERY = ["portrait.jpg", "landscape.jpg", "left-out.png", "square.png", "clear.png"]
SELECTION = [4, 0, 3, 1]


@pytest.fixture(scope="module")
def four_exported(desktop):
    src = desktop.tmp / "four-src"
    out = desktop.tmp / "four-out"
    src.mkdir()
    out.mkdir()
    for seed, (name, (w, h), alpha, _, _) in enumerate(FOUR):
        pictures.photo(src / name, w, h, seed=seed, alpha=alpha)
    pictures.photo(src / "left-out.png", 100, 80, seed=9)
    app = RunningApp(desktop)
    try:
        capture_console(app.session)
        import_files(app.session, [src / name for name in GALLERY], expect_cards=len(GALLERY))
        assert [c["name"] for c in cards(app.session)] == [n.rsplit(".", 1)[0] for n in GALLERY]
        select_in_order(app.session, SELECTION)
        assert app.session.execute("return document.getElementById('batchBtn').textContent.trim();") == "Export (4)"
        set_frame_color(app.session, FRAME_COLOR)
        watch_overlay(app.session)
        message = export(app, out)
        result = {"src": src, "out": out, "message": message, "overlay": overlay_log(app.session),
                  "errors": console_entries(app.session, "error")}
    finally:
        # Ended at once: the tests below only read files, and the next run replaces this one.
        app.close()
    return result


def test_export_reports_its_count_and_writes_only_the_selection(four_exported):
    assert four_exported["message"] == "Exported 4/4 images."
    assert written(four_exported["out"]) == sorted(f"{n.rsplit('.', 1)[0]}-ostrel.png" for n, *_ in FOUR)
    assert four_exported["errors"] == []
    log = four_exported["overlay"]
    assert log["progress"] == ["0 / 4", "1 / 4", "2 / 4", "3 / 4", "4 / 4"]
    assert log["headline"] == ["Exporting images...", "Processing images..."]
    assert log["shown"] == [True, False]


@pytest.mark.parametrize("name,size,alpha,framed,at", FOUR, ids=[f[0] for f in FOUR])
def test_each_picture_is_framed_unscaled_in_the_frame_colour(four_exported, name, size, alpha, framed, at):
    output = four_exported["out"] / f"{name.rsplit('.', 1)[0]}-ostrel.png"
    assert_framed(output, four_exported["src"] / name, framed, at,
                  tolerance=JPEG_TOLERANCE if name.endswith(".jpg") else 0)


# --- the rest of the export's behaviour, each in a fresh run -----------------------------------------

def test_cancelled_picker_writes_nothing_and_says_nothing(app, src, out):
    capture_console(app.session)
    import_files(app.session, [pictures.photo(src / "a.png", 60, 40), pictures.photo(src / "b.png", 40, 60)],
                 expect_cards=2)
    watch_overlay(app.session)
    cancel_export(app.desktop, app.session)
    app.session.wait_for("document.getElementById('loading-text').textContent === 'Processing images...'")
    log = overlay_log(app.session)
    assert True not in log["shown"] and log["progress"] == []  # the overlay never came up
    assert console_entries(app.session, "error") == []
    # The folder was not granted either: a write there is refused.
    assert write_from_page(app.session, out / "a-ostrel.png") == f"forbidden path: {out / 'a-ostrel.png'}"
    assert written(out) == []
    # No box came of the cancel: the next box is the one asked for now.
    app.session.execute("alert('after the cancel');")
    assert take_message(app.desktop, app.window_id) == "after the cancel"


def test_empty_gallery_says_so_without_a_picker(app):
    click_export(app.session)
    assert take_message(app.desktop, app.window_id) == "No files selected."
    assert visible_windows(app.desktop, PICKER_TITLE) == []
    assert app.session.execute("return document.getElementById('loading-text').textContent;") == "Processing..."


@pytest.mark.parametrize("order,winner", [([0, 1], "a.png"), ([1, 0], "a.jpg")], ids=["png-last", "jpg-last"])
def test_same_base_name_the_later_picture_wins(app, src, out, order, winner):
    # Told apart by their framed sizes: 200 x 100 frames to 200 x 160, 100 x 200 to 160 x 200.
    pictures.photo(src / "a.jpg", 200, 100, seed=1)
    pictures.photo(src / "a.png", 100, 200, seed=2)
    import_files(app.session, [src / "a.jpg", src / "a.png"], expect_cards=2)
    select_in_order(app.session, order)
    assert export(app, out) == "Exported 2/2 images."
    assert written(out) == ["a-ostrel.png"]
    assert Image.open(out / "a-ostrel.png").size == {"a.jpg": (200, 160), "a.png": (160, 200)}[winner]


def test_an_existing_file_is_replaced(app, src, out):
    (out / "pic-ostrel.png").write_bytes(b"an older export that is much longer than nothing " * 1000)
    os.chmod(out / "pic-ostrel.png", 0o600)
    pictures.photo(src / "pic.png", 80, 100, seed=3)
    import_files(app.session, [src / "pic.png"], expect_cards=1)
    assert export(app, out) == "Exported 1/1 images."
    assert written(out) == ["pic-ostrel.png"]
    assert Image.open(out / "pic-ostrel.png").size == (80, 100)  # already 4:5: no margin
    assert_framed(out / "pic-ostrel.png", src / "pic.png", (80, 100), (0, 0), color=(0, 0, 0, 255))
    assert (out / "pic-ostrel.png").stat().st_mode & 0o777 == 0o600  # the replaced file's permissions stay


def test_a_picture_that_fails_is_skipped_and_counted_out(app, src, out):
    names = ["a.png", "b.png", "c.png", "d.png", "e.png"]
    for seed, name in enumerate(names):
        pictures.photo(src / name, 50 + seed, 40, seed=seed)
    capture_console(app.session)
    import_files(app.session, [src / n for n in names], expect_cards=5)
    select_in_order(app.session, [])  # none selected: all, in gallery order
    # The second picture goes bad after it was added: the export reads the file again.
    pictures.broken(src / "b.png")
    watch_overlay(app.session)
    assert export(app, out) == "Exported 4/5 images."
    assert written(out) == ["a-ostrel.png", "c-ostrel.png", "d-ostrel.png", "e-ostrel.png"]
    errors = console_entries(app.session, "error")
    assert len(errors) == 1 and errors[0].startswith("Failed to process b.png: "), errors
    # The failed picture moved the progress line on no further: 1 / 5 while the third is framed.
    assert overlay_log(app.session)["progress"] == ["0 / 5", "1 / 5", "2 / 5", "3 / 5", "4 / 5"]


# Each source name with the name it is written as; None: the web view reports no picture type for
# the name, so the page's file input does not take the file in at all.
NAMES = [
    ("IMG_0001.JPG", "IMG_0001-ostrel.png"),
    ("holiday.2024.jpeg", "holiday.2024-ostrel.png"),
    (".png", "-ostrel.png"),
    ("scan", None),
    ("photo.", None),
]


def test_output_names_drop_only_the_last_extension(app, src, out):
    for seed, (name, _) in enumerate(NAMES):
        pictures.photo(src / name, 30, 20, fmt="PNG", seed=seed)
    taken = [name for name, output in NAMES if output]
    capture_console(app.session)
    import_files(app.session, [src / name for name, _ in NAMES], expect_cards=len(taken))
    assert [c["name"] for c in cards(app.session)] == ["IMG_0001", "holiday.2024", ""]
    select_in_order(app.session, [])
    assert export(app, out) == f"Exported {len(taken)}/{len(taken)} images."
    assert written(out) == sorted(output for _, output in NAMES if output)
    assert console_entries(app.session, "error") == []


def test_a_folder_that_cannot_be_written_exports_nothing(app, src, out):
    names = ["a.png", "b.jpg", "c.png"]
    for seed, name in enumerate(names):
        pictures.photo(src / name, 40, 30, seed=seed)
    capture_console(app.session)
    import_files(app.session, [src / n for n in names], expect_cards=3)
    select_in_order(app.session, [])
    with mounted_tmpfs(out / "ro", "ro,size=1m") as folder:
        assert export(app, folder) == "Exported 0/3 images."
        assert written(folder) == []
    errors = console_entries(app.session, "error")
    assert [e.split(":")[0] for e in errors] == [f"Failed to process {n}" for n in names]
    assert all("failed to write bytes to file at path: " in e and "Read-only file system" in e for e in errors), errors


def test_a_write_that_fails_half_way_keeps_the_old_file(app, src, out):
    # Noise does not compress: its PNG is far larger than the 64 KiB the folder holds.
    Image.frombytes("RGB", (400, 320), os.urandom(400 * 320 * 3)).save(src / "big.png")
    capture_console(app.session)
    import_files(app.session, [src / "big.png"], expect_cards=1)
    with mounted_tmpfs(out / "small", "size=64k") as folder:
        old = b"the picture exported last time\n"
        (folder / "big-ostrel.png").write_bytes(old)
        assert export(app, folder) == "Exported 0/1 images."
        assert (folder / "big-ostrel.png").read_bytes() == old
        assert written(folder) == ["big-ostrel.png"]  # no temporary file left behind
    errors = console_entries(app.session, "error")
    assert len(errors) == 1 and errors[0].startswith("Failed to process big.png: "), errors
    assert "No space left on device" in errors[0], errors
