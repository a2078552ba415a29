#!/usr/bin/python3
"""What one small file that declares a huge picture costs the web process: a PNG of about a
megabyte holding 20,000 x 20,000 pixels (1.6 GB decoded), imported and then exported through
the real program (automation build) on the private virtual desktop of the end-to-end tests.

For the import and for the export apart (with a colour margin, whose rows are decoded as the bands
need them, and with a blurred margin, whose rows are decoded as its bands and the blurred copy ahead
of them need them, the picture having no alpha): the web process's peak
resident memory (VmHWM, reset
through /proc/PID/clear_refs before each), the same peak as a multiple of the decoded picture
(width x height x 4 bytes), the seconds taken, and how it ended (card made, file written, the
size error, or the web process gone). Prints; asserts nothing. Needs about 8 GB of free memory.

    /usr/bin/python3 bench/export/bench_large_picture.py
"""
import pathlib
import struct
import sys
import time
import zlib

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "bench" / "export"))

from bench_export import process_named, reset_hwm, vm_hwm  # noqa: E402
from conftest import Desktop, RunningApp  # noqa: E402
from message_boxes import take_message, wait_for_new_box  # noqa: E402
from page import export_to_folder  # noqa: E402
from test_picture_work import set_options  # noqa: E402

SIDE = 20_000
MIB = 1 << 20


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def write_large_png(path, side=SIDE):
    """An RGB PNG of side x side pixels, written a row at a time (never whole in memory): soft
    diagonal bands of colour, which deflate to about a megabyte."""
    deflate = zlib.compressobj(9)
    body = bytearray()
    for y in range(side):
        shade = (y * 255 // side) & 255
        row = bytes((shade, 255 - shade, (y // 64) & 255)) * side
        body += deflate.compress(b"\0" + row)
    body += deflate.flush()
    header = struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0)
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", bytes(body)) + chunk(b"IEND", b""))
    return path


def peak_while(web, action, timeout):
    """Runs `action` and gives its outcome, the seconds it took and the web process's peak (MiB)."""
    reset_hwm(web)
    started = time.perf_counter()
    outcome = action(timeout)
    seconds = time.perf_counter() - started
    alive = pathlib.Path(f"/proc/{web}").exists()
    peak = vm_hwm(web) / MIB if alive else float("nan")
    return outcome if alive else "the web process ended", seconds, peak


def main():
    desktop = Desktop()
    desktop.start()
    try:
        src, out = desktop.tmp / "src", desktop.tmp / "out"
        src.mkdir()
        out.mkdir()
        picture = write_large_png(src / "huge.png")
        decoded = SIDE * SIDE * 4 / MIB
        print(f"{picture.name}: {picture.stat().st_size / 1e6:.2f} MB file, {SIDE} x {SIDE} pixels, "
              f"{decoded:.0f} MiB decoded")

        app = RunningApp(desktop)
        program = process_named(desktop.procs[-1].pid, "ostrel-automation")
        web = process_named(program, "WebKitWebProcess")
        app.session.execute("window.__benchErrors = []; const e = console.error; "
                            "console.error = (...a) => { window.__benchErrors.push(a.map(String).join(' ')); e(...a); };")

        def do_import(timeout):
            app.session.send_keys(app.session.find("#fileInput"), str(picture))
            deadline = time.monotonic() + timeout
            while time.monotonic() < deadline and pathlib.Path(f"/proc/{web}").exists():
                state = app.session.execute(
                    "return { cards: document.querySelectorAll('.gallery-card').length, "
                    "hidden: document.getElementById('loading-overlay').hidden, errors: window.__benchErrors };")
                if state["cards"] or state["errors"]:
                    if state["hidden"]:
                        return "card made" if state["cards"] else "refused: " + state["errors"][-1][:160]
                time.sleep(0.2)
            return "did not end"

        def do_export(timeout):
            export_to_folder(desktop, app.session, out)
            deadline = time.monotonic() + timeout
            while time.monotonic() < deadline and pathlib.Path(f"/proc/{web}").exists():
                try:
                    wait_for_new_box(desktop, app.window_id, timeout=2)
                except TimeoutError:
                    continue
                message = take_message(desktop, app.window_id)
                errors = app.session.execute("return window.__benchErrors;")
                return message + (" (" + errors[-1][:160] + ")" if errors else "")
            return "did not end"

        rows = [("import", *peak_while(web, do_import, 900))]
        if rows[0][1] != "card made":
            print("the import made no card: the export is not measured")
        else:
            rows.append(("export", *peak_while(web, do_export, 1800)))
            if pathlib.Path(f"/proc/{web}").exists():
                set_options(app, blur=True)
                rows.append(("blurred", *peak_while(web, do_export, 1800)))
        print(f"{'step':8}{'seconds':>9}{'peak MiB':>10}{'x decoded':>11}  outcome")
        for step, outcome, seconds, peak in rows:
            print(f"{step:8}{seconds:9.1f}{peak:10.0f}{peak / decoded:11.2f}  {outcome}")
        app.close()
    finally:
        desktop.stop()


if __name__ == "__main__":
    main()
