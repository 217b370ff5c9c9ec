"""Playback and the test tone, heard at the virtual speakers: a recorded
tone played back under the upper view (its "Playing area" box, the tone's
frequency and length, the green Playback cursor moving across the view),
Pause and Pause again, Stop then Play, both views at once, and Help > Test
tone.

The microphone is not padded with silence (Desktop(pad=False)), so a
recording holds exactly the samples fed, in whole input blocks of 1024; each
signal here is a whole number of blocks, and the areas the sliders mark are
known to the sample. What reached the speakers is compared by frequency and
duration: the library mixes at its own rate and the sound server converts.
"""

import math
import re
import subprocess
import time
import unittest

import actions
import procs
import screen
import sound
from desktop import Desktop
from png import BLUE, RED, check_reference
from screen import alert_buttons
from sound import STREAM, Listener

RATE = sound.RATE
SECOND = RATE                     # the speakers run at the program's rate
# Lengths measured at the speakers may differ from the area by the edges of
# the level windows and the mixer's granularity.
LENGTH_TOLERANCE = 0.03 * SECOND
# What the output still holds when a voice stops, played out after the
# place the program stopped at: a few milliseconds on a quiet machine, and
# up to a tenth of a second on a busy one, where the sound server keeps
# more ahead. Still far under a stream buffer, by which a cursor that
# shows where the refills stand rather than what sounds runs ahead.
OUTPUT_LAG = 0.1 * SECOND


def slider_positions(begin, end, n):
    """Where refills set the Playback slider while the area [begin, end)
    of n samples plays: after each refill, the position mapped back to a
    view column, held at 699."""
    out, pos = [], begin
    while pos < end:
        pos = min(pos + STREAM, end)
        out.append(min(screen.xtosample(pos, 700, n), 699))
    return out


def step_order(samples, freqs, least=1, window=256):
    """The indices into freqs of the steps of a stepped tone, in the order
    heard (each run of one step once). Quiet windows are left out, and so
    are runs shorter than least windows (the crossings between steps)."""
    tr = [f for f in sound.track(samples, RATE, freqs, window) if f is not None]
    out = []
    for f, n in sound.runs(tr):
        if n >= least and (not out or out[-1] != freqs.index(f)):
            out.append(freqs.index(f))
    return out


class Session:
    """A desktop listening at its speakers, its microphone unpadded and
    fast, and the program started on it (with the sound library's settings
    file ~/.allegrorc holding allegrorc, when given); Escape ends the
    program at the end, which must then be running still."""

    def __init__(self, test, allegrorc=None):
        self.test = test
        self.allegrorc = allegrorc

    def __enter__(self):
        self.d = Desktop(listen=True, pad=False, name=self.test.id())
        try:
            if self.allegrorc:
                self.d.home_file(".allegrorc", self.allegrorc)
            self.app = actions.start(self.d)
        except BaseException:
            self.d.close()
            raise
        self.d.mic.speed = 4   # the pipe source passes on what it gets at once
        return self.d

    def __exit__(self, exc_type, exc, tb):
        try:
            if exc_type is None:
                self.test.assertTrue(self.app.alive(), "the program is still running")
                self.d.key("Escape")
                self.test.assertEqual(self.app.wait(), 0)
        finally:
            self.d.__exit__(exc_type, exc, tb)
        return False


