"""PNG files decoded by the page's own build of the web view's PNG library, in the real web view:
the same pixels as the web view's own decoding (bitmap, canvas, read back), translucent ones
included, for every colour type and bit depth; files whose pixels the web view converts keep its
own road. And a picture whose decoding would not fit in the memory the shell reports free is
refused with the size error, on import and on export, while the others go through."""
import pathlib
import struct
import zlib

import pytest

import pictures
from conftest import RunningApp
from page import capture_console, console_entries, import_files
from page_modules import wasm_modules_bundle
from test_picture_work import export_all

MIB = 1 << 20


# --- PNG files of every kind, written chunk by chunk ----------------------------------------------

def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def write_png(path, width, height, colour, depth, sample, before=(), plte=None, trns=None):
    """A PNG file of `width` x `height` whose sample `c` of pixel (x, y) is `sample(x, y, c)`, packed
    at `depth` bits; `before` are extra (kind, data) chunks ahead of the image data."""
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        values = [sample(x, y, c) for x in range(width) for c in range(channels)]
        if depth == 16:
            raw += b"".join(struct.pack(">H", v) for v in values)
        elif depth == 8:
            raw += bytes(values)
        else:
            per_byte = 8 // depth
            for i in range(0, len(values), per_byte):
                group = values[i:i + per_byte] + [0] * (per_byte - len(values[i:i + per_byte]))
                byte = 0
                for v in group:
                    byte = (byte << depth) | v
                raw.append(byte)
    body = chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0))
    for kind, data in before:
        body += chunk(kind, data)
    if plte is not None:
        body += chunk(b"PLTE", bytes(plte))
    if trns is not None:
        body += chunk(b"tRNS", bytes(trns))
    body += chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + body)
    return path


def wavy(x, y, c, top=255):
    return (x * 37 + y * 11 + c * 101 + (x * y) % 13) % (top + 1)


PALETTE = [v for i in range(256) for v in ((i * 7) % 256, (i * 13 + 50) % 256, (255 - i))]
ICC = b"profile\0\0" + zlib.compress(pictures.adobe_rgb_profile())

