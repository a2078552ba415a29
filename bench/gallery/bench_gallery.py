#!/usr/bin/python3
"""How quickly the page answers with a large gallery, in the real program under a private virtual
desktop (the end-to-end harness), with the real pointer:

- a click on a card, to the second animation frame after it (the frame showing the change has
  been drawn);
- a click on an option switch of the export settings dialog, measured the same way;
- a drag in the colour picker: how many swatch updates reach the screen per second, against the
  frames the page draws per second, and what one pointer move costs the page.

Each is measured with the large gallery and, in the same run, with a gallery of a few pictures:
the small one shows what drawing a frame costs on this machine at this load (software rendering
under a virtual display), so what the large gallery adds can be read from the difference. The
page's own script time per click (from the click to the end of its handlers) is printed too.

Times are taken inside the page with performance.now() by listeners the benchmark adds, so the
product carries no timing code. Prints a table; asserts nothing.

    /usr/bin/python3 bench/gallery/bench_gallery.py [pictures]   (default 400; reference 8)
"""
import os
import pathlib
import statistics
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

import pictures  # noqa: E402
from conftest import Desktop, RunningApp  # noqa: E402
from page import Mouse, import_files, open_settings  # noqa: E402

CLICKS = 20
REFERENCE = 8
DRAG_MOVES = 240
DRAG_STEP_S = 0.004  # the pointer moves faster than frames are drawn, as a quick hand does

# Click to second frame: the capture listener on the window runs before any of the page's own,
# the bubbling ones on the window after them (a switch's change event comes after its click).
WATCH_CLICKS = r"""
window.__benchClicks = [];
let current = null;
window.addEventListener('click', () => { current = { start: performance.now() }; }, true);
const handled = () => { if (current) current.script = performance.now() - current.start; };
window.addEventListener('change', handled);
window.addEventListener('click', () => {
  handled();
  const click = current;
  requestAnimationFrame(() => requestAnimationFrame(() => {
    window.__benchClicks.push([click.script, performance.now() - click.start]);
  }));
});
"""

# During a drag: the cost of each move (from the first listener to one added after the picker's
# own), and, for every frame, whether the swatch shows a colour it did not show the frame before.
WATCH_DRAG = r"""
const drag = window.__benchDrag = { moves: [], frames: [], running: false };
const swatch = document.getElementById('frame-color-swatch');
let moveStart = 0;
window.addEventListener('mousemove', () => { moveStart = performance.now(); }, true);
const moveEnd = () => { if (drag.running) drag.moves.push(performance.now() - moveStart); };
window.addEventListener('mousedown', () => {
  // Added after the picker's own window listener, so it runs after the picker's work.
  window.removeEventListener('mousemove', moveEnd);
  window.addEventListener('mousemove', moveEnd);
  drag.running = true;
  let last = swatch.style.backgroundColor;
  const frame = (t) => {
    const now = swatch.style.backgroundColor;
    drag.frames.push([t, now !== last]);
    last = now;
    if (drag.running) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
});
window.addEventListener('mouseup', () => { drag.running = false; }, true);
"""


def wait_clicks(app, count):
    app.session.wait_for(f"window.__benchClicks.length >= {count}", timeout=60)


def click_times(app, mouse, points):
    """Clicks each point with the real pointer; returns, per click, the page's script time and the
    time to the second frame, in ms."""
    app.session.execute("window.__benchClicks = [];")
    for n, point in enumerate(points, start=1):
        mouse.move(point)
        time.sleep(0.15)  # let the hover effect settle, as it would under a hand
        mouse.click(point)
        wait_clicks(app, n)
    return app.session.execute("return window.__benchClicks;")


def drag_in_picker(app, mouse):
    """Drags across the picker's square with many quick pointer moves; returns the page's record."""
    left, top = mouse.point(".cp-saturation", 0.05, 0.1)
    right, bottom = mouse.point(".cp-saturation", 0.95, 0.9)
    args = ["mousemove", str(left), str(top), "mousedown", "1"]
    for i in range(1, DRAG_MOVES + 1):
        f = i / DRAG_MOVES
        # Back and forth across the square, so that every move changes the colour.
        x = left + (right - left) * (f * 4 % 1)
        y = top + (bottom - top) * f
        args += ["sleep", str(DRAG_STEP_S), "mousemove", str(round(x)), str(round(y))]
    start = time.monotonic()
    app.desktop.xdotool(*args)
    elapsed = time.monotonic() - start
    mouse.release()
    record = app.session.execute("return window.__benchDrag;")
    return record, elapsed


