#!/usr/bin/python3
"""What one batch export costs in the real program, on the private virtual desktop of the
end-to-end tests (Xvfb, openbox, WebDriver driving the automation build).

1. Ten 12 MP photographs (JPEG, five landscape 4000 x 3000, five portrait 3000 x 4000) are exported
   through the real folder picker. Each picture's framing leaves a record in the page's performance
   timeline (decode, paint and encode times measured in the workers, encoding summed over the band
   workers), and so does each write. The write is split into transfer and disk by writing the same number of bytes natively
   (Python, same folder, same temporary-file-then-rename steps). bench_framing.py beside this file
   looks at the framing itself in more detail.
2. The same framing done by ImageMagick (convert ... -extent, PNG out) in the same run: the ratio.
3. Peak memory (VmHWM) of the program and of its web process during the export; the peak is reset
   through /proc/PID/clear_refs after the import, so it covers the export alone. The program's
   resident memory after each 100 MB write shows whether command bodies are released.
4. plugin:fs|write_file throughput from the page for 1, 16 and 100 MB against the same write done
   natively, and the longest stall while 100 MB arrive: in the page (gaps in a setTimeout(0)
   chain and in a requestAnimationFrame chain) and in the program's UI thread (round trips of an
   accessibility query, which GTK answers on its main loop).

Run: /usr/bin/python3 bench/export/bench_export.py   (about two minutes; needs the built
build/ostrel-automation; OSTREL_BUILD picks another build folder)."""
import json
import os
import pathlib
import statistics
import subprocess
import sys
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from PIL import Image, ImageChops  # noqa: E402

from conftest import Desktop, RunningApp  # noqa: E402
from message_boxes import take_message, wait_for_new_box  # noqa: E402
from page import export_to_folder, import_files  # noqa: E402
from pictures import framed_size  # noqa: E402

PHOTOS = 10
MB = 1024 * 1024

INSTRUMENT = r"""
performance.clearMeasures('frame-png');
performance.clearMeasures('write-file');
"""

WRITE_FROM_PAGE = r"""
const [path, size, done] = arguments;
const bytes = new Uint8Array(size);
for (let i = 0; i < size; i += 4096) bytes[i] = (i / 4096) & 255;
let timerGap = 0, frameGap = 0, running = true;
let lastTimer = performance.now(), lastFrame = performance.now();
const timer = () => {
  const t = performance.now(); timerGap = Math.max(timerGap, t - lastTimer); lastTimer = t;
  if (running) setTimeout(timer, 0);
};
const frame = (t0) => {
  const t = performance.now(); frameGap = Math.max(frameGap, t - lastFrame); lastFrame = t;
  if (running) requestAnimationFrame(frame);
};
setTimeout(timer, 0);
requestAnimationFrame(frame);
const started = performance.now();
window.__shellIpc.invoke('plugin:fs|write_file', bytes, { headers: { path: encodeURIComponent(path), options: 'undefined' } })
  .then(() => {
    const seconds = (performance.now() - started) / 1000;
    running = false;
    done({ seconds, timerGap, frameGap });
  }, (error) => { running = false; done({ error: String(error) }); });
"""

IDLE_GAPS = r"""
const [ms, done] = arguments;
let timerGap = 0, frameGap = 0, running = true;
let lastTimer = performance.now(), lastFrame = performance.now();
const timer = () => { const t = performance.now(); timerGap = Math.max(timerGap, t - lastTimer); lastTimer = t; if (running) setTimeout(timer, 0); };
const frame = () => { const t = performance.now(); frameGap = Math.max(frameGap, t - lastFrame); lastFrame = t; if (running) requestAnimationFrame(frame); };
setTimeout(timer, 0); requestAnimationFrame(frame);
setTimeout(() => { running = false; done({ timerGap, frameGap }); }, ms);
"""

