#!/usr/bin/env python3
"""The program's own figures on the virtual desktop, each with a baseline
measured in the same run (scripts/bench.sh collects the RESULT lines):

- start-up: from exec to the editor window drawn, median of RUNS runs;
  baseline: the same for xmessage, a trivial X client that opens a window
  and draws a line of text;
- processor time per second of wall time with the editor idle, and with the
  capture window open (which polls the sound input without yielding, by
  design); baseline: the editor idle;
- the whole journey (test_journey.py): its wall time against the sound it
  speaks and plays at real time, which no program could beat, and its peak
  memory against the program's right after start-up.

Run by scripts/bench.sh with QUORBLET, QUORBLET_BUILD and QUORBLET_TOOLS set.
"""

import ctypes
import os
import statistics
import subprocess
import sys
import time

import actions
import procs
import screen
from desktop import Desktop
from png import LIGHT_GREY, WHITE
from procs import HarnessError, wait_until

RUNS = 7
IDLE_SECONDS = 5.0


class Pixels:
    """Reads single pixels of the root window through Xlib, without the
    tens of milliseconds that a screenshot by a helper program takes."""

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
        self.dpy = self.x.XOpenDisplay(display.encode())
        if not self.dpy:
            raise HarnessError(f"cannot open display {display}")
        self.root = self.x.XDefaultRootWindow(self.dpy)

    def pixel(self, x, y):
        img = self.x.XGetImage(self.dpy, self.root, x, y, 1, 1, 0xFFFFFFFF, 2)  # ZPixmap
        if not img:
            return None
        v = self.x.XGetPixel(img, 0, 0)
        self.x.XDestroyImage(img)
        return (v >> 16) & 255, (v >> 8) & 255, v & 255

    def close(self):
        self.x.XCloseDisplay(self.dpy)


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
    px = Pixels(d.display)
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
           "polls without yielding by design: cost reported, not changed")
    procs.bench_result("processor time per second, editor idle after the capture window", after, "s/s",
           "editor idle", idle, "back to the idle cost")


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
    journey_figures()


if __name__ == "__main__":
    main()