class SteadyToneTest(unittest.TestCase):

    def test_play_areas(self):
        # A 440 Hz tone of 22528 samples (5.5 stream buffers), played whole
        # and in two parts: the box shows the area, nothing sounds until its
        # Ok, then the speakers carry the tone for the area's length; while
        # it plays whole, the green Playback cursor steps right, one refill
        # at a time.
        n = 22 * 1024
        cases = [
            # name, Sel a, Sel b
            ("whole", 0, 699),
            ("Sel a right of Sel b", 400, 100),
            ("shorter than a stream buffer", 200, 300),
        ]
        with Session(self) as d:
            actions.capture_by_keys(d, sound.tone(440, n))
            for name, sela, selb in cases:
                with self.subTest(name):
                    actions.set_selection(d, "upper", sela, selb)
                    begin, end = screen.area(sela, selb, n)
                    listener = Listener(d)
                    shot, box = actions.play_box(d, "upper")
                    time.sleep(0.5)
                    quiet = sound.sounding(listener.heard(), RATE) is None
                    d.key("Return")
                    heard = listener.wait_end((end - begin) / RATE)
                    sound.save_wav(d, f"heard_{begin}_{end}", heard)

                    self.assertTrue(quiet, "sound before the box's Ok")
                    self.assertEqual(len(alert_buttons(shot, box)), 1)
                    check_reference(self, shot.crop(*box), f"playing_area_{begin}_{end}")
                    span = sound.sounding(heard, RATE)
                    self.assertIsNotNone(span, f"nothing heard of the area {begin}..{end}")
                    a, b = span
                    self.assertAlmostEqual(sound.frequency(heard[a:b], RATE), 440, delta=4.4)
                    # (Gaps in the sound are the benchmark's business: on a
                    # machine loaded with many desktops the sound server
                    # itself may drop a few milliseconds.)
                    self.assertAlmostEqual(b - a, end - begin, delta=LENGTH_TOLERANCE,
                                           msg=f"heard {(b - a) / RATE:.3f} s of an area of "
                                               f"{(end - begin) / RATE:.3f} s")

            with self.subTest("the Playback cursor"):
                # Played whole once more, watched on the screen (apart from
                # the listening above: many screenshots during a play can
                # hold up a loaded machine's X server, and the program with
                # it, long enough to starve the stream).
                # The watch begins once the sound is heard: until the first
                # refill the cursor stands where the last area left it.
                actions.set_selection(d, "upper", 0, 699)
                listener = Listener(d)
                actions.play(d, "upper")
                listener.wait_until(lambda h: sound.sounding(h, RATE) is not None, 10 * screen.slow(),
                                    "the whole area was not heard")
                cursor = actions.watch_cursor(d, "upper", n / RATE + 1)
                # Columns seen lit green, in time order: each one a position
                # a refill set, moving right.
                expected = slider_positions(0, n, n)
                seen = [c for _, cols in cursor for c in cols]
                self.assertTrue(set(seen) <= set(expected), (seen, expected))
                self.assertEqual(seen, sorted(seen), "the cursor moves right only")
                # At least two of its positions, seen lit (it blinks, and a
                # loaded machine takes few screenshots), show it moving.
                self.assertGreaterEqual(len(set(seen)), 2, seen)


def sound_streams(d):
    """The playback streams the desktop's sound server has open, as pactl
    lists them."""
    # pactl is no program of ours: the sanitizer's preloads (which bring the
    # library in with them) are not for it.
    env = d.env(LD_PRELOAD=None, ASAN_OPTIONS=None, LSAN_OPTIONS=None)
    out = subprocess.run(["pactl", "list", "short", "sink-inputs"], env=env, capture_output=True,
                         text=True, timeout=20)
    return [line for line in out.stdout.splitlines() if line.strip()]


def sound_stream_formats(d):
    """The sample format of each playback stream of the desktop's sound
    server, as pactl gives it ("s16le 2ch 11025Hz"): the last column of its
    short list."""
    return [line.split("\t")[-1].strip() for line in sound_streams(d)]


