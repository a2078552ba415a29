"""The framed picture's pixels as the page's own code computes them (src/lib/frame/framePixels.ts, the code
the export workers run), inside the real web view, against the web view's own canvas drawing of the
same frame: plain margins exactly, the blurred background within 2 levels on average and 8 at most."""
import base64

import pytest

import page_modules
import pictures
from conftest import RunningApp

# Draws the frame the way the page's canvas code does (the picture on whole pixels), paints the same
# frame with createFramePainter in bands, and compares the two inside the page.
COMPARE = r"""
const [b64, type, options, band, done] = arguments;
(async () => {
  const img = new Image();
  img.src = URL.createObjectURL(new Blob([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], { type }));
  await img.decode();
  const w = img.naturalWidth, h = img.naturalHeight;
  const decoded = document.createElement('canvas');
  decoded.width = w;
  decoded.height = h;
  decoded.getContext('2d').drawImage(img, 0, 0);
  const source = { width: w, height: h, data: decoded.getContext('2d').getImageData(0, 0, w, h).data };

  const painter = window.__framePixels.createFramePainter(source, options);
  const W = painter.width, H = painter.height;
  const ours = new Uint8ClampedArray(W * H * 4);
  const part = new Uint8ClampedArray(W * band * 4);
  for (let y = 0; y < H; y += band) {
    const rows = Math.min(band, H - y);
    painter.paintRows(y, rows, part);
    ours.set(part.subarray(0, W * rows * 4), y * W * 4);
  }

  const ratio = h > w ? options.verticalRatio : options.horizontalRatio;
  let cw = w, ch = w / ratio;
  if (ch < h) { ch = h; cw = h * ratio; }
  const canvas = document.createElement('canvas');
  canvas.width = W;
  canvas.height = H;
  const ctx = canvas.getContext('2d');
  const attach = (c) => { c.setAttribute('style', 'position:fixed;left:-100000px;top:0'); document.body.appendChild(c); };
  if (options.useBlurredBackground) {
    let dw, dh, dx, dy;
    if (w / h > cw / ch) { dh = ch; dw = dh * (w / h); dy = 0; dx = (cw - dw) / 2; }
    else { dw = cw; dh = dw / (w / h); dx = 0; dy = (ch - dh) / 2; }
    const copy = [dx - dw * 0.05, dy - dh * 0.05, dw * 1.1, dh * 1.1];
    // The web view filters nothing wider than 4096 × 4096 with the blur's reach: larger frames are
    // blurred reduced, with the blur reduced alike, and scaled up.
    const area = (a, b) => (a + 240) * (b + 240);
    const limit = 4096 * 4096;
    const worst = Math.max(area(W, H), area(copy[2], copy[3]));
    const scale = worst <= limit ? 1 : Math.sqrt(limit / worst) * 0.98;
    const target = scale === 1 ? canvas : document.createElement('canvas');
    target.width = Math.max(1, Math.round(W * scale));
    target.height = Math.max(1, Math.round(H * scale));
    const sx = target.width / W, sy = target.height / H;
    const tctx = target.getContext('2d');
    attach(target);
    tctx.filter = `blur(${40 * scale}px) brightness(0.8)`;
    tctx.fillStyle = '#000000';
    tctx.fillRect(0, 0, target.width, target.height);
    tctx.drawImage(img, copy[0] * sx, copy[1] * sy, copy[2] * sx, copy[3] * sy);
    tctx.filter = 'none';
    target.remove();
    if (target !== canvas) ctx.drawImage(target, 0, 0, W, H);
    ctx.globalAlpha = 0.5;
  }
  ctx.fillStyle = options.frameColor;
  ctx.fillRect(0, 0, W, H);
  ctx.globalAlpha = 1;
  const px = Math.floor((W - w) / 2), py = Math.floor((H - h) / 2);
  ctx.drawImage(img, px, py);
  const theirs = ctx.getImageData(0, 0, W, H).data;

  const stats = { margin: { sum: 0, n: 0, max: 0, alphaMax: 0 }, picture: { max: 0 }, translucent: { max: 0 }, worst: null };
  for (let y = 0, i = 0; y < H; y++) {
    const inRows = y >= py && y < py + h;
    for (let x = 0; x < W; x++, i += 4) {
      const inside = inRows && x >= px && x < px + w;
      for (let c = 0; c < 4; c++) {
        const d = Math.abs(ours[i + c] - theirs[i + c]);
        if (inside) {
          // Opaque picture pixels must be exact; translucent ones show what lies below.
          const part = source.data[((y - py) * w + x - px) * 4 + 3] === 255 ? stats.picture : stats.translucent;
          if (d > part.max) part.max = d;
          continue;
        }
        stats.margin.sum += d;
        stats.margin.n += 1;
        if (c === 3 && d > stats.margin.alphaMax) stats.margin.alphaMax = d;
        if (d > stats.margin.max) {
          stats.margin.max = d;
          stats.worst = { x, y, ours: Array.from(ours.subarray(i, i + 4)), theirs: Array.from(theirs.subarray(i, i + 4)) };
        }
      }
    }
  }
  done({ size: [W, H], picture: stats.picture.max, translucent: stats.translucent.max,
         marginMean: stats.margin.sum / Math.max(1, stats.margin.n), marginMax: stats.margin.max,
         alphaMax: stats.margin.alphaMax, worst: stats.worst });
})().catch((error) => done({ error: String(error && error.stack || error) }));
"""

