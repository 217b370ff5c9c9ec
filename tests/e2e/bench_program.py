#!/usr/bin/env python3
"""The program's own figures on the virtual desktop, each with a baseline
measured in the same run (scripts/bench.sh collects the RESULT lines):

- start-up: from exec to the editor window drawn, median of RUNS runs;
  baseline: the same for xmessage, a trivial X client that opens a window
  and draws a line of text;
- processor time per second of wall time with the editor idle and after
  the capture window; baseline: the same program with the old waits
  (QUORBLET_OLD_WAITS=1: the library's own background thread and a
  millisecond's rest a pass); with the capture window open, against
  arecord recording the same microphone over the same seconds;
- with both views holding sound and the cursors blinking: processor time
  per second against a plain sleep loop waking as often, and wake-ups
  (voluntary context switches of all threads) per second against the old
  waits, both in the steady state; the price of one wake-up against that of a
  loop that only sleeps a millisecond at a time; the capture window
  recording at real time against arecord recording the same microphone for
  the same seconds;
- responsiveness after a minute of idling: the time from a key (F1) or a
  click (About's Ok) sent to the screen's change, TRIES tries each a while
  after the last, median and worst, against the old waits;
- the whole journey (test_journey.py): its wall time against the sound it
  speaks and plays at real time, which no program could beat, and its peak
  memory against the program's right after start-up;
- the long recording at each pace of PACES: the pace kept, or 0 when a
  block was lost or the file was not exact;
- on a screen of 3840x2160, the idle editor with both views holding sound
  and the cursors blinking in a window enlarged twice (--scale 2):
  processor time and wake-ups per second, and the X server's processor
  time, against the same at --scale 1 on the same screen.

Run by scripts/bench.sh with QUORBLET, QUORBLET_BUILD and QUORBLET_TOOLS set.
Names of parts as arguments run only those parts (say `bench_program.py
scale` while working on the enlargement); no argument runs them all.
"""

import os
import shutil
import statistics
import subprocess
import sys
import time

import actions
import procs
import screen
import sound
from desktop import Desktop
from png import BLACK, LIGHT_GREY, WHITE
from procs import HarnessError, wait_until
from test_desktop import shrunk
from xvfb import ScreenReader

RUNS = 7
IDLE_SECONDS = 5.0
QUIET_SECONDS = 10.0
PACES = (10, 100, 500)
# The program lets go of its sound output this long after the last sound
# (OUTPUT_LINGER_MS), and of its short periods half a second after input.
SETTLE_SECONDS = 4.0
TRIES = 50
IDLE_BEFORE_TRIES = 60.0
LARGE_SCREEN = (3840, 2160)
OLD_WAITS = {"QUORBLET_OLD_WAITS": "1"}
WAITS = (("", {}), (" (old waits)", OLD_WAITS))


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
        wait_until(lambda: not d.windows("(^| - )Quorblet$|^xmessage$"), 10, 0.02,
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
               "at most 2x xmessage: the sound is connected once the editor shows")
    finally:
        px.close()


ARECORD = ["arecord", "-q", "-D", "default", "-f", "S16_LE", "-r", str(sound.RATE), "-c", "1", "-t", "raw",
           "/dev/null"]


def beside_arecord(d, app, seconds):
    """The program's processor time per second and arecord's, recording the
    same microphone meanwhile, over the same seconds of arecord's steady
    state (a second after its start), both from schedstat."""
    f = procs.steady_tool(ARECORD, seconds, env=d.env(), others={"program": app.pid})
    return f["program"], f["tool"]


def usage(app, seconds):
    """(processor seconds, wake-ups) per second of wall time of all the
    program's threads over the given seconds."""
    c0, w0, t0 = procs.precise_cpu_seconds(app.pid), procs.wakeups(app.pid), time.monotonic()
    time.sleep(seconds)
    t = time.monotonic() - t0
    return (procs.precise_cpu_seconds(app.pid) - c0) / t, (procs.wakeups(app.pid) - w0) / t


