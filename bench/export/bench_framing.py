#!/usr/bin/python3
"""What framing and encoding cost in the real program, picture by picture, on the private virtual
desktop of the end-to-end tests (Xvfb, openbox, WebDriver driving the automation build).

Four JPEG photographs (two of 13 MP, two of 20 MP, landscape and portrait) are exported through
the real folder picker with a plain margin, then with the blurred background; then one 13 MP
photograph alone. For each picture the page's performance timeline holds the framing's record
(decode, paint and encode times measured in the workers; encoding summed over the band workers,
which run side by side), and so does each write. Also measured:
the longest gap between the page's animation frames during each export, the web process's peak
memory (VmHWM, reset before each export), each file's size against the web view's own PNG encoder
(canvas toBlob of the same frame, made in the page afterwards), and the same framing by ImageMagick
(convert -extent) and libvips (vips embed) one picture after another, in the same run.

Run: /usr/bin/python3 bench/export/bench_framing.py   (a few minutes; needs the built
build/ostrel-automation; OSTREL_BUILD picks another build folder). Prefix `taskset -c 0,1` to
measure on two cores."""
import os
import pathlib
import statistics
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "bench" / "export"))

from PIL import Image, ImageChops  # noqa: E402

from bench_export import framed_size, message_unless_crashed, process_named, reset_hwm, table, vm_hwm  # noqa: E402
from conftest import Desktop, RunningApp  # noqa: E402
from page import export_to_folder, import_files  # noqa: E402
from test_picture_work import set_options  # noqa: E402

MB = 1024 * 1024
# name, size: two of 13 MP and two of 20 MP, landscape and portrait
PHOTOS = [("a13", (4160, 3120)), ("b13", (3120, 4160)), ("c20", (5472, 3648)), ("d20", (3648, 5472))]

INSTRUMENT = r"""
performance.clearMeasures('frame-png');
performance.clearMeasures('write-file');
const log = window.__benchFraming = { frameGap: 0, running: true };
let last = performance.now();
const frame = () => {
  const t = performance.now();
  log.frameGap = Math.max(log.frameGap, t - last);
  last = t;
  if (log.running) requestAnimationFrame(frame);
};
requestAnimationFrame(frame);
"""

COLLECT = r"""
const log = window.__benchFraming;
log.running = false;
const writes = {};
for (const e of performance.getEntriesByName('write-file')) writes[e.detail.name] = e.duration;
return { frameGap: log.frameGap, writes,
         frames: performance.getEntriesByName('frame-png').map((e) => ({ wall: e.duration, ...e.detail })) };
"""

# The web view's own PNG encoder on the same frame (black margin), for the file size.
TO_BLOB_SIZE = r"""
const [index, frame, at, done] = arguments;
const img = new Image();
img.onload = () => {
  const canvas = document.createElement('canvas');
  canvas.width = frame[0];
  canvas.height = frame[1];
  const ctx = canvas.getContext('2d');
  ctx.fillStyle = '#000000';
  ctx.fillRect(0, 0, frame[0], frame[1]);
  ctx.drawImage(img, at[0], at[1]);
  canvas.toBlob((blob) => { canvas.width = 0; done(blob ? blob.size : null); }, 'image/png');
};
img.onerror = () => done(null);
img.src = URL.createObjectURL(window.__benchFiles[index]);
"""


def make_photo(path, size, seed):
    w, h = size
    shift = seed * 0.05
    m = Image.effect_mandelbrot((w, h), (-2.0 + shift, -1.2, 1.0 + shift, 1.05), 80)
    g = Image.linear_gradient("L").resize((w, h))
    n = Image.effect_noise((w, h), 10)
    image = Image.merge("RGB", (ImageChops.blend(m, g, 0.5),
                                ImageChops.blend(g.transpose(Image.Transpose.ROTATE_180), n, 0.4),
                                ImageChops.blend(ImageChops.invert(m), n, 0.3)))
    image.save(path, quality=92)
    return path


