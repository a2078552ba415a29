#!/usr/bin/python3
"""The first export of a session against libvips one picture at a time, at Ostrel's PNG settings
(zlib level 1, Up filter), as interleaved rounds: the one-photograph goal figure of bench_batch.py,
taken from a fresh program each round. Prints; asserts nothing.

Each round starts the real program on the private virtual desktop of the end-to-end tests, imports
the batch benchmark's four photographs (two of 13 MP, two of 20 MP), exports the first (13 MP)
alone through the real folder picker right after the import, as bench_batch.py does, exports it
again, then has `vips` frame the same picture. Ostrel's time is taken in the page, loading overlay
shown to hidden. For both exports it prints the phases the page's timeline records (decoding,
painting, encoding summed over the band workers, the write), the web process's minor page faults,
and the longest frame gap and script-thread stall (5 ms timer chain); for the import, its own gap
and stall.

    /usr/bin/python3 bench/batch/first_export_rounds.py
Set OSTREL_BENCH_ROUNDS (default 3), OSTREL_BENCH_WAIT to seconds waited between the import's end
and the click on Export (default 0: straight on, as bench_batch.py does), and OSTREL_BENCH_IDLE to
seconds the page is left idle after it opens, before the import (default 0; a user picking the
files takes a few)."""
import os
import pathlib
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "bench" / "export"))
sys.path.insert(0, str(ROOT / "bench" / "batch"))

import pictures  # noqa: E402
from bench_batch import PHOTOS, WATCH, export_batch, gaps, overlay_spans, record, spread, vips_png_one_by_one  # noqa: E402
from conftest import Desktop, RunningApp  # noqa: E402
from page import import_files  # noqa: E402

ROUNDS = int(os.environ.get("OSTREL_BENCH_ROUNDS", "3"))
WAIT = float(os.environ.get("OSTREL_BENCH_WAIT", "0"))
IDLE = float(os.environ.get("OSTREL_BENCH_IDLE", "0"))

# The page's own records of each framing and write (user timing), oldest first.
TIMELINE = """
return performance.getEntriesByType('measure')
  .filter((m) => m.name === 'frame-png' || m.name === 'write-file')
  .map((m) => ({ name: m.name, start: m.startTime, duration: m.duration, detail: m.detail }));
"""


def phases(app, seen):
    """The framing and write records added since the first `seen`: total, decode, paint, encode, write (ms)."""
    entries = app.session.execute(TIMELINE)[seen:]
    framed = [e for e in entries if e["name"] == "frame-png"]
    written = [e for e in entries if e["name"] == "write-file"]
    out = {"records": len(entries)}
    if framed:
        d = framed[0]["detail"]
        # From the framing's start on the page to its decoding's start in the framing worker.
        out["queued"] = d["decodeStart"] - framed[0]["start"]
        out.update(frame=framed[0]["duration"], decode=d["decodeMs"], paint=d["paintMs"], encode=d["encodeMs"],
                   decoder=d.get("decodedBy"), streamed=d.get("streamed"))
    if written:
        out["write"] = written[0]["duration"]
    return out


def one_round(desktop, work, photos, index):
    app = RunningApp(desktop)
    try:
        app.session.execute(WATCH)
        if IDLE:
            time.sleep(IDLE)
        since = len(record(app)["overlay"])
        import_files(app.session, photos, expect_cards=len(photos), timeout=600)
        (shown, hidden), = overlay_spans(app, since)
        result = {"import": {"seconds": (hidden - shown) / 1000, **gaps(app, shown, hidden)}}
        if WAIT:
            time.sleep(WAIT)
        for name in ("first", "again"):
            folder = work / f"{name}{index}"
            folder.mkdir()
            seen = len(app.session.execute(TIMELINE))
            clicked = app.session.execute("return performance.now();")
            since = len(record(app)["overlay"])
            result[name] = export_batch(app, folder, 1)
            (shown, _), = overlay_spans(app, since)
            # From just before the click on Export to the overlay shown: the folder picker's time,
            # which the export's workers have to ready themselves in.
            result[name]["lead"] = shown - clicked
            result[name].update(phases(app, seen))
    finally:
        app.close()
    theirs = work / f"vips{index}"
    theirs.mkdir()
    result["vips"] = vips_png_one_by_one(photos[:1], theirs)
    return result


def main():
    cores = len(os.sched_getaffinity(0))
    load = os.getloadavg()[0]
    desktop = Desktop()
    desktop.start()
    try:
        work = desktop.tmp / "bench"
        work.mkdir()
        photos = [pictures.scene(work / name, w, h, seed=i) for i, (name, w, h) in enumerate(PHOTOS)]
        rounds = []
        for index in range(ROUNDS):
            rounds.append(one_round(desktop, work, photos, index))
            r = rounds[-1]
            print(f"round {index + 1}: first {r['first']['seconds']:.2f} s, again {r['again']['seconds']:.2f} s, "
                  f"vips {r['vips']:.2f} s", flush=True)
    finally:
        desktop.stop()
    print(f"\nFirst export of one 13 MP photograph, {ROUNDS} rounds, {cores} cores usable, "
          f"load {load:.1f} at the start and {os.getloadavg()[0]:.1f} at the end, "
          f"{IDLE:.1f} s idle before the import, {WAIT:.1f} s between the import and Export; min / median / max")
    print(f"  Ostrel first export {spread([r['first']['seconds'] for r in rounds])} s, "
          f"again {spread([r['again']['seconds'] for r in rounds])} s, "
          f"vips one by one {spread([r['vips'] for r in rounds])} s")
    print(f"  first / vips: {spread([r['first']['seconds'] / r['vips'] for r in rounds])}x; "
          f"again / vips: {spread([r['again']['seconds'] / r['vips'] for r in rounds])}x")
    for name in ("first", "again"):
        print(f"  {name}: minor page faults {spread([r[name]['faults'] / 1000 for r in rounds])} k; "
              f"peak {spread([r[name]['peak'] for r in rounds])} MiB; "
              f"frame gap {spread([r[name]['gap'] for r in rounds])} ms, stall {spread([r[name]['stall'] for r in rounds])} ms")
        for phase in ("lead", "queued", "frame", "decode", "paint", "encode", "write"):
            values = [r[name][phase] for r in rounds if phase in r[name]]
            if values:
                print(f"    {phase:7} {spread(values)} ms")
    print(f"  import of the four: {spread([r['import']['seconds'] for r in rounds])} s, "
          f"frame gap {spread([r['import']['gap'] for r in rounds])} ms, "
          f"stall {spread([r['import']['stall'] for r in rounds])} ms")


if __name__ == "__main__":
    main()
