"""End-to-end fixtures: a private virtual desktop (Xvfb, session bus, openbox) and WebDriver
driving the automation build of the program. Nothing of the user's own desktop is used."""
import os
import pathlib
import shlex
import shutil
import signal
import socket
import subprocess
import tempfile
import time

import pytest

from webdriver import new_session

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("OSTREL_BUILD", ROOT / "build"))
PROGRAM = BUILD / "ostrel-automation"
WRAPPER = pathlib.Path(__file__).with_name("record_status.sh")


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(predicate, timeout=10.0, what="a condition"):
    """Polls predicate until it gives a true value, and returns that value."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out waiting for {what}")
        time.sleep(0.05)


def web_process_of(program):
    """The pid of the web process the program `program` (a pid) started, or None."""
    for entry in pathlib.Path("/proc").iterdir():
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        fields = stat.rsplit(")", 1)[1].split()
        if int(fields[1]) == program and "WebKitWebProces" in stat:
            return int(entry.name)
    return None


class Desktop:
    def __init__(self):
        self.tmp = pathlib.Path(tempfile.mkdtemp(prefix="ostrel-e2e-"))
        self.procs = []
        self.env = dict(os.environ)
        for name in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "NO_AT_BRIDGE", "GTK_A11Y"):
            self.env.pop(name, None)
        self.home = self.tmp / "home"
        self.config_home = self.home / ".config"
        self.config_home.mkdir(parents=True)
        runtime = self.tmp / "runtime"
        runtime.mkdir(mode=0o700)
        self.status_dir = self.tmp / "status"
        self.status_dir.mkdir()
        self.env.update(
            HOME=str(self.home),
            XDG_CONFIG_HOME=str(self.config_home),
            XDG_RUNTIME_DIR=str(runtime),
            OSTREL_E2E_PROGRAM=str(PROGRAM),
            OSTREL_E2E_STATUS_DIR=str(self.status_dir),
            LANG="C.UTF-8",
        )

    def start(self):
        # Xvfb picks a free display number and tells us on a pipe.
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
            pass_fds=(write_fd,), env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        self.procs.append(xvfb)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.env["DISPLAY"] = f":{number}"

        bus = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                             env=self.env, capture_output=True, text=True, check=True)
        address, pid = bus.stdout.split("\n")[:2]
        self.bus_pid = int(pid)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address.strip()

        self.procs.append(subprocess.Popen(["openbox", "--sm-disable"], env=self.env,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_until(lambda: subprocess.run(["xdotool", "getactivewindow"], env=self.env,
                                           capture_output=True).returncode in (0, 1), 10, "openbox")
        time.sleep(0.3)

        self.port = _free_port()
        self.driver_log = open(self.tmp / "webdriver.log", "wb")
        self.procs.append(subprocess.Popen(["WebKitWebDriver", f"--port={self.port}", "--replace-on-new-session"],
                                           env=self.env, stdout=self.driver_log, stderr=subprocess.STDOUT))
        self.url = f"http://127.0.0.1:{self.port}"

        def driver_up():
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.2):
                    return True
            except OSError:
                return False

        wait_until(driver_up, 15, "WebKitWebDriver")

    def stop(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
        try:
            os.kill(self.bus_pid, signal.SIGTERM)
        except (AttributeError, ProcessLookupError):
            pass
        shutil.rmtree(self.tmp, ignore_errors=True)

    def run(self, *cmd, **kwargs):
        kwargs.setdefault("capture_output", True)
        kwargs.setdefault("text", True)
        kwargs.setdefault("timeout", 30)
        return subprocess.run(list(cmd), env=self.env, **kwargs)

    def xdotool(self, *args):
        return self.run("xdotool", *args, check=True).stdout.strip()

    def wait_for_runs_to_end(self, timeout=15.0):
        """Waits until no run of the program on this desktop is left: a run that is still ending
        writes its window state as it exits, and its window could be taken for the next run's."""
        program = PROGRAM.resolve()
        marker = f"OSTREL_E2E_STATUS_DIR={self.status_dir}".encode()

        def ours_running():
            for entry in pathlib.Path("/proc").iterdir():
                try:
                    if entry.name.isdigit() and (entry / "exe").resolve() == program \
                            and marker in (entry / "environ").read_bytes().split(b"\0"):
                        return True
                except OSError:
                    pass
            return False

        deadline = time.monotonic() + timeout
        while ours_running():
            if time.monotonic() > deadline:
                raise TimeoutError("an earlier run of the program does not end")
            time.sleep(0.05)