class SoundOutputTest(unittest.TestCase):

    def test_sent_at_the_sounds_own_rate(self):
        # A view's sound goes to the sound server as its buffer holds it:
        # 16-bit at 11025 Hz, neither converted up nor more than doubled
        # (the library's mixer is stereo). A steady tone is heard whole.
        n = 16 * 1024
        with Session(self) as d:
            actions.capture_by_keys(d, sound.tone(440, n))
            listener = Listener(d)
            actions.play(d, "upper")
            formats = sound_stream_formats(d)
            heard = listener.wait_end(n / RATE)
            self.assertEqual(formats, ["s16le 2ch 11025Hz"], "the program's stream while the view plays")
            span = sound.sounding(heard, RATE)
            self.assertIsNotNone(span, "nothing heard")
            self.assertAlmostEqual(span[1] - span[0], n, delta=LENGTH_TOLERANCE)

    def test_output_only_while_it_sounds(self):
        # The program holds a stream at the sound server only while it
        # sounds: none a few seconds after start-up, one while a view plays,
        # none again a few seconds after it ended, though a box stays open
        # all along; the next Play opens it again and is heard whole.
        n = 8 * 1024
        with Session(self) as d:
            actions.capture_by_keys(d, sound.tone(440, n))
            linger = 6 * screen.slow()
            procs.wait_until(lambda: not sound_streams(d), linger, 0.2, "a stream stayed open while nothing sounds")
            for round_ in ("first", "again"):
                with self.subTest(round_):
                    listener = Listener(d)
                    actions.play(d, "upper")
                    self.assertTrue(sound_streams(d), "no stream while the view plays")
                    heard = listener.wait_end(n / RATE)
                    span = sound.sounding(heard, RATE)
                    self.assertIsNotNone(span, "nothing heard")
                    self.assertAlmostEqual(span[1] - span[0], n, delta=LENGTH_TOLERANCE)
                    d.key("F1")
                    screen.wait_box(d)
                    procs.wait_until(lambda: not sound_streams(d), linger, 0.2,
                                     "the stream stayed open under a box after the sound ended")
                    d.key("Return")
                    screen.wait_editor(d)


# A stepped tone of eight steps, one stream buffer each, so that the step
# heard tells which refill is sounding.
STEPS = [300, 400, 500, 600, 700, 800, 900, 1000]
STEPPED = len(STEPS) * STREAM


class PauseStopTest(unittest.TestCase):

    def test_pause_and_resume(self):
        # Pause while the third step sounds silences the speakers, and the
        # Playback cursor shows the place that was sounding; Pause again goes
        # on from exactly there: every step is heard once, in order, and the
        # whole area is heard, nothing repeated and nothing skipped.
        with Session(self) as d:
            actions.capture_by_keys(d, sound.stepped(STEPS, STREAM))
            listener = Listener(d)
            actions.play(d, "upper")
            listener.wait_until(lambda h: 2 in step_order(h, STEPS, least=2),
                                timeout=15, message="the third step was not heard")
            actions.press_until_heard(d, "upper", "pause", listener, sounds=False)
            mark = len(listener.heard())
            cursor = actions.watch_cursor(d, "upper", 1.0)
            during = listener.heard()[mark:]
            resumed = Listener(d)
            actions.press_until_heard(d, "upper", "pause", resumed, sounds=True)
            rest = resumed.wait_end(STEPPED / RATE)
            heard = listener.heard()
            sound.save_wav(d, "heard_pause", heard)

            self.assertIsNone(sound.sounding(during, RATE), "the speakers are silent while paused")
            before = step_order(heard[:resumed.start - listener.start], STEPS)
            after = step_order(rest, STEPS)
            last = before[-1]   # the step sounding when Pause stopped it
            self.assertLess(last, len(STEPS) - 2, "paused well before the end")
            # The step that was sounding goes on after the resume (unless
            # the pause fell on its very end).
            joined = before + (after[1:] if after[:1] == [last] else after)
            self.assertEqual(joined, list(range(len(STEPS))), f"each step once, in order: {before} | {after}")
            first = sound.sounding(heard[:resumed.start - listener.start], RATE)
            span = sound.sounding(rest, RATE)
            heard_to = first[1] - first[0]
            total = heard_to + (span[1] - span[0])
            column = STEPPED / 700
            columns = {c for _, cols in cursor for c in cols}
            place = screen.xtosample(min(columns), STEPPED, 700) if len(columns) == 1 else None
            with self.subTest("the Playback cursor shows the place that was sounding"):
                self.assertEqual(len(columns), 1, f"one place while paused: {sorted(columns)}")
                self.assertLessEqual(place, heard_to + LENGTH_TOLERANCE + column,
                                     "the cursor stands beyond where the sound stopped")
                self.assertGreaterEqual(place, heard_to - OUTPUT_LAG - LENGTH_TOLERANCE - column,
                                        "the cursor stands short of where the sound stopped")
            # The resume goes on from the place shown, so what the output
            # still held past it when the voice stopped sounds once more;
            # nothing else is heard twice, and nothing is skipped.
            again = max(0, heard_to - place) if place is not None else 0
            self.assertAlmostEqual(total, STEPPED + again, delta=2 * LENGTH_TOLERANCE + column,
                                   msg=f"heard {total / STREAM:.2f} of {STEPPED // STREAM} buffers, "
                                       f"{again} samples of them twice, paused in step {last}")

    def test_stop_then_play(self):
        # The area begins at the third step (Sel a at 175 is sample 8192 of
        # 32768). Stop silences the speakers; Play then starts the area
        # afresh from its beginning.
        with Session(self) as d:
            actions.capture_by_keys(d, sound.stepped(STEPS, STREAM))
            actions.set_selection(d, "upper", 175, 699)
            self.assertEqual(screen.area(175, 699, STEPPED), (2 * STREAM, STEPPED))
            listener = Listener(d)
            actions.play(d, "upper")
            listener.wait_until(lambda h: 3 in step_order(h, STEPS, least=3),
                                timeout=15, message="the fourth step was not heard")
            actions.press_until_heard(d, "upper", "stop", listener, sounds=False)
            mark = len(listener.heard())
            time.sleep(1.0)
            first = listener.heard()
            again = Listener(d)
            actions.play(d, "upper")
            second = again.wait_end((STEPPED - 2 * STREAM) / RATE)
            sound.save_wav(d, "heard_stop_first", first)
            sound.save_wav(d, "heard_stop_second", second)

            self.assertIsNone(sound.sounding(first[mark:], RATE), "the speakers are silent after Stop")
            one = step_order(first, STEPS, least=3)
            two = step_order(second, STEPS, least=3)
            self.assertEqual(one[:2], [2, 3], "the area begins at Sel a")
            self.assertEqual(two[:3], [2, 3, 4], "Play after Stop starts at the area's beginning")


