"""What the page's calls leave in the shell's memory: a call without the invoke key keeps nothing
of its body, and a file whose parts stop coming is let go of when its time runs out, or at once
when the page that sent it is gone, with what was written of it. Measured as the shell process's
resident memory and the folder's files, with bodies of 64 MiB sent from the page of the real
program."""
import pathlib
import time

from conftest import wait_until
from test_hostile_page import SETTLED, pick_from_page, still_answers

MIB = 1 << 20
BODY_MIB = 64
CALLS = 8


def status_mib(pid, field):
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1]) / 1024
    raise RuntimeError(f"no {field} figure for process {pid}")


def resident_mib(pid):
    return status_mib(pid, "VmRSS")


def peak_mib(pid):
    """The most resident memory since the peak was last reset (reset_peak)."""
    return status_mib(pid, "VmHWM")


def reset_peak(pid):
    pathlib.Path(f"/proc/{pid}/clear_refs").write_text("5")


def settled_memory(pid):
    """The resident memory once it has stopped moving (the engine settles after the page loads)."""
    readings = [resident_mib(pid)]
    for _ in range(40):
        time.sleep(0.25)
        readings.append(resident_mib(pid))
        if len(readings) >= 4 and max(readings[-4:]) - min(readings[-4:]) < 2:
            break
    return readings[-1]


def send_unfinished_files(app, folder):
    """Starts CALLS files of two parts each and sends only the first, BODY_MIB large, of each."""
    return app.session.execute_async(SETTLED + """
        const [folder, mib, calls, done] = arguments;
        const first = (i) => window.__shellIpc.invoke('plugin:fs|write_file', new Uint8Array(mib << 20).fill(7), {
          headers: { path: encodeURIComponent(folder + '/left-' + i + '.png'), part: 'left' + i + ':0:2' } });
        settled(Promise.all(Array.from({ length: calls }, (_, i) => first(i))).then(() => 'sent'), 120000)
          .then(done);""", str(folder), BODY_MIB, CALLS, timeout=300)


def test_calls_without_the_key_keep_nothing_of_their_bodies(app):
    program, _ = app.processes()
    before = settled_memory(program)
    outcomes = app.session.execute_async(SETTLED + """
        const [mib, calls, done] = arguments;
        (async () => {
          const outcomes = [];
          for (let i = 0; i < calls; i += 1) {
            outcomes.push(await settled(fetch('ipc://localhost/plugin%3Afs%7Cwrite_file', {
              method: 'POST', body: new Uint8Array(mib << 20).fill(1),
              headers: { 'Content-Type': 'application/octet-stream' } }), 60000));
          }
          return outcomes;
        })().then(done);""", BODY_MIB, CALLS, timeout=300)
    # Not dispatched and not answered: no result and no error text of the shell's, only the
    # engine's failed load.
    assert len(outcomes) == CALLS
    for outcome in outcomes:
        assert outcome.startswith("error: ") and '"ok"' not in outcome and "invalid request" not in outcome
    after = settled_memory(program)
    assert after - before < 32, f"the shell went from {before:.0f} to {after:.0f} MiB"
    still_answers(app)


def let_go(program, before, out):
    """Whether the unfinished files are let go of: the shell's memory back where it was and no file
    of theirs, temporary ones included, left in the folder."""
    return resident_mib(program) - before < 32 and sorted(p.name for p in out.iterdir()) == []


def hold_unfinished_files(app, out):
    """Sends the unfinished files and checks the shell took their parts; the shell's process and
    its resident memory before."""
    pick_from_page(app, out)
    program, _ = app.processes()
    before = settled_memory(program)
    reset_peak(program)
    assert send_unfinished_files(app, out) == "ok: sent"
    held = peak_mib(program)
    assert held - before > CALLS * BODY_MIB / 2, f"the parts were not held: {before:.0f} then {held:.0f} MiB"
    # What came of each file is written to a temporary file of its own beside the target.
    assert len([p for p in out.iterdir() if p.name.startswith(".left-") and p.name.endswith(".tmp")]) == CALLS
    return program, before


def test_unfinished_files_are_let_go_of_when_their_time_runs_out(app_with_env, out):
    # Long enough that the first file is not given up while the last ones are still being sent:
    # eight bodies of 64 MiB took more than eight seconds on a busy machine.
    app = app_with_env(OSTREL_TEST_ABANDONED_TRANSFER_MS=20000)
    program, before = hold_unfinished_files(app, out)
    # No further part comes; the time alone lets them go.
    wait_until(lambda: let_go(program, before, out), 60, "the abandoned parts to be let go of")
    still_answers(app)


def test_unfinished_files_go_with_the_page_that_sent_them(app, out):
    program, before = hold_unfinished_files(app, out)
    app.session.execute("location.reload();")
    app.session.wait_for("document.getElementById('selectionCount') !== null")
    # Long before their time (five minutes) runs out.
    wait_until(lambda: let_go(program, before, out), 15, "the parts of the reloaded page to be let go of")
    still_answers(app)