def cpu_share(app, seconds):
    return usage(app, seconds)[0]


def idle_and_capture(d):
    figures = {}
    for name, env in WAITS:
        app = actions.start(d, env=d.env(**env))
        actions.park(d)
        time.sleep(SETTLE_SECONDS)
        idle = cpu_share(app, IDLE_SECONDS)
        actions.press_until(d, screen.BUTTONS["Capture"].centre, screen.capture_window_open,
                            what="the capture window did not open")
        actions.park(d)
        time.sleep(1.0)
        if name == "":
            capture, capture_arecord = beside_arecord(d, app, IDLE_SECONDS)
        else:
            capture = cpu_share(app, IDLE_SECONDS)
        d.key("Escape")
        screen.wait_editor(d)
        time.sleep(1.0)
        after = cpu_share(app, IDLE_SECONDS)
        d.key("Escape")
        app.wait(30)
        figures[name] = (idle, capture, after)
    (idle, capture, after), (old_idle, old_capture, old_after) = figures[""], figures[WAITS[1][0]]
    old = "the same with the old waits (QUORBLET_OLD_WAITS=1)"
    procs.bench_result("processor time per second, editor idle", idle, "s/s", old, old_idle,
                       "the editor sleeps until input or the tick")
    procs.bench_result("processor time per second, capture window open, not recording (steady state)", capture,
                       "s/s", "arecord recording the same microphone over the same seconds, steady state",
                       capture_arecord, "at most 1.5x arecord")
    procs.bench_result("processor time per second, editor idle after the capture window", after, "s/s", old,
                       old_after, "back to the idle cost")


def quiet_machine(d):
    """The idle editor with both views holding sound and the cursors
    blinking, with the new waits and the old, and the capture window
    recording at real time beside arecord recording the same microphone for
    the same seconds. Baselines: the old waits, a loop that only sleeps a
    millisecond at a time (the price of a wake-up on this machine, which
    moves with its load), and arecord."""
    path = speech_file(d)
    usage_, loop_, recording_ = {}, {}, {}
    for name, env in WAITS:
        app = actions.start(d, env=d.env(**env))
        actions.fill_views(d, path)
        time.sleep(SETTLE_SECONDS)
        m0, t0 = procs.thread_cpu_seconds(app.pid, app.pid), time.monotonic()
        usage_[name] = usage(app, QUIET_SECONDS)
        loop_[name] = (procs.thread_cpu_seconds(app.pid, app.pid) - m0) / (time.monotonic() - t0)

        actions.open_capture(d, "Capture button")
        actions.press_capture(d, "Start")
        actions.wait_recording(d, True)
        time.sleep(1.0)
        before = screen.capture_texts(d.shot())
        recording_[name] = beside_arecord(d, app, QUIET_SECONDS)
        if screen.capture_texts(d.shot()) == before:
            raise HarnessError("the capture window did not record")
        # Esc while recording would ask whether to throw the take away.
        actions.press_capture(d, "Stop")
        actions.wait_recording(d, False)
        actions.close_capture(d, "Done")
        d.key("Escape")
        app.wait(30)
        # Esc kept the recording's journal: the next start is not to be
        # asked about it.
        shutil.rmtree(os.path.join(d.env()["XDG_STATE_HOME"], "quorblet"), ignore_errors=True)
    (idle, wakes), (old_idle, old_wakes) = usage_[""], usage_[WAITS[1][0]]
    sleeper = sleep_loop_usage(wakes, QUIET_SECONDS)
    floor_usage, wall = procs.child_usage([procs.tool_path("rest_loop"), str(QUIET_SECONDS)])
    floor = (floor_usage.ru_utime + floor_usage.ru_stime) / wall
    floor_price = (floor_usage.ru_utime + floor_usage.ru_stime) / max(1, floor_usage.ru_nvcsw)
    old = "the same with the old waits (QUORBLET_OLD_WAITS=1)"
    procs.bench_result("processor time per second, editor idle, both views holding sound, cursors blinking "
                       "(all threads, steady state)", idle, "s/s",
                       f"a plain sleep loop waking as often ({wakes:.1f} a second), steady state", sleeper,
                       "at most 1.5x the loop")
    procs.bench_result("wake-ups per second, the same (voluntary context switches, all threads)", wakes, "/s",
                       old, old_wakes, "at most 12 a second")
    procs.bench_result("price of a wake-up, the same (processor time per wake-up)", idle / max(wakes, 1e-9) * 1e6,
                       "us", "a loop that sleeps 1 ms at a time, per wake-up", floor_price * 1e6,
                       "report: the price moves with the machine's load")
    procs.bench_result("the same: the dialog loop's thread alone (the rest: the library's threads)", loop_[""],
                       "s/s", "a loop that sleeps 1 ms at a time", floor, "well below the loop: it sleeps")
    arecord = "arecord recording the same microphone over the same seconds, steady state"
    procs.bench_result("processor time per second, capture window recording at real time (steady state)",
                       recording_[""][0], "s/s", arecord, recording_[""][1], "at most 1.5x arecord, the scope live")
    procs.bench_result("the same with the old waits", recording_[WAITS[1][0]][0], "s/s", arecord,
                       recording_[WAITS[1][0]][1], "report")


