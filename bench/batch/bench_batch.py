#!/usr/bin/python3
"""Batch export and import at photograph sizes, in the real program on the private virtual desktop of
the end-to-end tests, side by side with ImageMagick and libvips in the same run. Prints; asserts
nothing.

- Four photographs (two of 13 MP, two of 20 MP; photo-like content made with Pillow: smooth sky,
  soft blobs, sharp shapes, fine texture, grain), exported plain and with the blurred background
  through the real folder picker; the same four framed by ImageMagick (convert -extent) and by
  libvips (vips gravity), one after another; the export's time is taken in the page, from the
  loading overlay shown to hidden.
- One 13 MP picture alone against vips: the session's first export, and the same export again (the
  first one also pays for the workers' engine warming up).
- The longest gap between the page's animation frames while the overlay shows, during the export
  and during the import.
- PNG bytes of the blurred batch against the plain batch's (the blurred margin's extra detail),
  and both against the web view's own encoder (canvas toBlob) run on the very frames written, with
  how many files came out RGB.
- PNG sizes against the web view's own encoder (canvas toBlob) for the same frames, and the web
  process's peak memory (VmHWM, reset before each batch) against today's path: framing on a canvas
  and encoding with toBlob, one picture after another, run as page script in the same program.
- An import of 120 photographs of 13 MP against the earlier thumbnail path (an <img> drawn on a
  canvas and encoded with toDataURL, one picture after another), run as page script in the same
  program on the same files; then the same import in interleaved rounds against vipsthumbnail run
  in parallel (import_rounds.py).
- Beside the cores and the load, what the first write to a fresh page of memory costs on the
  machine: every newly allocated picture-sized buffer pays it once per page.

- At Ostrel's own PNG settings (zlib level 1, Up filter), interleaved for ROUNDS rounds: the plain
  export of the four against libvips one picture after another and libvips in parallel (xargs -P
  with the usable cores); min/median/max of the per-round ratios, and the web process's minor page
  faults per picture.

Run: /usr/bin/python3 bench/batch/bench_batch.py   (about five minutes on 8 cores; needs the built
build/ostrel-automation, ImageMagick's convert and libvips' vips). To measure on two cores:
taskset -c 0,1 /usr/bin/python3 bench/batch/bench_batch.py
Set OSTREL_BENCH_MANY to import another number of photographs than 120."""
import os
import pathlib
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "bench" / "export"))

import pictures  # noqa: E402
from bench_export import reset_hwm, table, vm_hwm  # noqa: E402
from import_rounds import import_rounds, print_import_rounds  # noqa: E402
from conftest import Desktop, RunningApp  # noqa: E402
from message_boxes import take_message  # noqa: E402
from page import PAGE_THUMBNAIL_FUNCTION, export_to_folder, import_files, open_settings  # noqa: E402

MB = 1024 * 1024
# Name, width, height: two 13 MP and two 20 MP photographs, one of each upright.
PHOTOS = [("land13.jpg", 4160, 3120), ("tall13.jpg", 3120, 4160),
          ("land20.jpg", 5472, 3648), ("tall20.jpg", 3648, 5472)]
MANY = int(os.environ.get("OSTREL_BENCH_MANY", "120"))
ROUNDS = int(os.environ.get("OSTREL_BENCH_ROUNDS", "3"))
# libvips' PNG saver at the settings of Ostrel's encoder: zlib level 1, every row Up-filtered.
VIPS_PNG = "[compression=1,filter=up]"

