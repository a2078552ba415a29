"""Pictures picked into the real program: thumbnails in the gallery, selection and its action bar,
and Clear through the real native confirmation box."""
import base64
import io
import os

import pytest

import pictures
from message_boxes import standing_box_icons, standing_box_texts, take_message, visible_windows, wait_for_new_box
from page import PAGE_THUMBNAIL_FUNCTION, capture_console, console_entries, export_to_folder, import_files, texts
from page_modules import wasm_modules_bundle

AFTER_IMPORT = {"count": "1 images selected", "selectAll": "Select All", "exportLabel": "Export (1)"}
EMPTY = {"count": "0 images selected", "selectAll": "Select All", "exportLabel": "Export All"}


def cards(session):
    return session.execute("""
        return Array.from(document.querySelectorAll('#gallery > *'), (el) => el.id === 'addMoreBtn'
          ? 'add-more'
          : { name: el.querySelector('.gallery-card-name').textContent,
              alt: el.querySelector('img').alt,
              markup: el.querySelector('.gallery-card-name').childElementCount,
              selected: el.classList.contains('selected') });""")


def names(session):
    return [c["name"] for c in cards(session) if c != "add-more"]


def selected(session):
    return [i for i, c in enumerate(c for c in cards(session) if c != "add-more") if c["selected"]]


def click_card(session, index):
    # Looked up by place, so that the click goes to whatever card stands there now.
    session.click(session.find(f"#gallery .gallery-card:nth-child({index + 1})"))


def layout(session):
    return session.execute("""
        return { dropzone: document.getElementById('dropzone').style.display,
                 gallery: document.getElementById('gallery').style.display };""")


@pytest.fixture
def src(desktop, request):
    folder = desktop.tmp / f"src-{request.node.name}"
    folder.mkdir()
    return folder


def three_photos(src, prefix="p"):
    return [pictures.photo(src / f"{prefix}{i}.png", 60 + 10 * i, 40, seed=i) for i in range(3)]


def test_three_pictures_and_a_text_file_give_three_cards_first_selected(app, src):
    capture_console(app.session)
    paths = three_photos(src)
    paths.insert(2, pictures.text(src / "notes.txt"))
    import_files(app.session, paths, expect_cards=3)
    got = cards(app.session)
    assert got[-1] == "add-more"
    assert [(c["name"], c["alt"], c["selected"]) for c in got[:-1]] == [
        ("p0", "p0", True), ("p1", "p1", False), ("p2", "p2", False)]
    assert texts(app.session) == AFTER_IMPORT
    assert layout(app.session) == {"dropzone": "none", "gallery": "grid"}
    # The text file leaves no trace: no card, no console line, the progress line counted three.
    assert console_entries(app.session, "error") == [] and console_entries(app.session, "warn") == []
    assert app.session.execute("return document.getElementById('loading-progress').textContent;") == "3 / 3"


def test_a_broken_picture_is_logged_once_and_the_others_are_added(app, src):
    capture_console(app.session)
    paths = [pictures.photo(src / f"f{i}.png", 50, 50 + i, seed=i) for i in range(5)]
    paths[1] = pictures.broken(src / "f1.jpg")
    import_files(app.session, paths, expect_cards=4)
    assert names(app.session) == ["f0", "f2", "f3", "f4"]
    assert selected(app.session) == [0]
    errors = console_entries(app.session, "error")
    assert len(errors) == 1 and errors[0].startswith("Error generating thumbnail for f1.jpg "), errors
    assert app.session.execute("return document.getElementById('loading-progress').textContent;") == "4 / 5"


# The page's own drawing of each picture of the reference input, one after another.
PAGE_THUMBNAILS = r"""
const [done] = arguments;
const draw = """ + PAGE_THUMBNAIL_FUNCTION + r""";
(async () => {
  const out = [];
  for (const file of document.getElementById('e2e-reference').files) out.push(await draw(file));
  done(out);
})();
"""

COUNT_PAGE_ENCODINGS = """
window.__e2eEncodings = 0;
const encode = HTMLCanvasElement.prototype.toDataURL;
HTMLCanvasElement.prototype.toDataURL = function (...args) { window.__e2eEncodings += 1; return encode.apply(this, args); };"""


