#!/usr/bin/env python3
"""Command channel round trip, measured in the page: the time from invoke() to its settled
promise, for small commands, in the real program (automation build) on a private virtual
desktop. Prints median and 99th percentile; asserts nothing.

The web view gives the page a clock in whole milliseconds, so single calls are timed to the
millisecond; the mean over all calls, taken from one span, is exact to a microsecond or so.

    /usr/bin/python3 bench/channel/bench_channel.py [calls]
"""
import pathlib
import statistics
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from conftest import PROGRAM, Desktop  # noqa: E402  (the end-to-end harness's desktop)
from webdriver import new_session  # noqa: E402

WARM_UP = 100

SEQUENTIAL = """
const [cmd, args, warm, n, done] = arguments;
(async () => {
  for (let i = 0; i < warm; i++) await window.__shellIpc.invoke(cmd, args);
  const times = new Array(n);
  const first = performance.now();
  for (let i = 0; i < n; i++) {
    const start = performance.now();
    await window.__shellIpc.invoke(cmd, args);
    times[i] = performance.now() - start;
  }
  done({ times, total: performance.now() - first });
})().catch((error) => done(String(error)));
"""

CONCURRENT = """
const [cmd, args, n, done] = arguments;
const start = performance.now();
Promise.all(Array.from({ length: n }, () => window.__shellIpc.invoke(cmd, args)))
  .then(() => done(performance.now() - start), (error) => done(String(error)));
"""

# Timer resolution as the page sees it: the smallest step performance.now() takes.
RESOLUTION = """
let smallest = Infinity, last = performance.now();
for (let i = 0; i < 200000 && smallest > 0.0005; i++) {
  const now = performance.now();
  if (now > last) { smallest = Math.min(smallest, now - last); last = now; }
}
return smallest;
"""

# An immediate command (answered on the UI thread) and one that runs as a task on the runtime
# and comes back through the UI thread (a window read).
COMMANDS = [("plugin:app|name", {}), ("plugin:window|is_maximized", {"label": "main"})]


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, max(0, round(p / 100 * len(ordered)) - 1))]


def main():
    calls = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
    if not PROGRAM.exists():
        sys.exit(f"{PROGRAM} is missing: build it first (make build)")
    desktop = Desktop()
    desktop.start()
    session = None
    try:
        session = new_session(desktop.url, str(PROGRAM))
        session.wait_for("document.getElementById('selectionCount') !== null")
        resolution = session.execute(RESOLUTION)
        print(f"channel round trip: {calls} sequential calls each, after {WARM_UP} warm-up calls, "
              f"timed in the page with performance.now() (step {resolution * 1000:.0f} µs)")
        for command, args in COMMANDS:
            result = session.execute_async(SEQUENTIAL, command, args, WARM_UP, calls, timeout=300)
            if isinstance(result, str):
                print(f"  {command:28} failed: {result}")
                continue
            times = result["times"]
            print(f"  {command:28} median {statistics.median(times):5.1f} ms   p99 {percentile(times, 99):5.1f} ms   "
                  f"max {max(times):5.1f} ms   mean {result['total'] / calls:6.3f} ms")
        command, args = COMMANDS[0]
        total = session.execute_async(CONCURRENT, command, args, calls, timeout=300)
        if isinstance(total, str):
            print(f"  {calls} concurrent {command}: failed: {total}")
        else:
            print(f"  {calls} concurrent {command}: all answered after {total:.1f} ms "
                  f"({calls / total * 1000:.0f} calls/s)")
    finally:
        if session is not None:
            session.delete()
        desktop.stop()


if __name__ == "__main__":
    main()
