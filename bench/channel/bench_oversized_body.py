#!/usr/bin/env python3
"""What oversized command bodies cost the program: a body without the invoke key, one over the
1 GiB limit with the key, and a large legitimate one, each sent from the page of the real
program (automation build) on a private virtual desktop. For each: the time until the page has
its answer (none for the keyless one), and the shell process's peak and resident memory (the
peak counted afresh for each case). Prints; asserts nothing. Needs about 6 GB of free memory.

    /usr/bin/python3 bench/channel/bench_oversized_body.py
"""
import pathlib
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "bench" / "export"))

from bench_export import vm_hwm, vm_rss  # noqa: E402
from conftest import PROGRAM, Desktop  # noqa: E402  (the end-to-end harness's desktop)
from webdriver import new_session  # noqa: E402

MIB = 1 << 20

SEND = """
const [mib, keyed, done] = arguments;
const bytes = new Uint8Array(mib * 1048576);
const start = performance.now();
const sent = keyed
  ? window.__shellIpc.invoke('plugin:fs|write_file', bytes, { headers: { path: '%2Fnowhere%2Fx.png' } })
  : fetch('ipc://localhost/plugin%3Afs%7Cwrite_file',
          { method: 'POST', body: bytes, headers: { 'Content-Type': 'application/octet-stream' } });
const answer = sent.then(() => 'answered', (e) => String(e && e.message || e));
Promise.race([answer, new Promise((r) => setTimeout(() => r('no answer'), keyed ? 120000 : 8000))])
  .then((what) => done({ what, ms: performance.now() - start }));
"""


def shell_pid(desktop):
    program = PROGRAM.resolve()
    marker = f"OSTREL_E2E_STATUS_DIR={desktop.status_dir}".encode()
    for entry in pathlib.Path("/proc").iterdir():
        try:
            if entry.name.isdigit() and (entry / "exe").resolve() == program \
                    and marker in (entry / "environ").read_bytes().split(b"\0"):
                return int(entry.name)
        except OSError:
            pass
    raise RuntimeError("the program's process was not found")


def memory(pid):
    """Peak and current resident memory of the process, in MiB."""
    return {"VmHWM": vm_hwm(pid) >> 20, "VmRSS": vm_rss(pid) >> 20}


def main():
    if not PROGRAM.exists():
        sys.exit(f"{PROGRAM} is missing: build it first (make build)")
    desktop = Desktop()
    desktop.start()
    session = None
    try:
        session = new_session(desktop.url, str(PROGRAM))
        session.wait_for("document.getElementById('selectionCount') !== null")
        session._call("POST", "/timeouts", {"script": 300000})
        pid = shell_pid(desktop)
        print(f"oversized command bodies (shell process {pid}, memory in MiB)")
        for label, mib, keyed in [("no key, 1.5 GiB", 1536, False),
                                  ("key, 1.1 GiB (limit 1 GiB)", 1127, True),
                                  ("key, 300 MiB (refused by the scope after reading)", 300, True)]:
            pathlib.Path(f"/proc/{pid}/clear_refs").write_text("5")  # restart the peak count
            before = memory(pid)["VmRSS"]
            result = session.execute_async(SEND, mib, keyed, timeout=300)
            time.sleep(2)
            after = memory(pid)
            print(f"  {label:50} {result['what'][:60]:60} after {result['ms'] / 1000:6.2f} s   "
                  f"resident before {before:5}  peak {after['VmHWM']:5}  2 s later {after['VmRSS']:5}")
    finally:
        if session is not None:
            session.delete()
        desktop.stop()


if __name__ == "__main__":
    main()
