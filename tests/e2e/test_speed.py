"""Listening faster and slower, and with the silences skipped, heard at the
virtual speakers: a steady tone at 0.5x, 1.5x, 2x and 3x keeps its pitch
and lasts its length over the speed; a rising tone at 2x is heard whole,
its frequency never jumping against its steady rise; Pause and resume at
2x stop on the sound's own time (the readout's Play time says so) and go
on from there; with View > Skip silences a sound with pauses of 0.3, 2 and
5 s is heard in the length the rule gives, the short pause whole; the
speed and the skip are kept in the settings file for the next run.

The speed is stepped with [ and ] and read back from the end of the
upper readout ("2x"; nothing at 1x). The sounds are opened from WAV files
written by the test.
"""

import os
import time
import unittest

import actions
import screen
import sound
from desktop import Desktop
from png import RED
from screen import readout
from sound import RATE, Listener

STEPS = [0.5, 0.75, 1.0, 1.25, 1.5, 2.0, 2.5, 3.0]
# A tone rising from 300 Hz by 100 Hz a second: each 40 ms of it tells,
# from its frequency, where in the sound the speakers are.
F0, RISE = 300.0, 100.0
WINDOW = RATE * 40 // 1000
# What the output still holds when a voice stops, played out after the
# place the program stopped at (heard time), as in the playback tests.
OUTPUT_LAG = 0.1
# How far the place read from 40 ms of the tone may lie from where it is:
# sonic shortens the sound by whole pitch periods, a few milliseconds each.
TOLERANCE = 0.03


def speed_of(text):
    """The speed a readout line ends with ("1.5x"), 1.0 when none."""
    last = text.split()[-1] if text.split() else ""
    try:
        return float(last[:-1]) if last.endswith("x") else 1.0
    except ValueError:
        return 1.0


def upper_readout(d, predicate, timeout=10):
    def ok(s):
        r = readout(s, "upper")
        return r if r is not None and screen.editor_back(s) and predicate(r) else None
    return d.wait_screen(ok, timeout * screen.slow(), "the readout never read as wanted")[1]


def set_speed(d, speed):
    """Steps the speed with [ and ] until the readout shows speed."""
    for _ in range(2 * len(STEPS)):
        now = speed_of(upper_readout(d, lambda r: True)["text"])
        if now == speed:
            return
        d.key("bracketright" if now < speed else "bracketleft")
        upper_readout(d, lambda r: speed_of(r["text"]) != now)
    raise AssertionError(f"the speed never came to {speed}x")


def open_wav(d, name, samples):
    path = sound.write_wav(os.path.join(d.dir, name), samples)
    actions.open_file(d, path)
    screen.wait_view_drawn(d, "upper", RED)
    upper_readout(d, lambda r: r["Length"] == round(len(samples) * 1000 / RATE))


