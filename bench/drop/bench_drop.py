#!/usr/bin/python3
"""Import by drop against import by picker: the same photographs of 13 MP, dragged from another
program (a GTK drag source offering `text/uri-list`) with the real pointer and dropped on the
window, and picked through the file input, each into a fresh run of the real program on the private
virtual desktop of the end-to-end tests, in the same benchmark run. Prints; asserts nothing.

Three roads:
- picker: the page's file input given the files (the program under automation, WebDriver).
- drop, shell reads: the program under automation, where the page's file inputs are the
  automation's: each dropped picture's bytes come through the shell's read command.
- drop, file input: the shipped program (build/ostrel), where the shell hands the dropped files to
  the page's file input and the web view reads them from the disk as it reads picked ones.

Measured the same way for all three, from outside, as the user sees the window
(bench/drop/screen_watch.c: every repaint that reaches the X server, and the colour of a pixel of
the title bar, which the loading overlay darkens):
- Time: overlay shown to hidden on the screen; also from the release of the button (drops) or
  from the moment the files are given to the file input (picker).
- Smoothness: the longest gap between repaints while the overlay shows (its spinner turns all the
  time, so every gap is a frame the user waited for).
- The web process's memory: its peak (VmHWM) over the import, and what it holds (VmRSS) with the
  pictures in the gallery afterwards.
For the two runs under automation the page's own figures are printed too (overlay span, longest
animation-frame gap, longest stall of a 5 ms timer chain).

Run: /usr/bin/python3 bench/drop/bench_drop.py   (about three minutes on 8 cores for 120 photographs;
needs the built build/ostrel, build/ostrel-automation and build/bench/drop/screen_watch).
OSTREL_BENCH_MANY sets the number of photographs (120), OSTREL_BENCH_ROUNDS how many times each
road runs (1; the best and the worst are printed)."""
import os
import pathlib
import sys
import time
from contextlib import ExitStack

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "bench" / "export"))
sys.path.insert(0, str(ROOT / "bench" / "batch"))

import pictures  # noqa: E402
from bench_batch import WATCH, gaps, overlay_spans, record  # noqa: E402
from bench_export import reset_hwm, table, vm_hwm, vm_rss  # noqa: E402
from conftest import Desktop, RunningApp, wait_until  # noqa: E402
from dropping import DragSource  # noqa: E402
from page import import_files  # noqa: E402
from shipped import ScreenWatch, ShippedApp  # noqa: E402

MB = 1024 * 1024
MANY = int(os.environ.get("OSTREL_BENCH_MANY", "120"))
ROUNDS = int(os.environ.get("OSTREL_BENCH_ROUNDS", "1"))
TIMEOUT = 1800


def places(app):
    """Window-relative points, the same in every first run: one in the title bar's empty middle
    (the watched pixel) and the middle of the drop zone."""
    return app.session.execute("""
        const bar = document.querySelector('.topbar').getBoundingClientRect();
        const zone = document.getElementById('dropzone').getBoundingClientRect();
        return { pixel: [Math.round(bar.left + bar.width * 0.6), Math.round(bar.top + bar.height / 2)],
                 drop: [Math.round(zone.left + zone.width / 2), Math.round(zone.top + zone.height / 2)] };""")


def on_screen(lines, since):
    """(shown, hidden) of the overlay after `since` (ms): the watched pixel leaves the colour it had
    just before and comes back to it. None until it is back."""
    idle = [colour for t, colour in lines if t < since][-1]
    shown = next((t for t, colour in lines if t >= since and colour != idle), None)
    if shown is None:
        return None
    hidden = next((t for t, colour in lines if t > shown and colour == idle), None)
    return (shown, hidden) if hidden is not None else None


def screen_figures(watch, action):
    """Waits for the overlay to show and hide on the screen after `action` (ms); its figures."""
    span = wait_until(lambda: on_screen(watch.poll(), action), TIMEOUT, "the overlay to show and hide")
    shown, hidden = span
    inside = [t for t, _ in watch.lines if shown <= t <= hidden]
    gap = max(b - a for a, b in zip(inside, inside[1:])) if len(inside) > 1 else hidden - shown
    return {"screen": (hidden - shown) / 1000, "from action": (hidden - action) / 1000, "screen gap": gap}


def after_import(web, figures):
    time.sleep(1.0)
    return {**figures, "peak": vm_hwm(web) / MB, "held": vm_rss(web) / MB}


def page_figures(app, since):
    (shown, hidden), = overlay_spans(app, since)
    return {"page": (hidden - shown) / 1000, **gaps(app, shown, hidden)}


