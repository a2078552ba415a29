#!/usr/bin/python3
"""What computing a framed picture's pixels costs (src/lib/frame/framePixels.ts): the real module, bundled
on its own and run in one web worker of the program's real web view, as the export runs it. A
photo-like 5000 x 3200 picture (16 MP) frames to 5000 x 4000 (20 MP), a 19000 x 1500 panorama to
19000 x 15200 (289 MP); each case prints the set-up (createFramePainter) and the painting of every
row in bands of 64, the median of the runs after a warm-up. Asserts nothing.

    /usr/bin/python3 bench/page/bench_frame_pixels.py
"""
import os
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

import page_modules  # noqa: E402
from conftest import Desktop, RunningApp  # noqa: E402

BAND = 64
PHOTO, PANORAMA = (5000, 3200), (19000, 1500)

# name, picture size, options, whether the picture has translucent parts (then every frame pixel is
# background), runs after the warm-up
CASES = [
    ("plain colour", PHOTO, dict(frameColor="#3366cc"), False, 5),
    ("main colour", PHOTO, dict(useMasterColor=True), False, 5),
    ("blurred", PHOTO, dict(useBlurredBackground=True), False, 5),
    ("blurred, translucent picture", PHOTO, dict(useBlurredBackground=True), True, 5),
    ("panorama, plain colour", PANORAMA, dict(frameColor="#3366cc"), False, 2),
    ("panorama, blurred", PANORAMA, dict(useBlurredBackground=True), False, 2),
]

WORKER = r"""
let picture = { key: null, pixels: null };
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
  const key = `${width}x${height}:${translucent}`;
  if (picture.key !== key) {
    picture = { key: null, pixels: null }; // the previous picture goes before the next is made
    picture = { key, pixels: make(translucent) };
  }
  const source = picture.pixels;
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

# One worker for every case (it keeps the last picture it made); one script call per case.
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
    cases = [dict(name=name, width=size[0], height=size[1], options={**base, **options}, translucent=translucent,
                  runs=runs) for name, size, options, translucent, runs in CASES]
    # The module's bundle sets window.FramePixels; in a worker the global is `self`.
    script = "var window = self;\n" + page_modules.bundle("src/lib/frame/framePixels.ts", "FramePixels") + WORKER
    desktop = Desktop()
    desktop.start()
    try:
        app = RunningApp(desktop)
        try:
            results = []
            for case in cases:
                result = app.session.execute_async(
                    RUN, script, dict(band=BAND, **case), timeout=60)
                if "error" in result:
                    raise RuntimeError(result["error"])
                results.append(result)
        finally:
            app.close()
    finally:
        desktop.stop()
    print(f"framed pixels in one web worker ({os.cpu_count()} cores, load {os.getloadavg()[0]:.1f}); "
          f"median of the runs after a warm-up")
    print(f"{'case':30}  {'frame':>17}  {'runs':>4}  {'set-up':>9}  {'all rows':>9}  {'total':>9}")
    for case, r in zip(cases, results):
        create, paint = median(r["create"]), median(r["paint"])
        w, h = r["size"]
        frame = f"{w}x{h} {w * h / 1e6:.0f} MP"
        print(f"{r['name']:30}  {frame:>17}  {case['runs']:4}  {create:6.0f} ms  {paint:6.0f} ms  {create + paint:6.0f} ms")


if __name__ == "__main__":
    main()