def page_thumbnails(session, paths):
    session.execute("""
        const input = document.createElement('input');
        input.type = 'file'; input.multiple = true; input.id = 'e2e-reference'; input.hidden = true;
        document.body.appendChild(input);""")
    session.send_keys(session.find("#e2e-reference"), "\n".join(str(p) for p in paths))
    return session.execute_async(PAGE_THUMBNAILS)


def shown_thumbnails(session):
    return session.execute("return Array.from(document.querySelectorAll('#gallery .gallery-card img'), (i) => i.src);")


def coded_jpeg(path, width, height, seed, grey=False, scene=False, **options):
    """A photo-like JPEG file saved with the given coding options."""
    from PIL import Image
    make = pictures.scene if scene else pictures.photo
    picture = Image.open(make(path.with_suffix(".png"), width, height, seed=seed)).convert("RGB")
    (picture.convert("L") if grey else picture).save(path, "JPEG", **options)
    return path


# Pictures whose thumbnails are easy to get subtly wrong away from the page: JPEG files of several
# codings and samplings, transparency, EXIF turns and mirrors (odd sizes, so half-pixel errors
# show), large JPEG files that are decoded at a fraction of their size, a colour profile, and a
# vector picture that only the page's own decoder reads. The last field says whether the thumbnail
# is made from the page's own JPEG decoding (close to the page's drawing) or from the web view's
# decoding (exactly the page's drawing).
THUMBNAIL_SOURCES = [
    ("photo.jpg", lambda p: pictures.photo(p, 640, 480, seed=1), True),
    ("progressive.jpg", lambda p: coded_jpeg(p, 517, 389, seed=7, quality=90, progressive=True), True),
    ("grey.jpg", lambda p: coded_jpeg(p, 389, 517, seed=8, grey=True, quality=80), True),
    ("clear.png", lambda p: pictures.translucent(p, 320, 200), False),
    ("turned6.jpg", lambda p: pictures.oriented(p, 401, 257, 6, seed=2), True),
    ("turned3.jpg", lambda p: pictures.oriented(p, 401, 257, 3, seed=3), True),
    ("mirrored5.jpg", lambda p: pictures.oriented(p, 257, 401, 5, seed=4), True),
    ("mirrored2.jpg", lambda p: pictures.oriented(p, 333, 210, 2, seed=5), True),
    ("adobe.jpg", lambda p: pictures.adobe_rgb(p, 400, 300, seed=6), False),
    ("vector.svg", lambda p: pictures.svg(p, 400, 200), False),
    # Decoded at 1/8, 1/4 and 1/2 of their size.
    ("scene8.jpg", lambda p: pictures.scene(p, 2600, 1733, seed=11), True),
    ("scene4-turned8.jpg", lambda p: oriented_scene(p, 1301, 1900, 8, seed=12), True),
    ("scene2-422.jpg", lambda p: coded_jpeg(p, 700, 451, seed=13, quality=88, subsampling=1, scene=True), True),
]


def oriented_scene(path, width, height, orientation, seed):
    from PIL import Image
    picture = Image.open(pictures.scene(path.with_suffix(".png"), width, height, seed=seed)).convert("RGB")
    exif = Image.Exif()
    exif[0x0112] = orientation
    picture.save(path, "JPEG", quality=90, exif=exif.tobytes())
    return path


def thumbnail_image(url):
    from PIL import Image
    header, data = url.split(",", 1)
    assert header == "data:image/jpeg;base64", header
    return Image.open(io.BytesIO(base64.b64decode(data))).convert("RGB")


