#!/usr/bin/python3
"""Page benchmarks in the real program under a private virtual desktop (the end-to-end harness):
thumbnails and framing of 12 and 24 megapixel photos, a 50-photo import with the web process's peak
memory, one gallery redraw with 500 cards, and ImageMagick doing the same plain framing for scale.

Times are taken inside the page with performance.now(), by watching what the page does from the
outside (the file input, the loading overlay, the canvas encoder, the command channel's fetch), so
the product carries no timing code. Prints a table; asserts nothing.

    /usr/bin/python3 bench/page/bench_page.py
"""
import os
import pathlib
import random
import statistics
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from PIL import Image, ImageDraw  # noqa: E402

from conftest import Desktop, RunningApp  # noqa: E402
from message_boxes import take_message  # noqa: E402
from page import export_to_folder, import_files, open_settings  # noqa: E402
from pictures import framed_size  # noqa: E402

SIZES = {"12 MP": (4000, 3000), "24 MP": (6000, 4000)}

# Watches the page from the outside. Everything is recorded in window.__bench.
WATCH = r"""
const bench = window.__bench = { overlay: [], encodes: [], calls: [], changes: [] };
const overlay = document.getElementById('loading-overlay');
new MutationObserver(() => bench.overlay.push([overlay.hidden ? 'hidden' : 'shown', performance.now()]))
  .observe(overlay, { attributes: true, attributeFilter: ['hidden'] });
document.getElementById('fileInput').addEventListener('change', () => bench.changes.push(performance.now()), true);
const toBlob = HTMLCanvasElement.prototype.toBlob;
HTMLCanvasElement.prototype.toBlob = function (callback, ...rest) {
  const record = { start: performance.now(), pixels: this.width * this.height };
  bench.encodes.push(record);
  return toBlob.call(this, (blob) => {
    record.end = performance.now();
    record.bytes = blob ? blob.size : 0;
    callback(blob);
  }, ...rest);
};
const fetchOriginal = window.fetch;
window.fetch = function (url, init) {
  const record = { cmd: decodeURIComponent(String(url).split('/').pop()), start: performance.now() };
  bench.calls.push(record);
  const answer = fetchOriginal.call(this, url, init);
  answer.then(() => { record.end = performance.now(); }, () => { record.end = performance.now(); });
  return answer;
};
"""