class BoxOverPlaybackTest(unittest.TestCase):

    # What holds the dialog loop while the upper view plays: how it is
    # opened and closed. The lower view's buffer is empty, so its own Play
    # shows its box (0 0) and then plays nothing.
    HOLDERS = [
        ("About", lambda d: d.key("F1"), lambda d: d.key("Return")),
        ("the File menu", lambda d: d.key("alt+f"), lambda d: d.key("Escape")),
        ("the other view's Playing area box", lambda d: actions.play_box(d, "lower"), lambda d: d.key("Return")),
    ]

    def test_view_holds_still_under_a_box(self):
        # A tone rising in eight steps plays while a box (or a menu) is open
        # for a second and a half: the speakers are silent meanwhile, and
        # then the tone goes on from where it was. Its pitch never steps
        # back, and the whole area is heard once.
        with Session(self) as d:
            actions.capture_by_keys(d, sound.stepped(STEPS, STREAM))
            for name, hold, release in self.HOLDERS:
                with self.subTest(name):
                    listener = Listener(d)
                    actions.play(d, "upper")
                    listener.wait_until(lambda h: 2 in step_order(h, STEPS, least=2),
                                        timeout=15, message="the third step was not heard")
                    hold(d)
                    d.move(*screen.PARK)
                    time.sleep(0.5)   # what the sound server still held
                    mark = len(listener.heard())
                    time.sleep(1.0)
                    during = listener.heard()[mark:]
                    release(d)
                    screen.wait_editor(d)
                    time.sleep(STEPPED / RATE)
                    heard = listener.wait_end(0)
                    sound.save_wav(d, "heard_under_" + name.split()[-1].lower(), heard)

                    self.assertIsNone(sound.sounding(during, RATE), "silent while the loop is held")
                    self.assertEqual(step_order(heard, STEPS), list(range(len(STEPS))),
                                     "each step once, in order")
                    windows = [f for f in sound.track(heard, RATE, STEPS, 256) if f is not None]
                    self.assertAlmostEqual(len(windows) * 256, STEPPED, delta=2 * LENGTH_TOLERANCE,
                                           msg=f"heard {len(windows) * 256 / STREAM:.2f} of "
                                               f"{STEPPED // STREAM} buffers")


