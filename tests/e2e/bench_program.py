#!/usr/bin/env python3
"""The program's own figures on the virtual desktop, each with a baseline
measured in the same run (scripts/bench.sh collects the RESULT lines):

- start-up: from exec to the editor window drawn, median of RUNS runs;
  baseline: the same for xmessage, a trivial X client that opens a window
  and draws a line of text;
- processor time per second of wall time with the editor idle, and with the
  capture window open; baseline: the editor idle;
- the same with both views holding sound and the cursors blinking (and of
  the dialog loop's thread alone), against a loop that only sleeps a
  millisecond at a time; the capture window recording at real time against
  arecord recording the same microphone for the same seconds;
- the whole journey (test_journey.py): its wall time against the sound it
  speaks and plays at real time, which no program could beat, and its peak
  memory against the program's right after start-up;
- the long recording at each pace of PACES: the pace kept, or 0 when a
  block was lost or the file was not exact.

Run by scripts/bench.sh with QUORBLET, QUORBLET_BUILD and QUORBLET_TOOLS set.
"""

import os
import statistics
import subprocess
import sys
import time

import actions
import procs
import screen
import sound
from desktop import Desktop
from png import LIGHT_GREY, WHITE
from procs import HarnessError, wait_until
from xvfb import ScreenReader

RUNS = 7
IDLE_SECONDS = 5.0
QUIET_SECONDS = 10.0
PACES = (10, 100, 500)


def editor_drawn(px):
    return (px.pixel(440, 130) == LIGHT_GREY and px.pixel(5, 150) == WHITE
            and px.pixel(440, 400) == LIGHT_GREY and px.pixel(440, 285) == WHITE)


def time_to_drawn(d, px, argv, env, drawn, name):
    """Seconds from exec to drawn(px); ends the process afterwards and waits
    until its window has gone."""
    t0 = time.monotonic()
    p = procs.spawn(argv, env=env, log=os.path.join(d.dir, name + ".log"))
    try:
        while not drawn(px):
            if p.poll() is not None:
                raise HarnessError(f"{argv[0]} ended with {p.returncode}")
            if time.monotonic() - t0 > 60:
                raise HarnessError(f"{argv[0]} was not drawn within 60 s")
            time.sleep(0.001)
        return time.monotonic() - t0
    finally:
        procs.reap(p)
        wait_until(lambda: not d.windows("^(Quorblet|xmessage)$"), 10, 0.02,
                           "the window did not go")


def startup(d):
    px = ScreenReader(d.display)
    try:
        env = d.env()
        # xmessage draws its text in black on a white window at the top left.
        before = px.pixel(2, 2)
        xm_env = d.env()

        def xmessage_drawn(px):
            return px.pixel(2, 2) != before and px.pixel(2, 2) is not None

        program, xmsg = [], []
        for i in range(RUNS):
            xmsg.append(time_to_drawn(d, px, ["xmessage", "-geometry", "+0+0", "Quorblet"], xm_env,
                                      xmessage_drawn, f"xmessage{i}"))
            program.append(time_to_drawn(d, px, [procs.program_path()], env, editor_drawn, f"quorblet{i}"))
        procs.bench_result("start-up: exec to the editor drawn (median of %d)" % RUNS, statistics.median(program) * 1000,
               "ms", "xmessage: exec to its window drawn", statistics.median(xmsg) * 1000,
               "no goal set; measured")
    finally:
        px.close()


def cpu_share(app, seconds):
    c0, t0 = procs.cpu_seconds(app.pid), time.monotonic()
    time.sleep(seconds)
    return (procs.cpu_seconds(app.pid) - c0) / (time.monotonic() - t0)


def idle_and_capture(d):
    app = actions.start(d)
    time.sleep(1.0)
    idle = cpu_share(app, IDLE_SECONDS)
    actions.press_until(d, screen.BUTTONS["Capture"].centre, screen.capture_window_open,
                        what="the capture window did not open")
    actions.park(d)
    time.sleep(1.0)
    capture = cpu_share(app, IDLE_SECONDS)
    d.key("Escape")
    screen.wait_editor(d)
    after = cpu_share(app, IDLE_SECONDS)
    d.key("Escape")
    app.wait(30)
    procs.bench_result("processor time per second, editor idle", idle, "s/s", "editor idle", idle,
           "the editor yields between idle passes")
    procs.bench_result("processor time per second, capture window open", capture, "s/s", "editor idle", idle,
           "rests a millisecond on each pass without an input block")
    procs.bench_result("processor time per second, editor idle after the capture window", after, "s/s",
           "editor idle", idle, "back to the idle cost")