def photo_like(path, width, height, seed):
    """A photograph stand-in: smooth gradients, shapes and a little sensor-like noise, as JPEG."""
    rnd = random.Random(seed)
    horizontal = Image.linear_gradient("L").rotate(90).resize((width, height))
    vertical = Image.linear_gradient("L").resize((width, height))
    radial = Image.radial_gradient("L").resize((width, height))
    image = Image.merge("RGB", (horizontal, vertical, radial))
    draw = ImageDraw.Draw(image)
    for _ in range(40):
        x, y = rnd.randrange(width), rnd.randrange(height)
        r = rnd.randrange(width // 40, width // 6)
        draw.ellipse((x - r, y - r, x + r, y + r), fill=tuple(rnd.randrange(256) for _ in range(3)))
    noise = Image.merge("RGB", [Image.effect_noise((width, height), 40) for _ in range(3)])
    image = Image.blend(image, noise, 0.08)
    image.save(path, "JPEG", quality=90)
    return path


def web_process(desktop):
    """The web content process of the program running on `desktop` (told apart by its HOME)."""
    home = f"HOME={desktop.home}".encode()
    found = subprocess.run(["pgrep", "-f", "WebKitWebProcess"], capture_output=True, text=True).stdout.split()
    for pid in found:
        try:
            if home in pathlib.Path(f"/proc/{pid}/environ").read_bytes().split(b"\0"):
                return int(pid)
        except OSError:
            continue
    raise RuntimeError("no web process found for the benchmark's desktop")


def memory(pid):
    """VmHWM (peak resident set) and VmRSS of a process, in MiB."""
    fields = dict(line.split(":", 1) for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines())
    return {k: int(fields[k].split()[0]) / 1024 for k in ("VmHWM", "VmRSS")}


def fresh_app(desktop):
    app = RunningApp(desktop)
    app.session.execute(WATCH)
    return app


def bench(app):
    return app.session.execute("return window.__bench;")


def wait_overlay_hidden(app, count, timeout=600):
    app.session.wait_for(f"window.__bench.overlay.filter((e) => e[0] === 'hidden').length >= {count}", timeout=timeout)


def import_time(app, paths):
    """Milliseconds from the file input's change to the loading overlay hidden again (thumbnails,
    the store update and the gallery's redraw)."""
    done = len([e for e in bench(app)["overlay"] if e[0] == "hidden"])
    import_files(app.session, paths, expect_cards=None, timeout=1800)
    wait_overlay_hidden(app, done + 1)
    record = bench(app)
    return record["overlay"][-1][1] - record["changes"][-1]


def export_one(app, folder, blur):
    """Exports the gallery's one picture; returns the phases of the page's work in milliseconds."""
    if blur:
        open_settings(app.session)
        app.session.click(app.session.find("#check-blur"))
        app.session.click(app.session.find("#closeExportSettingsBtn"))
    before = len(bench(app)["overlay"])
    export_to_folder(app.desktop, app.session, folder, timeout=120)
    message = take_message(app.desktop, app.window_id, timeout=600)
    assert message == "Exported 1/1 images.", message
    record = bench(app)
    shown = [t for kind, t in record["overlay"][before:] if kind == "shown"][0]
    hidden = [t for kind, t in record["overlay"][before:] if kind == "hidden"][-1]
    encode = record["encodes"][-1]
    join = [c for c in record["calls"] if c["cmd"] == "plugin:path|join"][-1]
    write = [c for c in record["calls"] if c["cmd"] == "plugin:fs|write_file"][-1]
    return {
        "decode + draw": encode["start"] - shown,
        "PNG encode": encode["end"] - encode["start"],
        "blob to bytes": join["start"] - encode["end"],
        "path join": join["end"] - join["start"],
        "write": write["end"] - write["start"],
        "total": hidden - shown,
        "bytes": encode["bytes"],
    }


def imagemagick(source, out, size):
    start = time.perf_counter()
    subprocess.run(["convert", str(source), "-background", "black", "-gravity", "center",
                    "-extent", f"{size[0]}x{size[1]}", str(out)], check=True)
    return (time.perf_counter() - start) * 1000, out.stat().st_size


def main():
    desktop = Desktop()
    desktop.start()
    rows = []  # (section, measure, value)
    try:
        work = desktop.tmp / "bench"
        work.mkdir()
        sources = {}
        for seed, (label, (w, h)) in enumerate(SIZES.items()):
            sources[label] = photo_like(work / f"photo-{w}x{h}.jpg", w, h, seed)

        # One photo at a time: thumbnail, plain export, blurred export, and ImageMagick's framing.
        for label, source in sources.items():
            w, h = SIZES[label]
            size_mb = source.stat().st_size / 1e6
            for blur in (False, True):
                app = fresh_app(desktop)
                try:
                    thumbnail = import_time(app, [source])
                    out = work / f"out-{label[:2]}-{'blur' if blur else 'plain'}"
                    out.mkdir()
                    phases = export_one(app, out, blur)
                finally:
                    app.close()
                mode = "blurred" if blur else "plain"
                if not blur:
                    rows.append((f"{label} photo ({w}x{h}, JPEG {size_mb:.1f} MB)", "thumbnail (import of 1)",
                                 f"{thumbnail:8.0f} ms"))
                for phase in ("decode + draw", "PNG encode", "blob to bytes", "path join", "write", "total"):
                    rows.append(("", f"export {mode}: {phase}", f"{phases[phase]:8.0f} ms"))
                rows.append(("", f"export {mode}: PNG size", f"{phases['bytes'] / 1e6:8.1f} MB"))
                if not blur:
                    plain_total = phases["total"]
            magick_ms, magick_bytes = imagemagick(source, work / f"magick-{label[:2]}.png", framed_size(w, h))
            rows.append(("", "ImageMagick plain framing", f"{magick_ms:8.0f} ms"))
            rows.append(("", "ImageMagick PNG size", f"{magick_bytes / 1e6:8.1f} MB"))
            rows.append(("", "page export / ImageMagick", f"{plain_total / magick_ms:8.2f} x"))

        # Fifty 12 MP photos in one import: time per photo and the web process's peak memory.
        many = work / "fifty"
        many.mkdir()
        for i in range(50):
            os.link(sources["12 MP"], many / f"p{i:02}.jpg")
        app = fresh_app(desktop)
        try:
            pid = web_process(desktop)
            before = memory(pid)
            total = import_time(app, sorted(many.iterdir()))
            after = memory(pid)
        finally:
            app.close()
        rows.append(("import of 50 x 12 MP", "total", f"{total / 1000:8.1f} s"))
        rows.append(("", "per photo", f"{total / 50:8.0f} ms"))
        rows.append(("", "web process VmHWM before", f"{before['VmHWM']:8.0f} MiB"))
        rows.append(("", "web process VmHWM after", f"{after['VmHWM']:8.0f} MiB"))
        rows.append(("", "web process VmRSS after", f"{after['VmRSS']:8.0f} MiB"))

        # Five hundred cards: a click on a card redraws the gallery.
        small = work / "small.jpg"
        photo_like(small, 640, 480, 9)
        cards = work / "cards"
        cards.mkdir()
        for i in range(500):
            os.link(small, cards / f"c{i:03}.jpg")
        app = fresh_app(desktop)
        try:
            total = import_time(app, sorted(cards.iterdir()))
            app.session.wait_for("document.querySelectorAll('#gallery .gallery-card').length === 500")
            clicks = []
            for index in (250, 10, 499, 0, 100):
                clicks.append(app.session.execute_async("""
                    const [index, done] = arguments;
                    const card = document.querySelectorAll('#gallery .gallery-card')[index];
                    const start = performance.now();
                    card.click();
                    const redrawn = performance.now();
                    requestAnimationFrame(() => setTimeout(() => done([redrawn - start, performance.now() - start]), 0));
                    """, index))
        finally:
            app.close()
        rows.append(("gallery of 500 cards", "import of 500 small photos", f"{total / 1000:8.1f} s"))
        rows.append(("", "click on a card: redraw (median of 5)",
                     f"{statistics.median(c[0] for c in clicks):8.1f} ms"))
        rows.append(("", "click on a card: to next frame (median)",
                     f"{statistics.median(c[1] for c in clicks):8.1f} ms"))
    finally:
        desktop.stop()

    width = max(len(r[0]) for r in rows)
    middle = max(len(r[1]) for r in rows)
    print(f"Ostrel page benchmarks ({os.cpu_count()} cores, load {os.getloadavg()[0]:.1f})")
    print(f"{'':{width}}  {'measure':{middle}}  value")
    for section, measure, value in rows:
        print(f"{section:{width}}  {measure:{middle}}  {value}")


if __name__ == "__main__":
    main()