@pytest.fixture(scope="session")
def desktop():
    if not PROGRAM.exists():
        pytest.fail(f"{PROGRAM} is missing: build it first (make build)")
    d = Desktop()
    d.start()
    yield d
    d.stop()


class RunningApp:
    """One run of the program under WebDriver."""

    def __init__(self, desktop, env=None):
        self.desktop = desktop
        for old in desktop.status_dir.iterdir():
            old.unlink(missing_ok=True)
        if env:
            # Read by the wrapper for this run only.
            (desktop.status_dir / "env").write_text(
                "".join(f"{name}={shlex.quote(str(value))}\n" for name, value in env.items()))
        self.session = new_session(desktop.url, str(WRAPPER))
        self.session.wait_for("document.getElementById('selectionCount') !== null || "
                              "document.querySelector('pre') !== null")
        self.window_id = desktop.xdotool("search", "--sync", "--onlyvisible", "--name", "^Ostrel$").split()[0]

    def exit_status(self, timeout=15):
        path = self.desktop.status_dir / "status"
        wait_until(path.exists, timeout, "the program to exit")
        time.sleep(0.05)
        return int(path.read_text().strip())

    def processes(self):
        """The pids of this run's program and of its web process (found through the status
        folder, which only this desktop's program has in its environment)."""
        marker = f"OSTREL_E2E_STATUS_DIR={self.desktop.status_dir}".encode()
        program = None
        for entry in pathlib.Path("/proc").iterdir():
            if not entry.name.isdigit():
                continue
            try:
                if (entry / "comm").read_text().strip() == "ostrel-automati" and \
                        marker in (entry / "environ").read_bytes().split(b"\0"):
                    program = int(entry.name)
            except OSError:
                continue
        return program, web_process_of(program) if program else None

    def geometry(self):
        out = self.desktop.xdotool("getwindowgeometry", "--shell", self.window_id)
        values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
        return {k: int(v) for k, v in values.items() if v.lstrip("-").isdigit()}

    def close(self):
        self.session.delete()
        # The program writes its window state as it exits: let it finish before the next run
        # starts, so runs never overlap and each test sees the files it set up.
        try:
            self.desktop.wait_for_runs_to_end()
        except TimeoutError:
            program, _ = self.processes()
            if program:
                os.kill(program, signal.SIGKILL)
        # The wrapper records the exit status just after the program ends; wait for it too, so
        # that no late status of this run is taken for the next run's.
        try:
            wait_until((self.desktop.status_dir / "status").exists, 10, "the exit status")
        except TimeoutError:
            pass


@pytest.fixture
def src(desktop, request):
    """A folder of its own for the test's source pictures."""
    folder = desktop.tmp / f"src-{request.node.name}"
    folder.mkdir()
    return folder


@pytest.fixture
def out(desktop, request):
    """A folder of its own for the test's exported pictures."""
    folder = desktop.tmp / f"out-{request.node.name}"
    folder.mkdir()
    return folder


@pytest.fixture
def app(desktop):
    # Every run starts as a first run: no window state left by an earlier test.
    (desktop.config_home / "com.tavimor.ostrel" / ".window-state.json").unlink(missing_ok=True)
    running = RunningApp(desktop)
    yield running
    running.close()


@pytest.fixture
def app_with_env(desktop):
    """Starts a run, as `app` does, with extra environment variables for that run only."""
    runs = []

    def start(**env):
        (desktop.config_home / "com.tavimor.ostrel" / ".window-state.json").unlink(missing_ok=True)
        runs.append(RunningApp(desktop, env))
        return runs[-1]

    yield start
    for running in runs:
        running.close()
