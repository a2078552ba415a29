#!/usr/bin/python3
"""Import of many photographs against libvips' thumbnailer in parallel, as interleaved rounds: in
each round the real program, started afresh, imports the photographs through its file input (timed
in the page from the input's change to the loading overlay hidden, with every card in the gallery;
the time until the web view has drawn the first frame after that is printed beside it), then
`vipsthumbnail` makes the same thumbnails at Ostrel's size and JPEG quality, as many processes
at once as there are usable cores (xargs -P): one process per picture, and one per core's share of
the pictures (each process then starts once, which is the quicker). Min / median / max of the
per-round ratios, with the longest frame gap and script-thread stall of each import, while the
overlay shows and in the 1.5 s after it hides (the web view draws the new cards then).

Part of bench_batch.py; run alone for the import only:
    /usr/bin/python3 bench/batch/import_rounds.py
Set OSTREL_BENCH_MANY (photographs, default 120), OSTREL_BENCH_ROUNDS (default 3) and OSTREL_BENCH_IDLE
to seconds the program stays idle after it opens before the import (default 0: straight on). A user
picks the files some time after opening, and the page's first showing of the overlay after a while
idle costs more than one right after opening."""
import os
import pathlib
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

import pictures  # noqa: E402
from conftest import Desktop, RunningApp  # noqa: E402
from page import import_files  # noqa: E402

# The gallery's thumbnails: longest side 300 pixels, JPEG at quality 0.7 (src/lib/thumbnail).
THUMBNAIL_SIDE = 300
THUMBNAIL_QUALITY = 70
# After the overlay hides, the page is watched this long more.
AFTER_S = 1.5
IDLE = float(os.environ.get("OSTREL_BENCH_IDLE", "0"))

# Watches the page from the outside: the overlay's showing and hiding, the file input's change, the
# progress line's last count, animation frames and a 5 ms timer chain.
WATCH = r"""
const watch = window.__importWatch = { overlay: [], changes: [], progress: [], frames: [], ticks: [] };
const overlay = document.getElementById('loading-overlay');
new MutationObserver(() => watch.overlay.push([overlay.hidden ? 'hidden' : 'shown', performance.now()]))
  .observe(overlay, { attributes: true, attributeFilter: ['hidden'] });
const progress = document.getElementById('loading-progress');
const text = Object.getOwnPropertyDescriptor(Node.prototype, 'textContent');
Object.defineProperty(progress, 'textContent', {
  get() { return text.get.call(this); },
  set(value) { watch.progress.push(performance.now()); text.set.call(this, value); },
});
document.getElementById('fileInput').addEventListener('change', () => watch.changes.push(performance.now()), true);
const frame = () => { watch.frames.push(performance.now()); requestAnimationFrame(frame); };
requestAnimationFrame(frame);
const tick = () => { watch.ticks.push(performance.now()); setTimeout(tick, 5); };
setTimeout(tick, 5);
"""


def longest_gap(times, start, end):
    inside = [t for t in times if start <= t <= end]
    marks = [start] + inside + [end]
    return max(b - a for a, b in zip(marks, marks[1:]))


def ostrel_import(desktop, paths):
    """One import in a fresh run of the program: seconds from the file input's change to the overlay
    hidden, and the longest frame gap and script stall while the overlay showed (also up to the
    progress line's last count, after which the gallery is filled)."""
    app = RunningApp(desktop)
    try:
        if IDLE:
            time.sleep(IDLE)
        app.session.execute(WATCH)
        import_files(app.session, paths, expect_cards=len(paths), timeout=1800)
        app.session.wait_for("window.__importWatch.overlay.some(([kind]) => kind === 'hidden')", timeout=60)
        time.sleep(AFTER_S + 0.5)
        watch = app.session.execute("return window.__importWatch;")
    finally:
        app.close()
    shown = next(t for kind, t in watch["overlay"] if kind == "shown")
    hidden = next(t for kind, t in watch["overlay"] if kind == "hidden" and t >= shown)
    counted = max(t for t in watch["progress"] if t <= hidden)
    # The web view draws the new cards in the first frame after the overlay hid; the first timer
    # task after that frame's callbacks runs once it has been drawn.
    first_frame = next(t for t in watch["frames"] if t > hidden)
    drawn = next(t for t in watch["ticks"] if t > first_frame)
    return {"seconds": (hidden - watch["changes"][-1]) / 1000,
            "drawn": (drawn - hidden) / 1000,
            "gap": longest_gap(watch["frames"], shown, hidden), "stall": longest_gap(watch["ticks"], shown, hidden),
            "counted_gap": longest_gap(watch["frames"], shown, counted),
            "counted_stall": longest_gap(watch["ticks"], shown, counted),
            "after_count": (hidden - counted) / 1000,
            "after_gap": longest_gap(watch["frames"], hidden, hidden + AFTER_S * 1000),
            "after_stall": longest_gap(watch["ticks"], hidden, hidden + AFTER_S * 1000),
            # A pause that runs on past the overlay's hiding counts once, whole.
            "whole_gap": longest_gap(watch["frames"], shown, hidden + AFTER_S * 1000),
            "whole_stall": longest_gap(watch["ticks"], shown, hidden + AFTER_S * 1000)}


