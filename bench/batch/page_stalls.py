#!/usr/bin/python3
"""What holds the page's script thread during an import and an export, in the real program on the
private virtual desktop of the end-to-end tests. Prints; asserts nothing.

The page is watched from the outside (the product carries no timing code):
- a 5 ms timer chain (a gap in it is a stall of the script thread) and animation frames (a gap in
  them is a pause the user sees, the compositor included);
- the page-side entry points that can take time, each timed where it runs: worker messages and
  their handlers, worker creation, WebAssembly compiling, commands to the shell, timers, animation
  frames and event listeners added after the watch starts;
- the web process's main thread's time on a core and its time waiting for one, read from the
  kernel's scheduler counters every few milliseconds: a stall in which the thread mostly waited
  for a core is the machine's load (other programs', or the program's own workers'), not the
  page's work, and one in which it neither ran nor waited was blocked, on a lock or a reply;
- with `--perf` (or OSTREL_BENCH_PERF=1), `perf` samples the web process's main thread, and each
  long stall lists the native functions most often on its stack (script run by the engine shows
  as the engine's own functions and unresolved addresses).

For every phase it prints the longest frame gap and stall, then the longest stalls with the timed
entry points inside them and, with perf, the functions behind them.

Phases: an import of OSTREL_BENCH_MANY photographs of 13 MP (default 120) in a fresh program, then
in another program an import of the batch benchmark's four photographs (two 13 MP, two 20 MP), the
first alone exported, the four exported plain, then blurred.

Run: /usr/bin/python3 bench/batch/page_stalls.py [--perf]     (about a minute on 8 cores)
Two cores: taskset -c 0,1 /usr/bin/python3 bench/batch/page_stalls.py
Set OSTREL_BENCH_ONLY=import or export for one half, OSTREL_BENCH_STYLE to a style sheet added to the
page first (to compare a style change side by side with the page as built)."""
import collections
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

import pictures  # noqa: E402
from conftest import Desktop, RunningApp  # noqa: E402
from message_boxes import take_message  # noqa: E402
from page import export_to_folder, open_settings  # noqa: E402

MANY = int(os.environ.get("OSTREL_BENCH_MANY", "120"))
ONLY = os.environ.get("OSTREL_BENCH_ONLY", "")
PHOTOS = [("land13.jpg", 4160, 3120), ("tall13.jpg", 3120, 4160),
          ("land20.jpg", 5472, 3648), ("tall20.jpg", 3648, 5472)]
# Stalls at least this long are listed, at most LISTED of them per phase.
LISTED_MS = 30
LISTED = 6
# After the overlay hides, the page is watched this long more (the web view draws the new cards).
AFTER_MS = 1500
# perf's samples per millisecond of the main thread's time on a core.
SAMPLES_PER_MS = 2