# Runs beside the program on the accessibility bus: times round trips of a query that the
# program's GTK main loop must answer, and prints (start, duration) pairs.
UI_PROBE = r"""
import json, sys, time
import pyatspi
seconds = float(sys.argv[1])
frame = None
for app in pyatspi.Registry.getDesktop(0):
    if app is not None and app.name.startswith('ostrel'):
        for window in app:
            if window.getRoleName() == 'frame':
                frame = window
component = frame.queryComponent()
samples = []
end = time.monotonic() + seconds
print('ready', flush=True)
while time.monotonic() < end:
    t = time.monotonic()
    component.getExtents(pyatspi.DESKTOP_COORDS)
    samples.append((t, time.monotonic() - t))
print(json.dumps(samples))
"""


def make_photo(path, landscape, seed):
    w, h = (4000, 3000) if landscape else (3000, 4000)
    shift = seed * 0.05
    m = Image.effect_mandelbrot((w, h), (-2.0 + shift, -1.2, 1.0 + shift, 1.05), 80)
    g = Image.linear_gradient("L").resize((w, h))
    n = Image.effect_noise((w, h), 10)
    image = Image.merge("RGB", (ImageChops.blend(m, g, 0.5),
                                ImageChops.blend(g.transpose(Image.Transpose.ROTATE_180), n, 0.4),
                                ImageChops.blend(ImageChops.invert(m), n, 0.3)))
    image.save(path, quality=92)
    return path


def descendants(root):
    children = {}
    for entry in pathlib.Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                stat = (entry / "stat").read_text()
            except OSError:
                continue
            ppid = int(stat.rsplit(")", 1)[1].split()[1])
            children.setdefault(ppid, []).append(int(entry.name))
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        for child in children.get(pid, []):
            found.append(child)
            todo.append(child)
    return found


def process_named(root, name):
    for pid in descendants(root):
        try:
            if pathlib.Path(f"/proc/{pid}/comm").read_text().strip() == name[:15]:
                return pid
        except OSError:
            pass
    raise RuntimeError(f"no process {name} under {root}")


def vm_hwm(pid):
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1]) * 1024
    return 0


def vm_rss(pid):
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) * 1024
    return 0


def reset_hwm(pid):
    pathlib.Path(f"/proc/{pid}/clear_refs").write_text("5")


def native_write(folder, data):
    """The plugin's steps natively: a temporary file beside the target, write, flush, rename."""
    target = folder / "native.bin"
    temporary = folder / ".native.bin.tmp"
    start = time.perf_counter()
    fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
    try:
        view = memoryview(data)
        while view:
            view = view[os.write(fd, view):]
        os.fsync(fd)
    finally:
        os.close(fd)
    os.rename(temporary, target)
    return time.perf_counter() - start


def steps(log, frames):
    """Per picture: decoding and painting, encoding (CPU summed over the band workers), the framing's
    wall time, the write call; from the page's timeline and the command log."""
    writes = {e["name"]: e for e in log}
    pictures = []
    for f in frames:
        write = writes[f["name"].rsplit(".", 1)[0] + "-ostrel.png"]
        pictures.append({"frame": (f["decodeMs"] + f["paintMs"]) / 1000, "encode": f["encodeMs"] / 1000,
                         "wall": f["wall"] / 1000, "write": write["duration"] / 1000,
                         "total": (write["start"] + write["duration"] - f["start"]) / 1000, "png": f["bytes"],
                         "size": (f["width"], f["height"])})
    return pictures


def table(title, header, rows):
    print(f"\n{title}")
    widths = [max(len(str(x)) for x in col) for col in zip(header, *rows)]
    for row in [header] + rows:
        print("  " + "  ".join(str(x).rjust(w) if i else str(x).ljust(w) for i, (x, w) in enumerate(zip(row, widths))))


def main():
    desktop = Desktop()
    desktop.start()
    try:
        run(desktop)
    finally:
        desktop.stop()


