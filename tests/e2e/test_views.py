"""The views as an editor to cut with: an hour of quiet speech with a loud
3-second tone at 0:41.000, the tone found in the envelope at the whole
zoom, and the area 0:41.000 to 0:44.000 cut out exactly (33,075 samples)
by clicks, zoom and arrow keys alone, and again by times typed into
Select...; the readouts and the rulers read back in the 8x8 font at every
zoom on the way; a drag marks an area; Space plays from the Playback
cursor, heard at the speakers."""

import os
import time
import unittest
from array import array

import actions
import procs
import screen
import sound
from desktop import Desktop
from png import BLACK, RED, WHITE
from screen import PINK, READOUTS, UPPER_VIEW, readout, ruler_ticks, column_of_time, time_ms
from sound import RATE, Listener

HOUR = 3600 * RATE
TONE_AT, TONE_END = 41 * RATE, 44 * RATE          # 452025 and 485100
TONE_AMP = 20000


def hour_of_speech():
    """An hour of quiet speech (peaks near 3500) with a loud 1 kHz tone
    from 0:41.000 to 0:44.000: signed samples."""
    words = array("h", (v * 3 // 20 for v in sound.speech()))
    words.extend([0] * RATE)
    out = words * (HOUR // len(words) + 1)
    del out[HOUR:]
    out[TONE_AT:TONE_END] = array("h", sound.tone(1000, TONE_END - TONE_AT, amp=TONE_AMP))
    return out


def wait_readout(d, view, predicate=lambda r: True, timeout=10):
    """The view's readout once it reads and predicate(readout) holds."""
    def ok(s):
        r = readout(s, view)
        return r if r is not None and predicate(r) else None
    try:
        _, r = d.wait_screen(lambda s: screen.editor_back(s) and ok(s), timeout * screen.slow())
    except procs.WaitTimeout:
        shot = d.shot()
        d.save_png("readout", shot)
        raise AssertionError(f"the {view} readout reads {readout(shot, view)}") from None
    return r


def click_until_readout(d, x, y, predicate, button=1, timeout=10, retry=3.0):
    """Clicks at (x, y) (a place on a view or a slider, where a second click
    does what the first did), parks the pointer and waits for the upper
    readout to satisfy predicate; returns the readout. Clicks again when
    nothing came of it within retry seconds: a program kept from the
    processor may miss a click, which it sees only while the button is
    down."""
    deadline = time.monotonic() + timeout * screen.slow()
    while True:
        d.click(x, y, button=button)
        actions.park(d)
        try:
            return wait_readout(d, "upper", predicate, timeout=min(retry, max(0.5, deadline - time.monotonic())))
        except AssertionError:
            if time.monotonic() >= deadline:
                raise


class ViewsTest(unittest.TestCase):

    def setUp(self):
        self.d = Desktop(listen=True, pad=False, name=self.id())
        self.addCleanup(self.d.close)
        self.app = actions.start(self.d)

    def tearDown(self):
        if self.app.alive():
            self.d.key("Escape")
            self.app.wait()

    def check_ruler(self, shot, view="upper"):
        """The ruler's labels stand at even steps of time and of columns, as
        many as fit; returns its ticks and the milliseconds a column shows."""
        ticks = ruler_ticks(shot, view)
        labelled = [(c, time_ms(t)) for c, t in ticks if t]
        self.assertGreaterEqual(len(labelled), 2, f"the ruler reads {ticks}")
        steps = {b[1] - a[1] for a, b in zip(labelled, labelled[1:])}
        self.assertEqual(len(steps), 1, f"uneven steps in {labelled}")
        gaps = [b[0] - a[0] for a, b in zip(labelled, labelled[1:])]
        self.assertLessEqual(max(gaps) - min(gaps), 1, f"uneven columns in {labelled}")
        # Labels never run into one another: each ends before the next tick.
        for (c, t), (c2, _) in zip(ticks, ticks[1:]):
            if t:
                self.assertLess(c + 2 + 8 * len(t), c2 + 2, f"label {t} at {c} runs into the tick at {c2}")
        return ticks, steps.pop() / (sum(gaps) / len(gaps))

    def place(self, which, ms, fine_from=0):
        """Places Sel a (left click) or Sel b (right click) on the upper
        view at ms exactly: click where the ruler shows ms, zoom in about
        it, again, down to one sample a column, where a click on its tick
        (or fine_from columns beside it, then as many Shift+Left) is exact.
        Checks the ruler and the readout at every zoom on the way."""
        d = self.d
        key = "Sel a" if which == "sela" else "Sel b"
        button = 1 if which == "sela" else 3
        ticks = None
        for level in range(24):
            shot = ruler_settled(d, other_than=ticks)
            ticks, ms_per_column = self.check_ruler(shot)
            c = column_of_time(ticks, ms)
            last = ms_per_column < 0.1
            # The cursor stands at the start of the column clicked: within two
            # columns of ms (the ruler's ticks stand in whole columns).
            click_until_readout(d, UPPER_VIEW.x + c + (fine_from if last else 0), UPPER_VIEW.centre[1],
                                lambda r: abs(r[key] - ms) <= ms_per_column * (2 + fine_from) + 1, button)
            if last:
                for _ in range(fine_from):
                    d.key("shift+Left")
                return wait_readout(d, "upper", lambda r: r[key] == ms)
            d.key("plus")
        self.fail(f"{key}: no zoom of one sample a column after 24 steps")

    def test_cut_the_hour_to_the_sample(self):
        d = self.d
        source = hour_of_speech()
        wav = sound.write_wav(os.path.join(d.dir, "hour.wav"), source)
        actions.open_file(d, wav)
        r = wait_readout(d, "upper", lambda r: r["Length"] == 3600000, timeout=60)
        self.assertEqual((r["Sel a"], r["Sel b"], r["Area"]), (0, 3600000, 3600000), r["text"])

        # The tone shows in the envelope at the whole zoom: its columns (7
        # and 8 hold 0:41 to 0:44) reach far above the speech's, in pink.
        shot = actions_settled(d)
        loud = [i for i in range(1, 699) if shot.pixel(UPPER_VIEW.x + i, UPPER_VIEW.y + 45) == PINK]
        self.assertEqual(loud, [7, 8], "the columns whose envelope reaches the tone's height")

        # Clicks, zoom and arrows alone.
        self.place("sela", 41000, fine_from=3)
        show_whole(d)
        self.place("selb", 44000)
        r = wait_readout(d, "upper")
        self.assertEqual((r["Sel a"], r["Sel b"], r["Area"]), (41000, 44000, 3000), r["text"])
        d.key("c")
        d.key("p")
        screen.wait_view_drawn(d, "lower", screen.BLUE)
        wait_readout(d, "lower", lambda r: r["Length"] == 3000)
        out = os.path.join(d.dir, "cut.wav")
        actions.save_as(d, out, written=True)
        saved, rate, channels, _ = sound.sox_samples(out)
        self.assertEqual((rate, channels, len(saved)), (RATE, 1, 33075))
        self.assertEqual(saved, source[TONE_AT:TONE_END], "the cut holds the source's samples")

        # The same by typed times, after a click has moved Sel a away. A
        # time past the end is told and changes nothing.
        show_whole(d)
        before = click_until_readout(d, UPPER_VIEW.x + 300, UPPER_VIEW.centre[1], lambda r: r["Sel a"] != 41000)
        actions.select_times(d, "41", "2:00:00")
        shot, box = screen.wait_alert(d)
        self.assertEqual([t for _, t in screen.text_lines(shot, box)][:2],
                         ["Select", "The end is past the end of the sound"])
        actions.answer_alert(d)
        screen.wait_box(d)
        d.key("Escape")
        self.assertEqual(wait_readout(d, "upper")["text"], before["text"], "a wrong time changes nothing")
        actions.select_times(d, "41", "0:44.000")
        r = wait_readout(d, "upper", lambda r: r["Sel a"] == 41000)
        self.assertEqual((r["Sel a"], r["Sel b"], r["Area"]), (41000, 44000, 3000), r["text"])
        d.key("c")
        d.key("p")
        wait_readout(d, "lower", lambda r: r["Length"] == 6000)
        actions.save_as(d, out, written=True)
        saved, _, _, _ = sound.sox_samples(out)
        self.assertEqual(len(saved), 2 * 33075)
        self.assertEqual(saved[33075:], source[TONE_AT:TONE_END])

        # A drag at the whole zoom marks the area from where it began to
        # where it ended: columns 100 and 300 begin at 8:34.286 and 25:42.857.
        # The pointer moves on only once the press has put Sel a where it
        # began: a program kept from the processor sees the press late, at
        # whatever place the pointer has reached by then.
        show_whole(d)
        y = UPPER_VIEW.centre[1]
        d.xdotool("mousemove", str(UPPER_VIEW.x + 100), str(y), "sleep", "0.05", "mousedown", "1")
        try:
            wait_readout(d, "upper", lambda r: r["Sel a"] == 514286)
            for i in range(1, 11):
                d.xdotool("mousemove", str(UPPER_VIEW.x + 100 + 20 * i), str(y), "sleep", "0.03")
            # On a loaded machine the library may take the last move late or
            # not at all (seen once: Sel b at column 280): the pointer is
            # moved to the end again, a column off and back, until the
            # readout shows it there.
            for attempt in range(3):
                try:
                    wait_readout(d, "upper", lambda r: r["Sel b"] == 1542857, timeout=4)
                    break
                except AssertionError:
                    if attempt == 2:
                        raise
                    d.xdotool("mousemove", str(UPPER_VIEW.x + 299), str(y), "sleep", "0.05",
                              "mousemove", str(UPPER_VIEW.x + 300), str(y))
        finally:
            d.xdotool("mouseup", "1")
        d.pointer = (UPPER_VIEW.x + 300, y)
        actions.park(d)
        r = wait_readout(d, "upper", lambda r: r["Sel a"] == 514286)
        self.assertEqual((r["Sel a"], r["Sel b"]), (514286, 1542857), r["text"])

        # Zoomed in, the scroll bar shows its thumb; a double click on the
        # ruler shows the whole buffer again (the bar white, the ruler from
        # 0:00), the cursors where they were.
        bar = screen.SCROLLBARS["upper"]
        whole = shows_whole
        d.key("plus", "plus")
        d.wait_screen(lambda s: BLACK in s.colours(*bar.box), 10 * screen.slow(), "no thumb on the scroll bar")
        ruler = screen.RULERS["upper"]
        # Each press held long enough for the library's double-click watch,
        # which looks at the button every 20 ms. A loop kept from the
        # processor may take the two as single clicks, which only choose
        # the view: then the double click again.
        deadline = time.monotonic() + 10 * screen.slow()
        while True:
            d.xdotool("mousemove", str(ruler.x + 350), str(ruler.y + 4), "sleep", "0.1", "mousedown", "1", "sleep",
                      "0.06", "mouseup", "1", "sleep", "0.06", "mousedown", "1", "sleep", "0.06", "mouseup", "1")
            d.pointer = (ruler.x + 350, ruler.y + 4)
            actions.park(d)
            try:
                d.wait_screen(whole, 3 * screen.slow())
                break
            except procs.WaitTimeout:
                if time.monotonic() >= deadline:
                    raise AssertionError("the double click did not show the whole buffer") from None
        self.assertEqual(wait_readout(d, "upper")["text"], r["text"])

    # Space pressed again stops the sound within this long of the key's
    # time at the speakers: what the sound server and the pipe to the
    # speakers still held, and the key's way to the program on a busy
    # machine. The area plays on for well over this when nothing stops it.
    STOP_SECONDS = 0.6

    def test_space_plays_from_the_playback_cursor(self):
        # Two seconds of 440 Hz, then two of 880 Hz; the Playback slider just
        # right of the middle column is just past 0:02.000: with no area
        # marked Space plays the second tone alone, to the buffer's end.
        d = self.d
        samples = sound.to_unsigned(sound.stepped([440, 880], 2 * RATE))
        path = os.path.join(d.dir, "two.qsp")
        with open(path, "wb") as f:
            f.write(sound.encode(samples))
        actions.open_file(d, path)
        screen.wait_view_drawn(d, "upper", RED)
        # No area marked (Sel a on Sel b): Space plays from the Playback cursor.
        actions.select_times(d, "0", "0")
        wait_readout(d, "upper", lambda r: r["Sel b"] == 0)
        slider = screen.SLIDERS["upper"]["playback"]
        click_until_readout(d, screen.SLIDER_ORIGIN + 355, slider.centre[1], lambda r: 2000 < r["Play"] < 2050)
        listener = Listener(d)
        d.key("space")
        # While it plays, the readout's Play follows the sound: a reading in
        # its first half, then a later one before its end.
        listener.wait_until(lambda h: sound.sounding(h, RATE) is not None)
        moving = wait_readout(d, "upper", lambda r: 2000 < r["Play"] < 3000, timeout=2.0)
        wait_readout(d, "upper", lambda r: moving["Play"] < r["Play"] < 4000, timeout=2.0)
        heard = listener.wait_end(2.0)
        tones = [f for f in sound.track(heard, RATE, [440, 880], 256) if f is not None]
        self.assertTrue(tones, "nothing was heard")
        self.assertEqual(set(tones[2:-2]), {880}, "only the second tone sounds")
        self.assertAlmostEqual(len(tones) * 256 / RATE, 2.0, delta=0.3)

        # Space again stops it: the sound ends soon after the key reached
        # the program, and the Playback cursor stays where it sounded. The
        # key is pressed as soon as the sound is heard, so that a sound
        # that went on to the area's end would end long after the key; on
        # a machine so busy that it came too late to tell, once more.
        for attempt in range(3):
            start = click_until_readout(d, screen.SLIDER_ORIGIN + 355, slider.centre[1],
                                        lambda r: 2000 < r["Play"] < 2050)["Play"]
            listener = Listener(d)
            d.key("space")
            listener.wait_until(lambda h: sound.sounding(h, RATE) is not None)
            key_at = len(listener.heard())
            d.key("space")
            heard = listener.wait_end(2.0)
            began, ended = sound.sounding(heard, RATE)
            if (key_at - began) / RATE < 2.0 - 2 * self.STOP_SECONDS:
                break
        else:
            self.fail(f"the key came {(key_at - began) / RATE:.2f} s into the sound three times")
        self.assertLess((ended - key_at) / RATE, self.STOP_SECONDS,
                        f"Space stopped the playback {(ended - key_at) / RATE:.2f} s after the key "
                        f"({(ended - began) / RATE:.2f} s of sound)")
        sounded_ms = start + (ended - began) * 1000 / RATE
        stopped = wait_readout(d, "upper")["Play"]
        self.assertAlmostEqual(stopped, sounded_ms, delta=250,
                               msg="the Playback cursor stays where the sound stopped")


class RmsBandTest(unittest.TestCase):

    def test_rms_band_of_silence_and_tones(self):
        # Silence, a 1 kHz tone at -20 dBFS and one at 0 dBFS, recorded one
        # after another, each over a third of the whole view (about 263
        # samples, 24 cycles, a column): the bar in full red stands about
        # the centre row at the RMS level, A / sqrt(2), each way (within a
        # row), inside the pink envelope of the peaks; silence is the
        # centre pixel alone. (The mean of a tone is its centre: a bar of
        # the mean would be three rows high for all three.)
        block = 60 * 1024
        cases = [
            # name, amplitude
            ("silence", 0),
            ("-20 dBFS", 3277),
            ("0 dBFS", 32767),
        ]
        signal = []
        for _, amp in cases:
            signal += sound.tone(1000, block, amp=amp)
        with Desktop(pad=False, name=self.id()) as d:
            app = actions.start(d)
            d.mic.speed = 4
            actions.capture_by_keys(d, signal)
            actions.park(d)
            shot = screen.wait_view_drawn(d, "upper", RED)
            d.save_png("rms_band", shot)
            x0, y0, w, h = UPPER_VIEW
            seen = screen.bars(shot, "upper", RED)
            for k, (name, amp) in enumerate(cases):
                with self.subTest(name):
                    rms_rows = amp / 2 ** 0.5 * h / 65536
                    peak_rows = amp * h / 65536
                    first, last = k * w // 3 + 5, (k + 1) * w // 3 - 5
                    for c in range(max(first, 1), min(last, w - 1)):
                        self.assertIsNotNone(seen[c], f"column {c} shows no single bar")
                        top, bottom = seen[c]
                        self.assertAlmostEqual(h / 2 - top, rms_rows, delta=1.0, msg=f"column {c}: {seen[c]}")
                        self.assertAlmostEqual(bottom - h / 2, rms_rows, delta=1.0, msg=f"column {c}: {seen[c]}")
                        tint = [y for y in range(h) if shot.pixel(x0 + c, y0 + y) == PINK]
                        if amp:
                            # The envelope reaches the peaks, beyond the bar.
                            self.assertAlmostEqual(h / 2 - min(tint), peak_rows, delta=1.5, msg=f"column {c}")
                            self.assertAlmostEqual(max(tint) - h / 2, peak_rows, delta=1.5, msg=f"column {c}")
                        else:
                            self.assertEqual(tint, [], f"column {c}")
            d.key("Escape")
            self.assertEqual(app.wait(), 0)


class ReadoutSpacingTest(unittest.TestCase):

    def test_readout_stands_apart_from_the_ruler_below(self):
        # Between the upper view's readout line and the labels of the lower
        # view's ruler under it at least three rows stay blank, so that each
        # reads as a line of its own (with a sound, so that the ruler has
        # its labels and the readout its descenders).
        with Desktop(pad=False, name=self.id()) as d:
            app = actions.start(d)
            d.mic.speed = 4
            actions.capture_by_keys(d, sound.tone(440, 8 * 1024))
            actions.copy_to_lower(d)
            actions.park(d)
            shot = wait_readout_shot(d)
            up = READOUTS["upper"]
            ruler = screen.RULERS["lower"]
            text = shot.ink(up.x, up.y - 2, up.right, ruler.y, BLACK)
            labels = shot.ink(ruler.x, ruler.y, ruler.right, ruler.bottom - 3, BLACK)
            self.assertIsNotNone(text, "the upper readout shows nothing")
            self.assertIsNotNone(labels, "the lower ruler has no labels")
            self.assertGreaterEqual(labels[1] - text[3], 3,
                                    f"readout ink ends on row {text[3] - 1}, the ruler's labels begin on row {labels[1]}")
            d.key("Escape")
            self.assertEqual(app.wait(), 0)


def wait_readout_shot(d):
    """The editor's shot once both readouts read."""
    return d.wait_screen(lambda s: readout(s, "upper") and readout(s, "lower"), 10 * screen.slow(),
                         "the readouts do not read")[0]


class DragReadoutTest(unittest.TestCase):

    def test_readout_follows_a_slider_while_it_is_dragged(self):
        # Sel a dragged from column 0 to column 350 of four seconds: before
        # the button comes up the readout already tells about two seconds.
        with Desktop(name=self.id()) as d:
            app = actions.start(d)
            path = os.path.join(d.dir, "four.qsp")
            with open(path, "wb") as f:
                f.write(sound.encode(sound.to_unsigned(sound.tone(440, 4 * RATE))))
            actions.open_file(d, path)
            screen.wait_view_drawn(d, "upper", RED)
            y = screen.SLIDERS["upper"]["sela"].centre[1]
            d.xdotool("mousemove", str(screen.SLIDER_ORIGIN), str(y), "sleep", "0.1", "mousedown", "1", "sleep", "0.2")
            for x in range(screen.SLIDER_ORIGIN, screen.SLIDER_ORIGIN + 351, 50):
                d.xdotool("mousemove", str(x), str(y), "sleep", "0.05")
            try:
                # (The slider being dragged is drawn as held, so the editor is
                # not at rest: the readout alone is read.)
                _, r = d.wait_screen(lambda s: (lambda r: r if r and 1900 < r["Sel a"] < 2100 else None)(
                    readout(s, "upper")), 10 * screen.slow(), "the readout did not follow the drag")
            finally:
                d.xdotool("mouseup", "1")
            self.assertAlmostEqual(r["Area"], r["Length"] - r["Sel a"], delta=1, msg=r["text"])
            actions.park(d)
            d.key("Escape")
            self.assertEqual(app.wait(), 0)


def shows_whole(shot, view="upper"):
    """Whether the view shows its whole buffer: its scroll bar white, its
    ruler from 0:00."""
    ticks = ruler_ticks(shot, view)
    return set(shot.colours(*screen.SCROLLBARS[view].box)) == {WHITE} and ticks[:1] == [(0, "0:00")]


def show_whole(d):
    """0: the upper view shows its whole buffer again, once it is drawn so."""
    d.key("0")
    screen.wait_views(d, shows_whole, message="0 did not show the whole buffer")


def ruler_settled(d, view="upper", other_than=None):
    """The editor's shot once the view's ruler reads whole (every label a
    time) and the same in two shots in a row, and, with other_than, shows
    other ticks than those: a zoom's ruler drawn whole, not the one before
    it nor one half drawn."""
    last = {}

    def ok(s):
        ticks = ruler_ticks(s, view)
        try:
            for _, t in ticks:
                if t:
                    time_ms(t)
        except ValueError:
            ticks = None
        steady = ticks is not None and ticks == last.get("ticks")
        last["ticks"] = ticks
        return steady and ticks and ticks != other_than
    return screen.wait_views(d, ok, message=f"the {view} ruler did not settle")


def actions_settled(d):
    """The editor's shot with the pointer parked and nothing over it."""
    return screen.wait_views(d, lambda s: True)


if __name__ == "__main__":
    unittest.main()
