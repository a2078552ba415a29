#!/usr/bin/python3
"""What computing a framed picture's pixels costs (src/lib/framePixels.ts): the real module, bundled
on its own and run in one web worker of the program's real web view, as the export runs it. A
photo-like 5000 x 3200 picture (16 MP) frames to 5000 x 4000 (20 MP); each case prints the set-up
(createFramePainter) and the painting of every row in bands of 64, the median of five runs after a
warm-up. Asserts nothing.

    /usr/bin/python3 bench/page/bench_frame_pixels.py
"""
import os
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

import page_modules  # noqa: E402
from conftest import Desktop, RunningApp  # noqa: E402

WIDTH, HEIGHT, BAND, RUNS = 5000, 3200, 64, 5

# name, options, whether the picture has translucent parts (then every frame pixel is background)
CASES = [
    ("plain colour", dict(frameColor="#3366cc"), False),
    ("main colour", dict(useMasterColor=True), False),
    ("blurred", dict(useBlurredBackground=True), False),
    ("blurred, translucent picture", dict(useBlurredBackground=True), True),
]

WORKER = r"""
const pictures = {};
self.onmessage = (event) => {
  const { width, height, band, runs, name, options, translucent } = event.data;
  const make = (translucent) => {
    // Smooth gradients, a few hard edges and grain: photo-like, but made fast here.
    const data = new Uint8ClampedArray(width * height * 4);
    let seed = 12345;
    for (let y = 0, i = 0; y < height; y++) {
      for (let x = 0; x < width; x++, i += 4) {
        seed = (seed * 1103515245 + 12345) >>> 0;
        const grain = (seed >>> 24) & 15;
        data[i] = (x * 255) / width + grain;
        data[i + 1] = (y * 255) / height + grain;
        data[i + 2] = ((x >> 7) + (y >> 7)) & 1 ? 200 : 40;
        data[i + 3] = translucent ? 128 + ((x + y) & 127) : 255;
      }
    }
    return { width, height, data };
  };
  const source = (pictures[translucent] ??= make(translucent));
  const create = [];
  const paint = [];
  let size;
  for (let run = 0; run <= runs; run++) {
    const t0 = performance.now();
    const painter = self.FramePixels.createFramePainter(source, options);
    const t1 = performance.now();
    const out = new Uint8ClampedArray(painter.width * band * 4);
    for (let y = 0; y < painter.height; y += band) painter.paintRows(y, Math.min(band, painter.height - y), out);
    const t2 = performance.now();
    size = [painter.width, painter.height];
    if (run > 0) { create.push(t1 - t0); paint.push(t2 - t1); }
  }
  self.postMessage({ name, size, create, paint });
};
"""

# One worker for every case (it keeps the pictures it made); one script call per case.
RUN = """
const [script, message, done] = arguments;
const worker = window.__benchWorker ??= new Worker(URL.createObjectURL(new Blob([script], { type: 'text/javascript' })));
worker.onmessage = (event) => done(event.data);
worker.onerror = (event) => done({ error: String(event.message) });
worker.postMessage(message);
"""


def median(values):
    return sorted(values)[len(values) // 2]


def main():
    base = dict(verticalRatio=4 / 5, horizontalRatio=5 / 4, frameColor="#3366cc",
                useBlurredBackground=False, useMasterColor=False)
    cases = [dict(name=name, options={**base, **options}, translucent=translucent)
             for name, options, translucent in CASES]
    # The module's bundle sets window.FramePixels; in a worker the global is `self`.
    script = "var window = self;\n" + page_modules.bundle("src/lib/framePixels.ts", "FramePixels") + WORKER
    desktop = Desktop()
    desktop.start()
    try:
        app = RunningApp(desktop)
        try:
            results = []
            for case in cases:
                result = app.session.execute_async(
                    RUN, script, dict(width=WIDTH, height=HEIGHT, band=BAND, runs=RUNS, **case), timeout=60)
                if "error" in result:
                    raise RuntimeError(result["error"])
                results.append(result)
        finally:
            app.close()
    finally:
        desktop.stop()
    w, h = results[0]["size"]
    print(f"framed pixels of a {WIDTH}x{HEIGHT} picture, frame {w}x{h} ({w * h / 1e6:.0f} MP), one web worker "
          f"({os.cpu_count()} cores, load {os.getloadavg()[0]:.1f}); median of {RUNS}")
    print(f"{'case':30}  {'set-up':>9}  {'all rows':>9}  {'total':>9}")
    for r in results:
        create, paint = median(r["create"]), median(r["paint"])
        print(f"{r['name']:30}  {create:6.0f} ms  {paint:6.0f} ms  {create + paint:6.0f} ms")


if __name__ == "__main__":
    main()