WATCH = r"""
if (!window.__stalls) {
const probe = window.__stalls = { frames: [], ticks: [], spans: [], overlay: [], changes: [] };
const now = () => performance.now();
// Entry points that took at least this long are kept.
const KEEP_MS = 1;
const keep = (label, start) => { const end = now(); if (end - start >= KEEP_MS) probe.spans.push([label, start, end]); };
const timed = (label, fn) => {
  if (typeof fn !== 'function') return fn;
  const wrapped = function (...args) { const start = now(); try { return fn.apply(this, args); } finally { keep(label, start); } };
  wrapped.__timed = fn;
  return wrapped;
};
// Names of the scripts' own functions where they have one.
const named = (kind, fn) => `${kind}${fn && fn.name ? ' ' + fn.name : ''}`;

const overlay = document.getElementById('loading-overlay');
new MutationObserver(() => probe.overlay.push([overlay.hidden ? 'hidden' : 'shown', now()]))
  .observe(overlay, { attributes: true, attributeFilter: ['hidden'] });
document.getElementById('fileInput').addEventListener('change', () => probe.changes.push(now()), true);

const rawTimeout = window.setTimeout.bind(window);
const rawFrame = window.requestAnimationFrame.bind(window);
const frame = () => { probe.frames.push(now()); rawFrame(frame); };
rawFrame(frame);
const tick = () => { probe.ticks.push(now()); rawTimeout(tick, 5); };
rawTimeout(tick, 5);

window.setTimeout = (fn, ...rest) => rawTimeout(timed(named('timer', fn), fn), ...rest);
window.requestAnimationFrame = (fn) => rawFrame(timed(named('frame', fn), fn));

const workerNames = new WeakMap();
const RawWorker = window.Worker;
window.Worker = function (url, options) {
  const start = now();
  try { const worker = new RawWorker(url, options); workerNames.set(worker, options && options.name || 'worker'); return worker; }
  finally { keep(`new Worker ${options && options.name || ''}`, start); }
};
window.Worker.prototype = RawWorker.prototype;
const workerName = (worker) => workerNames.get(worker) || 'worker';
const post = RawWorker.prototype.postMessage;
RawWorker.prototype.postMessage = function (...args) {
  const start = now();
  try { return post.apply(this, args); } finally { keep(`post to ${workerName(this)}${args[0] && args[0].type ? ' ' + args[0].type : ''}`, start); }
};
for (const property of ['onmessage', 'onerror']) {
  const own = Object.getOwnPropertyDescriptor(RawWorker.prototype, property) ||
    Object.getOwnPropertyDescriptor(EventTarget.prototype, property);
  if (!own || !own.set) continue;
  Object.defineProperty(RawWorker.prototype, property, {
    configurable: true,
    get() { const fn = own.get.call(this); return fn && fn.__timed || fn; },
    set(fn) {
      const name = workerName(this);
      own.set.call(this, typeof fn === 'function' ? function (event) {
        const start = now();
        try { return fn.call(this, event); } finally {
          keep(`${property} from ${name}${event && event.data && event.data.type ? ' ' + event.data.type : ''}`, start);
        }
      } : fn);
    },
  });
}

const listeners = new WeakMap();
const add = EventTarget.prototype.addEventListener;
const remove = EventTarget.prototype.removeEventListener;
EventTarget.prototype.addEventListener = function (type, fn, ...rest) {
  if (typeof fn !== 'function') return add.call(this, type, fn, ...rest);
  let wrapped = listeners.get(fn);
  if (!wrapped) { wrapped = timed(`${type} listener on ${this.constructor.name}`, fn); listeners.set(fn, wrapped); }
  return add.call(this, type, wrapped, ...rest);
};
EventTarget.prototype.removeEventListener = function (type, fn, ...rest) {
  return remove.call(this, type, listeners.get(fn) || fn, ...rest);
};

for (const name of ['compile', 'instantiate', 'validate']) {
  const raw = WebAssembly[name];
  WebAssembly[name] = function (...args) {
    const start = now();
    try {
      const result = raw.apply(this, args);
      if (result && typeof result.then === 'function') result.then(() => probe.spans.push([`WebAssembly.${name} settled`, now(), now()]), () => {});
      return result;
    } finally { keep(`WebAssembly.${name}`, start); }
  };
}
const RawModule = WebAssembly.Module;
WebAssembly.Module = function (...args) { const start = now(); try { return new RawModule(...args); } finally { keep('new WebAssembly.Module', start); } };
WebAssembly.Module.prototype = RawModule.prototype;

const ipc = window.__shellIpc;
if (ipc && typeof ipc.invoke === 'function') {
  const invoke = ipc.invoke.bind(ipc);
  const replaced = (cmd, ...rest) => {
    const start = now();
    let answer;
    try { answer = invoke(cmd, ...rest); return answer; } finally {
      keep(`invoke ${cmd}`, start);
      if (answer && typeof answer.then === 'function') answer.then(() => keep(`answer of ${cmd} (first reaction)`, now()), () => {});
    }
  };
  try { ipc.invoke = replaced; } catch (error) { probe.noIpc = String(error); }
  if (ipc.invoke !== replaced) probe.noIpc = 'the command channel cannot be watched';
}
const rawFetch = window.fetch;
window.fetch = function (...args) { const start = now(); try { return rawFetch.apply(this, args); } finally { keep('fetch', start); } };
const rawAlert = window.alert;
window.alert = function (...args) { probe.spans.push(['alert', now(), now()]); return rawAlert.apply(this, args); };
}
"""


def longest_gap(times, start, end):
    inside = [t for t in times if start <= t <= end]
    marks = [start] + inside + [end]
    return max(b - a for a, b in zip(marks, marks[1:]))


