#!/usr/bin/python3
"""What writing a large file costs the page, in the real program on a private virtual desktop: the
page's writeFile (which sends a file over 1 MiB in parts of 1 MiB, two at a time) against the
same bytes sent as one request body. For each: the time until the write is answered, the longest
stall of the page's script thread (a 2 ms timer chain) and the longest gap between animation
frames meanwhile. The folder is granted through the real folder picker, as an export does.
Prints; asserts nothing.

    /usr/bin/python3 bench/channel/bench_write_parts.py
"""
import os
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

import page_modules  # noqa: E402
import pictures  # noqa: E402
from conftest import Desktop, RunningApp  # noqa: E402
from message_boxes import take_message  # noqa: E402
from page import export_to_folder, import_files  # noqa: E402

ROUNDS = 3

WRITE = r"""
const [path, mib, whole, done] = arguments;
const bytes = new Uint8Array(mib * 1048576);
for (let i = 0; i < bytes.length; i += 4096) bytes[i] = i & 255;
const ticks = [];
const frames = [];
let watching = true;
const tick = () => { ticks.push(performance.now()); if (watching) setTimeout(tick, 2); };
const frame = () => { frames.push(performance.now()); if (watching) requestAnimationFrame(frame); };
const longest = (times, start, end) => {
  const marks = [start, ...times.filter((t) => t > start && t < end), end];
  return Math.max(...marks.slice(1).map((t, i) => t - marks[i]));
};
(async () => {
  tick();
  requestAnimationFrame(frame);
  await new Promise((resolve) => setTimeout(resolve, 300));
  const start = performance.now();
  if (whole) {
    await window.__shellIpc.invoke('plugin:fs|write_file', bytes,
                                   { headers: { path: encodeURIComponent(path), options: 'undefined' } });
  } else {
    await window.__benchFs.writeFile(path, bytes);
  }
  const end = performance.now();
  await new Promise((resolve) => setTimeout(resolve, 200));
  watching = false;
  done({ ms: end - start, stall: longest(ticks, start, end), gap: longest(frames, start, end) });
})().catch((error) => done({ error: String(error) }));
"""


def main():
    desktop = Desktop()
    desktop.start()
    try:
        work = desktop.tmp / "bench"
        folder = work / "out"
        folder.mkdir(parents=True)
        app = RunningApp(desktop)
        # An export through the folder picker grants the folder, as for the user.
        import_files(app.session, [pictures.photo(work / "a.png", 40, 30)], expect_cards=1)
        export_to_folder(desktop, app.session, folder)
        take_message(desktop, app.window_id, timeout=60)
        page_modules.load(app.session, "platform/api/fs.ts", "__benchFs")
        rows = []
        for mib in (10, 15):
            for whole in (True, False):
                runs = [app.session.execute_async(WRITE, str(folder / "bench.bin"), mib, whole, timeout=120)
                        for _ in range(ROUNDS)]
                failed = [r["error"] for r in runs if "error" in r]
                if failed:
                    raise SystemExit(f"the write failed: {failed[0]}")
                if (folder / "bench.bin").stat().st_size != mib << 20:
                    raise SystemExit("the written file has the wrong size")
                how = "one body" if whole else "writeFile (1 MiB parts)"
                rows.append((f"{mib} MiB, {how}", *(sorted(r[k] for r in runs)[ROUNDS // 2] for k in ("ms", "stall", "gap"))))
        app.close()
    finally:
        desktop.stop()
    print(f"\nWriting a large file from the page (median of {ROUNDS}; {os.cpu_count()} cores, "
          f"load {os.getloadavg()[0]:.1f})")
    print(f"  {'how':32} {'answered ms':>12} {'script stall ms':>16} {'frame gap ms':>13}")
    for how, ms, stall, gap in rows:
        print(f"  {how:32} {ms:12.0f} {stall:16.0f} {gap:13.0f}")


if __name__ == "__main__":
    main()