def vipsthumbnail_parallel(paths, folder, cores, per_process=1):
    """libvips' thumbnailer on every picture at Ostrel's thumbnail size and quality, `cores`
    processes at once, each given `per_process` pictures, as a user would script it; seconds."""
    folder.mkdir(parents=True, exist_ok=True)
    lines = "".join(f"{p}\n" for p in paths).encode()
    start = time.perf_counter()
    subprocess.run(["xargs", "-d", "\n", "-P", str(cores), "-n", str(per_process), "vipsthumbnail", "-s", str(THUMBNAIL_SIDE),
                    "-o", f"{folder}/%s.jpg[Q={THUMBNAIL_QUALITY}]"], input=lines, check=True,
                   stdout=subprocess.DEVNULL)
    seconds = time.perf_counter() - start
    made = len(list(folder.glob("*.jpg")))
    if made != len(paths):
        raise SystemExit(f"vipsthumbnail made {made} of {len(paths)} thumbnails")
    return seconds


def import_rounds(desktop, paths, rounds, work):
    """Interleaved rounds: Ostrel's import, then vipsthumbnail in parallel on the same files."""
    cores = len(os.sched_getaffinity(0))
    results = []
    for round_ in range(rounds):
        ostrel = ostrel_import(desktop, paths)
        one = vipsthumbnail_parallel(paths, work / f"vipsthumbnail{round_}-1", cores)
        shares = vipsthumbnail_parallel(paths, work / f"vipsthumbnail{round_}-n", cores, -(-len(paths) // cores))
        results.append({"ostrel": ostrel, "vipsthumbnail": one, "vipsthumbnail_shares": shares})
    return results


def spread(values, digits=2):
    ordered = sorted(values)
    return " / ".join(f"{v:.{digits}f}" for v in (ordered[0], ordered[len(ordered) // 2], ordered[-1]))


def print_import_rounds(results, count, cores):
    ostrel = [r["ostrel"] for r in results]
    print(f"\nImport of {count} photographs of 13 MP against vipsthumbnail -s {THUMBNAIL_SIDE} "
          f"(Q={THUMBNAIL_QUALITY}) in parallel ({cores} at once), {len(results)} interleaved rounds, "
          f"{IDLE:.1f} s idle after opening, min / median / max:")
    share = -(-count // cores)
    print(f"  Ostrel {spread([o['seconds'] for o in ostrel])} s (file input change to overlay hidden); "
          f"vipsthumbnail one picture a process {spread([r['vipsthumbnail'] for r in results])} s, "
          f"{share} pictures a process {spread([r['vipsthumbnail_shares'] for r in results])} s")
    print(f"  Ostrel / vipsthumbnail in parallel, one picture a process: "
          f"{spread([r['ostrel']['seconds'] / r['vipsthumbnail'] for r in results])}x; "
          f"{share} pictures a process: {spread([r['ostrel']['seconds'] / r['vipsthumbnail_shares'] for r in results])}x")
    print(f"  longest frame gap {spread([o['gap'] for o in ostrel], 0)} ms "
          f"(up to the last count {spread([o['counted_gap'] for o in ostrel], 0)} ms); "
          f"longest script-thread stall {spread([o['stall'] for o in ostrel], 0)} ms "
          f"(up to the last count {spread([o['counted_stall'] for o in ostrel], 0)} ms); "
          f"last count to overlay hidden {spread([o['after_count'] * 1000 for o in ostrel], 0)} ms; "
          f"overlay hidden to the first frame after it drawn {spread([o['drawn'] * 1000 for o in ostrel], 0)} ms")
    print(f"  in the {AFTER_S} s after the overlay hides: longest frame gap {spread([o['after_gap'] for o in ostrel], 0)} ms, "
          f"longest script-thread stall {spread([o['after_stall'] for o in ostrel], 0)} ms")
    print(f"  from the overlay shown to {AFTER_S} s after it hid, as one: longest frame gap "
          f"{spread([o['whole_gap'] for o in ostrel], 0)} ms, longest script-thread stall "
          f"{spread([o['whole_stall'] for o in ostrel], 0)} ms")


def main():
    count = int(os.environ.get("OSTREL_BENCH_MANY", "120"))
    rounds = int(os.environ.get("OSTREL_BENCH_ROUNDS", "3"))
    cores = len(os.sched_getaffinity(0))
    desktop = Desktop()
    desktop.start()
    try:
        work = desktop.tmp / "bench"
        many = work / "many"
        many.mkdir(parents=True)
        # The batch benchmark's two 13 MP photographs (same seeds), linked over and over.
        thirteen = [pictures.scene(work / "land13.jpg", 4160, 3120, seed=0),
                    pictures.scene(work / "tall13.jpg", 3120, 4160, seed=1)]
        for i in range(count):
            os.link(thirteen[i % len(thirteen)], many / f"p{i:03}.jpg")
        results = import_rounds(desktop, sorted(many.iterdir()), rounds, work)
    finally:
        desktop.stop()
    print(f"\n{cores} cores usable, load {os.getloadavg()[0]:.1f}")
    print_import_rounds(results, count, cores)


if __name__ == "__main__":
    main()