def run(desktop):
    src, out, magick = desktop.tmp / "src", desktop.tmp / "out", desktop.tmp / "magick"
    for folder in (src, out, magick):
        folder.mkdir()
    print(f"making {PHOTOS} photographs of 12 MP ...", flush=True)
    photos = [make_photo(src / f"photo{i:02d}.jpg", i % 2 == 0, i) for i in range(PHOTOS)]

    app = RunningApp(desktop)
    driver = desktop.procs[-1].pid
    program = process_named(driver, "ostrel-automation")
    web = process_named(program, "WebKitWebProcess")

    started = time.perf_counter()
    import_files(app.session, photos, expect_cards=PHOTOS, timeout=300)
    import_seconds = time.perf_counter() - started
    app.session.click(app.session.find("#selectAllBtn"))
    app.session.click(app.session.find("#selectAllBtn"))  # all, then none: every picture, gallery order
    hwm_import = (vm_hwm(program), vm_hwm(web))
    reset_hwm(program)
    reset_hwm(web)

    print("exporting through the folder picker ...", flush=True)
    app.session.execute(INSTRUMENT)
    started = time.perf_counter()
    export_to_folder(desktop, app.session, out)
    message = message_unless_crashed(desktop, app, web, out, timeout=900)
    export_seconds = time.perf_counter() - started
    hwm_export = (vm_hwm(program), vm_hwm(web))
    per_picture = steps(app.session.execute(
        "return performance.getEntriesByName('write-file').map((e) => ({ start: e.startTime, duration: e.duration, ...e.detail }));"),
        app.session.execute(
        "return performance.getEntriesByName('frame-png').map((e) => ({ start: e.startTime, wall: e.duration, ...e.detail }));"))
    assert message == f"Exported {PHOTOS}/{PHOTOS} images.", message
    assert len(per_picture) == PHOTOS, per_picture

    # The disk part of each write, natively, with the same number of bytes in the same folder.
    for p in per_picture:
        p["disk"] = native_write(out, os.urandom(p["png"]))
        p["transfer"] = p["write"] - p["disk"]

    print("framing the same photographs with ImageMagick ...", flush=True)
    magick_seconds = []
    for photo in photos:
        w, h = Image.open(photo).size
        fw, fh = framed_size(w, h)
        t = time.perf_counter()
        subprocess.run(["convert", str(photo), "-background", "#000000", "-gravity", "center",
                        "-extent", f"{fw}x{fh}", f"PNG32:{magick / (photo.stem + '.png')}"], check=True)
        magick_seconds.append(time.perf_counter() - t)
    magick_png = statistics.mean(p.stat().st_size for p in magick.iterdir())

    print("write_file throughput and stalls ...", flush=True)
    throughput = []
    for size_mb in (1, 16, 100):
        size = size_mb * MB
        page_runs, native_runs = [], []
        for _ in range(3):
            result = app.session.execute_async(WRITE_FROM_PAGE, str(out / f"w{size_mb}.bin"), size, timeout=300)
            assert "error" not in result, result
            result["rss"] = vm_rss(program)
            page_runs.append(result)
            native_runs.append(native_write(out, os.urandom(size)))
        page_s = statistics.median(r["seconds"] for r in page_runs)
        native_s = statistics.median(native_runs)
        throughput.append((size_mb, page_s, native_s, page_runs))

    idle = app.session.execute_async(IDLE_GAPS, 2000)
    ui = ui_stall(desktop, app, out / "stall.bin", 100 * MB)
    app.close()

    # --- report ------------------------------------------------------------------------------
    mean = lambda key: statistics.mean(p[key] for p in per_picture)  # noqa: E731
    print(f"\nOstrel export benchmark: {PHOTOS} JPEG photographs of 12 MP, default options "
          f"(black margin, no blur), {os.cpu_count()} cores")
    print(f"  import (thumbnails) {import_seconds:.1f} s; export, click to message box {export_seconds:.1f} s "
          f"= {export_seconds / PHOTOS:.2f} s per picture")
    table("Per picture, seconds (mean over the ten; several pictures are under way at once)",
          ["step", "mean", "min", "max", "share"],
          [[name, f"{mean(key):.3f}", f"{min(p[key] for p in per_picture):.3f}",
            f"{max(p[key] for p in per_picture):.3f}", f"{100 * mean(key) / mean('total'):.0f}%"]
           for name, key in [("decode + paint (framing worker)", "frame"),
                             ("PNG encoding (band workers, CPU summed)", "encode"),
                             ("framing, wall (queued to PNG bytes)", "wall"),
                             ("write_file call (transfer + write)", "write"),
                             ("  of which disk, natively", "disk"),
                             ("  of which transfer (the rest)", "transfer"),
                             ("whole picture", "total")]])
    print(f"  framed PNG {mean('png') / MB:.1f} MiB on average ({per_picture[0]['size'][0]} x "
          f"{per_picture[0]['size'][1]} and {per_picture[1]['size'][0]} x {per_picture[1]['size'][1]})")
    magick_mean = statistics.mean(magick_seconds)
    table("Same framing by ImageMagick (convert -extent, PNG), same run",
          ["", "s per picture", "PNG MiB", "ratio Ostrel / ImageMagick"],
          [["Ostrel, whole picture", f"{mean('total'):.2f}", f"{mean('png') / MB:.1f}", f"{mean('total') / magick_mean:.2f}"],
           ["Ostrel, decode+frame+encode", f"{mean('frame') + mean('encode'):.2f}", "",
            f"{(mean('frame') + mean('encode')) / magick_mean:.2f}"],
           ["ImageMagick", f"{magick_mean:.2f}", f"{magick_png / MB:.1f}", "1.00"]])
    table("Peak memory (VmHWM), MiB", ["process", "after import", "export alone"],
          [["ostrel-automation", f"{hwm_import[0] / MB:.0f}", f"{hwm_export[0] / MB:.0f}"],
           ["WebKitWebProcess", f"{hwm_import[1] / MB:.0f}", f"{hwm_export[1] / MB:.0f}"]])
    table("plugin:fs|write_file from the page vs the same write natively (median of 3)",
          ["size", "page s", "page MB/s", "native s", "native MB/s", "ratio page/native"],
          [[f"{mb} MiB", f"{p:.3f}", f"{mb / p:.0f}", f"{n:.3f}", f"{mb / n:.0f}", f"{p / n:.1f}"]
           for mb, p, n, _ in throughput])
    hundred = throughput[-1][3]
    print("  program VmRSS after each 100 MiB write (a body kept after its call would add 100 each): "
          + ", ".join(f"{r['rss'] / MB:.0f}" for r in hundred) + " MiB")
    table("Longest stall while 100 MiB arrive, ms",
          ["measured where", "idle", "during the write"],
          [["page: setTimeout(0) chain gap", f"{idle['timerGap']:.0f}", f"{max(r['timerGap'] for r in hundred):.0f}"],
           ["page: requestAnimationFrame gap", f"{idle['frameGap']:.0f}", f"{max(r['frameGap'] for r in hundred):.0f}"],
           ["program UI thread: AT-SPI round trip", f"{ui['idle'] * 1000:.0f}", f"{ui['during'] * 1000:.0f}"]])


