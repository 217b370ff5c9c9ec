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
        for level in range(24):
            shot = actions_settled(d)
            ticks, ms_per_column = self.check_ruler(shot)
            c = column_of_time(ticks, ms)
            last = ms_per_column < 0.1
            d.click(UPPER_VIEW.x + c + (fine_from if last else 0), UPPER_VIEW.centre[1], button=button)
            actions.park(d)
            # The cursor stands at the start of the column clicked: within two
            # columns of ms (the ruler's ticks stand in whole columns).
            wait_readout(d, "upper", lambda r: abs(r[key] - ms) <= ms_per_column * (2 + fine_from) + 1)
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
        d.key("0")
        self.place("selb", 44000)
        r = wait_readout(d, "upper")
        self.assertEqual((r["Sel a"], r["Sel b"], r["Area"]), (41000, 44000, 3000), r["text"])
        d.key("c")
        d.key("p")
        screen.wait_view_drawn(d, "lower", screen.BLUE)
        wait_readout(d, "lower", lambda r: r["Length"] == 3000)
        out = os.path.join(d.dir, "cut.wav")
        actions.save_as(d, out)
        saved, rate, channels, _ = sound.sox_samples(out)
        self.assertEqual((rate, channels, len(saved)), (RATE, 1, 33075))
        self.assertEqual(saved, source[TONE_AT:TONE_END], "the cut holds the source's samples")

        # The same by typed times, after a click has moved Sel a away. A
        # time past the end is told and changes nothing.
        d.key("0")
        d.click(UPPER_VIEW.x + 300, UPPER_VIEW.centre[1])
        actions.park(d)
        before = wait_readout(d, "upper", lambda r: r["Sel a"] != 41000)
        self.select(d, "41", "2:00:00")
        shot, box = screen.wait_alert(d)
        self.assertEqual([t for _, t in screen.text_lines(shot, box)][:2],
                         ["Select", "The end is past the end of the sound"])
        actions.answer_alert(d)
        screen.wait_box(d)
        d.key("Escape")
        self.assertEqual(wait_readout(d, "upper")["text"], before["text"], "a wrong time changes nothing")
        self.select(d, "41", "0:44.000")
        r = wait_readout(d, "upper", lambda r: r["Sel a"] == 41000)
        self.assertEqual((r["Sel a"], r["Sel b"], r["Area"]), (41000, 44000, 3000), r["text"])
        d.key("c")
        d.key("p")
        wait_readout(d, "lower", lambda r: r["Length"] == 6000)
        actions.save_as(d, out)
        saved, _, _, _ = sound.sox_samples(out)
        self.assertEqual(len(saved), 2 * 33075)
        self.assertEqual(saved[33075:], source[TONE_AT:TONE_END])

        # A drag at the whole zoom marks the area from where it began to
        # where it ended: columns 100 and 300 begin at 8:34.286 and 25:42.857.
        d.key("0")
        d.drag(UPPER_VIEW.x + 100, UPPER_VIEW.centre[1], UPPER_VIEW.x + 300, UPPER_VIEW.centre[1])
        actions.park(d)
        r = wait_readout(d, "upper", lambda r: r["Sel a"] == 514286)
        self.assertEqual((r["Sel a"], r["Sel b"]), (514286, 1542857), r["text"])

        # Zoomed in, the scroll bar shows its thumb; a double click on the
        # ruler shows the whole buffer again (the bar white, the ruler from
        # 0:00), the cursors where they were.
        bar = screen.SCROLLBARS["upper"]
        d.key("plus", "plus")
        d.wait_screen(lambda s: BLACK in s.colours(*bar.box), 10 * screen.slow(), "no thumb on the scroll bar")
        ruler = screen.RULERS["upper"]
        # Each press held long enough for the library's double-click watch,
        # which looks at the button every 20 ms.
        d.xdotool("mousemove", str(ruler.x + 350), str(ruler.y + 4), "sleep", "0.1", "mousedown", "1", "sleep", "0.06",
                  "mouseup", "1", "sleep", "0.06", "mousedown", "1", "sleep", "0.06", "mouseup", "1")
        d.pointer = (ruler.x + 350, ruler.y + 4)
        actions.park(d)
        d.wait_screen(lambda s: set(s.colours(*bar.box)) == {WHITE} and ruler_ticks(s, "upper")[0] == (0, "0:00"),
                      10 * screen.slow(), "the double click did not show the whole buffer")
        self.assertEqual(wait_readout(d, "upper")["text"], r["text"])

    def select(self, d, start, end):
        """Ctrl+E, both fields emptied and typed, Tab between them, Enter."""
        d.key("ctrl+e")
        screen.wait_box(d, steady=True)
        d.key(*["BackSpace"] * 16)
        d.type(start)
        d.key("Tab")
        d.key(*["BackSpace"] * 16)
        d.type(end)
        d.key("Return")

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
        self.select(d, "0", "0")
        wait_readout(d, "upper", lambda r: r["Sel b"] == 0)
        slider = screen.SLIDERS["upper"]["playback"]
        d.click(screen.SLIDER_ORIGIN + 355, slider.centre[1])
        actions.park(d)
        wait_readout(d, "upper", lambda r: 2000 < r["Play"] < 2050)
        listener = Listener(d)
        d.key("space")
        heard = listener.wait_end(2.0)
        tones = [f for f in sound.track(heard, RATE, [440, 880], 256) if f is not None]
        self.assertTrue(tones, "nothing was heard")
        self.assertEqual(set(tones[2:-2]), {880}, "only the second tone sounds")
        self.assertAlmostEqual(len(tones) * 256 / RATE, 2.0, delta=0.3)
        # While it plays, the readout's Play follows the sound; Space again
        # stops it where it sounded.
        d.click(screen.SLIDER_ORIGIN + 355, slider.centre[1])
        actions.park(d)
        wait_readout(d, "upper", lambda r: 2000 < r["Play"] < 2050)
        listener = Listener(d)
        d.key("space")
        listener.wait_until(lambda h: sound.sounding(h, RATE) is not None)
        moving = wait_readout(d, "upper", lambda r: 2100 < r["Play"] < 3900, timeout=1.5)
        wait_readout(d, "upper", lambda r: moving["Play"] < r["Play"] < 3900, timeout=1.5)
        d.key("space")
        wait_readout(d, "upper", lambda r: 2200 < r["Play"] < 3990)
        heard = listener.wait_end(2.0)
        self.assertLess(len(heard), int(1.5 * RATE), "Space stopped the playback")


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


def actions_settled(d):
    """The editor's shot with the pointer parked and nothing over it."""
    return screen.wait_views(d, lambda s: True)


if __name__ == "__main__":
    unittest.main()