# (file, writer, decoder expected): "png" for the page's own build, "web view" for the web view's.
KINDS = [
    ("rgb8.png", lambda p: write_png(p, 61, 43, 2, 8, wavy), "png"),
    # Every level of red at every alpha, so every rounding of the web view's round trip shows.
    ("every-alpha.png", lambda p: write_png(p, 256, 256, 6, 8, lambda x, y, c: (x, 255 - x, (x * 7 + y) & 255, y)[c]),
     "png"),
    ("rgba8.png", lambda p: write_png(p, 53, 40, 6, 8, lambda x, y, c: wavy(x, y, c) if c < 3 else (x * 5 + y) % 256),
     "png"),
    ("rgb16.png", lambda p: write_png(p, 33, 21, 2, 16, lambda x, y, c: wavy(x, y, c, 65535) * 97 % 65536), "png"),
    ("rgba16.png", lambda p: write_png(p, 33, 21, 6, 16, lambda x, y, c: (x * 2011 + y * 577 + c * 9001) % 65536),
     "png"),
    ("grey1.png", lambda p: write_png(p, 37, 19, 0, 1, lambda x, y, c: (x + y) % 2), "png"),
    ("grey2.png", lambda p: write_png(p, 37, 19, 0, 2, lambda x, y, c: (x + y) % 4), "png"),
    ("grey4.png", lambda p: write_png(p, 37, 19, 0, 4, lambda x, y, c: (x * 3 + y) % 16), "png"),
    ("grey8.png", lambda p: write_png(p, 37, 19, 0, 8, wavy), "png"),
    ("grey16.png", lambda p: write_png(p, 37, 19, 0, 16, lambda x, y, c: (x * 1999 + y * 313) % 65536), "png"),
    ("grey-alpha8.png", lambda p: write_png(p, 37, 19, 4, 8, lambda x, y, c: wavy(x, y, c)), "png"),
    ("grey-alpha16.png", lambda p: write_png(p, 37, 19, 4, 16, lambda x, y, c: (x * 4099 + y * 77 + c * 999) % 65536),
     "png"),
    ("palette8.png", lambda p: write_png(p, 40, 30, 3, 8, lambda x, y, c: (x * 9 + y) % 256, plte=PALETTE,
                                         trns=[(i * 17) % 256 for i in range(200)]), "png"),
    ("palette4.png", lambda p: write_png(p, 40, 30, 3, 4, lambda x, y, c: (x + y * 3) % 16, plte=PALETTE[:48]), "png"),
    ("palette1.png", lambda p: write_png(p, 41, 30, 3, 1, lambda x, y, c: (x // 3 + y) % 2, plte=PALETTE[:6],
                                         trns=[0]), "png"),
    ("rgb-key.png", lambda p: write_png(p, 30, 20, 2, 8, lambda x, y, c: (x * 8 % 64, y * 8 % 64, 40)[c],
                                        trns=[0, 0, 0, 16, 0, 40]), "png"),
    ("grey-key.png", lambda p: write_png(p, 30, 20, 0, 8, lambda x, y, c: (x + y) % 8, trns=[0, 3]), "png"),
    # Chunks after which the web view's pixels are not the library's plain rows.
    ("gamma.png", lambda p: write_png(p, 30, 20, 2, 8, wavy, before=[(b"gAMA", struct.pack(">I", 100000))]),
     "web view"),
    ("srgb.png", lambda p: write_png(p, 30, 20, 2, 8, wavy, before=[(b"sRGB", b"\0")]), "web view"),
    ("profile.png", lambda p: write_png(p, 30, 20, 2, 8, wavy, before=[(b"iCCP", ICC)]), "web view"),
]


# Decodes each picked file with the page's decodePicture and with the web view's own road, and
# compares every byte.
COMPARE = r"""
const done = arguments[arguments.length - 1];
(async () => {
  const out = [];
  for (const file of document.getElementById('e2e-pngs').files) {
    const ours = await window.__decodePicture.decodePicture(file);
    const bitmap = await createImageBitmap(file);
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const ctx = canvas.getContext('2d', { willReadFrequently: true });
    ctx.drawImage(bitmap, 0, 0);
    const theirs = ctx.getImageData(0, 0, bitmap.width, bitmap.height).data;
    let differing = 0, first = null, translucent = 0;
    for (let i = 0; i < theirs.length; i++) {
      if (i % 4 === 3 && theirs[i] < 255) translucent++;
      if (ours.data[i] !== theirs[i]) {
        differing++;
        first ??= { at: i, ours: Array.from(ours.data.subarray(i & ~3, (i & ~3) + 4)), theirs: Array.from(theirs.subarray(i & ~3, (i & ~3) + 4)) };
      }
    }
    out.push({ name: file.name, decodedBy: ours.decodedBy, size: [ours.width, ours.height], webSize: [bitmap.width, bitmap.height],
               differing, first, translucent });
  }
  done(out);
})().catch((error) => done({ error: String(error) }));
"""


def test_png_files_of_every_kind_decode_to_the_web_views_own_pixels(app, src):
    paths = [make(src / name) for name, make, _ in KINDS]
    app.session.execute(wasm_modules_bundle("src/lib/picture/decodePicture.ts", "__decodePicture"))
    app.session.execute("""
        const input = document.createElement('input');
        input.type = 'file'; input.multiple = true; input.id = 'e2e-pngs'; input.hidden = true;
        document.body.appendChild(input);""")
    app.session.send_keys(app.session.find("#e2e-pngs"), "\n".join(str(p) for p in paths))
    results = app.session.execute_async(COMPARE, timeout=120)
    assert not isinstance(results, dict), results
    unlike = []
    for (name, _, road), got in zip(KINDS, results):
        assert got["name"] == name
        if got["decodedBy"] != road or got["size"] != got["webSize"] or got["differing"]:
            unlike.append(got)
    assert not unlike, unlike
    # The round trip was exercised: the translucent pictures have translucent pixels.
    by_name = {got["name"]: got for got in results}
    assert by_name["every-alpha.png"]["translucent"] == 256 * 255
    assert by_name["palette8.png"]["translucent"] > 0 and by_name["rgb-key.png"]["translucent"] > 0


def test_exports_of_png_files_are_decoded_by_the_pages_png_decoder(app, src, out):
    paths = [make(src / name) for name, make, _ in KINDS if name in ("rgba8.png", "grey16.png", "srgb.png")]
    app.session.execute("window.__e2eFrames = [];"
                        "new PerformanceObserver((list) => window.__e2eFrames.push(...list.getEntries().filter((e) => e.name === 'frame-png')"
                        ".map((e) => [e.detail.name, e.detail.decodedBy]))).observe({ entryTypes: ['measure'] });")
    import_files(app.session, paths, expect_cards=3)
    assert export_all(app, out) == "Exported 3/3 images."
    roads = dict(map(tuple, app.session.execute("return window.__e2eFrames;")))
    assert roads == {"rgba8.png": "png", "grey16.png": "png", "srgb.png": "web view"}


# --- pictures too large for the memory the shell reports free -------------------------------------

FREE = 500 * MIB


@pytest.fixture
def low_memory_app(app_with_env):
    return app_with_env(OSTREL_TEST_AVAILABLE_MEMORY=str(FREE))


def test_the_shell_reports_the_free_memory_to_the_page(low_memory_app):
    answer = low_memory_app.session.execute_async(
        "const done = arguments[0]; window.__shellIpc.invoke('plugin:os|available_memory').then(done, (e) => done(String(e)));")
    assert answer == FREE


def test_a_picture_too_large_for_the_free_memory_is_refused_on_import_and_on_export(low_memory_app, src, out):
    app = low_memory_app
    capture_console(app.session)
    small = pictures.photo(src / "small.png", 64, 48, seed=1)
    # 6000 x 5000 is 115 MB decoded: the web view's decoding for its thumbnail needs about two and a
    # half of those besides the headroom, more than 500 MiB.
    wide = pictures.flat(src / "wide.png", 6000, 5000, (90, 120, 150))
    # 3000 x 3000 with a colour profile: its thumbnail fits, but the export's decoding by the web
    # view holds about four and a half copies of its 35 MB.
    profiled = pictures.adobe_rgb(src / "profiled.jpg", 3000, 3000, seed=2)
    import_files(app.session, [small, wide, profiled], expect_cards=2, timeout=120)
    errors = console_entries(app.session, "error")
    assert len(errors) == 1 and errors[0].startswith("Error generating thumbnail for wide.png"), errors
    assert errors[0].endswith("Error: Not enough memory for the picture of 6000 × 5000 pixels (115 MB)"), errors
    assert export_all(app, out) == "Exported 1/2 images."
    errors = console_entries(app.session, "error")[1:]
    assert errors == ["Failed to process profiled.jpg: Error: Not enough memory for the picture of 3000 × 3000 pixels (35 MB)"]
    assert sorted(p.name for p in out.iterdir()) == ["small-ostrel.png"]