# Watches the page from the outside, so the product carries no timing code: the overlay's
# showing and hiding, the file input's change, and every animation frame.
WATCH = r"""
const bench = window.__bench = { overlay: [], changes: [], progress: [], frames: [], ticks: [] };
const overlay = document.getElementById('loading-overlay');
new MutationObserver(() => bench.overlay.push([overlay.hidden ? 'hidden' : 'shown', performance.now()]))
  .observe(overlay, { attributes: true, attributeFilter: ['hidden'] });
// Each new text of the progress line, timed as it is set (an observer would see it only later).
const progress = document.getElementById('loading-progress');
const text = Object.getOwnPropertyDescriptor(Node.prototype, 'textContent');
Object.defineProperty(progress, 'textContent', {
  get() { return text.get.call(this); },
  set(value) { bench.progress.push(performance.now()); text.set.call(this, value); },
});
document.getElementById('fileInput').addEventListener('change', () => bench.changes.push(performance.now()), true);
// Animation frames show what the user sees (the compositor included); a timer chain shows only
// whether the page's script thread is free.
const frame = () => { bench.frames.push(performance.now()); requestAnimationFrame(frame); };
requestAnimationFrame(frame);
const tick = () => { bench.ticks.push(performance.now()); setTimeout(tick, 5); };
setTimeout(tick, 5);
const input = document.createElement('input');
input.type = 'file'; input.multiple = true; input.id = 'bench-reference'; input.hidden = true;
document.body.appendChild(input);
"""

# The earlier export path as page script: each picture framed on one canvas (black margin) and
# encoded by toBlob, one after another, with the loading overlay shown as the program shows it.
# Resolves with its start and end and the PNG sizes.
TODAY_EXPORT = r"""
const [done] = arguments;
const frameOne = (file) => new Promise((resolve, reject) => {
  const url = URL.createObjectURL(file);
  const img = new Image();
  img.onload = () => {
    const w = img.naturalWidth, h = img.naturalHeight;
    const ratio = h > w ? 4 / 5 : 5 / 4;
    let cw = w, ch = w / ratio;
    if (ch < h) { ch = h; cw = h * ratio; }
    const canvas = document.createElement('canvas');
    canvas.width = Math.round(cw); canvas.height = Math.round(ch);
    const ctx = canvas.getContext('2d');
    ctx.fillStyle = '#000000';
    ctx.fillRect(0, 0, canvas.width, canvas.height);
    ctx.drawImage(img, (canvas.width - w) / 2, (canvas.height - h) / 2, w, h);
    canvas.toBlob((blob) => {
      URL.revokeObjectURL(url);
      if (!blob) { reject(new Error('toBlob gave nothing')); return; }
      blob.arrayBuffer().then((bytes) => { canvas.width = 0; canvas.height = 0; resolve(bytes.byteLength); }, reject);
    }, 'image/png');
  };
  img.onerror = () => { URL.revokeObjectURL(url); reject(new Error('not decoded')); };
  img.src = url;
});
(async () => {
  const overlay = document.getElementById('loading-overlay');
  overlay.hidden = false;
  const start = performance.now();
  const sizes = [];
  try {
    for (const file of document.getElementById('bench-reference').files) sizes.push(await frameOne(file));
    done({ start, end: performance.now(), sizes });
  } catch (error) { done({ error: String(error) }); }
  overlay.hidden = true;
})();
"""

# The web view's own PNG encoder on the very frames the export wrote: each written file picked,
# decoded, drawn on a canvas and encoded by toBlob. Resolves with the PNG sizes.
TOBLOB_SAME_FRAMES = r"""
const [done] = arguments;
(async () => {
  const sizes = [];
  for (const file of document.getElementById('bench-reference').files) {
    const bitmap = await createImageBitmap(file);
    const canvas = document.createElement('canvas');
    canvas.width = bitmap.width; canvas.height = bitmap.height;
    canvas.getContext('2d').drawImage(bitmap, 0, 0);
    bitmap.close();
    const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
    canvas.width = 0; canvas.height = 0;
    if (!blob) throw new Error('toBlob gave nothing');
    sizes.push(blob.size);
  }
  done({ sizes });
})().catch((error) => done({ error: String(error) }));
"""