def summary(values):
    values = sorted(values)
    return statistics.median(values), values[int(len(values) * 0.9) - 1], values[-1]


def measure(desktop, work, count):
    """Imports `count` pictures into a fresh run and measures; returns (measure, value) rows."""
    one = pictures.blocks(work / "one.jpg", 640, 480)
    folder = work / f"gallery-{count}"
    folder.mkdir()
    paths = []
    for i in range(count):
        paths.append(folder / f"p{i:03}.jpg")
        os.link(one, paths[-1])
    rows = []
    app = RunningApp(desktop)
    try:
        start = time.monotonic()
        import_files(app.session, paths, expect_cards=count, timeout=1800)
        rows.append(("import (640x480 pictures)", f"{time.monotonic() - start:.1f} s"))
        # The web view decodes the new thumbnails in the background after the import; measure
        # once that is over, as a user who looks at the gallery before clicking would see it.
        app.session.execute_async("""
            const done = arguments[arguments.length - 1];
            Promise.allSettled(Array.from(document.querySelectorAll('#gallery img'), (img) => img.decode()))
              .then(() => done(true));""", timeout=600)
        time.sleep(2)
        app.session.execute(WATCH_CLICKS)
        mouse = Mouse(app)

        # The cards wholly on screen, clicked in turn (selecting, then deselecting).
        on_screen = app.session.execute("""
            return Array.from(document.querySelectorAll('#gallery .gallery-card'))
              .filter((card) => card.getBoundingClientRect().bottom <= window.innerHeight).length;""")
        cards = [mouse.point(f"#gallery .gallery-card:nth-child({i % on_screen + 1})") for i in range(CLICKS)]
        clicks = click_times(app, mouse, cards)
        rows.append(("card click: page script, median", f"{statistics.median(c[0] for c in clicks):.1f} ms"))
        median, p90, _ = summary([c[1] for c in clicks])
        rows.append(("card click to second frame: median", f"{median:.1f} ms"))
        rows.append(("card click to second frame: 90th percentile", f"{p90:.1f} ms"))

        open_settings(app.session)
        switch = mouse.point("#check-blur")
        clicks = click_times(app, mouse, [switch] * CLICKS)
        rows.append(("option switch: page script, median", f"{statistics.median(c[0] for c in clicks):.1f} ms"))
        median, p90, _ = summary([c[1] for c in clicks])
        rows.append(("option switch to second frame: median", f"{median:.1f} ms"))
        rows.append(("option switch to second frame: 90th percentile", f"{p90:.1f} ms"))

        mouse.click(mouse.point("#frame-color-swatch"))
        app.session.wait_for("!document.getElementById('custom-color-picker').hidden")
        app.session.execute(WATCH_DRAG)
        record, _ = drag_in_picker(app, mouse)
        frames = record["frames"]
        span = (frames[-1][0] - frames[0][0]) / 1000 if len(frames) > 1 else float("nan")
        updates = sum(1 for _, changed in frames if changed)
        rows.append(("picker drag: pointer moves sent / seen by the page", f"{DRAG_MOVES} / {len(record['moves'])}"))
        rows.append(("picker drag: frames drawn per second", f"{len(frames) / span:.1f}"))
        rows.append(("picker drag: swatch updates per second", f"{updates / span:.1f}"))
        rows.append(("picker drag: frames with a new swatch colour", f"{100 * updates / len(frames):.0f} %"))
        rows.append(("picker drag: cost of one move, median", f"{statistics.median(record['moves']):.1f} ms"))
        rows.append(("picker drag: cost of one move, worst", f"{max(record['moves']):.1f} ms"))
    finally:
        app.close()
    return rows


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 400
    desktop = Desktop()
    desktop.start()
    try:
        work = desktop.tmp / "bench"
        work.mkdir()
        large = measure(desktop, work, count)
        small = measure(desktop, work, REFERENCE)
    finally:
        desktop.stop()

    width = max(len(r[0]) for r in large)
    print(f"Gallery benchmark, real pointer ({os.cpu_count()} cores, load {os.getloadavg()[0]:.1f})")
    print(f"{'':{width}}  {count:>5} pictures  {REFERENCE:>5} pictures")
    for (measure_name, value), (_, reference) in zip(large, small):
        print(f"{measure_name:{width}}  {value:>14}  {reference:>14}")


if __name__ == "__main__":
    main()