def export_run(desktop, app, web, folder, expected):
    folder.mkdir()
    reset_hwm(web)
    app.session.execute(INSTRUMENT)
    started = time.perf_counter()
    export_to_folder(desktop, app.session, folder)
    message = message_unless_crashed(desktop, app, web, folder, timeout=900)
    seconds = time.perf_counter() - started
    assert message == f"Exported {expected}/{expected} images.", message
    result = app.session.execute(COLLECT)
    result.update(seconds=seconds, hwm=vm_hwm(web))
    return result


def select_only(app, names):
    """Leaves exactly the cards named `names` selected (none selected means all)."""
    app.session.execute("""
        const wanted = new Set(arguments[0]);
        for (const card of document.querySelectorAll('#gallery .gallery-card')) {
          const name = card.querySelector('.gallery-card-name').textContent;
          if (card.classList.contains('selected') !== wanted.has(name)) card.click();
        }""", names)


def peers(photos, out):
    """Seconds per photograph for ImageMagick and libvips framing it (black margin, PNG out)."""
    times = {"ImageMagick": [], "libvips": []}
    for photo in photos:
        w, h = Image.open(photo).size
        fw, fh = framed_size(w, h)
        x, y = (fw - w) // 2, (fh - h) // 2
        commands = {
            "ImageMagick": ["convert", str(photo), "-background", "#000000", "-gravity", "center",
                            "-extent", f"{fw}x{fh}", f"PNG24:{out / (photo.stem + '-im.png')}"],
            "libvips": ["vips", "embed", str(photo), str(out / (photo.stem + "-vips.png")), str(x), str(y),
                        str(fw), str(fh), "--extend", "background", "--background", "0"],
        }
        for name, command in commands.items():
            t = time.perf_counter()
            subprocess.run(command, check=True, capture_output=True)
            times[name].append(time.perf_counter() - t)
    return times


def write_seconds(result, name):
    """The write call's seconds, when the command channel could be timed from the page."""
    ms = result["writes"].get(f"{name}-ostrel.png")
    return f"{ms / 1000:.3f}" if ms is not None else "-"


def djpeg_seconds(path, rounds=3):
    """The system's own libjpeg (native, with its SIMD code) decoding the file: the best of `rounds`."""
    best = None
    for _ in range(rounds):
        start = time.perf_counter()
        subprocess.run(["djpeg", "-outfile", os.devnull, str(path)], check=True)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def main():
    desktop = Desktop()
    desktop.start()
    try:
        run(desktop)
    finally:
        desktop.stop()


