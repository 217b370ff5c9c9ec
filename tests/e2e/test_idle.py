"""The idle program costs next to nothing: with both views holding sound,
the cursors blinking and the pointer parked, after a playback has ended
and the program has let go of its sound output, ten seconds cost its
threads well under a hundredth of a second of processor a second, and
wake them about as often as the tick and the blinking need."""

import os
import subprocess
import time
import unittest

import actions
import procs
import screen
import sound
from desktop import Desktop
from png import RED
from procs import wait_until
from sound import RATE, Listener

IDLE_SECONDS = 10.0
# All threads together. Idle, the tick wakes the timer's thread and the
# dialog loop (4 a second each), which draws the blink and flushes it; the
# window's thread sleeps until the X server sends: some 8 a second. The
# bound leaves room for a busy machine; a thread woken for the blink (the
# window's handler and its round trip after each tick) makes it 12 or more.
MOST_WAKEUPS_A_SECOND = 11
MOST_CPU_A_SECOND = 0.01
# The window's handler keeps its short period this long after the last
# input (the pointer's park included).
AFTER_INPUT_SECONDS = 1.0


def sound_streams(d):
    """The playback streams open at the desktop's sound server (pactl)."""
    env = d.env(LD_PRELOAD=None, ASAN_OPTIONS=None, LSAN_OPTIONS=None)
    out = subprocess.run(["pactl", "list", "short", "sink-inputs"], env=env, capture_output=True,
                         text=True, timeout=20)
    return [line for line in out.stdout.splitlines() if line.strip()]


class IdleCostTest(unittest.TestCase):

    def setUp(self):
        actions.skip_unless_runnable(self)
        if screen.mode() != "plain":
            self.skipTest("a checker's own threads and bookkeeping are no measure of the program's")

    def test_idle_after_playback(self):
        with Desktop(listen=True, pad=False) as d:
            app = actions.start(d)
            path = os.path.join(d.dir, "tone.qsp")
            with open(path, "wb") as f:
                f.write(sound.encode(sound.to_unsigned(sound.tone(440, RATE))))
            actions.fill_views(d, path)
            screen.wait_view_drawn(d, "upper", RED)
            listener = Listener(d)
            actions.play(d, "upper")
            listener.wait_end(1.0)
            actions.park(d)
            # Idle: the output let go (its stream gone from the server), and
            # no input lately.
            wait_until(lambda: not sound_streams(d), 20, 0.2, "the program kept its sound stream")
            time.sleep(AFTER_INPUT_SECONDS)

            c0, w0, t0 = procs.precise_cpu_seconds(app.pid), procs.wakeups(app.pid), time.monotonic()
            time.sleep(IDLE_SECONDS)
            c1, w1, t1 = procs.precise_cpu_seconds(app.pid), procs.wakeups(app.pid), time.monotonic()
            cpu, wakes = (c1 - c0) / (t1 - t0), (w1 - w0) / (t1 - t0)
            procs.report("idle processor time per second (all threads)", f"{cpu:.5f}", "s/s")
            procs.report("idle wake-ups per second (all threads)", f"{wakes:.1f}", "/s")
            self.assertLess(cpu, MOST_CPU_A_SECOND, f"{cpu:.4f} s of processor a second, idle")
            self.assertLess(wakes, MOST_WAKEUPS_A_SECOND, f"{wakes:.1f} wake-ups a second, idle")
            self.assertTrue(app.alive())
            d.key("Escape")
            actions.finish(self, app)


if __name__ == "__main__":
    unittest.main()