def under_automation(desktop, paths, point, drop):
    """The picker (drop False) or a drop read through the shell (drop True)."""
    with ExitStack() as stack:
        app = RunningApp(desktop)
        stack.callback(app.close)
        app.session.execute(WATCH)
        _, web = app.processes()
        where = places(app)
        point.update(where)
        watch = ScreenWatch(desktop, app.window_id, *where["pixel"])
        stack.callback(watch.close)
        watch.settled()
        if drop:
            source = DragSource(app, paths)
            stack.callback(source.close)
        reset_hwm(web)
        since = len(record(app)["overlay"])
        action = []
        if drop:
            g = app.geometry()
            source.drag_to((g["X"] + where["drop"][0], g["Y"] + where["drop"][1]),
                           released=lambda: action.append(watch.now()))
        else:
            action.append(watch.now())
            import_files(app.session, paths, expect_cards=len(paths), timeout=TIMEOUT)
        app.session.wait_for(f"document.querySelectorAll('#gallery .gallery-card').length === {len(paths)} && "
                             "document.getElementById('loading-overlay').hidden", timeout=TIMEOUT)
        figures = screen_figures(watch, action[0])
        return after_import(web, {**figures, **page_figures(app, since)})


def shipped_drop(desktop, paths, point):
    """A drop on the shipped program, whose page takes the dropped files through its file input."""
    with ExitStack() as stack:
        app = ShippedApp(desktop)
        stack.callback(app.close)
        watch = ScreenWatch(desktop, app.window_id, *point["pixel"])
        stack.callback(watch.close)
        watch.settled()
        web = app.web_process()
        source = DragSource(app, paths)
        stack.callback(source.close)
        reset_hwm(web)
        action = []
        g = app.geometry()
        source.drag_to((g["X"] + point["drop"][0], g["Y"] + point["drop"][1]),
                       released=lambda: action.append(watch.now()))
        return after_import(web, screen_figures(watch, action[0]))


def main():
    cores = len(os.sched_getaffinity(0))
    desktop = Desktop()
    desktop.start()
    try:
        work = desktop.tmp / "bench"
        (work / "many").mkdir(parents=True)
        print(f"making two photographs of 13 MP and {MANY} names for them ...", flush=True)
        photos = [pictures.scene(work / "land13.jpg", 4160, 3120, seed=0),
                  pictures.scene(work / "tall13.jpg", 3120, 4160, seed=1)]
        for i in range(MANY):
            os.link(photos[i % 2], work / "many" / f"p{i:03}.jpg")
        paths = sorted((work / "many").iterdir())
        sizes = [(p.name, p.stat().st_size) for p in photos]
        roads = {"picker": [], "drop, shell reads": [], "drop, file input": []}
        point = {}
        for round_ in range(ROUNDS):
            for road in roads:
                print(f"round {round_ + 1} of {ROUNDS}: {road} ...", flush=True)
                if road == "drop, file input":
                    roads[road].append(shipped_drop(desktop, paths, point))
                else:
                    roads[road].append(under_automation(desktop, paths, point, drop=road != "picker"))
                time.sleep(0.5)
    finally:
        desktop.stop()

    print(f"\nOstrel import by drop against by picker: {MANY} photographs of 13 MP "
          f"({', '.join(f'{name} {size / MB:.1f} MiB' for name, size in sizes)}), {cores} cores usable, "
          f"load {os.getloadavg()[0]:.1f}")
    picker_best = min(x["screen"] for x in roads["picker"])
    rows = []
    for road, results in roads.items():
        for label, pick in (("best", min), ("worst", max)):
            if ROUNDS == 1 and label == "worst":
                continue
            r = pick(results, key=lambda x: x["screen"])
            rows.append([f"{road}{'' if ROUNDS == 1 else ', ' + label}", f"{r['screen']:.2f}",
                         f"{r['screen'] / picker_best:.2f}",
                         f"{r['from action']:.2f}",
                         f"{r['screen gap']:.0f}",
                         f"{r['page']:.2f}" if "page" in r else "-",
                         f"{r['gap']:.0f}" if "gap" in r else "-",
                         f"{r['stall']:.0f}" if "stall" in r else "-",
                         f"{r['peak']:.0f}", f"{r['held']:.0f}"])
    table("Import, as seen on the screen (overlay shown to hidden) and in the page",
          ["road", "seconds", "x picker's best", "from release / files given s", "longest repaint gap ms",
           "page s", "page frame gap ms", "page stall ms", "web peak MiB", "web held after MiB"], rows)
    for road in ("drop, file input", "drop, shell reads"):
        best = min(x["screen"] for x in roads[road])
        print(f"  {road} / picker (best of each, on the screen): {best / picker_best:.2f}x")


if __name__ == "__main__":
    main()