def quiet_machine(d):
    """The idle editor with both views holding sound and the cursors
    blinking, and the capture window recording at real time beside arecord
    recording the same microphone for the same seconds. Baselines: a loop
    that only sleeps a millisecond at a time (the floor of a yield of a
    millisecond on this machine), and arecord."""
    samples = sound.to_unsigned(sound.speech())
    path = os.path.join(d.dir, "speech.qsp")
    with open(path, "wb") as f:
        f.write(sound.encode(samples))
    app = actions.start(d)
    actions.fill_views(d, path)
    time.sleep(1.0)
    c0, m0, t0 = procs.cpu_seconds(app.pid), procs.thread_cpu_seconds(app.pid, app.pid), time.monotonic()
    time.sleep(QUIET_SECONDS)
    t1 = time.monotonic()
    idle = (procs.cpu_seconds(app.pid) - c0) / (t1 - t0)
    loop = (procs.thread_cpu_seconds(app.pid, app.pid) - m0) / (t1 - t0)
    cpu, wall = procs.child_cpu_seconds([procs.tool_path("rest_loop"), str(QUIET_SECONDS)])
    floor = cpu / wall

    actions.open_capture(d, "Capture button")
    actions.press_capture(d, "Start")
    actions.wait_recording(d, True)
    time.sleep(1.0)
    before = screen.capture_texts(d.shot())
    c0, t0 = procs.cpu_seconds(app.pid), time.monotonic()
    cpu, wall = procs.child_cpu_seconds(["arecord", "-q", "-D", "default", "-f", "S16_LE", "-r", str(sound.RATE),
                                         "-c", "1", "-t", "raw", "-d", str(int(QUIET_SECONDS)), "/dev/null"],
                                        env=d.env())
    recording = (procs.cpu_seconds(app.pid) - c0) / (time.monotonic() - t0)
    arecord = cpu / wall
    if screen.capture_texts(d.shot()) == before:
        raise HarnessError("the capture window did not record")
    d.key("Escape")
    screen.wait_editor(d)
    d.key("Escape")
    app.wait(30)
    procs.bench_result("processor time per second, editor idle, both views holding sound, cursors blinking",
                       idle, "s/s", "a loop that sleeps 1 ms at a time", floor, "at most 0.005 s/s")
    procs.bench_result("the same: the dialog loop's thread alone (the rest: the library's threads)", loop,
                       "s/s", "a loop that sleeps 1 ms at a time", floor, "about the loop's cost: a pass costs little")
    procs.bench_result("processor time per second, capture window recording at real time", recording, "s/s",
                       "arecord recording the same microphone for the same seconds", arecord,
                       "at most 0.01 s/s, the scope live")


def long_recordings():
    """The long recording test (every block recorded, the file exact) at
    each pace of PACES, ten minutes of sound and ten seconds at real time."""
    for pace in PACES:
        env = dict(os.environ, QUORBLET_PACE=str(pace), QUORBLET_LONG_FAST="600", QUORBLET_LONG_REALTIME="10")
        r = subprocess.run([sys.executable, "-m", "unittest", "test_long_recording"], cwd=procs.HERE, env=env,
                           capture_output=True, text=True, timeout=1800)
        kept = next((float(line.split("\t")[2]) for line in r.stderr.splitlines()
                     if line.startswith("FIGURE\tlong: pace kept\t")), 0.0)
        if r.returncode != 0:
            print(r.stderr[-3000:], file=sys.stderr)
            kept = 0.0
        procs.bench_result(f"long recording at {pace}x real time: pace kept, every block, the file exact",
                           kept, "x", "pace asked", pace, "the test passes (0 when it failed)")


def journey_figures():
    env = dict(os.environ)
    r = subprocess.run([sys.executable, "-m", "unittest", "test_journey"], cwd=procs.HERE, env=env,
                       capture_output=True, text=True, timeout=1800)
    figures = {}
    for line in r.stderr.splitlines():
        if line.startswith("FIGURE\t"):
            _, name, value, *unit = line.split("\t")
            figures[name] = value
    if r.returncode != 0 or "journey: wall time" not in figures:
        print(r.stderr[-3000:], file=sys.stderr)
        raise HarnessError("the journey did not pass")
    procs.bench_result("the whole journey: wall time", float(figures["journey: wall time"]), "s",
           "its sound spoken and played at real time", float(figures["journey: sound spoken and played"]),
           "no goal set; measured")
    procs.bench_result("the whole journey: peak memory (VmHWM)", float(figures["journey: peak memory (VmHWM)"]) / 1024,
           "MiB", "the program right after start-up",
           float(figures["journey: peak memory at start (VmHWM)"]) / 1024, "no goal set; measured")


def main():
    with Desktop(listen=False, name="bench_program") as d:
        startup(d)
        idle_and_capture(d)
        quiet_machine(d)
    journey_figures()
    long_recordings()


if __name__ == "__main__":
    main()