# The earlier thumbnail path as page script: an <img> drawn on a canvas and encoded by toDataURL,
# one picture after another, with the loading overlay shown.
TODAY_IMPORT = r"""
const [done] = arguments;
const thumbnail = """ + PAGE_THUMBNAIL_FUNCTION + r""";
(async () => {
  const overlay = document.getElementById('loading-overlay');
  overlay.hidden = false;
  const start = performance.now();
  let made = 0;
  for (const file of document.getElementById('bench-reference').files) if (await thumbnail(file)) made += 1;
  overlay.hidden = true;
  done({ start, end: performance.now(), made });
})();
"""


def record(app):
    return app.session.execute("return window.__bench;")


def longest_gap(times, start, end):
    """Longest time between recorded moments from `start` to `end` (ms), the edges included."""
    inside = [t for t in times if start <= t <= end]
    marks = [start] + inside + [end]
    return max(b - a for a, b in zip(marks, marks[1:]))


def gaps(app, start, end):
    """The longest animation-frame gap and the longest script-thread stall from `start` to `end`."""
    bench = record(app)
    return {"gap": longest_gap(bench["frames"], start, end), "stall": longest_gap(bench["ticks"], start, end)}


def idle_gaps(app, seconds=3.0):
    start = app.session.execute("return performance.now();")
    time.sleep(seconds)
    return gaps(app, start, app.session.execute("return performance.now();"))


def overlay_spans(app, since):
    """(shown, hidden) pairs of the loading overlay after the first `since` records."""
    events = record(app)["overlay"][since:]
    spans, shown = [], None
    for kind, t in events:
        if kind == "shown" and shown is None:
            shown = t
        elif kind == "hidden" and shown is not None:
            spans.append((shown, t))
            shown = None
    return spans


def select_none(app):
    """Selects every picture and then none, so that the export takes all, in gallery order."""
    app.session.click(app.session.find("#selectAllBtn"))
    app.session.click(app.session.find("#selectAllBtn"))


def minor_faults(pid):
    """Minor page faults of the process so far (/proc/PID/stat, field 10)."""
    with open(f"/proc/{pid}/stat") as stat:
        return int(stat.read().rsplit(")", 1)[1].split()[7])


def export_batch(app, folder, expected):
    """One export through the real picker: seconds (overlay shown to hidden), the longest frame
    gap meanwhile, the web process's peak memory and minor page faults, and the written files' sizes."""
    _, web = app.processes()
    since = len(record(app)["overlay"])
    reset_hwm(web)
    faults = minor_faults(web)
    export_to_folder(app.desktop, app.session, folder, timeout=120)
    message = take_message(app.desktop, app.window_id, timeout=1800)
    if message != f"Exported {expected}/{expected} images.":
        raise SystemExit(f"the export into {folder} ended with {message!r}")
    peak = vm_hwm(web) / MB
    faults = minor_faults(web) - faults
    app.session.wait_for(f"window.__bench.overlay.length >= {since + 2}", timeout=60)
    (shown, hidden), = overlay_spans(app, since)
    sizes = sorted(p.stat().st_size for p in folder.iterdir())
    # PNG colour type 2 is RGB, 6 RGBA.
    rgb = sum(1 for p in folder.iterdir() if p.read_bytes()[25] == 2)
    return {"seconds": (hidden - shown) / 1000, "peak": peak, "bytes": sum(sizes), "rgb": rgb, "faults": faults,
            **gaps(app, shown, hidden)}


def to_blob_sizes(app, folder):
    """toBlob's PNG bytes for the frames written into `folder`, encoded by the web view."""
    app.session.execute("document.getElementById('bench-reference').value = '';")
    app.session.send_keys(app.session.find("#bench-reference"), "\n".join(str(p) for p in sorted(folder.iterdir())))
    result = app.session.execute_async(TOBLOB_SAME_FRAMES, timeout=1800)
    if "error" in result:
        raise SystemExit(f"toBlob failed in the page: {result['error']}")
    return sum(result["sizes"])


