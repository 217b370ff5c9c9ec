#!/usr/bin/env python3
"""A scripted tour of the program on a private virtual desktop, for machines
without a display (`make run` on a server or in CI):

    tour.py <output directory>

Each step does one thing in the program and leaves a screenshot
<output directory>/NN-<step>.png; the paths are printed at the end. The
program is $QUORBLET (else build/quorblet).

To extend the tour, write a step function taking the Tour and add it to
STEPS before the steps that quit. A step may use t.d (the Desktop: keys,
clicks, screenshots, t.d.mic to speak into the microphone, t.d.speakers to
hear the output) and t.app (the running program); it raises (or fails an
assert) when the program does not do what it should.
"""

import glob
import os
import sys
import traceback

import harness
from harness import PARK, Desktop, alert_box, alert_buttons


class Tour:
    def __init__(self, d, out):
        self.d, self.out = d, out
        self.app = None
        self.shots = []

    def snap(self, name):
        """Saves the screen as the next numbered picture of the tour."""
        path = os.path.join(self.out, f"{len(self.shots) + 1:02d}-{name}.png")
        self.d.shot().save_png(path)
        self.shots.append(path)
        return path


# ------------------------------------------------------------------ steps

def start_up(t):
    t.app = t.d.start()


def about(t):
    t.d.key("F1")
    t.d.wait_alert()


def close_about(t):
    shot, box = t.d.wait_alert()
    t.d.click_until(*alert_buttons(shot, box)[0], lambda s: alert_box(s) is None)
    t.d.move(*PARK)
    t.d.wait_editor()


def ask_quit(t):
    t.d.key("q")
    t.d.wait_alert()


def quit_yes(t):
    t.d.key("y")
    status = t.app.wait()
    assert status == 0, f"the program ended with status {status}"


# (name, step, take a screenshot afterwards). New steps go before "really-quit".
STEPS = [
    ("start-up", start_up, True),
    ("about", about, True),
    ("about-closed", close_about, True),
    ("really-quit", ask_quit, True),
    ("quit", quit_yes, False),
]


def main(argv):
    if len(argv) != 2:
        print("usage: tour.py <output directory>", file=sys.stderr)
        return 2
    out = os.path.abspath(argv[1])
    os.makedirs(out, exist_ok=True)
    for old in glob.glob(os.path.join(out, "[0-9][0-9]-*.png")):
        os.remove(old)

    with Desktop(listen=True, name="tour") as d:
        t = Tour(d, out)
        for name, step, snap in STEPS:
            print(f"tour: {name}", flush=True)
            try:
                step(t)
            except Exception:
                traceback.print_exc()
                try:
                    print(f"tour: step {name} failed; the screen then: {t.snap(name + '-failed')}")
                except Exception:
                    print(f"tour: step {name} failed")
                return 1
            if snap:
                t.snap(name)

    print(f"tour: {len(t.shots)} screenshots in {out}:")
    for p in t.shots:
        print(f"  {p}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
