#!/usr/bin/python3
"""What the picture's average colour (the main-colour option's margin) costs the page: the real
getAverageColor, bundled on its own and run in the real web view of the program, on decoded 12 and
24 megapixel photos. Prints the first call (it may still finish the decoding) and the median of five
more; asserts nothing.

    /usr/bin/python3 bench/page/bench_mean_color.py
"""
import base64
import os
import pathlib
import statistics
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(pathlib.Path(__file__).parent))

import page_modules  # noqa: E402
from bench_page import SIZES, photo_like  # noqa: E402
from conftest import Desktop, RunningApp  # noqa: E402

TIME_MEAN = """
const [b64, done] = arguments;
const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
const img = new Image();
img.src = URL.createObjectURL(new Blob([bytes], { type: 'image/jpeg' }));
img.decode().then(() => {
  const times = [];
  let color;
  for (let i = 0; i < 6; i += 1) {
    const start = performance.now();
    color = window.OstrelImage.getAverageColor(img);
    times.push(performance.now() - start);
  }
  URL.revokeObjectURL(img.src);
  done({ color, times });
}, (error) => done({ error: String(error) }));
"""


def main():
    desktop = Desktop()
    desktop.start()
    rows = []
    try:
        work = desktop.tmp / "bench"
        work.mkdir()
        app = RunningApp(desktop)
        try:
            page_modules.load(app.session, "src/lib/imageProcessor.ts", "OstrelImage")
            for seed, (label, (w, h)) in enumerate(SIZES.items()):
                source = photo_like(work / f"photo-{w}x{h}.jpg", w, h, seed)
                result = app.session.execute_async(TIME_MEAN, base64.b64encode(source.read_bytes()).decode(),
                                                   timeout=300)
                if "error" in result:
                    raise RuntimeError(result["error"])
                first, rest = result["times"][0], result["times"][1:]
                rows.append((f"{label} ({w}x{h})", first, statistics.median(rest), result["color"]))
        finally:
            app.close()
    finally:
        desktop.stop()
    print(f"getAverageColor in the page ({os.cpu_count()} cores, load {os.getloadavg()[0]:.1f})")
    print(f"{'picture':22}  {'first call':>10}  {'median of 5':>11}  colour")
    for label, first, median, color in rows:
        print(f"{label:22}  {first:8.1f} ms  {median:8.1f} ms  {color}")


if __name__ == "__main__":
    main()