RATIOS = dict(verticalRatio=4 / 5, horizontalRatio=5 / 4)


@pytest.fixture(scope="module")
def fixtures(desktop):
    folder = desktop.tmp / "frame-pixels"
    folder.mkdir()
    return {
        "landscape": pictures.scene(folder / "landscape.jpg", 1200, 800, seed=1),
        "portrait": pictures.scene(folder / "portrait.jpg", 900, 1201, seed=2),  # odd margin
        "wide": pictures.scene(folder / "wide.jpg", 1500, 500, seed=3),
        "transparent": pictures.scene(folder / "transparent.png", 601, 400, seed=4, alpha=True),
        # Far narrower than its frame, with pixels of random colours: the copy under the blur is
        # enlarged some 120 times, and smoothed as it is enlarged.
        "strip": pictures.blocks(folder / "strip.png", 3, 400, cell=1, seed=5),
    }


@pytest.fixture(scope="module")
def page(desktop):
    """One run of the program with the pixel module loaded into its page."""
    app = RunningApp(desktop)
    try:
        page_modules.load(app.session, "src/lib/frame/framePixels.ts", "__framePixels")
        yield app.session
    finally:
        app.close()


def compare(page, path, band=64, **options):
    options = {**RATIOS, "frameColor": "#3366cc", "useBlurredBackground": False, "useMasterColor": False, **options}
    kind = "image/png" if path.suffix == ".png" else "image/jpeg"
    result = page.execute_async(COMPARE, base64.b64encode(path.read_bytes()).decode(), kind, options, band,
                                timeout=240)
    assert "error" not in result, result.get("error")
    return result


@pytest.mark.parametrize("name", ["landscape", "portrait", "wide", "transparent"])
@pytest.mark.parametrize("colour", ["#3366cc", "#3366cc80"])
def test_plain_margin_is_the_colour_and_the_picture_is_exact(page, fixtures, name, colour):
    result = compare(page, fixtures[name], frameColor=colour)
    # The canvas keeps colours premultiplied: a semi-transparent one reads back within a level, with
    # its exact alpha. Where the picture is semi-transparent, it is laid over the margin the same way;
    # over a semi-transparent margin the canvas rounds twice, and its CPU painter's result can be a
    # level and a half from the exact one on the other side from ours (source (0,0,128) at alpha 2
    # over #3366cc80: exact 50.2/100.4/202.8, ours 51/101/202, the canvas's 49/99/202).
    opaque = colour.endswith("cc")
    assert result["marginMax"] <= (0 if opaque else 1), result
    assert result["alphaMax"] == 0, result
    assert result["picture"] == 0 and result["translucent"] <= (1 if opaque else 2), result


@pytest.mark.parametrize("name,colour", [
    ("landscape", "#3366cc"),
    ("portrait", "#000000"),
    ("wide", "#ff000080"),  # the colour layer at a quarter opacity
    ("transparent", "#3366cc"),
    ("strip", "#3366cc"),
])
def test_blurred_margin_matches_the_web_views_blur(page, fixtures, name, colour):
    result = compare(page, fixtures[name], frameColor=colour, useBlurredBackground=True)
    assert result["marginMean"] <= 2 and result["marginMax"] <= 8, result
    # Where the picture is translucent, the blurred background below shows through.
    assert result["picture"] == 0 and result["translucent"] <= 8, result


def test_blurred_margin_of_a_frame_beyond_the_filter_limit_matches_the_reduced_blur(page, desktop):
    # 4400 × 2900 frames to 4400 × 3520: too large for one filtered drawing, so the web view's blur
    # is drawn reduced and scaled up.
    path = pictures.scene(desktop.tmp / "frame-pixels" / "large.jpg", 4400, 2900, seed=6)
    result = compare(page, path, band=256, useBlurredBackground=True)
    assert result["size"] == [4400, 3520]
    assert result["marginMean"] <= 2 and result["marginMax"] <= 8, result
    assert result["picture"] == 0, result
