"""Picture work in the real web view: the thumbnails the gallery shows, and the framed PNG files the
export writes, checked pixel by pixel with Pillow. Options are set through the real dialog."""
import base64
import io
import math

import pytest
from PIL import Image, ImageChops, ImageStat

import page_modules
import pictures
from conftest import RunningApp
from message_boxes import take_message
from page import Mouse, capture_console, console_entries, export_to_folder, import_files, open_settings, type_into

FRAME_COLOR = "#3366cc"


def export_all(app, folder):
    """Exports every picture of the gallery (none selected) into `folder`; returns the message."""
    app.session.execute("""
        for (const card of document.querySelectorAll('#gallery .gallery-card.selected')) card.click();""")
    export_to_folder(app.desktop, app.session, folder)
    return take_message(app.desktop, app.window_id, timeout=180)


def set_options(app, colour=None, alpha_half=False, master=False, blur=False):
    """Sets the export options the way a user does in the dialog; returns the stored frame colour."""
    session = app.session
    open_settings(session)
    mouse = Mouse(app)
    if colour:
        type_into(session, "frame-color-hex", colour)
    if alpha_half:
        mouse.click(mouse.point("#frame-color-swatch"))
        mouse.click(mouse.point(".cp-alpha", 0.5, 0.5))
        mouse.click(mouse.point(".export-header"))  # closes the picker, which covers the switches
    for wanted, switch in ((master, "check-master"), (blur, "check-blur")):
        if wanted:
            mouse.click(mouse.point(f"#{switch}"))
    stored = session.execute("return document.getElementById('frame-color-hex').value;")
    mouse.click(mouse.point("#closeExportSettingsBtn"))
    session.wait_for("document.getElementById('export-settings-modal').hidden")
    return stored


def rgba(hex_colour):
    digits = hex_colour[1:]
    return tuple(int(digits[i:i + 2], 16) for i in range(0, len(digits), 2)) + ((255,) if len(digits) == 6 else ())


# --- thumbnails ----------------------------------------------------------------------------------

# File, picture size, thumbnail size.
THUMBNAILS = [
    ("a.png", (4000, 3000), (300, 225)),
    ("b.png", (3000, 4000), (225, 300)),
    ("c.png", (1000, 1000), (300, 300)),
    ("d.png", (200, 100), (200, 100)),     # small pictures are not enlarged
    ("e.jpg", (1920, 1080), (300, 168)),   # 168.75 truncated
    ("f.png", (1000, 333), (300, 99)),     # 99.9 truncated
]


