"""The export's whole path in the real program, checked on the written files: pictures decoded as the
web view shows them (EXIF orientation, colour profiles, transparency), framed band by band in
workers into PNG files that Pillow and ImageMagick both read, the blurred margin close to the web
view's own filter drawing, and a stitched panorama whose frame is larger than any canvas."""
import base64
import io
import subprocess

import pytest
from PIL import Image, ImageChops, ImageOps, ImageStat

import page_modules
import pictures
from conftest import RunningApp
from page import capture_console, console_entries, import_files
from test_picture_work import export_all, rgba, set_options

FRAME_COLOR = "#3366cc"
# JPEG pictures are compared with Pillow's decoding of the same file: two decoders round a little
# differently.
JPEG_TOLERANCE = 6


def worst_difference(a, b):
    return max(high for _, high in ImageChops.difference(a, b).getextrema())


def imagemagick_pixels(path):
    """The file's RGBA pixels as ImageMagick decodes them."""
    done = subprocess.run(["convert", str(path), "-depth", "8", "rgba:-"], capture_output=True, check=True)
    return done.stdout


# --- one export of pictures that take the decoder's different paths --------------------------------

@pytest.fixture(scope="module")
def decoded(desktop):
    src = desktop.tmp / "decoding-src"
    out = desktop.tmp / "decoding-out"
    src.mkdir()
    out.mkdir()
    files = {
        # Stored 60 x 40, shown 40 x 60 after a quarter turn clockwise.
        "turned.jpg": pictures.oriented(src / "turned.jpg", 60, 40, 6),
        "adobe.jpg": pictures.adobe_rgb(src / "adobe.jpg", 64, 48, seed=2),
        "clear.png": pictures.photo(src / "clear.png", 90, 60, seed=3, alpha=True),
        # Framed to 1200 x 960, over a million pixels: painted and compressed in several bands.
        "large.png": pictures.photo(src / "large.png", 1200, 900, seed=4),
    }
    # Every other pixel of clear.png half transparent, some fully, the rest opaque.
    clear = Image.open(files["clear.png"])
    clear.putalpha(Image.eval(clear.getchannel("A"), lambda a: a and 128 + (a % 2) * 127))
    clear.save(files["clear.png"])
    app = RunningApp(desktop)
    try:
        capture_console(app.session)
        import_files(app.session, list(files.values()), expect_cards=len(files))
        assert set_options(app, colour=FRAME_COLOR) == FRAME_COLOR
        message = export_all(app, out)
        yield {"src": src, "out": out, "message": message, "errors": console_entries(app.session, "error")}
    finally:
        app.close()


def output(decoded, name):
    return decoded["out"] / f"{name.rsplit('.', 1)[0]}-ostrel.png"