def page_script(app, script, paths, timeout):
    """Runs one of the earlier paths as page script on `paths`; adds the frame gap and peak memory."""
    _, web = app.processes()
    app.session.execute("document.getElementById('bench-reference').value = '';")
    app.session.send_keys(app.session.find("#bench-reference"), "\n".join(str(p) for p in paths))
    reset_hwm(web)
    result = app.session.execute_async(script, timeout=timeout)
    if "error" in result:
        raise SystemExit(f"the earlier path failed in the page: {result['error']}")
    result["peak"] = vm_hwm(web) / MB
    result["seconds"] = (result["end"] - result["start"]) / 1000
    result.update(gaps(app, result["start"], result["end"]))
    return result


def set_blur(app):
    open_settings(app.session)
    app.session.click(app.session.find("#check-blur"))
    app.session.click(app.session.find("#closeExportSettingsBtn"))
    app.session.wait_for("document.getElementById('export-settings-modal').hidden")


def timed(command):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def magick(source, out):
    w, h = pictures.framed_size(*pictures_size(source))
    return timed(["convert", str(source), "-background", "#000000", "-gravity", "center",
                  "-extent", f"{w}x{h}", str(out)])


def vips(source, out):
    w, h = pictures.framed_size(*pictures_size(source))
    return timed(["vips", "gravity", str(source), str(out), "centre", str(w), str(h),
                  "--extend", "background", "--background", "0 0 0"])


def vips_png(source, out):
    """libvips framing one picture at Ostrel's PNG settings."""
    w, h = pictures.framed_size(*pictures_size(source))
    return ["vips", "gravity", str(source), str(out) + VIPS_PNG, "centre", str(w), str(h),
            "--extend", "background", "--background", "0 0 0"]