# A tone rising from 300 Hz by 100 Hz a second: the frequency of 40 ms of
# it, read from the exact places of its crossings, tells to a fraction of a
# millisecond where in the area the speakers are.
F0, RISE = 300.0, 100.0
WINDOW = RATE * 40 // 1000
CHIRP = 16 * STREAM                  # 5.9 s
# Where the sound stops and starts again is known to the 2 ms windows that
# find the silence; a resume that took anything from later, or skipped, or
# played a place twice, is off by far more.
PLACE_TOLERANCE = 0.010


# How many buffers the library's stream keeps: two while its driver's own
# buffer is shorter than a stream buffer (as here by default); four with a
# driver buffer of 8192 samples, the library's setting alsa_fragsize.
FOUR_BUFFERS = "[sound]\nalsa_fragsize = 8192\n"


class ResumeTest(unittest.TestCase):

    @staticmethod
    def pause(d, heard, sounds):
        actions.press_until_heard(d, "upper", "pause", heard, sounds=sounds)

    # What stops the playing view and lets it go on, and after how many
    # seconds of sound. Pause twice is tried at two places 0.75 s apart,
    # half the 1.49 s in which a stream of four buffers comes round, so
    # that the voice is in either half of its buffers at one of them.
    HOLDERS = [
        ("Pause twice", 1.2, lambda d, h: ResumeTest.pause(d, h, False), lambda d, h: ResumeTest.pause(d, h, True)),
        ("Pause twice later", 1.95, lambda d, h: ResumeTest.pause(d, h, False),
         lambda d, h: ResumeTest.pause(d, h, True)),
        ("About", 1.2, lambda d, h: d.key("F1"), lambda d, h: d.key("Return")),
        ("the File menu", 1.2, lambda d, h: d.key("alt+f"), lambda d, h: d.key("Escape")),
    ]
    LAYOUTS = [("two buffers", None), ("four buffers", FOUR_BUFFERS)]

    def test_resume_goes_on_from_the_sample_sounding(self):
        # A rising tone plays from its beginning; after a second or two it
        # is held (Pause, a box, a menu) for a second, then goes on. In 40 ms
        # windows, the first sound heard is the area's beginning, and the
        # sound after the resume goes on from the very place where the sound
        # stopped: nothing from later first, nothing skipped, nothing again.
        for layout, allegrorc in self.LAYOUTS:
            with Session(self, allegrorc) as d:
                actions.capture_by_keys(d, sound.chirp(F0, RISE, CHIRP))
                for name, seconds, hold, release in self.HOLDERS:
                    with self.subTest(layout=layout, holder=name):
                        # A try that a busy machine spoiled (see check_resume)
                        # is made again on a stream of its own: the program
                        # lets go of its output first.
                        for attempt in range(3):
                            spoiled = self.check_resume(d, f"{layout}_{name}_{attempt}", seconds, hold, release)
                            if not spoiled:
                                break
                            procs.wait_until(lambda: not sound_streams(d), 20 * screen.slow(), 0.2,
                                             "the program kept its sound stream")
                        else:
                            self.fail(f"three tries in a row: {spoiled}")

    def test_four_buffer_stream_plays_the_area_to_its_end(self):
        # 4.75 stream buffers of a steady tone, the last samples in the
        # fifth buffer: all of them are heard before the stream stops.
        n = 19 * 1024
        with Session(self, FOUR_BUFFERS) as d:
            actions.capture_by_keys(d, sound.tone(440, n))
            listener = Listener(d)
            actions.play(d, "upper")
            heard = listener.wait_end(n / RATE)
            sound.save_wav(d, "heard_four_buffers_whole", heard)
            a, b = sound.sounding(heard, RATE)
            self.assertAlmostEqual(b - a, n, delta=LENGTH_TOLERANCE,
                                   msg=f"heard {(b - a) / RATE:.3f} s of an area of {n / RATE:.3f} s")

    def check_resume(self, d, name, seconds, hold, release):
        """Plays the area, holds it after seconds, releases it, and checks
        what was heard; fails for what is wrong. Returns None, or what
        spoiled the try when the machine may be to blame: the tone slipped
        before the hold (the output ran dry: a program fault slips on every
        try), or after the resume it went back by no more than what an
        output still holds when the voice stops (OUTPUT_LAG: a sound server
        kept from the processor raises its latency, and what it held past
        the voice's place sounds again)."""
        listener = Listener(d)
        actions.play(d, "upper")

        def played(h):
            span = sound.sounding(h, RATE)
            return span is not None and span[1] - span[0] > seconds * RATE
        listener.wait_until(played, timeout=15, message="the tone was not heard")
        hold(d, listener)
        d.move(*screen.PARK)
        time.sleep(1.0)
        release(d, listener)
        screen.wait_editor(d)
        time.sleep(1.5)
        actions.press_until_heard(d, "upper", "stop", listener, sounds=False)
        heard = listener.heard()
        sound.save_wav(d, "heard_resume_" + re.sub(r"\W+", "_", name), heard)

        first, last = sound.sounding(heard, RATE)
        held = max(sound.gaps(heard, RATE, window_ms=2, min_ms=300), key=lambda g: g[1], default=None)
        self.assertIsNotNone(held, "the speakers fell silent while held")
        before = heard[first:held[0]]
        after = heard[held[0] + held[1]:last]
        # Each window's place less its time heard: the place where the part
        # began, the same for every window while nothing slips.
        began = [p - i / RATE for i, p in sound.chirp_places(before, RATE, F0, RISE, WINDOW)]
        went_on = [(i / RATE, p - i / RATE) for i, p in sound.chirp_places(after, RATE, F0, RISE, WINDOW)]
        self.assertGreater(len(began), 20)
        self.assertGreater(len(went_on), 10)
        self.assertAlmostEqual(began[0], 0.0, delta=PLACE_TOLERANCE,
                               msg=f"the first sound is {began[0] * 1000:+.1f} ms into the area")
        if max(began) - min(began) >= PLACE_TOLERANCE:
            return f"the tone slipped by {(max(began) - min(began)) * 1000:.1f} ms before the hold"
        stopped = began[-1] + len(before) / RATE
        spoiled = None
        for at, start in went_on:
            if at > 0.5:
                break
            off = start - stopped
            message = (f"{at * 1000:.0f} ms after the resume the tone is {off * 1000:+.1f} ms off the place "
                       f"it stopped at ({stopped:.3f} s into the area)")
            if -OUTPUT_LAG / RATE <= off <= -PLACE_TOLERANCE:
                spoiled = spoiled or message
                continue
            self.assertAlmostEqual(start, stopped, delta=PLACE_TOLERANCE, msg=message)
        return spoiled


