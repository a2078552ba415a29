"""The shipped program (build/ostrel, no automation) on the private virtual desktop of the
end-to-end tests, seen from outside as its user sees it: its window, its processes, and its repaints
through the screen watcher (bench/drop/screen_watch.c). A view under automation gets its file
choosers answered by the automation session, so whatever goes through the page's own file input
is only seen whole in this program."""
import os
import signal
import subprocess
import time

from conftest import BUILD, wait_until, web_process_of

PROGRAM = BUILD / "ostrel"
WATCHER = BUILD / "bench" / "drop" / "screen_watch"


class ScreenWatch:
    """Every repaint of `window` that reaches the X server, with the colour of the pixel (x, y) of
    the window just after it: [(ms, 'rrggbb')], the first line the pixel as the watch starts."""

    def __init__(self, desktop, window, x, y):
        self.proc = subprocess.Popen([str(WATCHER), str(window), str(x), str(y)], env=desktop.env,
                                     stdout=subprocess.PIPE, text=True)
        self.start = time.monotonic()
        self.lines = []
        os.set_blocking(self.proc.stdout.fileno(), False)

    def _take(self, text):
        for line in text.splitlines():
            ms, colour = line.split()
            self.lines.append((float(ms), colour))

    def poll(self):
        """The lines so far."""
        while True:
            line = self.proc.stdout.readline()
            if not line:
                return self.lines
            self._take(line)

    def now(self):
        """Now, in the watcher's milliseconds."""
        return (time.monotonic() - self.start) * 1000

    def settled(self, quiet_ms=1500, timeout=30):
        """Waits until the window has been painted and then left alone for `quiet_ms`."""
        def quiet():
            lines = self.poll()
            return len(lines) > 1 and self.now() - lines[-1][0] > quiet_ms
        wait_until(quiet, timeout, "the window to be painted and settle")

    def close(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(5)
        self._take(self.proc.stdout.read() or "")
        return self.lines


class ShippedApp:
    """One run of build/ostrel, started directly; every run starts as a first run."""

    def __init__(self, desktop):
        self.desktop = desktop
        (desktop.config_home / "com.tavimor.ostrel" / ".window-state.json").unlink(missing_ok=True)
        self.proc = subprocess.Popen([str(PROGRAM)], env=desktop.env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        self.window_id = desktop.xdotool("search", "--sync", "--onlyvisible", "--pid", str(self.proc.pid),
                                         "--name", "^Ostrel$").split()[0]

    def geometry(self):
        out = self.desktop.xdotool("getwindowgeometry", "--shell", self.window_id)
        values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
        return {k: int(v) for k, v in values.items() if v.lstrip("-").isdigit()}

    def web_process(self):
        return web_process_of(self.proc.pid)

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)
