#!/usr/bin/python3
"""The plain export of the four photographs (two of 13 MP, two of 20 MP) against libvips at Ostrel's
PNG settings (zlib level 1, Up filter) in parallel (xargs -P with the usable cores), as interleaved
rounds: the goal figure of bench_batch.py alone, in about a minute. In each round the real program
exports the four through the real folder picker (timed in the page, loading overlay shown to
hidden), then `vips` frames the same four. Min / median / max of the per-round ratios, with the web
process's peak memory, the shell's CPU time per export and the longest frame gap.

    /usr/bin/python3 bench/batch/export_rounds.py
Set OSTREL_BENCH_ROUNDS (default 5); run under `taskset -c 0,1` for two cores."""
import os
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "bench" / "export"))
sys.path.insert(0, str(ROOT / "bench" / "batch"))

import pictures  # noqa: E402
from bench_batch import PHOTOS, WATCH, export_batch, select_none, spread, vips_png_parallel  # noqa: E402
from conftest import Desktop, RunningApp  # noqa: E402
from page import import_files  # noqa: E402

ROUNDS = int(os.environ.get("OSTREL_BENCH_ROUNDS", "5"))


def cpu_seconds(pid):
    """User and system CPU time of the process so far (/proc/PID/stat, fields 14 and 15)."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    cores = len(os.sched_getaffinity(0))
    desktop = Desktop()
    desktop.start()
    try:
        work = desktop.tmp / "bench"
        work.mkdir()
        photos = [pictures.scene(work / name, w, h, seed=i) for i, (name, w, h) in enumerate(PHOTOS)]
        app = RunningApp(desktop)
        try:
            app.session.execute(WATCH)
            import_files(app.session, photos, expect_cards=len(photos), timeout=600)
            select_none(app)
            shell, _ = app.processes()
            # The first export of a session also pays for warming up; it is not a round.
            (work / "warm").mkdir()
            export_batch(app, work / "warm", len(photos))
            rounds = []
            for round_ in range(ROUNDS):
                ours, theirs = work / f"ostrel{round_}", work / f"vips{round_}"
                ours.mkdir()
                theirs.mkdir()
                before = cpu_seconds(shell)
                ostrel = export_batch(app, ours, len(photos))
                ostrel["shell_cpu"] = cpu_seconds(shell) - before
                rounds.append({"ostrel": ostrel, "vipsP": vips_png_parallel(photos, theirs, cores)})
        finally:
            app.close()
    finally:
        desktop.stop()
    print(f"\nFour photographs, plain, at equal PNG settings: {len(rounds)} interleaved rounds, {cores} cores, "
          f"load {os.getloadavg()[0]:.1f}")
    print(f"  Ostrel {spread([r['ostrel']['seconds'] for r in rounds])} s; "
          f"vips in parallel ({cores} at once) {spread([r['vipsP'] for r in rounds])} s")
    print(f"  Ostrel / vips in parallel: {spread([r['ostrel']['seconds'] / r['vipsP'] for r in rounds])}x")
    print(f"  web process peak {spread([r['ostrel']['peak'] for r in rounds])} MiB; shell CPU per export "
          f"{spread([r['ostrel']['shell_cpu'] for r in rounds])} s; longest frame gap "
          f"{spread([r['ostrel']['gap'] for r in rounds])} ms")


if __name__ == "__main__":
    main()