def median(values):
    v = sorted(values)
    return v[len(v) // 2]


def steps(began, around=5, limit=0.04):
    """Where the place a rising tone began from (places) changes for good:
    the median of the windows before a window against that of the windows
    from it on, a repeat or a loss moving it by more than limit seconds of
    the sound (a window or two read off by sonic's own grain, which plain
    libsonic gives at the same places, move neither).
    [(heard seconds, step in s of the sound)]."""
    out = []
    for k in range(around, len(began) - around + 1):
        step = median(p for _, p in began[k:k + around]) - median(p for _, p in began[k - around:k])
        if abs(step) > limit and not (out and began[k][0] - out[-1][0] < 0.2):
            out.append((began[k][0], step))
    return out


def places(heard, speed):
    """Where in the rising tone each window heard lies, less its heard time
    at speed: the place it began from, the same for every window while
    nothing jumps. [(heard seconds, place less speed times heard seconds)]."""
    return [(i / RATE, p - speed * i / RATE) for i, p in sound.chirp_places(heard, RATE, F0, RISE, WINDOW)]


class ToneAtSpeedTest(unittest.TestCase):

    def test_tone_keeps_its_pitch_and_takes_its_length_over_the_speed(self):
        n = 6 * RATE
        with Desktop(listen=True, pad=False, name=self.id()) as d:
            app = actions.start(d)
            open_wav(d, "tone.wav", sound.tone(440, n))
            for speed in (0.5, 1.5, 2.0, 3.0):
                with self.subTest(speed=speed):
                    set_speed(d, speed)
                    listener = Listener(d)
                    d.key("space")
                    heard = listener.wait_end(n / RATE / speed)
                    sound.save_wav(d, f"heard_tone_{speed}x", heard)
                    span = sound.sounding(heard, RATE)
                    self.assertIsNotNone(span, "nothing was heard")
                    a, b = span
                    self.assertAlmostEqual(sound.frequency(heard[a:b], RATE), 440, delta=4.4)
                    self.assertAlmostEqual((b - a) / RATE, n / RATE / speed, delta=0.02 * n / RATE / speed)
            d.key("Escape")
            actions.finish(self, app)


class RisingToneAtTwoXTest(unittest.TestCase):

    def test_heard_whole_without_gaps_or_jumps(self):
        # Eight seconds of a rising tone in four at 2x: no silence inside
        # it, and the place read from each window's frequency moves on at
        # twice the time heard, never jumping (a repeat or a loss would).
        n = 8 * RATE
        with Desktop(listen=True, pad=False, name=self.id()) as d:
            app = actions.start(d)
            open_wav(d, "rising.wav", sound.chirp(F0, RISE, n))
            set_speed(d, 2.0)
            listener = Listener(d)
            d.key("space")
            heard = listener.wait_end(n / RATE / 2)
            sound.save_wav(d, "heard_rising_2x", heard)
            a, b = sound.sounding(heard, RATE)
            inside = heard[a:b]
            self.assertEqual(sound.gaps(inside, RATE, window_ms=2, min_ms=5), [], "silences inside the sound")
            began = places(inside, 2.0)
            self.assertGreater(len(began), 50)
            self.assertEqual(steps(began), [], "the place jumps (heard s, jump in s of the sound)")
            self.assertAlmostEqual(median(p for _, p in began[:5]), 0.0, delta=TOLERANCE,
                                   msg="it begins at the sound's beginning")
            self.assertAlmostEqual((b - a) / RATE, n / RATE / 2, delta=0.02 * n / RATE / 2)
            d.key("Escape")
            actions.finish(self, app)


class PauseAtTwoXTest(unittest.TestCase):

    def test_pause_and_resume_land_on_the_sounds_time(self):
        # After about 1.5 s of listening at 2x, Pause stops at about 3 s of
        # the sound: the readout's Play time is the place the tone stopped
        # at, and Pause again goes on from exactly there.
        n = 10 * RATE
        with Desktop(listen=True, pad=False, name=self.id()) as d:
            app = actions.start(d)
            open_wav(d, "rising.wav", sound.chirp(F0, RISE, n))
            set_speed(d, 2.0)
            for attempt in range(3):
                spoiled = self.check(d, attempt)
                if not spoiled:
                    break
            else:
                self.fail(f"three tries in a row: {spoiled}")
            d.key("Escape")
            actions.finish(self, app)

    def check(self, d, attempt):
        """One try; returns what spoiled it when a busy machine may be to
        blame (the output held more than usual when the voice stopped)."""
        listener = Listener(d)
        d.key("space")
        listener.wait_until(lambda h: (lambda s: s and s[1] - s[0] > 1.5 * RATE)(sound.sounding(h, RATE)),
                            timeout=15 * screen.slow(), message="the tone was not heard")
        actions.press_until_heard(d, "upper", "pause", listener, sounds=False)
        time.sleep(0.5)   # the readout drawn anew
        stopped_at = upper_readout(d, lambda r: True)["Play"] / 1000
        actions.press_until_heard(d, "upper", "pause", listener, sounds=True)
        time.sleep(1.0)
        actions.press_until_heard(d, "upper", "stop", listener, sounds=False)
        heard = listener.heard()
        sound.save_wav(d, f"heard_pause_2x_{attempt}", heard)

        first, last = sound.sounding(heard, RATE)
        held = max(sound.gaps(heard, RATE, window_ms=2, min_ms=300), key=lambda g: g[1], default=None)
        self.assertIsNotNone(held, "the speakers fell silent while paused")
        before = heard[first:held[0]]
        after = heard[held[0] + held[1]:last]
        began = places(before, 2.0)
        went_on = [(at, p + 2.0 * at) for at, p in places(after, 2.0)]
        self.assertGreater(len(began), 20)
        self.assertGreater(len(went_on), 10)
        self.assertEqual(steps(began), [], "the place jumps before the pause")
        # Where the tone's places lie against the time heard (sonic keeps
        # the time of its input to a few milliseconds), and so where the
        # sound heard stopped, in the sound's time.
        bias = median(p for _, p in began)
        self.assertAlmostEqual(bias, 0.0, delta=TOLERANCE, msg="it begins at the sound's beginning")
        stopped = bias + 2.0 * len(before) / RATE
        self.assertAlmostEqual(stopped, 3.0, delta=1.0)
        # The readout's Play time: the sample the stop computed from the
        # sound's time, where the sound heard stopped (less what the output
        # still held past the voice's place, twice as much of the sound at
        # 2x). The resume goes on from it: its first windows lie there.
        lag = stopped - stopped_at
        said = f"Play {stopped_at:.3f} s, the sound heard up to {stopped:.3f} s"
        self.assertGreaterEqual(lag, -TOLERANCE, said)
        self.assertLessEqual(lag, 2.0 * OUTPUT_LAG, said)
        off = median(place - 2.0 * at for at, place in went_on if at < 0.3) - bias - stopped_at
        self.assertAlmostEqual(off, 0.0, delta=TOLERANCE,
                               msg=f"after the resume the tone is {off * 1000:+.1f} ms of the sound off the Play "
                                   f"time {stopped_at:.3f} s")
        return said if lag > TOLERANCE else None


class SkipSilencesTest(unittest.TestCase):

    def test_pauses_are_heard_as_the_rule_gives(self):
        # Four bursts of tone with pauses of 0.3, 2 and 5 s between them:
        # with Skip silences the two long pauses are heard as a quarter
        # second each, the short one as it is, at 1x and at 2x.
        burst = sound.tone(440, RATE, phase=1.5707963)
        quiet = lambda s: [0] * round(s * RATE)
        fixture = burst + quiet(0.3) + burst + quiet(2) + burst + quiet(5) + burst
        rule = len(fixture) / RATE - (2 - 0.25) - (5 - 0.25)
        with Desktop(listen=True, pad=False, name=self.id()) as d:
            app = actions.start(d)
            open_wav(d, "pauses.wav", fixture)
            d.key("ctrl+k")
            for speed in (1.0, 2.0):
                with self.subTest(speed=speed):
                    set_speed(d, speed)
                    listener = Listener(d)
                    d.key("space")
                    heard = listener.wait_end(rule / speed, quiet=1.0)
                    sound.save_wav(d, f"heard_skip_{speed}x", heard)
                    a, b = sound.sounding(heard, RATE)
                    self.assertAlmostEqual((b - a) / RATE, rule / speed, delta=0.05)
                    pauses = [n / RATE for _, n in sound.gaps(heard[a:b], RATE, window_ms=2, min_ms=100)]
                    self.assertEqual(len(pauses), 3, pauses)
                    for got, want in zip(pauses, (0.3, 0.25, 0.25)):
                        self.assertAlmostEqual(got, want / speed, delta=0.03, msg=f"pauses heard {pauses}")
            d.key("Escape")
            actions.finish(self, app)


class KeptSettingsTest(unittest.TestCase):

    def test_speed_and_skip_are_kept_for_the_next_run(self):
        with Desktop(pad=False, name=self.id()) as d:
            path = os.path.join(d.dir, "config", "quorblet", "settings")
            app = actions.start(d)
            open_wav(d, "tone.wav", sound.tone(440, RATE))
            set_speed(d, 1.5)
            d.key("ctrl+k")
            deadline = time.monotonic() + 10 * screen.slow()
            while time.monotonic() < deadline:
                text = open(path).read() if os.path.exists(path) else ""
                if "skip_silences = on\n" in text:
                    break
                time.sleep(0.1)
            self.assertIn("play_speed = 1.5\n", text)
            self.assertIn("skip_silences = on\n", text)
            d.key("Escape")
            actions.finish(self, app)

            app = actions.start(d)
            open_wav(d, "tone.wav", sound.tone(440, RATE))
            upper_readout(d, lambda r: speed_of(r["text"]) == 1.5)
            actions.choose(d, "View", "Skip silences")
            deadline = time.monotonic() + 10 * screen.slow()
            while "skip_silences = off\n" not in open(path).read() and time.monotonic() < deadline:
                time.sleep(0.1)
            self.assertIn("skip_silences = off\n", open(path).read(), "View > Skip silences turns it off again")
            d.key("Escape")
            actions.finish(self, app)


if __name__ == "__main__":
    unittest.main()