def message_unless_crashed(desktop, app, web, out, timeout):
    """The export's final message; stops the run with what is known if the web process dies first,
    since the page then never answers."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if not pathlib.Path(f"/proc/{web}").exists():
            raise SystemExit(f"the web process ({web}) ended during the export after "
                             f"{len(list(out.iterdir()))} of {PHOTOS} files; see the kernel log (dmesg)")
        try:
            wait_for_new_box(desktop, app.window_id, timeout=2)
        except TimeoutError:
            continue
        return take_message(desktop, app.window_id)
    raise TimeoutError("the export did not end")


def ui_stall(desktop, app, path, size):
    """Longest round trip of an accessibility query to the program while `size` bytes are written
    from the page, against the longest one in the second before."""
    probe = subprocess.Popen(["/usr/bin/python3", "-c", UI_PROBE, "10"], env=desktop.env,
                             stdout=subprocess.PIPE, text=True)
    assert probe.stdout.readline().strip() == "ready"
    time.sleep(1.0)
    began = time.monotonic()
    result = {}
    writer = threading.Thread(target=lambda: result.update(
        app.session.execute_async(WRITE_FROM_PAGE, str(path), size, timeout=300)))
    writer.start()
    writer.join()
    ended = time.monotonic()
    samples = json.loads(probe.communicate(timeout=60)[0])
    idle = [d for t, d in samples if began - 1.0 <= t < began]
    during = [d for t, d in samples if began <= t <= ended]
    return {"idle": max(idle, default=0.0), "during": max(during, default=0.0)}


if __name__ == "__main__":
    main()
