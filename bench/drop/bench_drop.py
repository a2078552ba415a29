#!/usr/bin/python3
"""Import by drop against import by picker: the same photographs of 13 MP, dragged from another
program (a GTK drag source offering `text/uri-list`) with the real pointer and dropped on the
window, and picked through the file input, each into a fresh run of the real program on the private
virtual desktop of the end-to-end tests, in the same benchmark run. Prints; asserts nothing.

- Time: from the loading overlay shown to hidden (the drop road reads every file through the shell
  inside that span; the picker's files are read by the web view itself).
- Smoothness: the longest gap between the page's animation frames, and the longest stall of a 5 ms
  timer chain, while the overlay shows.
- The web process's peak memory (VmHWM) over each import: a dropped file is held in memory, where a
  picked one is held by the web view as a reference to the file on disk.

Run: /usr/bin/python3 bench/drop/bench_drop.py   (about two minutes on 8 cores for 120 photographs;
needs the built build/ostrel-automation). OSTREL_BENCH_MANY sets the number of photographs (120),
OSTREL_BENCH_ROUNDS how many times each road runs (1; the best and the worst are printed)."""
import os
import pathlib
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "bench" / "export"))
sys.path.insert(0, str(ROOT / "bench" / "batch"))

import pictures  # noqa: E402
from bench_batch import WATCH, gaps, overlay_spans, record  # noqa: E402
from bench_export import reset_hwm, table, vm_hwm  # noqa: E402
from conftest import Desktop, RunningApp  # noqa: E402
from dropping import DragSource, screen_point  # noqa: E402
from page import import_files  # noqa: E402

MB = 1024 * 1024
MANY = int(os.environ.get("OSTREL_BENCH_MANY", "120"))
ROUNDS = int(os.environ.get("OSTREL_BENCH_ROUNDS", "1"))


def measure(app, since):
    (shown, hidden), = overlay_spans(app, since)
    return {"seconds": (hidden - shown) / 1000, **gaps(app, shown, hidden)}


def by_picker(desktop, paths):
    app = RunningApp(desktop)
    try:
        app.session.execute(WATCH)
        _, web = app.processes()
        reset_hwm(web)
        since = len(record(app)["overlay"])
        import_files(app.session, paths, expect_cards=len(paths), timeout=1800)
        return {**measure(app, since), "peak": vm_hwm(web) / MB}
    finally:
        app.close()


def by_drop(desktop, paths):
    app = RunningApp(desktop)
    source = None
    try:
        app.session.execute(WATCH)
        _, web = app.processes()
        source = DragSource(app, paths)
        reset_hwm(web)
        since = len(record(app)["overlay"])
        source.drag_to(screen_point(app, "#dropzone"))
        app.session.wait_for(f"document.querySelectorAll('#gallery .gallery-card').length === {len(paths)} && "
                             "document.getElementById('loading-overlay').hidden", timeout=1800)
        return {**measure(app, since), "peak": vm_hwm(web) / MB}
    finally:
        if source:
            source.close()
        app.close()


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
        results = {"picker": [], "drop": []}
        for round_ in range(ROUNDS):
            print(f"round {round_ + 1} of {ROUNDS}: picker ...", flush=True)
            results["picker"].append(by_picker(desktop, paths))
            print(f"round {round_ + 1} of {ROUNDS}: drop ...", flush=True)
            results["drop"].append(by_drop(desktop, paths))
            time.sleep(0.5)
    finally:
        desktop.stop()

    print(f"\nOstrel import by drop against by picker: {MANY} photographs of 13 MP "
          f"({', '.join(f'{name} {size / MB:.1f} MiB' for name, size in sizes)}), {cores} cores usable, "
          f"load {os.getloadavg()[0]:.1f}")
    rows = []
    for road in ("picker", "drop"):
        for label, pick in (("best", min), ("worst", max)):
            if ROUNDS == 1 and label == "worst":
                continue
            r = pick(results[road], key=lambda x: x["seconds"])
            rows.append([f"{road}{'' if ROUNDS == 1 else ', ' + label}", f"{r['seconds']:.2f}",
                         f"{r['seconds'] / min(x['seconds'] for x in results['picker']):.2f}",
                         f"{r['gap']:.0f}", f"{r['stall']:.0f}", f"{r['peak']:.0f}"])
    table("Import, overlay shown to hidden",
          ["road", "seconds", "x picker's best", "longest frame gap ms", "longest script stall ms",
           "web process peak MiB"], rows)
    drop_best = min(x["seconds"] for x in results["drop"])
    picker_best = min(x["seconds"] for x in results["picker"])
    print(f"  drop / picker (best of each): {drop_best / picker_best:.2f}x")


if __name__ == "__main__":
    main()