def stalls(times, start, end, least):
    """(from, to) of every gap of at least `least` ms between `start` and `end`, longest first."""
    inside = [t for t in times if start <= t <= end]
    marks = [start] + inside + [end]
    found = [(a, b) for a, b in zip(marks, marks[1:]) if b - a >= least]
    return sorted(found, key=lambda gap: gap[0] - gap[1])


class MainThreadSampler:
    """`perf record` of one thread, timestamps on CLOCK_MONOTONIC, with call stacks."""

    def __init__(self, tid):
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix="ostrel-stalls-perf-"))
        self.data = self.folder / "perf.data"
        self.process = subprocess.Popen(
            ["perf", "record", "-q", "-t", str(tid), "-k", "CLOCK_MONOTONIC", "-F", str(SAMPLES_PER_MS * 1000),
             "--call-graph", os.environ.get("OSTREL_BENCH_CALLGRAPH", "dwarf,16384"), "-o", str(self.data)],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        time.sleep(0.3)

    def stop(self):
        """Samples as (monotonic seconds, [functions, leaf first])."""
        self.process.send_signal(2)
        self.process.wait(timeout=120)
        out = subprocess.run(["perf", "script", "-F", "time,ip,sym,dso", "-i", str(self.data)],
                             capture_output=True, text=True, errors="replace").stdout
        shutil.rmtree(self.folder, ignore_errors=True)
        if os.environ.get("OSTREL_BENCH_PERF_SCRIPT"):
            with open(os.environ["OSTREL_BENCH_PERF_SCRIPT"], "a") as kept:
                kept.write(out)
        samples, current = [], None
        for line in out.splitlines():
            if not line.strip():
                current = None
                continue
            if current is None:
                try:
                    current = (float(line.strip().rstrip(":").split()[-1]), [])
                except ValueError:
                    continue
                samples.append(current)
            else:
                current[1].append(frame_name(line))
        return samples


def frame_name(line):
    """A function's name from a line of `perf script` ("address name (library)"); a function the
    library does not name is named by its library, as "[libname]"."""
    parts = line.strip().split(None, 1)
    text = parts[1] if len(parts) > 1 else "[unknown]"
    name, _, library = text.rpartition(" (")
    if not name:
        name, library = text, ""
    if name == "[unknown]" and library:
        library = library.rstrip(")").rsplit("/", 1)[-1]
        return f"[{library.split('.so')[0]}]"
    return name


# Frames every stack has, which say nothing of why the thread was busy.
PLUMBING = ("main", "__libc_start_main", "__libc_start_call_main", "_start", "g_main_context_dispatch",
            "g_main_loop_run", "g_main_context_iterate", "[unknown]", "WTF::RunLoop::run",
            "WebKit::WebProcessMain", "WebKit::AuxiliaryProcessMain", "_dl_start_user")


def short(symbol):
    return symbol[:110]


def sampled_functions(samples, start, end, listed=8):
    """The functions most often on the stack between monotonic `start` and `end`: (share, name)."""
    inside = [stack for t, stack in samples if start <= t <= end]
    if not inside:
        return 0, []
    counts = collections.Counter()
    leaves = collections.Counter()
    for stack in inside:
        seen = set()
        if stack:
            leaves[short(stack[0])] += 1
        for symbol in stack:
            name = short(symbol)
            if name in seen or any(name.startswith(p) for p in PLUMBING):
                continue
            seen.add(name)
            counts[name] += 1
    ordered = counts.most_common(listed * 3)
    return len(inside), ([(n / len(inside), name) for name, n in ordered], [(n / len(inside), name) for name, n in leaves.most_common(4)])


class SchedulerTimes:
    """The main thread's time on a core and its time waiting for one (the kernel's
    /proc/PID/task/TID/schedstat, in ns), read every SCHED_EVERY_S on a thread of its own."""

    SCHED_EVERY_S = 0.002

    def __init__(self, tid):
        self.path = f"/proc/{tid}/task/{tid}/schedstat"
        self.readings = []
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while self.running:
            try:
                with open(self.path) as f:
                    ran, waited = (int(v) for v in f.read().split()[:2])
            except (OSError, ValueError):
                return
            self.readings.append((time.monotonic(), ran, waited))
            time.sleep(self.SCHED_EVERY_S)

    def stop(self):
        self.running = False
        self.thread.join(timeout=5)

    def between(self, start, end):
        """(ms on a core, ms waiting for one) of the thread between monotonic `start` and `end`,
        or None when the readings do not cover that time."""
        before = [r for r in self.readings if r[0] <= start]
        after = [r for r in self.readings if r[0] >= end]
        if not before or not after:
            return None
        a, b = before[-1], after[0]
        return (b[1] - a[1]) / 1e6, (b[2] - a[2]) / 1e6


# A style sheet added to the page before anything is measured, to compare a change of the page's
# styles side by side with the page as built (OSTREL_BENCH_STYLE).
EXTRA_STYLE = os.environ.get("OSTREL_BENCH_STYLE", "")


def watch_page(app):
    app.session.execute(WATCH)
    if EXTRA_STYLE:
        app.session.execute("if (!document.getElementById('bench-style')) { const s = document.createElement('style'); "
                            "s.id = 'bench-style'; s.textContent = arguments[0]; document.head.appendChild(s); }",
                            EXTRA_STYLE)


class Watch:
    def __init__(self, app, perf):
        self.app = app
        watch_page(app)
        # Page time (ms since its time origin) to CLOCK_MONOTONIC seconds.
        origin = app.session.execute("return performance.timeOrigin;")
        self.offset = origin / 1000 - (time.time() - time.monotonic())
        self.sampler = None
        _, web = app.processes()
        self.scheduler = SchedulerTimes(web) if web else None
        if perf:
            self.sampler = MainThreadSampler(web)
        self.samples = None

    def record(self):
        return self.app.session.execute("return window.__stalls;")

    def finish(self):
        if self.scheduler:
            self.scheduler.stop()
        if self.sampler:
            self.samples = self.sampler.stop()
            self.sampler = None

    def mono(self, page_ms):
        return self.offset + page_ms / 1000


def report_phase(samples, watch, record, name, start, end):
    """Prints the phase from page time `start` to `end`; with perf's `samples` of `watch`, the
    functions behind each listed stall."""
    gap = longest_gap(record["frames"], start, end)
    stall = longest_gap(record["ticks"], start, end)
    print(f"\n{name}: {(end - start) / 1000:.2f} s watched; longest frame gap {gap:.0f} ms, longest script-thread "
          f"stall {stall:.0f} ms; stalls >= {LISTED_MS} ms: {len(stalls(record['ticks'], start, end, LISTED_MS))}")
    frame_gaps = stalls(record["frames"], start, end, 2 * LISTED_MS)[:LISTED]
    if frame_gaps:
        print("  frame gaps: " + ", ".join(f"{b - a:.0f} ms at +{a - start:.0f}" for a, b in frame_gaps))
    for a, b in stalls(record["ticks"], start, end, LISTED_MS)[:LISTED]:
        times = watch.scheduler.between(watch.mono(a), watch.mono(b)) if watch and watch.scheduler else None
        # The readings are a few milliseconds apart, so the two can add up to a little more.
        where = (f" (main thread: {times[0]:.0f} ms on a core, {times[1]:.0f} ms waiting for one, "
                 f"{max(0.0, (b - a) - times[0] - times[1]):.0f} ms neither)") if times else ""
        print(f"  stall {b - a:.0f} ms at +{a - start:.0f} ms{where}")
        spans = [s for s in record["spans"] if s[2] >= a - 1 and s[1] <= b + 1]
        merged = collections.OrderedDict()
        for label, s0, s1 in spans:
            entry = merged.setdefault(label, [0, 0.0, s0])
            entry[0] += 1
            entry[1] += s1 - s0
        for label, (count, ms, first) in sorted(merged.items(), key=lambda item: -item[1][1])[:8]:
            print(f"    {ms:6.1f} ms  {count:3}x  {label}  (first at +{first - a:.0f} ms)")
        if samples is not None:
            total, found = sampled_functions(samples, watch.mono(a), watch.mono(b))
            if total:
                on_stack, leaves = found
                print(f"    perf: {total} samples ({total / SAMPLES_PER_MS / (b - a):.0%} on a core); on the stack: " +
                      "; ".join(f"{share:.0%} {fn}" for share, fn in on_stack[:10]))
                print("    leaves: " + "; ".join(f"{share:.0%} {fn}" for share, fn in leaves))


def overlay_spans(record, since):
    spans, shown = [], None
    for kind, t in record["overlay"][since:]:
        if kind == "shown" and shown is None:
            shown = t
        elif kind == "hidden" and shown is not None:
            spans.append((shown, t))
            shown = None
    return spans


def wait_overlay_cycle(app, since, timeout):
    app.session.wait_for(f"window.__stalls.overlay.length >= {since + 2} && "
                         "document.getElementById('loading-overlay').hidden", timeout=timeout)


def import_phase(desktop, paths, perf, name):
    app = RunningApp(desktop)
    try:
        watch = Watch(app, perf)
        app.session.send_keys(app.session.find("#fileInput"), "\n".join(str(p) for p in paths))
        wait_overlay_cycle(app, 0, 1800)
        time.sleep(AFTER_MS / 1000 + 0.3)
        watch.finish()
        record = watch.record()
    finally:
        app.close()
    (shown, hidden), = overlay_spans(record, 0)
    print(f"\n== {name}: change to overlay hidden {(hidden - record['changes'][-1]) / 1000:.2f} s")
    report_phase(watch.samples, watch, record, f"{name}, overlay shown", shown, hidden)
    report_phase(watch.samples, watch, record, f"{name}, {AFTER_MS} ms after the overlay hid", hidden, hidden + AFTER_MS)
    return record


def export_phase(app, watch_perf, folder, expected, name):
    watch = Watch(app, watch_perf)
    since = len(app.session.execute("return window.__stalls.overlay;"))
    export_to_folder(app.desktop, app.session, folder, timeout=120)
    message = take_message(app.desktop, app.window_id, timeout=1800)
    if message != f"Exported {expected}/{expected} images.":
        raise SystemExit(f"the export into {folder} ended with {message!r}")
    app.session.wait_for(f"window.__stalls.overlay.length >= {since + 2}", timeout=60)
    watch.finish()
    record = app.session.execute("return window.__stalls;")
    (shown, hidden), = overlay_spans(record, since)
    return (shown, hidden), record, watch


def main():
    perf = "--perf" in sys.argv[1:] or os.environ.get("OSTREL_BENCH_PERF") == "1"
    cores = len(os.sched_getaffinity(0))
    print(f"{cores} cores usable, load {os.getloadavg()[0]:.1f}; perf {'on' if perf else 'off'}", flush=True)
    desktop = Desktop()
    desktop.start()
    try:
        work = desktop.tmp / "bench"
        work.mkdir()
        photos = [pictures.scene(work / n, w, h, seed=i) for i, (n, w, h) in enumerate(PHOTOS)]
        if ONLY != "export":
            many = work / "many"
            many.mkdir()
            for i in range(MANY):
                os.link(photos[i % 2], many / f"p{i:03}.jpg")
            import_phase(desktop, sorted(many.iterdir()), perf, f"import of {MANY} photographs of 13 MP")
        if ONLY != "import":
            app = RunningApp(desktop)
            try:
                watch_page(app)
                app.session.send_keys(app.session.find("#fileInput"), "\n".join(str(p) for p in photos))
                wait_overlay_cycle(app, 0, 600)
                # The export's workers start once the import has ended; let them settle as a user would.
                time.sleep(1.0)
                for label, count, blur in (("export of one 13 MP photograph", 1, False),
                                           ("export of the four, plain", 4, False),
                                           ("export of the four, blurred", 4, True)):
                    if count == 4 and not blur:
                        app.session.click(app.session.find("#selectAllBtn"))
                        app.session.click(app.session.find("#selectAllBtn"))
                    if blur:
                        open_settings(app.session)
                        app.session.click(app.session.find("#check-blur"))
                        app.session.click(app.session.find("#closeExportSettingsBtn"))
                        app.session.wait_for("document.getElementById('export-settings-modal').hidden")
                    folder = work / label.replace(" ", "-").replace(",", "")
                    folder.mkdir()
                    (shown, hidden), record, watch = export_phase(app, perf, folder, count, label)
                    print(f"\n== {label}: overlay shown {(hidden - shown) / 1000:.2f} s")
                    report_phase(watch.samples, watch, record, label, shown, hidden)
            finally:
                app.close()
    finally:
        desktop.stop()
    print(f"\nload at the end {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