class BothViewsTest(unittest.TestCase):

    def test_both_views_at_once(self):
        # Tone A (500 Hz) recorded, copied and pasted into the lower view;
        # New; tone B (800 Hz) recorded into the upper view. Play under the
        # lower view, then under the upper one: the speakers carry both tones
        # together, each through its own stream. Each tone lasts 3.7 s, well
        # past the second box.
        n = 40 * 1024
        with Session(self) as d:
            actions.capture_by_keys(d, sound.tone(500, n))
            d.key("c")
            d.key("p")
            screen.wait_view_drawn(d, "lower", BLUE)
            d.key("ctrl+n")
            actions.answer_unsaved(d)
            screen.wait_view_empty(d, "upper", RED)
            actions.capture_by_keys(d, sound.tone(800, n))
            listener = Listener(d)
            actions.play(d, "lower")
            actions.play(d, "upper")
            heard = listener.wait_end(2 * n / RATE)
            sound.save_wav(d, "heard_both", heard)
            window = 512
            both, alone = 0, {500: 0, 800: 0}
            for i in range(0, len(heard) - window, window):
                w = heard[i:i + window]
                a = sound.power(w, 500, RATE) ** 0.5
                b = sound.power(w, 800, RATE) ** 0.5
                # A tone of amplitude 12000 mixed at half: about 3000 here.
                if a > 1500 and b > 1500:
                    both += 1
                elif a > 1500:
                    alone[500] += 1
                elif b > 1500:
                    alone[800] += 1
            self.assertGreaterEqual(both * window, SECOND // 4, f"both tones together: {both} windows")
            self.assertGreater(alone[500], 0, "the lower view's tone began first")
            self.assertGreater(alone[800], 0, "the upper view's tone ended last")


class LevelTest(unittest.TestCase):

    def test_played_at_the_files_level(self):
        # A 1 kHz tone at -6 dBFS (amplitude 16384), recorded and played
        # under the upper view alone, reaches the speakers at its own level:
        # the RMS of the steady middle of what was heard within 0.5 dB of
        # the tone's (the library's default plays a voice 6 dB down).
        n = 16 * 1024
        amp = 16384
        with Session(self) as d:
            actions.capture_by_keys(d, sound.tone(1000, n, amp=amp))
            listener = Listener(d)
            actions.play(d, "upper")
            heard = listener.wait_end(n / RATE)
            sound.save_wav(d, "heard_level", heard)
            span = sound.sounding(heard, RATE)
            self.assertIsNotNone(span, "nothing heard")
            a, b = span
            middle = heard[a + (b - a) // 4:b - (b - a) // 4]
            rms = sorted(sound.levels(middle, 1024))
            level = rms[len(rms) // 2]
            db = 20 * math.log10(level / (amp / math.sqrt(2)))
            self.assertLess(abs(db), 0.5, f"heard {db:+.2f} dB from the file's level")


class TestToneTest(unittest.TestCase):

    NOTES = [367.5, 441.0, 551.25, 735.0]

    def test_test_tone(self):
        # Four notes entering one after another, 5000 samples of 44100 Hz
        # apart; afterwards the editor shows what it showed before and Play
        # finds the same area.
        n = 8 * 1024
        with Session(self) as d:
            actions.capture_by_keys(d, sound.tone(440, n))
            d.key("c")
            d.key("p")
            screen.wait_view_drawn(d, "lower", BLUE)
            actions.set_selection(d, "upper", 100, 600)
            box_before = actions.play_box(d, "upper")
            d.key("Return")
            begin, end = screen.area(100, 600, n)
            Listener(d).wait_end((end - begin) / RATE)
            before = screen.wait_editor(d)

            listener = Listener(d)
            actions.choose_by_keys(d, "Help", "t")
            heard = listener.wait_end(36000 / 44100, quiet=1.0)
            sound.save_wav(d, "heard_test_tone", heard)
            span = sound.sounding(heard, RATE)
            self.assertIsNotNone(span, "the test tone was not heard")
            a, _ = span
            onsets = sound.onsets(heard[a:], RATE, self.NOTES)
            for k, (note, at) in enumerate(zip(self.NOTES, onsets)):
                with self.subTest(note=note):
                    self.assertAlmostEqual(at - onsets[0], 5000 * k / 44100, delta=0.02,
                                           msg=f"note {k} enters at {at - onsets[0]:.3f} s")
                    # Between its entry and the next one the newest note
                    # is the loudest.
                    lo = a + int((at + 0.02) * RATE)
                    hi = a + int((at + 0.1) * RATE)
                    peak = sound.peak_frequency(heard[lo:hi], RATE, 300, 800, 0.5)
                    self.assertAlmostEqual(peak, note, delta=note * 0.01)

            # The views and their sliders as before, but for the cursor
            # columns, which blink; Play finds the same area.
            cursors = {90, 90 + 100, 90 + 600, 90 + 699}

            def as_before(s):
                return screen.editor_back(s) and all(
                    s.diff(before, 87, y0, 793, y1, skip_columns=cursors) is None
                    for y0, y1 in ((30, 275), (300, 545)))
            d.wait_screen(as_before, 10, "the editor is not as it was")
            box_after = actions.play_box(d, "upper")
            d.key("Return")
            self.assertIsNone(box_after[0].crop(*box_after[1]).diff(box_before[0].crop(*box_before[1])),
                              "Play finds the area it found before")


if __name__ == "__main__":
    unittest.main()