def vips_png_one_by_one(photos, folder):
    start = time.perf_counter()
    for p in photos:
        subprocess.run(vips_png(p, folder / f"{p.stem}.png"), check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def vips_png_parallel(photos, folder, cores):
    """The same, as a user would script it: one vips per picture, `cores` at once (xargs -P)."""
    lines = "".join(" ".join(subprocess.list2cmdline([a]) for a in vips_png(p, folder / f"{p.stem}.png")) + "\n"
                    for p in photos)
    start = time.perf_counter()
    subprocess.run(["xargs", "-P", str(cores), "-L", "1", "sh", "-c", '"$0" "$@"'], input=lines.encode(),
                   check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def spread(values):
    """min / median / max"""
    ordered = sorted(values)
    return f"{ordered[0]:.2f} / {ordered[len(ordered) // 2]:.2f} / {ordered[-1]:.2f}"


def pictures_size(path):
    from PIL import Image
    with Image.open(path) as image:
        return image.size


def fresh_page_cost(megabytes=64):
    """Microseconds the first write to a fresh 4 KiB page of memory costs on this machine, beyond a
    write to one already in use: what every newly allocated buffer (a decoded picture, a band, a
    texture) pays once per page."""
    import mmap
    size, page = megabytes << 20, 4096
    region = mmap.mmap(-1, size)
    try:
        passes = []
        for value in (1, 2):
            start = time.perf_counter()
            for offset in range(0, size, page):
                region[offset] = value
            passes.append(time.perf_counter() - start)
    finally:
        region.close()
    return max(0.0, passes[0] - passes[1]) * 1e6 / (size // page)


def main():
    cores = len(os.sched_getaffinity(0))
    fresh = fresh_page_cost()
    desktop = Desktop()
    desktop.start()
    try:
        report = run(desktop)
    finally:
        desktop.stop()
    report["fresh_page_us"] = fresh
    print_report(report, cores)


def run(desktop):
    work = desktop.tmp / "bench"
    work.mkdir()
    print(f"making {len(PHOTOS)} photographs ...", flush=True)
    photos = [pictures.scene(work / name, w, h, seed=i) for i, (name, w, h) in enumerate(PHOTOS)]
    report = {"photos": [(p.name, *pictures_size(p), p.stat().st_size) for p in photos]}

    print("exporting through the program ...", flush=True)
    app = RunningApp(desktop)
    try:
        app.session.execute(WATCH)
        report["hardwareConcurrency"] = app.session.execute("return navigator.hardwareConcurrency;")
        report["idle"] = idle_gaps(app)
        since = len(record(app)["overlay"])
        import_files(app.session, photos, expect_cards=len(photos), timeout=600)
        (shown, hidden), = overlay_spans(app, since)
        report["import4"] = {"seconds": (hidden - shown) / 1000, **gaps(app, shown, hidden)}
        folders = {name: work / name for name in ("alone", "again", "plain", "blurred")}
        for folder in folders.values():
            folder.mkdir()
        # The import selects its first picture, the 13 MP landscape one: exported alone first.
        report["alone"] = export_batch(app, folders["alone"], 1)
        report["again"] = export_batch(app, folders["again"], 1)
        select_none(app)
        report["plain"] = export_batch(app, folders["plain"], len(photos))
        # Interleaved rounds at equal PNG settings: Ostrel, vips one by one, vips in parallel.
        cores = len(os.sched_getaffinity(0))
        report["rounds"] = []
        for round_ in range(ROUNDS):
            base = work / f"round{round_}"
            for name in ("ostrel", "vips1", "vipsP"):
                (base / name).mkdir(parents=True)
            ostrel = export_batch(app, base / "ostrel", len(photos))
            report["rounds"].append({"ostrel": ostrel, "vips1": vips_png_one_by_one(photos, base / "vips1"),
                                     "vipsP": vips_png_parallel(photos, base / "vipsP", cores),
                                     "vips_bytes": sum(p.stat().st_size for p in (base / "vips1").iterdir())})
        report["vips_png_alone"] = vips_png_one_by_one(photos[:1], work / "round0" / "vips1")
        set_blur(app)
        report["blurred"] = export_batch(app, folders["blurred"], len(photos))
        report["today"] = page_script(app, TODAY_EXPORT, photos, timeout=1800)
        report["toblob_plain"] = to_blob_sizes(app, folders["plain"])
        report["toblob_blurred"] = to_blob_sizes(app, folders["blurred"])
    finally:
        app.close()

    print("the same framing with ImageMagick and libvips ...", flush=True)
    tools = work / "tools"
    tools.mkdir()
    report["magick"] = [magick(p, tools / f"magick-{p.stem}.png") for p in photos]
    report["vips"] = [vips(p, tools / f"vips-{p.stem}.png") for p in photos]
    report["vips_alone"] = vips(photos[0], tools / "vips-alone.png")
    report["magick_bytes"] = sum(p.stat().st_size for p in tools.glob("magick-*.png"))
    report["vips_bytes"] = sum(p.stat().st_size for p in tools.glob("vips-*.png") if p.stem != "vips-alone")

    print(f"importing {MANY} photographs of 13 MP ...", flush=True)
    many = work / "many"
    many.mkdir()
    thirteen = [p for p in photos if "13" in p.name]
    for i in range(MANY):
        os.link(thirteen[i % len(thirteen)], many / f"p{i:03}.jpg")
    paths = sorted(many.iterdir())
    app = RunningApp(desktop)
    try:
        app.session.execute(WATCH)
        _, web = app.processes()
        reset_hwm(web)
        since = len(record(app)["overlay"])
        import_files(app.session, paths, expect_cards=MANY, timeout=1800)
        (shown, hidden), = overlay_spans(app, since)
        bench = record(app)
        # The last count on the progress line is the last thumbnail; after it the gallery is rebuilt.
        made = max(t for t in bench["progress"] if t <= hidden)
        report["import"] = {"seconds": (hidden - bench["changes"][-1]) / 1000, "peak": vm_hwm(web) / MB,
                            **gaps(app, shown, hidden),
                            "thumbnails": gaps(app, shown, made), "gallery": (hidden - made) / 1000}
        report["import_today"] = page_script(app, TODAY_IMPORT, paths, timeout=1800)
    finally:
        app.close()
    print(f"importing {MANY} photographs of 13 MP in {ROUNDS} rounds against vipsthumbnail ...", flush=True)
    report["import_rounds"] = import_rounds(desktop, paths, ROUNDS, work)
    return report


def print_report(r, cores):
    magick_s, vips_s = sum(r["magick"]), sum(r["vips"])
    plain, blurred, today = r["plain"], r["blurred"], r["today"]
    print(f"\nOstrel batch benchmark: {cores} cores usable (os.cpu_count {os.cpu_count()}, "
          f"navigator.hardwareConcurrency {r['hardwareConcurrency']}), load {os.getloadavg()[0]:.1f}")
    print(f"  first write to a fresh 4 KiB page of memory: {r['fresh_page_us']:.1f} µs")
    print("  photographs: " + ", ".join(f"{n} {w}x{h} ({b / MB:.1f} MiB)" for n, w, h, b in r["photos"]))
    table("Four photographs framed (black margin), one run, seconds",
          ["who", "seconds", "x ImageMagick", "x vips", "PNG MiB"],
          [["Ostrel export, plain", f"{plain['seconds']:.2f}", f"{plain['seconds'] / magick_s:.2f}",
            f"{plain['seconds'] / vips_s:.2f}", f"{plain['bytes'] / MB:.1f}"],
           ["Ostrel export, blurred", f"{blurred['seconds']:.2f}", f"{blurred['seconds'] / magick_s:.2f}",
            f"{blurred['seconds'] / vips_s:.2f}", f"{blurred['bytes'] / MB:.1f}"],
           ["canvas + toBlob in the page, one by one", f"{today['seconds']:.2f}", f"{today['seconds'] / magick_s:.2f}",
            f"{today['seconds'] / vips_s:.2f}", f"{sum(today['sizes']) / MB:.1f}"],
           ["ImageMagick convert -extent, one by one", f"{magick_s:.2f}", "1.00", f"{magick_s / vips_s:.2f}",
            f"{r['magick_bytes'] / MB:.1f}"],
           ["libvips gravity, one by one", f"{vips_s:.2f}", f"{vips_s / magick_s:.2f}", "1.00",
            f"{r['vips_bytes'] / MB:.1f}"]])
    print(f"  blurred / plain: {blurred['seconds'] / plain['seconds']:.2f}x; "
          f"plain PNG bytes / toBlob's for the same frames: {plain['bytes'] / sum(today['sizes']):.3f}x")
    print(f"  PNG bytes of the four frames: plain {plain['bytes'] / MB:.1f} MiB ({plain['rgb']}/4 RGB), "
          f"blurred {blurred['bytes'] / MB:.1f} MiB ({blurred['rgb']}/4 RGB): blurred / plain "
          f"{blurred['bytes'] / plain['bytes']:.3f}x")
    print(f"  toBlob on the same frames: plain {r['toblob_plain'] / MB:.1f} MiB, blurred {r['toblob_blurred'] / MB:.1f} MiB "
          f"(blurred / plain {r['toblob_blurred'] / r['toblob_plain']:.3f}x); Ostrel / toBlob: plain "
          f"{plain['bytes'] / r['toblob_plain']:.3f}x, blurred {blurred['bytes'] / r['toblob_blurred']:.3f}x")
    alone = r["alone"]
    print(f"\nOne 13 MP picture alone: Ostrel {alone['seconds']:.2f} s, vips {r['vips_alone']:.2f} s "
          f"= {alone['seconds'] / r['vips_alone']:.2f}x vips; ImageMagick {r['magick'][0]:.2f} s")
    again = r["again"]["seconds"]
    print(f"  the same export again: Ostrel {again:.2f} s = {again / r['vips_alone']:.2f}x vips")
    rounds = r["rounds"]
    if rounds:
        print(f"\nAt equal PNG settings (zlib level 1, Up filter), {len(rounds)} interleaved rounds, "
              "ratios min / median / max:")
        print(f"  Ostrel plain export of the four: {spread([x['ostrel']['seconds'] for x in rounds])} s; "
              f"vips one by one {spread([x['vips1'] for x in rounds])} s; "
              f"vips in parallel ({cores} at once) {spread([x['vipsP'] for x in rounds])} s")
        print(f"  Ostrel / vips in parallel: {spread([x['ostrel']['seconds'] / x['vipsP'] for x in rounds])}x; "
              f"Ostrel / vips one by one: {spread([x['ostrel']['seconds'] / x['vips1'] for x in rounds])}x")
        print(f"  blurred / plain (first plain export): {blurred['seconds'] / plain['seconds']:.2f}x; "
              f"13 MP first export / vips at these settings: {alone['seconds'] / r['vips_png_alone']:.2f}x "
              f"({r['vips_png_alone']:.2f} s)")
        print(f"  Ostrel PNG bytes / vips' at these settings: "
              f"{spread([x['ostrel']['bytes'] / x['vips_bytes'] for x in rounds])}x")
        per_picture = [x["ostrel"]["faults"] / len(r["photos"]) for x in rounds]
        print(f"  web process minor page faults per picture: {spread(per_picture)} "
              f"(first export of one 13 MP picture: {alone['faults']}, again: {r['again']['faults']}); "
              f"peak memory in the rounds {spread([x['ostrel']['peak'] for x in rounds])} MiB")
    imp, imp_today = r["import"], r["import_today"]
    rows = [("idle, overlay hidden", r["idle"]), ("export of one 13 MP picture", alone),
            ("export of the four, plain", plain), ("export of the four, blurred", blurred),
            ("import of the four", r["import4"]), (f"import of {MANY} x 13 MP", imp),
            ("  its thumbnails, up to the last count", imp["thumbnails"]),
            ("earlier export path (canvas + toBlob)", today),
            ("earlier thumbnail path (<img> + toDataURL)", imp_today)]
    table("Longest gap while the page works, ms: between animation frames / in a 5 ms timer chain",
          ["during", "frames", "script thread"],
          [[label, f"{g['gap']:.0f}", f"{g['stall']:.0f}"] for label, g in rows])
    print(f"  rebuilding the gallery of {MANY} cards after the import took {imp['gallery']:.2f} s of it")
    table("Web process peak memory (VmHWM, reset before each), MiB",
          ["during", "MiB"],
          [["export of one 13 MP picture", f"{alone['peak']:.0f}"],
           ["export of the four, plain", f"{plain['peak']:.0f}"],
           ["export of the four, blurred", f"{blurred['peak']:.0f}"],
           ["the four by canvas + toBlob, one by one", f"{today['peak']:.0f}"],
           [f"import of {MANY} x 13 MP", f"{imp['peak']:.0f}"],
           [f"the {MANY} by the earlier thumbnail path", f"{imp_today['peak']:.0f}"]])
    print(f"\nImport of {MANY} photographs of 13 MP (file input change to overlay hidden): {imp['seconds']:.1f} s; "
          f"the earlier thumbnail path on the same files in the same program: {imp_today['seconds']:.1f} s "
          f"= {imp_today['seconds'] / imp['seconds']:.2f}x faster now "
          f"({imp['seconds'] * 1000 / MANY:.0f} ms against {imp_today['seconds'] * 1000 / MANY:.0f} ms a photo)")
    print_import_rounds(r["import_rounds"], MANY, cores)


if __name__ == "__main__":
    main()
