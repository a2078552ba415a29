#!/usr/bin/env python3
"""Start-up of the shipped program (build/ostrel) on a private virtual desktop (Xvfb, session bus,
openbox): the median of N first runs (no window-state file), the peak memory of the program and
of the web view's processes, and the size of the program. Prints; asserts nothing.

    /usr/bin/python3 bench/startup/bench_startup.py [runs]

What "ready" means: the shipped program has no automation, so readiness is seen on the screen.
One run of the automation build under WebDriver finds where the page's "Export" button lies on
the screen and the colour it is painted in; the button exists only once the page's script has
built the layout. Each timed run then spawns build/ostrel and reads that one screen pixel
(XGetImage, every 2 ms) until it has that colour: the time from spawn to then is "page ready".
"Window on screen" is when the same pixel first stops showing the bare screen.
Peak memory is VmHWM (peak resident set) of each process, read one second after the page is
ready, before the program is stopped.
"""
import ctypes
import os
import pathlib
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from conftest import BUILD, PROGRAM as AUTOMATION_PROGRAM, Desktop  # noqa: E402
from webdriver import new_session  # noqa: E402

PROGRAM = BUILD / "ostrel"
POLL = 0.002
TIMEOUT = 60.0


class Screen:
    """Reads single pixels of the screen through Xlib."""

    def __init__(self, display):
        self.x = ctypes.CDLL("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XGetImage.restype = ctypes.c_void_p
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                     ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XGetPixel.restype = ctypes.c_ulong
        self.x.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        self.x.XDestroyImage.argtypes = [ctypes.c_void_p]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = self.x.XOpenDisplay(display.encode())
        if not self.display:
            raise RuntimeError(f"cannot open display {display}")
        self.root = self.x.XDefaultRootWindow(self.display)

    def pixel(self, x, y):
        all_planes, z_pixmap = 0xFFFFFFFFFFFFFFFF, 2
        image = self.x.XGetImage(self.display, self.root, x, y, 1, 1, all_planes, z_pixmap)
        try:
            return self.x.XGetPixel(image, 0, 0) & 0xFFFFFF
        finally:
            self.x.XDestroyImage(image)

    def close(self):
        self.x.XCloseDisplay(self.display)


def descendants(pid):
    children = {}
    for entry in pathlib.Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                fields = (entry / "stat").read_text().rsplit(")", 1)[1].split()
            except OSError:
                continue
            children.setdefault(int(fields[1]), []).append(int(entry.name))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def peak_kib(pid):
    try:
        for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    except OSError:
        pass
    return None


def name_of(pid):
    try:
        return pathlib.Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return "?"


def alive(pid):
    try:
        return pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out waiting for {what}")
        time.sleep(0.02)


def forget_window_state(desktop):
    (desktop.config_home / "com.tavimor.ostrel" / ".window-state.json").unlink(missing_ok=True)


def probe(desktop, screen):
    """Where the "Export" button is painted on a first run, and in which colour."""
    forget_window_state(desktop)
    session = new_session(desktop.url, str(AUTOMATION_PROGRAM))
    try:
        session.wait_for("document.getElementById('batchBtn') !== null")
        window = desktop.xdotool("search", "--sync", "--onlyvisible", "--name", "^Ostrel$").split()[0]
        geometry = dict(line.split("=", 1) for line in
                        desktop.xdotool("getwindowgeometry", "--shell", window).splitlines() if "=" in line)
        left, top, height = session.execute("""
            const r = document.getElementById('batchBtn').getBoundingClientRect();
            return [r.left, r.top, r.height];""")
        # Inside the button's padding, clear of its text and its rounded corners.
        point = (int(geometry["X"]) + int(left) + 4, int(geometry["Y"]) + int(top + height / 2))
        time.sleep(1.0)  # painted and settled
        colour = screen.pixel(*point)
    finally:
        session.delete()
    time.sleep(0.5)
    return point, colour


def one_run(desktop, screen, point, colour):
    forget_window_state(desktop)
    bare = screen.pixel(*point)
    start = time.perf_counter()
    proc = subprocess.Popen([str(PROGRAM)], env=desktop.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    shown = ready = None
    try:
        while ready is None:
            now = time.perf_counter() - start
            if now > TIMEOUT:
                raise TimeoutError("the page did not get ready")
            if proc.poll() is not None:
                raise RuntimeError(f"the program ended with status {proc.returncode}")
            value = screen.pixel(*point)
            if shown is None and value != bare:
                shown = now
            if value == colour:
                ready = now
                shown = shown if shown is not None else now
            else:
                time.sleep(POLL)
        time.sleep(1.0)
        processes = [proc.pid] + descendants(proc.pid)
        peaks = {pid: (name_of(pid), peak_kib(pid)) for pid in processes}
    finally:
        family = [proc.pid] + descendants(proc.pid)
        proc.send_signal(signal.SIGTERM)
        proc.wait(10)
        try:
            wait_for(lambda: not any(alive(pid) for pid in family), 10, "the web view's processes to end")
        except TimeoutError:
            for pid in family:
                if alive(pid):
                    os.kill(pid, signal.SIGKILL)
    return shown, ready, peaks


def binary_sizes():
    size = PROGRAM.stat().st_size
    with tempfile.TemporaryDirectory() as tmp:
        stripped = pathlib.Path(tmp) / "ostrel"
        subprocess.run(["strip", "-o", str(stripped), str(PROGRAM)], check=True)
        return size, stripped.stat().st_size


def mib(kib):
    return kib / 1024


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    for program in (PROGRAM, AUTOMATION_PROGRAM):
        if not program.exists():
            sys.exit(f"{program} is missing: build it first (make build)")
    desktop = Desktop()
    desktop.start()
    screen = Screen(desktop.env["DISPLAY"])
    try:
        point, colour = probe(desktop, screen)
        results = [one_run(desktop, screen, point, colour) for _ in range(runs)]
    finally:
        screen.close()
        desktop.stop()

    shown = [r[0] * 1000 for r in results]
    ready = [r[1] * 1000 for r in results]
    print(f"start-up of {PROGRAM.relative_to(ROOT)}: {runs} first runs on Xvfb 1600x1000 with openbox "
          f"(spawn -> pixel of the page's Export button painted #{colour:06x})")
    print(f"  window on screen  median {statistics.median(shown):7.1f} ms   min {min(shown):7.1f}   max {max(shown):7.1f}")
    print(f"  page ready        median {statistics.median(ready):7.1f} ms   min {min(ready):7.1f}   max {max(ready):7.1f}")

    # Peak resident memory per kind of process (the program, then the web view's helpers).
    by_name = {}
    for _, _, peaks in results:
        totals = {}
        for pid, (name, kib) in peaks.items():
            if kib is not None:
                totals[name] = totals.get(name, 0) + kib
        totals["all together"] = sum(totals.values())
        for name, kib in totals.items():
            by_name.setdefault(name, []).append(kib)
    print("  peak memory (VmHWM, 1 s after ready), median over the runs:")
    program_name = PROGRAM.name[:15]
    order = sorted(by_name, key=lambda n: (n != program_name, n == "all together", n))
    for name in order:
        print(f"    {name:18} {mib(statistics.median(by_name[name])):7.1f} MiB")

    size, stripped = binary_sizes()
    print(f"  program size      {size / 1e6:7.2f} MB as built ({mib(size / 1024):.1f} MiB), "
          f"{stripped / 1e6:.2f} MB stripped ({mib(stripped / 1024):.1f} MiB)")


if __name__ == "__main__":
    main()