@pytest.fixture(scope="module")
def thumbnails(desktop):
    src = desktop.tmp / "thumbnail-src"
    src.mkdir()
    paths = [pictures.blocks(src / name, w, h, cell=max(w, h) // 8, seed=i)
             for i, (name, (w, h), _) in enumerate(THUMBNAILS)]
    paths.append(pictures.flat(src / "thin.png", 1, 1000, (200, 30, 30)))
    paths.append(pictures.broken(src / "broken.png"))
    clear = Image.new("RGBA", (200, 100), (255, 255, 255, 0))  # transparent white on the left
    clear.paste((0, 200, 0, 255), (100, 0, 200, 100))
    clear.save(src / "clear.png")
    paths.append(src / "clear.png")
    app = RunningApp(desktop)
    try:
        capture_console(app.session)
        import_files(app.session, paths, expect_cards=len(paths) - 1)
        app.session.wait_for("Array.from(document.querySelectorAll('#gallery img')).every((i) => i.complete)")
        cards = app.session.execute("""
            return Array.from(document.querySelectorAll('#gallery .gallery-card'), (card) => {
              const img = card.querySelector('img');
              return [card.querySelector('.gallery-card-name').textContent,
                      { src: img.getAttribute('src'), natural: [img.naturalWidth, img.naturalHeight] }];
            });""")
        yield {"src": src, "cards": dict(cards), "order": [name for name, _ in cards],
               "errors": console_entries(app.session, "error")}
    finally:
        app.close()


def decode_data_url(url):
    header, data = url.split(",", 1)
    assert header == "data:image/jpeg;base64", header
    return Image.open(io.BytesIO(base64.b64decode(data)))


@pytest.mark.parametrize("name,size,thumb", THUMBNAILS, ids=[f"{w}x{h}" for _, (w, h), _ in THUMBNAILS])
def test_thumbnail_is_a_jpeg_of_the_picture_at_most_300_on_its_long_side(thumbnails, name, size, thumb):
    card = thumbnails["cards"][name.rsplit(".", 1)[0]]
    assert tuple(card["natural"]) == thumb
    image = decode_data_url(card["src"])
    assert (image.format, image.size) == ("JPEG", thumb)
    # It shows the picture: close to the picture brought down to that size. Compared in brightness,
    # which JPEG keeps at full resolution (it halves the colour resolution).
    expected = Image.open(thumbnails["src"] / name).convert("RGB").resize(thumb, Image.BOX).convert("L")
    mean_error = ImageStat.Stat(ImageChops.difference(image.convert("L"), expected)).mean[0]
    assert mean_error < 4, mean_error


def test_a_picture_too_thin_for_a_pixel_gets_an_empty_thumbnail(thumbnails):
    # 1 x 1000 gives a canvas 0 wide: its data URL holds no picture, and the card is still added.
    assert thumbnails["cards"]["thin"] == {"src": "data:,", "natural": [0, 0]}


def test_transparent_parts_of_a_thumbnail_are_black(thumbnails):
    image = decode_data_url(thumbnails["cards"]["clear"]["src"]).convert("RGB")
    left = ImageStat.Stat(image.crop((0, 0, 90, 100))).mean
    right = ImageStat.Stat(image.crop((110, 0, 200, 100))).mean
    assert max(left) < 8, left
    assert right == pytest.approx([0, 200, 0], abs=8)


def test_a_file_that_does_not_decode_is_logged_and_left_out(thumbnails):
    assert "broken" not in thumbnails["cards"]
    assert thumbnails["order"] == [n.rsplit(".", 1)[0] for n, _, _ in THUMBNAILS] + ["thin", "clear"]
    assert thumbnails["errors"] == ["Error generating thumbnail for broken.png Error: Image load failed"]


# --- framing with a plain margin -------------------------------------------------------------------

# File, picture maker, picture size, framed size, the picture's top-left corner, with the default
# ratios 4:5 and 5:4. Corners are whole pixels: an odd margin's extra pixel goes right or below.
def _photo(seed):
    return lambda path, w, h: pictures.photo(path, w, h, seed=seed)


FRAMES = [
    ("landscape.png", _photo(0), (300, 200), (300, 240), (0, 20)),
    ("portrait.png", _photo(1), (200, 300), (240, 300), (20, 0)),
    ("square.png", _photo(2), (200, 200), (250, 200), (25, 0)),
    ("exact.png", _photo(3), (80, 100), (80, 100), (0, 0)),
    ("odd-square.png", _photo(4), (100, 100), (125, 100), (12, 0)),
    ("odd-portrait.png", _photo(5), (801, 1003), (802, 1003), (0, 0)),  # cw = 802.4
    ("distinct.png", lambda path, w, h: pictures.noise(path, w, h, seed=6), (601, 400), (601, 481), (0, 40)),
    ("red-line.png", lambda path, w, h: pictures.flat(path, w, h, (255, 0, 0)), (1, 3), (2, 3), (0, 0)),
]


@pytest.fixture(scope="module")
def framed(desktop):
    src = desktop.tmp / "frame-src"
    out = desktop.tmp / "frame-out"
    src.mkdir()
    out.mkdir()
    paths = [make(src / name, w, h) for name, make, (w, h), _, _ in FRAMES]
    app = RunningApp(desktop)
    try:
        capture_console(app.session)
        import_files(app.session, paths, expect_cards=len(paths))
        assert set_options(app, colour=FRAME_COLOR) == FRAME_COLOR
        message = export_all(app, out)
        yield {"src": src, "out": out, "message": message, "errors": console_entries(app.session, "error")}
    finally:
        app.close()


def expected_frame(source, size, at, colour):
    """The picture over a canvas of `colour`, its top-left corner at `at`."""
    canvas = Image.new("RGBA", size, colour)
    canvas.alpha_composite(Image.open(source).convert("RGBA"), at)
    return canvas


def test_plain_export_writes_every_picture(framed):
    assert framed["message"] == f"Exported {len(FRAMES)}/{len(FRAMES)} images."
    assert framed["errors"] == []


@pytest.mark.parametrize("name,size,framed_size,at", [(f[0], *f[2:]) for f in FRAMES], ids=[f[0][:-4] for f in FRAMES])
def test_plain_margin_surrounds_the_unscaled_picture(framed, name, size, framed_size, at):
    output = Image.open(framed["out"] / name.replace(".png", "-ostrel.png"))
    assert (output.format, output.size) == ("PNG", framed_size)
    expected = expected_frame(framed["src"] / name, framed_size, at, rgba(FRAME_COLOR))
    # Pixel for pixel: the picture's own pixels and exactly the frame colour around them.
    assert ImageChops.difference(output.convert("RGBA"), expected).getbbox() is None


# --- options: colour with alpha, main colour, blurred background -----------------------------------

def margin_box(framed_size, picture_size):
    """The band above the picture (these cases are all framed top and bottom)."""
    return (0, 0, framed_size[0], (framed_size[1] - picture_size[1]) // 2)


def local_spread(image, box, step):
    """Largest standard deviation of any channel over 16 x 16 windows spread across `box`."""
    worst = 0.0
    for x in range(box[0], box[2] - 16, step):
        y = (box[1] + box[3]) // 2 - 8
        worst = max(worst, max(ImageStat.Stat(image.crop((x, y, x + 16, y + 16))).stddev))
    return worst


def smallest_spread(image, box, step):
    y = (box[1] + box[3]) // 2 - 8
    return min(max(ImageStat.Stat(image.crop((x, y, x + 16, y + 16))).stddev)
               for x in range(box[0], box[2] - 16, step))


# id, picture maker, options set in the dialog, margin kind
OPTION_CASES = [
    ("alpha-80", lambda p: pictures.photo(p, 300, 200, seed=5), dict(colour="#ff0000", alpha_half=True), "plain"),
    ("main-colour", lambda p: pictures.flat(p, 300, 200, (40, 120, 200)), dict(colour=FRAME_COLOR, master=True),
     "main"),
    ("blur-4000x3000", lambda p: pictures.blocks(p, 4000, 3000, seed=6), dict(blur=True), "blur"),
    ("blur-6000x4000-tinted", lambda p: pictures.blocks(p, 6000, 4000, seed=7),
     dict(colour="#ff0000", alpha_half=True, blur=True), "blur"),
]


@pytest.mark.parametrize("make,options,kind", [c[1:] for c in OPTION_CASES], ids=[c[0] for c in OPTION_CASES])
def test_margin_follows_the_options(app, desktop, request, make, options, kind):
    src = desktop.tmp / f"src-{request.node.name}"
    out = desktop.tmp / f"out-{request.node.name}"
    src.mkdir()
    out.mkdir()
    path = make(src / "pic.png")
    picture = Image.open(path).convert("RGBA")
    import_files(app.session, [path], expect_cards=1)
    colour = rgba(set_options(app, **options))
    assert export_all(app, out) == "Exported 1/1 images."
    output = Image.open(out / "pic-ostrel.png").convert("RGBA")
    size = (picture.width, picture.width * 4 // 5)  # all landscape 3:2 or 4:3, framed to 5:4
    assert output.size == size
    top = (size[1] - picture.height) // 2
    # The picture itself is drawn over the margin unchanged.
    assert ImageChops.difference(output.crop((0, top, size[0], top + picture.height)), picture).getbbox() is None
    margin = margin_box(size, picture.size)
    band = output.crop(margin)
    if kind == "plain":
        # The colour's own alpha reaches the file: about half-transparent red for "80".
        assert colour[3] in (127, 128, 129)
        assert band.getextrema() == tuple((c, c) for c in colour)
    elif kind == "main":
        assert band.getextrema() == ((40, 40), (120, 120), (200, 200), (255, 255))
    else:
        # Opaque (the outermost pixels may thin a little), blurred, darkened, then the colour layered
        # over it at half of its own alpha.
        inner = output.crop((4, 4, size[0] - 4, margin[3]))
        assert inner.getchannel("A").getextrema() == (255, 255)
        rgb = output.convert("RGB")
        assert local_spread(rgb, margin, step=size[0] // 40) < 3
        assert smallest_spread(rgb, (0, top, size[0], top + picture.height), step=size[0] // 40) > 30
        layer = 0.5 * colour[3] / 255
        source_mean = ImageStat.Stat(picture.convert("RGB")).mean
        expected = [(1 - layer) * 0.8 * m + layer * c for m, c in zip(source_mean, colour[:3])]
        got = ImageStat.Stat(rgb.crop((margin[2] // 10, margin[3] // 4, margin[2] * 9 // 10, margin[3] * 3 // 4))).mean
        assert got == pytest.approx(expected, abs=5), (got, expected)


# --- the main colour is the picture's own mean ------------------------------------------------------

def _halves(path):
    """Left half red, right half blue, a green square in the middle: the centre pixel is far from
    the mean."""
    image = Image.new("RGB", (200, 100), (255, 0, 0))
    image.paste((0, 0, 255), (100, 0, 200, 100))
    image.paste((0, 255, 0), (90, 40, 110, 60))
    image.save(path)
    return path


def _half_clear(path):
    """Fully transparent white on the left (no colour to count), opaque stripes on the right."""
    image = Image.new("RGBA", (200, 100), (255, 255, 255, 0))
    for x in range(100, 200, 10):
        image.paste((0, 200, 40 + x // 2, 255), (x, 0, x + 5, 100))
        image.paste((250, 100, 0, 255), (x + 5, 0, x + 10, 100))
    image.save(path)
    return path


def _all_clear(path):
    Image.new("RGBA", (200, 100), (90, 180, 30, 0)).save(path)
    return path


MEAN_CASES = [
    ("halves.png", _halves),
    ("half-clear.png", _half_clear),
    ("all-clear.png", _all_clear),
    # Large enough to be averaged through halved copies, with odd sides.
    ("blocks.png", lambda path: pictures.blocks(path, 3001, 2001, cell=37, seed=9)),
]


def true_mean(path):
    """Mean red, green and blue over the pixels that are not fully transparent; black when none is."""
    image = Image.open(path).convert("RGBA")
    mask = image.getchannel("A").point(lambda a: 255 if a else 0)
    if mask.getbbox() is None:
        return (0, 0, 0)
    return tuple(ImageStat.Stat(image.convert("RGB"), mask).mean)


@pytest.fixture(scope="module")
def mean_framed(desktop):
    src = desktop.tmp / "mean-src"
    out = desktop.tmp / "mean-out"
    src.mkdir()
    out.mkdir()
    paths = [make(src / name) for name, make in MEAN_CASES]
    app = RunningApp(desktop)
    try:
        capture_console(app.session)
        import_files(app.session, paths, expect_cards=len(paths))
        set_options(app, colour="#ff00ff", master=True)
        message = export_all(app, out)
        yield {"src": src, "out": out, "message": message, "warnings": console_entries(app.session, "warn")}
    finally:
        app.close()


@pytest.mark.parametrize("name", [n for n, _ in MEAN_CASES], ids=[n[:-4] for n, _ in MEAN_CASES])
def test_main_colour_margin_is_the_mean_of_the_pictures_pixels(mean_framed, name):
    assert mean_framed["message"] == f"Exported {len(MEAN_CASES)}/{len(MEAN_CASES)} images."
    assert mean_framed["warnings"] == []
    output = Image.open(mean_framed["out"] / name.replace(".png", "-ostrel.png")).convert("RGBA")
    picture = Image.open(mean_framed["src"] / name)
    top = (output.height - picture.height) // 2
    assert top > 0
    band = output.crop((0, 0, output.width, top))
    extrema = band.getextrema()
    assert all(low == high for low, high in extrema), extrema  # one flat colour
    expected = true_mean(mean_framed["src"] / name)
    got = [low for low, _ in extrema]
    assert got[3] == 255
    assert all(abs(g - e) <= 1 for g, e in zip(got[:3], expected)), (got, expected)


@pytest.mark.parametrize("name,make", MEAN_CASES, ids=[n[:-4] for n, _ in MEAN_CASES])
def test_average_colour_of_a_decoded_picture(app, desktop, name, make):
    """getAverageColor itself, on a picture the web view has decoded."""
    path = make(desktop.tmp / f"avg-{name}")
    page_modules.load(app.session, "src/lib/imageProcessor.ts", "OstrelImage")
    got = app.session.execute_async("""
        const [b64, done] = arguments;
        const img = new Image();
        img.onload = () => done(window.OstrelImage.getAverageColor(img));
        img.onerror = () => done('load failed');
        img.src = 'data:image/png;base64,' + b64;""", base64.b64encode(path.read_bytes()).decode())
    expected = true_mean(path)
    assert got.startswith("#") and len(got) == 7 and got == got.lower(), got
    rgb = [int(got[i:i + 2], 16) for i in (1, 3, 5)]
    assert all(abs(g - e) <= 1 for g, e in zip(rgb, expected)), (got, expected)