def test_thumbnails_are_the_pages_own_drawings_or_close_to_them(app, src):
    from PIL import ImageChops, ImageStat
    capture_console(app.session)
    paths = [make(src / name) for name, make, _ in THUMBNAIL_SOURCES]
    app.session.execute(COUNT_PAGE_ENCODINGS)
    import_files(app.session, paths, expect_cards=len(paths))
    shown = shown_thumbnails(app.session)
    # Only the vector picture was drawn on the page; the others were made off its thread.
    assert app.session.execute("return window.__e2eEncodings;") == 1
    expected = page_thumbnails(app.session, paths)
    unlike = []
    for (name, _, close), got, want in zip(THUMBNAIL_SOURCES, shown, expected):
        if not close:
            if got != want:
                unlike.append((name, "not the page's drawing"))
            continue
        # Same size and orientation, and the same colours within 2 levels on average and 24 at most.
        # The page's drawing samples the full-size picture at 4 points per pixel, so fine detail
        # aliases in it (stripes turn into moiré): any other sound reduction differs from it by 100
        # levels and more at single pixels, and by up to 40 over blocks of 4 × 4. Colours are
        # therefore compared over blocks of 8 × 8 pixels, still fine enough to tell any turn or
        # mirror image apart.
        got_image, want_image = thumbnail_image(got), thumbnail_image(want)
        if got_image.size != want_image.size:
            unlike.append((name, got_image.size, want_image.size))
            continue
        diff = ImageChops.difference(got_image.reduce(8), want_image.reduce(8))
        mean, high = max(ImageStat.Stat(diff).mean), max(high for _, high in diff.getextrema())
        if mean > 2 or high > 24:
            unlike.append((name, round(mean, 2), high))
    assert not unlike, repr(unlike)
    assert console_entries(app.session, "error") == [] and console_entries(app.session, "warn") == []


# Photo-like pixels (gradients, fine noise, hard edges) of several sizes encoded by the page's own
# JPEG encoder and by the web view's, from the same canvas.
ENCODE_BOTH = r"""
const done = arguments[arguments.length - 1];
(async () => {
  const bytes = (array) => { let text = ''; for (const v of array) text += String.fromCharCode(v); return btoa(text); };
  const out = [];
  for (const [width, height] of [[300, 225], [225, 300], [299, 7], [1, 1], [300, 300]]) {
    const rgba = new Uint8ClampedArray(width * height * 4);
    let seed = width * 7919 + height;
    for (let y = 0; y < height; y++) {
      for (let x = 0; x < width; x++) {
        seed = (seed * 1103515245 + 12345) >>> 0;
        const noise = (seed >>> 24) % 17;
        const edge = (x + 2 * y) % 61 < 20 ? 90 : 0;
        rgba.set([(x * 255) / width + noise, (y * 255) / height + edge, 128 + noise - edge / 2, 255], (y * width + x) * 4);
      }
    }
    const canvas = new OffscreenCanvas(width, height);
    canvas.getContext('2d').putImageData(new ImageData(rgba, width, height), 0, 0);
    const theirs = new Uint8Array(await (await canvas.convertToBlob({ type: 'image/jpeg', quality: 0.7 })).arrayBuffer());
    const ours = await window.__jpegEncoder.encodeJpeg(rgba, width, height, 70);
    out.push({ size: [width, height], theirs: bytes(theirs), ours: bytes(ours) });
  }
  done(out);
})().catch((error) => done({ error: String(error) }));
"""


def without_color_profile(jpeg):
    """The JPEG file without its ICC profile segments (APP2 "ICC_PROFILE")."""
    out, at = bytearray(jpeg[:2]), 2
    while jpeg[at + 1] != 0xDA:
        end = at + 2 + int.from_bytes(jpeg[at + 2:at + 4], "big")
        if not (jpeg[at + 1] == 0xE2 and jpeg[at + 4:at + 16] == b"ICC_PROFILE\0"):
            out += jpeg[at:end]
        at = end
    return bytes(out + jpeg[at:])


def test_the_pages_jpeg_encoder_writes_the_web_views_file_without_its_colour_profile(app):
    # Quality 0.7 of the web view's encoder is libjpeg's 70, with the same sampling and tables.
    app.session.execute(wasm_modules_bundle("src/lib/thumbnail/jpegEncoder.ts", "__jpegEncoder"))
    results = app.session.execute_async(ENCODE_BOTH, timeout=60)
    assert not isinstance(results, dict), results
    for got in results:
        theirs, ours = base64.b64decode(got["theirs"]), base64.b64decode(got["ours"])
        assert b"ICC_PROFILE" in theirs and b"ICC_PROFILE" not in ours, got["size"]
        assert ours == without_color_profile(theirs), got["size"]


