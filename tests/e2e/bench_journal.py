#!/usr/bin/env python3
"""What the crash journal costs, on the virtual desktop (scripts/bench.sh
collects the RESULT lines):

- the long recording's signal (speech, tones and a faint noise, as
  test_long_recording makes it) recorded at each pace of PACES, RUNS times
  with the journal and RUNS times without it, alternately; without it, the
  program's state folder is a plain file, so that the journal fails at
  start-up (its box closed) and writes nothing after;
- figure: the program's processor time per second recorded (the median of
  the runs), with the journal against without; goal: at most 5% more;
- the processor time of the journal's own thread (named "journal") per
  second recorded, against the program's whole without the journal: the
  part of the figure above that the journal's writing takes, without the
  noise of two runs;
- and, with the journal, how many of the recorded bytes the journal holds
  in order, read from its file as soon as the capture has counted the last
  block, against the bytes spoken; goal: all of them;
- a session of edits (a sound opened, then rounds of Copy, Paste, Delete and
  Undo by keys), with the journal and without: the program's processor
  time, and the journal thread's part of it; goal: at most 5%.

Run by scripts/bench.sh with QUORBLET, QUORBLET_BUILD and QUORBLET_TOOLS set.
"""

import os
import signal
import statistics
import time

import actions
import procs
import screen
import sound
from desktop import Desktop
from sound import RATE, as_buffer
from test_long_recording import signal as long_signal

PACES = ((1, 30), (10, 300), (100, 1800))   # (times real time, seconds of sound)
RUNS = 3
ROUNDS = 40          # of the session of edits
SESSION_SOUND = 60   # seconds of the sound it opens


def held_in_order(path, want):
    """The bytes at the start of the first buffer as the journal gives it
    back that are what was recorded."""
    got = sound.journal_buffers(path)[0]
    n = min(len(got), len(want))
    if got[:n] == want[:n]:
        return n
    lo, hi = 0, n    # the first byte that differs, by halves
    while lo < hi:
        mid = (lo + hi) // 2
        if got[:mid + 1] == want[:mid + 1]:
            lo = mid + 1
        else:
            hi = mid
    return lo


def one_run(d, data, pace, journal):
    """Records data at pace; returns (processor seconds per second recorded,
    the journal thread's of them, bytes the journal holds in order, or None
    without the journal)."""
    state = state_folder(d, journal)
    app = start(d, state, journal)
    try:
        writer = procs.named_thread_cpu_seconds(app.pid, "journal")
        _, cpu = actions.capture_with_mouse(d, app, data, speed=pace, stop=False)
        writer = procs.named_thread_cpu_seconds(app.pid, "journal") - writer
        held = None
        if journal:
            folder = os.path.join(state, "quorblet")
            (name,) = os.listdir(folder)
            time.sleep(0.5)   # the writer is a block or two behind at most
            held = held_in_order(os.path.join(folder, name), as_buffer(data))
        seconds = len(data) / 2 / RATE
        return cpu / seconds, writer / seconds, held
    finally:
        os.kill(app.pid, signal.SIGKILL)
        app.wait(10)


def start(d, state, journal):
    """Starts the program with the state folder state (state_folder);
    without the journal, closes the box at start-up that says so."""
    if journal:
        return actions.start(d, env=d.env(XDG_STATE_HOME=state))
    app = actions.start(d, env=d.env(XDG_STATE_HOME=state), until=screen.alert_box)
    shot, box = screen.wait_box(d, steady=True)
    (ok,) = screen.alert_buttons(shot, box)
    actions.press_until(d, ok, screen.editor_back, what="the box at start-up did not close")
    actions.park(d)
    return app


def state_folder(d, journal):
    """A state folder for one run; without the journal, a plain file in its
    place, so that the journal fails at start-up and writes nothing."""
    state = os.path.join(d.dir, f"state-{time.monotonic_ns()}")
    if journal:
        os.makedirs(state)
    else:
        open(state, "w").close()
    return state


def edit_session(d, path, samples, journal):
    """The session of edits on the sound file path; returns (the program's
    processor seconds, the journal thread's)."""
    app = start(d, state_folder(d, journal), journal)
    try:
        actions.open_sound(d, path, samples)
        actions.set_selection(d, "upper", 100, 199)
        n = len(samples)
        area = samples[100 * n // 700:200 * n // 700]
        c0, w0 = procs.cpu_seconds(app.pid), procs.named_thread_cpu_seconds(app.pid, "journal")
        for _ in range(ROUNDS):
            d.key("ctrl+c", "p", "Delete", "ctrl+z")
        screen.wait_view_shows(d, "lower", sound.to_unsigned(area * ROUNDS), timeout=60)
        time.sleep(1.5)   # the writer's last tick and sync
        c1, w1 = procs.cpu_seconds(app.pid), procs.named_thread_cpu_seconds(app.pid, "journal")
        return c1 - c0, w1 - w0
    finally:
        os.kill(app.pid, signal.SIGKILL)
        app.wait(10)


def main():
    with Desktop(pad=False, name="bench_journal") as d:
        for pace, seconds in PACES:
            data = long_signal(d.dir, seconds, f"signal{pace}", "The quick brown fox jumps over the lazy dog.")
            with_journal, writer, without, held = [], [], [], []
            for _ in range(RUNS):
                cpu, w, h = one_run(d, data, pace, True)
                with_journal.append(cpu)
                writer.append(w)
                held.append(h)
                without.append(one_run(d, data, pace, False)[0])
            base = statistics.median(without)
            procs.bench_result(f"recording at {pace}x: processor time per second recorded, with the journal",
                               statistics.median(with_journal), "s/s", "the same without the journal", base,
                               f"at most 5% more (ratio <= 1.05); median of {RUNS} runs each")
            procs.bench_result(f"recording at {pace}x: the journal's thread, processor time per second recorded",
                               statistics.median(writer), "s/s", "the program without the journal", base,
                               "at most 5% of it (ratio <= 0.05)")
            procs.bench_result(f"recording at {pace}x: bytes the journal holds in order", min(held), "B",
                               "bytes recorded", len(data), "all of them (ratio 1.00)")
        samples = sound.ramp(SESSION_SOUND * RATE, 7)
        path = sound.write_wav(os.path.join(d.dir, "session.wav"), samples)
        runs = [(edit_session(d, path, samples, True), edit_session(d, path, samples, False)[0])
                for _ in range(RUNS)]
        program = statistics.median(r[0][0] for r in runs)
        procs.bench_result(f"{ROUNDS} rounds of Copy, Paste, Delete and Undo: processor time, with the journal",
                           program, "s", "the same without the journal", statistics.median(r[1] for r in runs),
                           f"no more than 5% more; median of {RUNS} runs each")
        procs.bench_result(f"{ROUNDS} rounds of Copy, Paste, Delete and Undo: the journal's thread",
                           statistics.median(r[0][1] for r in runs), "s", "the program's whole, with the journal",
                           program, "at most 5% of it (ratio <= 0.05)")


if __name__ == "__main__":
    main()
