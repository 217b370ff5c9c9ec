"""The capture window's level meter and clip lamp with the real program, at
the virtual microphone: the levels a known tone reads, the lamp lit by
full-scale samples and put out by a click, "Too quiet" under a take that
is far too soft, and the clipped part of a recording marked over the
editor's view."""

import unittest

import actions
import screen
import sound
from desktop import Desktop
from png import RED

FULL = 32768


def sine(db, seconds, freq=997):
    """A sine peaking at db dBFS."""
    return sound.tone(freq, int(seconds * sound.RATE), amp=FULL * 10 ** (db / 20))


def bar_reads(level, want, tolerance):
    """Whether a bar whose top row reads level can show a level within
    tolerance dB of want: the row stands for the levels within half a row
    of its own, and that range must overlap want +- tolerance. For -9.0 +-
    0.3 dB (rows of 0.5 dB) the rows -9.5, -9.0 and -8.5 do; -10.0 and -8.0
    do not."""
    return abs(level - want) <= tolerance + screen.METER_ROW_DB / 2


class LevelTest(unittest.TestCase):

    def test_half_scale_sine_reads_minus_six_and_minus_nine(self):
        # Before Start too: the user sets the level first. A sine at half
        # of full scale peaks at -6.0 dBFS and has an RMS of -9.0 dBFS; the
        # number and the bars within 0.3 dB, once the meter holds still (the
        # RMS settles within a second or so of a steady sound).
        with Desktop() as d:
            actions.start(d)
            actions.open_capture(d)
            d.mic.feed_samples(sine(-6.02, 8))
            s, (number, peak, rms) = screen.wait_meter_steady(d, 1.0)
            d.save_png("half_scale", s)
            self.assertTrue(number.endswith(" dB"), number)
            self.assertAlmostEqual(float(number[:-3]), -6.0, delta=0.3)
            self.assertTrue(bar_reads(peak, -6.0, 0.3), f"the peak bar reads {peak} dB")
            self.assertTrue(bar_reads(rms, -9.0, 0.3), f"the RMS bar reads {rms} dB")
            self.assertFalse(screen.clip_lamp_lit(s))
            self.assertFalse(screen.too_quiet_shown(s), "only while recording")
            self.assertEqual(screen.meter_labels(s), ("Peak", "RMS"))


class ClipLampTest(unittest.TestCase):

    def test_full_scale_lights_the_lamp_and_a_click_puts_it_out(self):
        with Desktop() as d:
            actions.start(d)
            actions.open_capture(d)
            # -1 dBFS is loud but not clipped.
            d.mic.feed_samples(sine(-1.0, 3))
            s, _ = d.wait_screen(lambda s: screen.meter_number(s) == "-1.0 dB", 10 * screen.slow(),
                                 "the meter did not read the -1 dBFS sine")
            d.mic.wait_drained()
            self.assertFalse(screen.clip_lamp_lit(d.shot()))
            # A full-scale square: both extremes of 16 bits.
            square = ([32767] * 20 + [-32768] * 20) * (sound.RATE // 40)
            d.mic.feed_samples(square)
            d.wait_screen(screen.clip_lamp_lit, 10 * screen.slow(), "the lamp did not light")
            d.mic.wait_drained()
            self.assertTrue(screen.clip_lamp_lit(d.shot()), "it stays lit")
            # A click on it puts it out; quiet input leaves it out.
            actions.press_until(d, screen.CLIP_LAMP.centre, lambda s: not screen.clip_lamp_lit(s),
                                what="a click did not put the lamp out")
            actions.park(d)
            d.mic.feed_samples(sine(-20.0, 1))
            d.mic.wait_drained()
            self.assertFalse(screen.clip_lamp_lit(d.shot()))


class TooQuietTest(unittest.TestCase):

    def test_four_seconds_at_minus_fifty_show_too_quiet(self):
        with Desktop() as d:
            actions.start(d)
            actions.open_capture(d)
            actions.press_capture(d, "Start")
            s = actions.wait_recording(d)
            self.assertFalse(screen.too_quiet_shown(s))
            d.mic.feed_samples(sine(-50.0, 4))
            s, _ = d.wait_screen(screen.too_quiet_shown, 10 * screen.slow(), "no \"Too quiet\" under the meter")
            d.save_png("too_quiet", s)
            self.assertEqual(screen.meter_number(s), "-50.0 dB")
            # It stands under the bars' names, the number under it (not
            # under the number, which it would seem to qualify).
            m = screen.METER
            quiet = s.ink(m.x, screen.METER_FOOT + 1, m.right, m.bottom, RED)
            number = s.ink(m.x, quiet[3], m.right, m.bottom)
            self.assertIsNotNone(number, "no number under \"Too quiet\"")
            self.assertGreater(number[1], quiet[3], (quiet, number))
            # A louder take puts it away, and so does Stop.
            d.mic.feed_samples(sine(-12.0, 1))
            d.wait_screen(lambda s: not screen.too_quiet_shown(s), 5 * screen.slow(),
                          "\"Too quiet\" stayed under a louder take")
            d.mic.feed_samples(sine(-50.0, 4))
            d.wait_screen(screen.too_quiet_shown, 10 * screen.slow(), "no \"Too quiet\" the second time")
            actions.press_capture(d, "Stop")
            s = actions.wait_recording(d, on=False)
            d.wait_screen(lambda s: not screen.too_quiet_shown(s), 5 * screen.slow(),
                          "\"Too quiet\" stayed after Stop")


class ClipMarksTest(unittest.TestCase):

    def test_clipped_part_of_a_recording_is_marked_over_the_view(self):
        # One second of a -6 dBFS sine, a quarter second of a full-scale
        # square, one second of the sine: the marks stand over the middle
        # of the recording only; the lower view, empty, has none.
        with Desktop(pad=False) as d:
            actions.start(d)
            s = screen.wait_editor(d)
            self.assertEqual(screen.clip_marks(s, "upper"), [])
            square = ([32767] * 20 + [-32768] * 20) * (sound.RATE // 160)
            take = sine(-6.0, 1) + square + sine(-6.0, 1)
            s = actions.capture_by_keys(d, take + [0] * (-len(take) % 1024))
            d.save_png("clip_marks", s)
            marks = screen.clip_marks(s, "upper")
            self.assertTrue(marks, "no clipped column marked")
            n = len(take) + (-len(take) % 1024)
            first, last = sound.RATE * 700 // n, (sound.RATE + len(square)) * 700 // n
            self.assertGreaterEqual(min(marks), first - 1)
            self.assertLessEqual(max(marks), last + 1)
            self.assertEqual(screen.clip_marks(s, "lower"), [])


if __name__ == "__main__":
    unittest.main()
