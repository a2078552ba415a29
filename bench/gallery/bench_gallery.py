#!/usr/bin/python3
"""How quickly the page answers with a large gallery, in the real program under a private virtual
desktop (the end-to-end harness), with the real pointer:

- a click on a card, to the second animation frame after it (the frame showing the change has
  been drawn);
- a click on an option switch of the export settings dialog, measured the same way;
- a drag in the colour picker: how many swatch updates reach the screen per second, against the
  frames the page draws per second, and what one pointer move costs the page.

Times are taken inside the page with performance.now() by listeners the benchmark adds, so the
product carries no timing code. Prints a table; asserts nothing.

    /usr/bin/python3 bench/gallery/bench_gallery.py [pictures]   (default 400)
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
DRAG_MOVES = 240
DRAG_STEP_S = 0.004  # the pointer moves faster than frames are drawn, as a quick hand does

# Click to second frame: the capture listener on the window runs before any of the page's own.
WATCH_CLICKS = r"""
window.__benchClicks = [];
window.addEventListener('click', () => {
  const start = performance.now();
  requestAnimationFrame(() => requestAnimationFrame(() => window.__benchClicks.push(performance.now() - start)));
}, true);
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
    """Clicks each point with the real pointer; returns the times to the second frame in ms."""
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


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 400
    desktop = Desktop()
    desktop.start()
    rows = []
    try:
        work = desktop.tmp / "bench"
        work.mkdir()
        one = pictures.blocks(work / "one.jpg", 640, 480)
        paths = []
        for i in range(count):
            paths.append(work / f"p{i:03}.jpg")
            os.link(one, paths[-1])

        app = RunningApp(desktop)
        try:
            start = time.monotonic()
            import_files(app.session, paths, expect_cards=count, timeout=1800)
            rows.append((f"import of {count} pictures (640x480)", f"{time.monotonic() - start:8.1f} s"))
            # The web view decodes the new thumbnails in the background after the import; measure
            # once that is over, as a user who looks at the gallery before clicking would see it.
            start = time.monotonic()
            app.session.execute_async("""
                const done = arguments[arguments.length - 1];
                Promise.allSettled(Array.from(document.querySelectorAll('#gallery img'), (img) => img.decode()))
                  .then(() => done(true));""", timeout=600)
            rows.append(("thumbnails decoded after the import", f"{time.monotonic() - start:8.1f} s"))
            time.sleep(2)
            app.session.execute(WATCH_CLICKS)
            mouse = Mouse(app)

            # The cards wholly on screen, clicked in turn (selecting, then deselecting).
            on_screen = app.session.execute("""
                return Array.from(document.querySelectorAll('#gallery .gallery-card'))
                  .filter((card) => card.getBoundingClientRect().bottom <= window.innerHeight).length;""")
            cards = [mouse.point(f"#gallery .gallery-card:nth-child({i % on_screen + 1})") for i in range(CLICKS)]
            median, p90, worst = summary(click_times(app, mouse, cards))
            rows.append(("card click to second frame: median", f"{median:8.1f} ms"))
            rows.append(("card click to second frame: 90th percentile", f"{p90:8.1f} ms"))
            rows.append(("card click to second frame: worst", f"{worst:8.1f} ms"))

            open_settings(app.session)
            switch = mouse.point("#check-blur")
            median, p90, worst = summary(click_times(app, mouse, [switch] * CLICKS))
            rows.append(("option switch to second frame: median", f"{median:8.1f} ms"))
            rows.append(("option switch to second frame: 90th percentile", f"{p90:8.1f} ms"))
            rows.append(("option switch to second frame: worst", f"{worst:8.1f} ms"))

            mouse.click(mouse.point("#frame-color-swatch"))
            app.session.wait_for("!document.getElementById('custom-color-picker').hidden")
            app.session.execute(WATCH_DRAG)
            record, elapsed = drag_in_picker(app, mouse)
            frames = record["frames"]
            span = (frames[-1][0] - frames[0][0]) / 1000 if len(frames) > 1 else float("nan")
            updates = sum(1 for _, changed in frames if changed)
            median, p90, worst = summary(record["moves"])
            rows.append(("picker drag: pointer moves sent / seen by the page",
                         f"{DRAG_MOVES:8d} / {len(record['moves'])}"))
            rows.append(("picker drag: duration", f"{elapsed:8.2f} s"))
            rows.append(("picker drag: frames drawn per second", f"{len(frames) / span:8.1f}"))
            rows.append(("picker drag: swatch updates per second", f"{updates / span:8.1f}"))
            rows.append(("picker drag: frames with a new swatch colour", f"{100 * updates / len(frames):8.1f} %"))
            rows.append(("picker drag: cost of one move, median", f"{median:8.2f} ms"))
            rows.append(("picker drag: cost of one move, worst", f"{worst:8.2f} ms"))
        finally:
            app.close()
    finally:
        desktop.stop()

    width = max(len(r[0]) for r in rows)
    print(f"Gallery of {count} pictures ({os.cpu_count()} cores, load {os.getloadavg()[0]:.1f})")
    for measure, value in rows:
        print(f"{measure:{width}}  {value}")


if __name__ == "__main__":
    main()