def test_many_pictures_keep_their_order_and_a_broken_one_is_left_out(app, src):
    capture_console(app.session)
    # Large pictures first, so that later, smaller ones are done before them.
    paths = [pictures.blocks(src / f"m{i:02d}.png", 2400 - 55 * i, 1800 - 40 * i, cell=16, seed=i) for i in range(40)]
    paths[17] = pictures.broken(src / "m17.jpg")
    import_files(app.session, paths, expect_cards=39, timeout=120)
    assert names(app.session) == [p.stem for p in paths if p.name != "m17.jpg"]
    errors = console_entries(app.session, "error")
    assert len(errors) == 1 and errors[0].startswith("Error generating thumbnail for m17.jpg "), errors
    assert app.session.execute("return document.getElementById('loading-progress').textContent;") == "39 / 40"


# Each step: what is clicked (a card index or a button id), then the three action-bar texts.
SELECTION_STEPS = [
    (1, {"count": "2 images selected", "selectAll": "Select All", "exportLabel": "Export (2)"}),
    (2, {"count": "3 images selected", "selectAll": "Select None", "exportLabel": "Export (3)"}),
    ("selectAllBtn", EMPTY),
    ("selectAllBtn", {"count": "3 images selected", "selectAll": "Select None", "exportLabel": "Export (3)"}),
    (0, {"count": "2 images selected", "selectAll": "Select All", "exportLabel": "Export (2)"}),
    ("selectAllBtn", {"count": "3 images selected", "selectAll": "Select None", "exportLabel": "Export (3)"}),
    ("selectAllBtn", EMPTY),
]


def test_action_bar_follows_the_selection(app, src):
    import_files(app.session, three_photos(src), expect_cards=3)
    assert texts(app.session) == AFTER_IMPORT
    for step, (target, expected) in enumerate(SELECTION_STEPS):
        if isinstance(target, int):
            click_card(app.session, target)
        else:
            app.session.click(app.session.find(f"#{target}"))
        assert texts(app.session) == expected, f"after step {step} ({target})"
    assert selected(app.session) == []
    assert len(names(app.session)) == 3  # selecting never removes a card


def test_a_later_import_adds_unselected_cards_after_the_others(app, src):
    import_files(app.session, three_photos(src, "a"), expect_cards=3)
    click_card(app.session, 2)  # selection {0, 2}
    import_files(app.session, three_photos(src, "b")[:2], expect_cards=5)
    assert names(app.session) == ["a0", "a1", "a2", "b0", "b1"]
    assert selected(app.session) == [0, 2]
    # The same files picked again are added again.
    import_files(app.session, [src / "b0.png"], expect_cards=6)
    assert names(app.session)[-1] == "b0"
    assert texts(app.session)["count"] == "2 images selected"


MANY = 300
# Cards clicked one after another: the first card (selected by the import) is deselected.
CLICKED = [250, 3, 0, 120]


def same_elements_as_held(session):
    """Whether the gallery holds exactly the elements it held when hold_elements ran, in order."""
    return session.execute("""
        const now = Array.from(document.querySelectorAll('#gallery > *'));
        const held = window.__e2eHeld;
        return now.length === held.length && now.every((el, i) => el === held[i])
          && held.every((el) => document.contains(el));""")