def run(desktop):
    src, peers_out = desktop.tmp / "src", desktop.tmp / "peers"
    src.mkdir()
    peers_out.mkdir()
    print("making the photographs ...", flush=True)
    photos = [make_photo(src / f"{name}.jpg", size, i) for i, (name, size) in enumerate(PHOTOS)]

    app = RunningApp(desktop)
    driver = desktop.procs[-1].pid
    web = process_named(process_named(driver, "ostrel-automation"), "WebKitWebProcess")
    app.session.execute("""
        window.__benchFiles = [];
        document.addEventListener('change', (event) => {
          if (event.target.id === 'fileInput') window.__benchFiles.push(...event.target.files);
        }, true);""")
    import_files(app.session, photos, expect_cards=len(photos), timeout=300)
    select_only(app, [])

    print("exporting, plain margin ...", flush=True)
    plain = export_run(desktop, app, web, desktop.tmp / "plain", len(photos))
    set_options(app, blur=True)
    print("exporting, blurred background ...", flush=True)
    blurred = export_run(desktop, app, web, desktop.tmp / "blurred", len(photos))
    set_options(app, blur=True)  # the switch again: off
    select_only(app, ["a13"])
    print("exporting one 13 MP photograph alone ...", flush=True)
    alone = export_run(desktop, app, web, desktop.tmp / "alone", 1)

    print("the web view's own PNG encoder on the same frames ...", flush=True)
    to_blob = {}
    for index, (name, (w, h)) in enumerate(PHOTOS):
        fw, fh = framed_size(w, h)
        to_blob[name] = app.session.execute_async(TO_BLOB_SIZE, index, [fw, fh], [(fw - w) // 2, (fh - h) // 2],
                                                  timeout=300)
    app.close()

    print("the same framing by ImageMagick and libvips ...", flush=True)
    peer = peers(photos, peers_out)
    peer_alone = peers(photos[:1], peers_out)

    # --- report ------------------------------------------------------------------------------
    print(f"\nOstrel framing benchmark: {len(photos)} JPEG photographs (2 x 13 MP, 2 x 20 MP), "
          f"{os.cpu_count()} cores online, {len(os.sched_getaffinity(0))} usable by this run")
    for title, result in (("plain margin", plain), ("blurred background", blurred)):
        frames = {f["name"]: f for f in result["frames"]}
        rows = []
        for name, _ in PHOTOS:
            f = frames[f"{name}.jpg"]
            rows.append([name, f"{f['width']} x {f['height']}", f"{f['decodeMs'] / 1000:.2f}",
                         f"{f['paintMs'] / 1000:.2f}", f"{f['encodeMs'] / 1000:.2f}", f"{f['wall'] / 1000:.2f}",
                         write_seconds(result, name), f"{f['bytes'] / MB:.1f}",
                         f"{f['bytes'] / to_blob[name]:.2f}" if to_blob[name] else "-"])
        table(f"Per picture, {title}, seconds (encode: CPU time summed over the band workers)",
              ["photo", "frame", "decode", "paint", "encode", "framing wall", "write", "PNG MiB", "size / toBlob"],
              rows)
    table("Whole export, click to message box", ["run", "seconds", "longest frame gap ms", "web VmHWM MiB"],
          [[label, f"{r['seconds']:.2f}", f"{r['frameGap']:.0f}", f"{r['hwm'] / MB:.0f}"]
           for label, r in (("four, plain", plain), ("four, blurred", blurred), ("one 13 MP alone", alone))])
    im, vips = sum(peer["ImageMagick"]), sum(peer["libvips"])
    table("Against ImageMagick and libvips (one picture after another), same run",
          ["", "Ostrel s", "ImageMagick s", "libvips s", "Ostrel / ImageMagick", "Ostrel / libvips"],
          [["four, plain", f"{plain['seconds']:.2f}", f"{im:.2f}", f"{vips:.2f}",
            f"{plain['seconds'] / im:.2f}", f"{plain['seconds'] / vips:.2f}"],
           ["four, blurred", f"{blurred['seconds']:.2f}", "", "", f"{blurred['seconds'] / im:.2f}",
            f"blurred / plain {blurred['seconds'] / plain['seconds']:.2f}"],
           ["one 13 MP", f"{alone['seconds']:.2f}", f"{sum(peer_alone['ImageMagick']):.2f}",
            f"{sum(peer_alone['libvips']):.2f}", f"{alone['seconds'] / sum(peer_alone['ImageMagick']):.2f}",
            f"{alone['seconds'] / sum(peer_alone['libvips']):.2f}"]])
    sizes = [f["bytes"] / to_blob[f["name"][:-4]] for f in plain["frames"] if to_blob[f["name"][:-4]]]
    print(f"  file size against toBlob, plain: mean {statistics.mean(sizes):.3f} "
          f"(min {min(sizes):.3f}, max {max(sizes):.3f})")
    print("  note: the export's seconds include the folder picker's round trip (about half a second)")
    # The framing worker's decoding (the same libjpeg built to WebAssembly) against the native one.
    frames = {f["name"]: f for f in plain["frames"]}
    ratios = []
    for photo in photos:
        native = djpeg_seconds(photo)
        worker = frames[photo.name]["decodeMs"] / 1000
        ratios.append(f"{photo.stem} {worker:.2f} s / djpeg {native:.3f} s = {worker / native:.1f}x")
    print("  decode in the framing worker against djpeg: " + "; ".join(ratios))


if __name__ == "__main__":
    main()