def expected_frame(picture, colour=FRAME_COLOR):
    """The picture over a canvas of the frame colour, on whole pixels, the extra pixel of an odd
    margin to the right or below."""
    size = pictures.framed_size(*picture.size)
    canvas = Image.new("RGBA", size, rgba(colour))
    canvas.alpha_composite(picture.convert("RGBA"), ((size[0] - picture.width) // 2, (size[1] - picture.height) // 2))
    return canvas


def test_every_picture_is_written(decoded):
    assert decoded["message"] == "Exported 4/4 images."
    assert decoded["errors"] == []


def test_exif_orientation_is_applied(decoded):
    written = Image.open(output(decoded, "turned.jpg")).convert("RGBA")
    assert written.size == (48, 60)  # the turned 40 x 60, framed 4:5
    shown = ImageOps.exif_transpose(Image.open(decoded["src"] / "turned.jpg"))
    assert worst_difference(written, expected_frame(shown)) <= JPEG_TOLERANCE


def test_adobe_rgb_is_converted_to_srgb(decoded):
    written = Image.open(output(decoded, "adobe.jpg")).convert("RGB").crop((0, 1, 64, 49))  # 64 x 48 framed to 64 x 51
    converted = pictures.in_srgb(decoded["src"] / "adobe.jpg")
    assert worst_difference(written, converted) <= JPEG_TOLERANCE
    # Not taken as if its numbers were sRGB already: those differ by far more.
    unconverted = Image.open(decoded["src"] / "adobe.jpg").convert("RGB")
    assert worst_difference(written, unconverted) > 3 * JPEG_TOLERANCE


def test_transparent_parts_show_the_frame_colour(decoded):
    written = Image.open(output(decoded, "clear.png")).convert("RGBA")
    expected = expected_frame(Image.open(decoded["src"] / "clear.png"))
    # Opaque margin under the picture: compositing rounds differently by at most one level.
    assert worst_difference(written, expected) <= 1


def test_a_picture_in_several_bands_is_exact_and_read_alike_by_pillow_and_imagemagick(decoded):
    path = output(decoded, "large.png")
    written = Image.open(path)
    assert written.size == (1200, 960)
    assert worst_difference(written.convert("RGBA"), expected_frame(Image.open(decoded["src"] / "large.png"))) == 0
    for name in ("turned.jpg", "adobe.jpg", "clear.png", "large.png"):
        path = output(decoded, name)
        assert imagemagick_pixels(path) == Image.open(path).convert("RGBA").tobytes(), name


# --- blurred margin against the web view's own filter drawing --------------------------------------

WEB_VIEW_BLUR = r"""
const [index, frame, copy, at, colour, done] = arguments;
const file = window.__e2eFiles[index];
const img = new Image();
img.onload = () => {
  const canvas = document.createElement('canvas');
  canvas.width = frame[0];
  canvas.height = frame[1];
  // The web view filters only a canvas that is attached to the document.
  canvas.style.cssText = 'position:fixed;left:-100000px;top:0;';
  document.body.appendChild(canvas);
  const ctx = canvas.getContext('2d');
  ctx.filter = 'blur(40px) brightness(0.8)';
  ctx.fillStyle = '#000000';
  ctx.fillRect(0, 0, frame[0], frame[1]);
  ctx.drawImage(img, copy[0], copy[1], copy[2], copy[3]);
  ctx.filter = 'none';
  ctx.globalAlpha = 0.5;
  ctx.fillStyle = colour;
  ctx.fillRect(0, 0, frame[0], frame[1]);
  ctx.globalAlpha = 1;
  ctx.drawImage(img, at[0], at[1]);
  const url = canvas.toDataURL('image/png');
  canvas.remove();
  done(url);
};
img.onerror = () => done(null);
img.src = URL.createObjectURL(file);
"""


def cover_copy(cw, ch, w, h):
    """The picture scaled to cover cw x ch, centred, then enlarged by a tenth about its centre."""
    if w / h > cw / ch:
        dh = ch
        dw = dh * w / h
        x, y = (cw - dw) / 2, 0
    else:
        dw = cw
        dh = dw * h / w
        x, y = 0, (ch - dh) / 2
    return [x - dw * 0.05, y - dh * 0.05, dw * 1.1, dh * 1.1]


# Keeps the files of every import, for page scripts that draw them as the web view does.
CAPTURE_FILES = """
    window.__e2eFiles = [];
    document.addEventListener('change', (event) => {
      if (event.target.id === 'fileInput') window.__e2eFiles.push(...event.target.files);
    }, true);"""


def test_blurred_margin_is_close_to_the_web_view_drawing(app, src, out):
    path = pictures.photo(src / "blur.png", 400, 200, seed=6)
    app.session.execute(CAPTURE_FILES)
    import_files(app.session, [path], expect_cards=1)
    colour = set_options(app, colour=FRAME_COLOR, blur=True)
    assert export_all(app, out) == "Exported 1/1 images."
    # Its corners are translucent, the blurred layers thinning there: the file keeps its alpha.
    assert colour_type(out / "blur-ostrel.png") == 6
    written = Image.open(out / "blur-ostrel.png").convert("RGBA")
    frame = pictures.framed_size(400, 200)
    assert frame == (400, 320)  # 60 rows of blurred margin above and below
    url = app.session.execute_async(WEB_VIEW_BLUR, 0, list(frame), cover_copy(400, 320, 400, 200), [0, 60], colour,
                                    timeout=60)
    assert url and url.startswith("data:image/png;base64,")
    reference = Image.open(io.BytesIO(base64.b64decode(url.split(",", 1)[1]))).convert("RGBA")
    assert written.size == reference.size == frame
    assert worst_difference(written.crop((0, 60, 400, 260)), reference.crop((0, 60, 400, 260))) == 0
    for band in ((0, 0, 400, 60), (0, 260, 400, 320)):
        diff = ImageChops.difference(written.crop(band), reference.crop(band))
        assert max(ImageStat.Stat(diff).mean) <= 2, ImageStat.Stat(diff).mean
        assert max(high for _, high in diff.getextrema()) <= 8


# Paints, inside the page, the frame of a captured picture (decoded by the web view) with the page's
# own pixel code, and compares it with a written file picked through a second file input: counts
# the pixels whose colour differs and gives the least alpha painted.
PAINTED_AGAINST_WRITTEN = r"""
const [index, options, done] = arguments;
(async () => {
  const pixels = async (file) => {
    const bitmap = await createImageBitmap(file);
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const ctx = canvas.getContext('2d');
    ctx.drawImage(bitmap, 0, 0);
    return { width: bitmap.width, height: bitmap.height, data: ctx.getImageData(0, 0, bitmap.width, bitmap.height).data };
  };
  const source = await pixels(window.__e2eFiles[index]);
  const written = await pixels(document.getElementById('e2e-written').files[0]);
  const painter = window.__framePixels.createFramePainter(source, options);
  const painted = new Uint8ClampedArray(painter.width * painter.height * 4);
  painter.paintRows(0, painter.height, painted);
  let differing = 0, leastAlpha = 255;
  for (let i = 0; i < painted.length; i += 4) {
    leastAlpha = Math.min(leastAlpha, painted[i + 3]);
    if (painted[i] !== written.data[i] || painted[i + 1] !== written.data[i + 1] || painted[i + 2] !== written.data[i + 2]) differing += 1;
  }
  done({ painted: [painter.width, painter.height], opaque: painter.opaque, written: [written.width, written.height], differing, leastAlpha });
})().catch((error) => done({ error: String(error) }));
"""


def painted_against_written(app, index, written, colour):
    """The blurred frame of captured picture `index`, painted by the page's own code, against the
    written file `written` (see PAINTED_AGAINST_WRITTEN)."""
    page_modules.load(app.session, "src/lib/frame/framePixels.ts", "__framePixels")
    app.session.execute("""
        const input = document.createElement('input');
        input.type = 'file'; input.id = 'e2e-written'; input.hidden = true;
        document.body.appendChild(input);""")
    app.session.send_keys(app.session.find("#e2e-written"), str(written))
    options = {"verticalRatio": 0.8, "horizontalRatio": 1.25, "frameColor": colour, "useBlurredBackground": True,
               "useMasterColor": False}
    return app.session.execute_async(PAINTED_AGAINST_WRITTEN, index, options, timeout=180)


def colour_type(path):
    """The colour type in a PNG file's header: 2 for RGB, 6 for RGBA."""
    return path.read_bytes()[25]


def test_a_blurred_frame_of_an_opaque_photograph_is_written_as_rgb(app, src, out):
    # 3000 x 2000 framed to 3000 x 2400: the blurred copy reaches past every edge far enough that
    # even the corners are opaque, so the file needs no alpha.
    path = pictures.scene(src / "opaque.jpg", 3000, 2000, seed=13)
    app.session.execute(CAPTURE_FILES)
    import_files(app.session, [path], expect_cards=1)
    colour = set_options(app, colour=FRAME_COLOR, blur=True)
    assert export_all(app, out) == "Exported 1/1 images."
    written = out / "opaque-ostrel.png"
    assert colour_type(written) == 2
    assert Image.open(written).size == (3000, 2400)
    # The same frame painted in RGBA by the page's own code: every pixel opaque, and the file's
    # colours exactly its colours.
    result = painted_against_written(app, 0, written, colour)
    assert result == {"painted": [3000, 2400], "opaque": True, "written": [3000, 2400], "differing": 0,
                      "leastAlpha": 255}


def test_blurred_frames_of_opaque_files_are_painted_as_their_rows_are_decoded(app, src, out):
    # A JPEG and a PNG without alpha are opaque before any row is decoded: their blurred copy is
    # gathered from the rows as they come. A PNG with alpha and a turned JPEG are decoded whole.
    paths = [pictures.scene(src / "photo.jpg", 3000, 2000, seed=21),
             pictures.scene(src / "rgb.png", 2000, 3000, seed=22),
             pictures.photo(src / "clear.png", 90, 60, seed=23, alpha=True),
             pictures.oriented(src / "turned.jpg", 60, 40, 6, seed=24)]
    app.session.execute(CAPTURE_FILES)
    app.session.execute("window.__e2eFrames = [];"
                        "new PerformanceObserver((list) => window.__e2eFrames.push(...list.getEntries().filter((e) => e.name === 'frame-png')"
                        ".map((e) => [e.detail.name, [e.detail.decodedBy, e.detail.streamed]]))).observe({ entryTypes: ['measure'] });")
    import_files(app.session, paths, expect_cards=len(paths), timeout=120)
    colour = set_options(app, colour=FRAME_COLOR, blur=True)
    assert export_all(app, out) == "Exported 4/4 images."
    roads = dict(map(tuple, app.session.execute("return window.__e2eFrames;")))
    assert roads == {"photo.jpg": ["jpeg", True], "rgb.png": ["png", True], "clear.png": ["png", False],
                     "turned.jpg": ["jpeg", False]}
    # The PNG's frame, painted from its rows, is exactly the frame the page paints from the web
    # view's decoding of the whole picture.
    written = out / "rgb-ostrel.png"
    assert colour_type(written) == 2
    result = painted_against_written(app, 1, written, colour)
    assert result == {"painted": [2400, 3000], "opaque": True, "written": [2400, 3000], "differing": 0,
                      "leastAlpha": 255}


# --- plain JPEG files, decoded apart from the web view -----------------------------------------------

# The web view's own decoding of a captured file, as a PNG data URL.
WEB_VIEW_DECODING = r"""
const [index, done] = arguments;
(async () => {
  const bitmap = await createImageBitmap(window.__e2eFiles[index]);
  const canvas = document.createElement('canvas');
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  canvas.getContext('2d').drawImage(bitmap, 0, 0);
  done(canvas.toDataURL('image/png'));
})().catch((error) => done(String(error)));
"""


def _jpegtran(src, name, source, *options):
    """The JPEG file `source` transformed losslessly by jpegtran (the coefficients kept)."""
    path = src / name
    with open(path, "wb") as written:
        subprocess.run(["jpegtran", *options, str(source)], stdout=written, check=True)
    return path


def _cjpeg(src, name, base, *options):
    """`base` coded by cjpeg, the web view's own library's encoder, with `options`."""
    ppm = src / f"{name}.ppm"
    base.save(ppm)
    path = src / name
    with open(path, "wb") as written:
        subprocess.run(["cjpeg", *options, str(ppm)], stdout=written, check=True)
    return path


def _oriented(src, name, base, orientation):
    exif = Image.Exif()
    exif[0x0112] = orientation
    base.save(src / name, "JPEG", quality=88, exif=exif.tobytes())
    return src / name


def test_plain_jpeg_files_keep_the_web_views_own_pixels(app, src, out):
    # JPEG files whose colours the web view takes as stored are decoded by the page's own build of
    # its JPEG library; the written pictures must still be exactly what the web view's decoding
    # shows, for every sampling, coding and orientation.
    base = Image.open(pictures.scene(src / "base.png", 301, 203, seed=9)).convert("RGB")
    base.save(src / "sampled-422.jpg", "JPEG", quality=90, subsampling=1)
    paths = [
        _cjpeg(src, "sampled-420.jpg", base, "-quality", "85"),
        _cjpeg(src, "sampled-444.jpg", base, "-sample", "1x1", "-quality", "95"),
        src / "sampled-422.jpg",
        _cjpeg(src, "sampled-411.jpg", base, "-sample", "4x1"),
        # A 4:2:2 photograph turned losslessly, as viewers and cameras' tools do: 4:4:0.
        _jpegtran(src, "sampled-440.jpg", src / "sampled-422.jpg", "-rotate", "90"),
        _cjpeg(src, "sampled-440-made.jpg", base, "-sample", "1x2"),
        _cjpeg(src, "progressive.jpg", base, "-progressive", "-quality", "90"),
        _cjpeg(src, "arithmetic.jpg", base, "-arithmetic"),
        _cjpeg(src, "arithmetic-progressive.jpg", base, "-arithmetic", "-progressive"),
        _cjpeg(src, "restarts.jpg", base, "-restart", "1", "-sample", "2x2"),
        _cjpeg(src, "grey.jpg", base, "-grayscale"),
        _cjpeg(src, "smooth-dct.jpg", base, "-dct", "float", "-optimize"),
    ]
    paths += [_oriented(src, f"oriented-{n}.jpg", base, n) for n in range(2, 9)]
    app.session.execute(CAPTURE_FILES)
    capture_console(app.session)
    import_files(app.session, paths, expect_cards=len(paths), timeout=120)
    set_options(app, colour=FRAME_COLOR)
    assert export_all(app, out) == f"Exported {len(paths)}/{len(paths)} images."
    assert console_entries(app.session, "error") == []
    for index, path in enumerate(paths):
        url = app.session.execute_async(WEB_VIEW_DECODING, index, timeout=60)
        assert url.startswith("data:image/png;base64,"), url
        shown = Image.open(io.BytesIO(base64.b64decode(url.split(",", 1)[1]))).convert("RGBA")
        written = Image.open(out / f"{path.stem}-ostrel.png").convert("RGBA")
        assert written.size == pictures.framed_size(*shown.size), path.name
        x, y = (written.width - shown.width) // 2, (written.height - shown.height) // 2
        assert worst_difference(written.crop((x, y, x + shown.width, y + shown.height)), shown) == 0, path.name


# --- a stitched panorama ---------------------------------------------------------------------------

def test_a_panorama_frames_beyond_the_largest_canvas(app, src, out):
    # 19,000 x 1,500 frames to 19,000 x 15,200: 289 million pixels, more than a canvas may hold.
    path = pictures.blocks(src / "panorama.png", 19000, 1500, cell=50, seed=8)
    capture_console(app.session)
    import_files(app.session, [path], expect_cards=1, timeout=120)
    assert export_all(app, out) == "Exported 1/1 images."
    assert console_entries(app.session, "error") == []
    previous, Image.MAX_IMAGE_PIXELS = Image.MAX_IMAGE_PIXELS, None
    try:
        written = Image.open(out / "panorama-ostrel.png")
        assert written.size == (19000, 15200)
        top = (15200 - 1500) // 2
        source = Image.open(path).convert("RGB")
        rows = written.crop((0, top - 2, 19000, top + 1502)).convert("RGB")
    finally:
        Image.MAX_IMAGE_PIXELS = previous
    # The default black margin just above and below, the picture exact in between.
    assert rows.crop((0, 0, 19000, 2)).getextrema() == ((0, 0),) * 3
    assert rows.crop((0, 1502, 19000, 1504)).getextrema() == ((0, 0),) * 3
    assert ImageChops.difference(rows.crop((0, 2, 19000, 1502)), source).getbbox() is None


# --- every kind of picture the file input takes ------------------------------------------------------

# The web view's own drawing of each captured file at the size it reports, as a PNG data URL (null
# for a file it cannot show).
WEB_VIEW_DRAWINGS = r"""
const [done] = arguments;
const draw = (file) => new Promise((resolve) => {
  const url = URL.createObjectURL(file);
  const img = new Image();
  img.onload = () => {
    const canvas = document.createElement('canvas');
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    canvas.getContext('2d').drawImage(img, 0, 0, img.naturalWidth, img.naturalHeight);
    URL.revokeObjectURL(url);
    resolve(canvas.toDataURL('image/png'));
  };
  img.onerror = () => { URL.revokeObjectURL(url); resolve(null); };
  img.src = url;
});
(async () => {
  const drawings = [];
  for (const file of window.__e2eFiles) drawings.push({ name: file.name, type: file.type, url: await draw(file) });
  done(drawings);
})();
"""


def picture_kinds(src):
    """One small file of each kind of picture a user may pick, written by Pillow (or by hand for
    the vector drawing); the web view decides which of them it shows."""
    photo = Image.open(pictures.scene(src / "source.png", 90, 60, seed=12)).convert("RGB")
    kinds = {
        "jpeg.jpg": lambda p: photo.save(p, "JPEG", quality=90),
        "png.png": lambda p: photo.save(p, "PNG"),
        "clear.png": lambda p: pictures.translucent(p, 90, 60),
        "gif.gif": lambda p: photo.convert("P").save(p, "GIF"),
        "webp.webp": lambda p: photo.save(p, "WEBP", quality=90),
        "bmp.bmp": lambda p: photo.save(p, "BMP"),
        "ico.ico": lambda p: photo.resize((48, 48)).save(p, "ICO", sizes=[(48, 48)]),
        "vector.svg": lambda p: pictures.svg(p, 300, 200),
        "tiff.tif": lambda p: photo.save(p, "TIFF"),
        "ppm.ppm": lambda p: photo.save(p, "PPM"),
        "tga.tga": lambda p: photo.save(p, "TGA"),
    }
    paths = []
    for name, make in kinds.items():
        make(src / name)
        paths.append(src / name)
    (src / "source.png").unlink()
    return paths


@pytest.fixture(scope="module")
def kinds(desktop):
    src = desktop.tmp / "kinds-src"
    out = desktop.tmp / "kinds-out"
    src.mkdir()
    out.mkdir()
    paths = picture_kinds(src)
    app = RunningApp(desktop)
    try:
        capture_console(app.session)
        app.session.execute(CAPTURE_FILES)
        # The file input takes whatever the web view calls an image; the import keeps what it shows.
        import_files(app.session, paths)
        cards = app.session.execute("return document.querySelectorAll('#gallery .gallery-card').length;")
        drawings = app.session.execute_async(WEB_VIEW_DRAWINGS, timeout=60)
        message = export_all(app, out)
        yield {"out": out, "cards": cards, "drawings": drawings, "message": message,
               "errors": console_entries(app.session, "error")}
    finally:
        app.close()


def data_url_image(url):
    return Image.open(io.BytesIO(base64.b64decode(url.split(",", 1)[1]))).convert("RGBA")


def test_every_picture_the_gallery_takes_is_exported_at_the_size_the_web_view_reports(kinds):
    shown = [d for d in kinds["drawings"] if d["url"]]
    # At the least the kinds every photo tool reads, and the drawing only the page's decoder reads.
    assert {"jpeg.jpg", "png.png", "clear.png", "gif.gif", "webp.webp", "bmp.bmp", "ico.ico", "vector.svg"} <= {d["name"] for d in shown}, kinds["drawings"]
    assert all(d["type"].startswith("image/") for d in kinds["drawings"]), kinds["drawings"]
    assert kinds["cards"] == len(shown)
    assert kinds["message"] == f"Exported {len(shown)}/{len(shown)} images."
    assert not [e for e in kinds["errors"] if e.startswith("Failed to process")], kinds["errors"]
    for drawing in shown:
        picture = data_url_image(drawing["url"])
        written = Image.open(kinds["out"] / f"{drawing['name'].rsplit('.', 1)[0]}-ostrel.png")
        assert written.size == pictures.framed_size(*picture.size), drawing["name"]


def test_a_vector_drawing_is_framed_with_the_web_views_own_drawing(kinds):
    drawing, = [d for d in kinds["drawings"] if d["name"] == "vector.svg"]
    picture = data_url_image(drawing["url"])
    assert picture.size == (300, 200)
    written = Image.open(kinds["out"] / "vector-ostrel.png").convert("RGBA")
    assert written.size == (300, 240)
    assert worst_difference(written.crop((0, 20, 300, 220)), picture) == 0
    assert written.crop((0, 0, 300, 20)).getcolors() == [(300 * 20, (0, 0, 0, 255))]


# --- a damaged JPEG file -----------------------------------------------------------------------------

def cut(path, share):
    """The file cut short after `share` of its bytes, as an interrupted copy or download leaves it."""
    data = path.read_bytes()
    path.write_bytes(data[:int(len(data) * share)])
    return path


def test_a_cut_jpeg_file_shows_the_same_picture_on_its_card_and_in_its_export(app, src, out):
    from page import PAGE_THUMBNAIL_FUNCTION
    base = Image.open(pictures.scene(src / "base.png", 400, 300, seed=14)).convert("RGB")
    base.save(src / "cut.jpg", "JPEG", quality=90)
    # With a colour profile the whole file takes the web view's decoding; it must not differ.
    base.save(src / "cut-profiled.jpg", "JPEG", quality=90, icc_profile=pictures.adobe_rgb_profile())
    paths = [cut(src / "cut.jpg", 0.55), cut(src / "cut-profiled.jpg", 0.55)]
    (src / "base.png").unlink()
    capture_console(app.session)
    app.session.execute(CAPTURE_FILES)
    import_files(app.session, paths, expect_cards=2)
    # Pictures are read several at a time, by the import and the export alike: their lines may come
    # in either order.
    notices = sorted(f"ostrel: {p.name} is damaged: the file ends early" for p in paths)
    assert sorted(console_entries(app.session, "warn")) == notices
    # The card is the page's own drawing of the file: the part that decodes, black below it.
    shown = app.session.execute("return Array.from(document.querySelectorAll('#gallery .gallery-card img'), (i) => i.src);")
    expected = app.session.execute_async(f"""
        const [done] = arguments;
        const thumbnail = {PAGE_THUMBNAIL_FUNCTION};
        Promise.all(window.__e2eFiles.map(thumbnail)).then(done);""", timeout=60)
    assert shown == expected
    for url in shown:
        thumb = Image.open(io.BytesIO(base64.b64decode(url.split(",", 1)[1]))).convert("L")
        upper, lower = thumb.crop((0, 0, 300, 100)), thumb.crop((0, 200, 300, 225))
        assert ImageStat.Stat(upper).mean[0] > 40 and lower.getextrema()[1] < 20

    # Exported with the main colour: the mean of the part that decodes, which shows alike.
    set_options(app, master=True)
    assert export_all(app, out) == "Exported 2/2 images."
    assert sorted(console_entries(app.session, "warn")[2:]) == notices
    assert not console_entries(app.session, "error")
    drawings = app.session.execute_async(WEB_VIEW_DRAWINGS, timeout=60)
    for path, drawing in zip(paths, drawings):
        picture = data_url_image(drawing["url"])
        assert picture.size == (400, 300)
        decoded = [px for px in picture.getdata() if px[3] == 255]
        assert 0.3 < len(decoded) / (400 * 300) < 0.7 and all(px[3] in (0, 255) for px in picture.getdata())
        mean = tuple(int(sum(px[c] for px in decoded) / len(decoded) + 0.5) for c in range(3)) + (255,)
        written = Image.open(out / f"{path.stem}-ostrel.png").convert("RGBA")
        assert written.size == (400, 320)
        expected_frame = Image.new("RGBA", (400, 320), mean)
        expected_frame.alpha_composite(picture, (0, 10))
        assert worst_difference(written, expected_frame) == 0, path.name


def test_a_jpeg_file_with_corrupt_image_data_is_named_on_import_and_on_export(app, src, out):
    """A file that ends whole but whose image data is broken: the decoder reads what it can and
    warns; the card and the export come from that same decoding, and the user is told."""
    base = Image.open(pictures.scene(src / "base.png", 400, 300, seed=15)).convert("RGB")
    base.save(src / "corrupt.jpg", "JPEG", quality=90)
    (src / "base.png").unlink()
    data = bytearray((src / "corrupt.jpg").read_bytes())
    middle = len(data) // 2
    data[middle:middle + 64] = bytes(64)  # zeros: no marker is made, the end-of-image stays
    (src / "corrupt.jpg").write_bytes(bytes(data))
    notice = "ostrel: corrupt.jpg is damaged: its image data is corrupt"
    capture_console(app.session)
    import_files(app.session, [src / "corrupt.jpg"], expect_cards=1)
    assert console_entries(app.session, "warn") == [notice]
    assert export_all(app, out) == "Exported 1/1 images."
    assert console_entries(app.session, "warn") == [notice, notice]
    assert not console_entries(app.session, "error")
    assert Image.open(out / "corrupt-ostrel.png").size == (400, 320)