def test_hundreds_of_cards_keep_their_elements_and_the_selection_order(app, src, out):
    one = pictures.photo(src / "one.png", 12, 9)
    paths = []
    for i in range(MANY):
        paths.append(src / f"c{i:03}.png")
        os.link(one, paths[-1])
    import_files(app.session, paths, expect_cards=MANY, timeout=180)
    app.session.execute("window.__e2eHeld = Array.from(document.querySelectorAll('#gallery > *'));")
    assert texts(app.session) == AFTER_IMPORT

    for index in CLICKED:
        click_card(app.session, index)
    assert selected(app.session) == [3, 120, 250]
    assert texts(app.session) == {"count": "3 images selected", "selectAll": "Select All", "exportLabel": "Export (3)"}
    assert same_elements_as_held(app.session)

    # The selection's order is the order of the export, which writes its files one after another.
    export_to_folder(app.desktop, app.session, out)
    wait_for_new_box(app.desktop, app.window_id)
    assert standing_box_icons(app.desktop) == {"Exported 3/3 images.": ["Information"]}
    assert take_message(app.desktop, app.window_id) == "Exported 3/3 images."
    written = sorted(out.iterdir(), key=lambda path: path.stat().st_mtime_ns)
    assert [path.name for path in written] == ["c250-ostrel.png", "c003-ostrel.png", "c120-ostrel.png"]

    app.session.click(app.session.find("#selectAllBtn"))
    assert texts(app.session) == {"count": f"{MANY} images selected", "selectAll": "Select None",
                                  "exportLabel": f"Export ({MANY})"}
    assert selected(app.session) == list(range(MANY))
    app.session.click(app.session.find("#selectAllBtn"))
    assert texts(app.session) == EMPTY
    assert selected(app.session) == []
    assert same_elements_as_held(app.session)
    assert names(app.session) == [f"c{i:03}" for i in range(MANY)]
    assert cards(app.session)[-1] == "add-more"


# File name on disk, name shown on its card. A name may hold markup characters but no "/".
CARD_NAMES = [
    ("<b>bold<i>&amp;.png", "<b>bold<i>&amp;"),
    ("<img src=x onerror=alert(1)>.jpg", "<img src=x onerror=alert(1)>"),
    ("photo.final.jpeg", "photo.final"),
    (".png", ""),
]


def test_card_names_are_plain_text_without_the_last_extension(app, src):
    capture_console(app.session)
    paths = [pictures.photo(src / name, 40, 30, fmt="PNG", seed=i) for i, (name, _) in enumerate(CARD_NAMES)]
    import_files(app.session, paths, expect_cards=len(CARD_NAMES))
    got = [c for c in cards(app.session) if c != "add-more"]
    assert [(c["name"], c["alt"], c["markup"]) for c in got] == [(shown, shown, 0) for _, shown in CARD_NAMES]
    assert app.session.execute("return document.querySelectorAll('#gallery b, #gallery i, #gallery img').length;") \
        == len(CARD_NAMES)  # only the thumbnails: no element came out of a name
    assert console_entries(app.session, "error") == []


def record_confirm_answers(session):
    """Keeps every answer of the page's confirm in window.__e2eAnswers, so that a test knows when
    the page has had its answer, including a Cancel that changes nothing."""
    session.execute("""
        window.__e2eAnswers = [];
        const ask = window.confirm;
        window.confirm = (message) => {
          const answer = ask(message);
          answer.then((value) => window.__e2eAnswers.push(value));
          return answer;
        };""")


@pytest.mark.parametrize("key,answer", [("Escape", False), ("alt+o", True)], ids=["cancel", "ok"])
def test_clear_asks_in_a_native_box_and_only_ok_clears(app, src, key, answer):
    import_files(app.session, three_photos(src), expect_cards=3)
    click_card(app.session, 1)
    record_confirm_answers(app.session)
    app.session.click(app.session.find("#clearBtn"))
    box = wait_for_new_box(app.desktop, app.window_id)
    assert standing_box_texts(app.desktop) == ["Are you sure you want to clear all images?"]
    assert standing_box_icons(app.desktop) == {"Are you sure you want to clear all images?": ["Information"]}
    app.desktop.xdotool("windowactivate", "--sync", box)
    app.desktop.xdotool("key", "--clearmodifiers", key)
    app.session.wait_for("window.__e2eAnswers.length === 1")
    assert app.session.execute("return window.__e2eAnswers;") == [answer]
    assert box not in visible_windows(app.desktop)
    if answer:
        assert texts(app.session) == EMPTY
        assert layout(app.session) == {"dropzone": "flex", "gallery": "none"}
        # The gallery is empty again: the next import selects its first picture.
        import_files(app.session, three_photos(src, "n")[:2], expect_cards=2)
        assert names(app.session) == ["n0", "n1"] and selected(app.session) == [0]
    else:
        assert names(app.session) == ["p0", "p1", "p2"] and selected(app.session) == [0, 1]
        assert texts(app.session)["count"] == "2 images selected"
        assert layout(app.session) == {"dropzone": "none", "gallery": "grid"}