def sleep_loop_usage(rate, seconds):
    """Processor seconds a second of a loop that only sleeps, waking rate
    times a second, read from its schedstat over the given seconds once it
    runs (its start left out)."""
    p = subprocess.Popen([procs.tool_path("rest_loop"), str(seconds + 2.0), str(max(rate, 0.1))],
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    try:
        time.sleep(1.0)
        c0, t0 = procs.precise_cpu_seconds(p.pid), time.monotonic()
        time.sleep(seconds)
        c1, t1 = procs.precise_cpu_seconds(p.pid), time.monotonic()
    finally:
        p.wait(seconds + 30)
    return (c1 - c0) / (t1 - t0)


def speech_file(d):
    """The speech, compressed, as a file of the program's own in d's folder."""
    path = os.path.join(d.dir, "speech.qsp")
    with open(path, "wb") as f:
        f.write(sound.encode(sound.to_unsigned(sound.speech())))
    return path


def large_screen(d):
    """The idle editor with both views holding sound and the cursors
    blinking, its window enlarged twice, against the same at scale 1 on the
    same large screen: the program's threads and the X server, which takes
    in the enlarged pictures."""
    path = speech_file(d)
    figures = {}
    for scale in (1, 2):
        d.window_size = (screen.WINDOW.w * scale, screen.WINDOW.h * scale)

        def seen(s):
            return shrunk(s, scale) if scale > 1 else s

        # The file named at start fills the upper view; c copies it and p
        # pastes it into the lower: keys, which take no place to scale.
        app = actions.launch(d, ["--scale", str(scale), path])
        app.wait_window(screen.TITLE, 30)
        wait_until(lambda: d.x.focus(app.window), 30, 0.2, "the window did not take the keyboard")
        d.wait_screen(lambda s: screen.editor_shown(seen(s)) and not screen.view_empty(seen(s), "upper"), 30,
                      "the upper view was not filled")
        d.key("c")
        d.key("p")
        d.wait_screen(lambda s: not screen.view_empty(seen(s), "lower"), 30, "the lower view was not filled")
        d.move(d.window_size[0] - 1, d.window_size[1] - 1)
        time.sleep(SETTLE_SECONDS)
        x0 = procs.precise_cpu_seconds(d.x.proc.pid)
        figures[scale] = usage(app, QUIET_SECONDS) + ((procs.precise_cpu_seconds(d.x.proc.pid) - x0) / QUIET_SECONDS,)
        d.key("Escape")
        app.wait(30)
        actions.discard_journals(d)
    (idle, wakes, xserver), (idle1, wakes1, xserver1) = figures[2], figures[1]
    base = "the same at --scale 1 on the same screen"
    procs.bench_result("processor time per second, editor idle, both views holding sound, cursors blinking, "
                       "--scale 2 on 3840x2160 (all threads)", idle, "s/s", base, idle1, "at most 0.002 s/s")
    procs.bench_result("wake-ups per second, the same at --scale 2 (voluntary context switches, all threads)",
                       wakes, "/s", base, wakes1, "at most 30 a second")
    procs.bench_result("the X server's processor time per second, the same at --scale 2", xserver, "s/s", base,
                       xserver1, "report: it takes in the enlarged pictures")


def responsiveness(d):
    """After a minute of idling, TRIES tries: a key (F1) opens About, a click
    on its Ok closes it, each sent a while after the last input (past the
    half second in which the program keeps its short waits), timed from the
    moment it was sent to the screen's change; the program against itself
    with the old waits."""
    px = ScreenReader(d.display)
    times = {}
    try:
        for name, env in WAITS:
            app = actions.start(d, env=d.env(**env))
            actions.park(d)
            d.key("F1")
            s, box = screen.wait_box(d, steady=True)
            ok = screen.alert_buttons(s, box)[0]
            probe = (box[0], 285)   # the box's left edge: black while it is open
            d.key("Return")
            screen.wait_editor(d)
            actions.park(d)
            time.sleep(IDLE_BEFORE_TRIES)
            lag = []
            for i in range(TRIES):
                opening = i % 2 == 0
                if not opening:
                    d.move(*ok)
                time.sleep(1.0)
                t0 = time.monotonic()
                if opening:
                    d.xdotool("key", "F1")
                else:
                    d.xdotool("mousedown", "1", "sleep", "0.02", "mouseup", "1")
                    t0 += 0.02
                deadline = t0 + 5
                while (px.pixel(*probe) == BLACK) != opening:
                    if time.monotonic() > deadline:
                        raise HarnessError(f"try {i}: the screen did not change")
                lag.append(time.monotonic() - t0)
                if not opening:
                    actions.park(d)
            d.key("Escape")
            app.wait(30)
            times[name] = lag
    finally:
        px.close()
    new, old = times[""], times[WAITS[1][0]]
    base = "the same with the old waits"
    procs.bench_result(f"input to the screen's change after a minute idle, median of {TRIES}",
                       statistics.median(new) * 1000, "ms", base, statistics.median(old) * 1000, "report")
    procs.bench_result(f"input to the screen's change after a minute idle, worst of {TRIES}", max(new) * 1000, "ms",
                       base, max(old) * 1000, "at most 20 ms more than the old waits' worst")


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


# The parts in the order they run, each on a desktop of its own kind (None:
# it makes its own).
PARTS = (("startup", startup, {}), ("idle", idle_and_capture, {}), ("quiet", quiet_machine, {}),
         ("responsiveness", responsiveness, {}), ("scale", large_screen, {"screen_size": LARGE_SCREEN}),
         ("journey", journey_figures, None), ("long", long_recordings, None))


def main(names):
    unknown = set(names) - {name for name, _, _ in PARTS}
    if unknown:
        sys.exit(f"bench_program.py: no part named {', '.join(sorted(unknown))}; "
                 f"the parts: {', '.join(name for name, _, _ in PARTS)}")
    chosen = [(run, kind) for name, run, kind in PARTS if not names or name in names]
    kinds = []
    for _, kind in chosen:
        if kind is not None and kind not in kinds:
            kinds.append(kind)
    for kind in kinds:
        with Desktop(listen=False, name="bench_program", **kind) as d:
            for run, k in chosen:
                if k == kind:
                    run(d)
    for run, kind in chosen:
        if kind is None:
            run()


if __name__ == "__main__":
    main(sys.argv[1:])
