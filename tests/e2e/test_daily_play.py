"""Playing and marking on the daily path, with the real program: after a
Delete, a Cut and a Paste at Sel a, at several zooms, the cursors stand at
the edit, the ruler shows the same stretch and each slider's knob sits at
its cursor's column; Space plays the marked area, Shift+Space loops it
until Space stops it, and without an area Space plays from the Playback
cursor to the end, all heard at the speakers; Select all marks the whole
buffer; the readouts switch to sample numbers by a click or View >
Samples, and a Shift+arrow step shows in them."""

import os
import unittest

import actions
import screen
import sound
from desktop import Desktop
from png import BLACK, LIGHT_GREY, RED
from screen import BAND, SLIDER_ORIGIN, SLIDERS, UPPER_VIEW, readout, ruler_ticks
from sound import RATE, Listener


def knob(shot, view, which):
    """A slider's position as its knob shows it: the middle of the knob's
    top row (three black pixels) less SLIDER_ORIGIN; None when none shows."""
    r = SLIDERS[view][which]
    xs = [x for x in range(r.x, r.right) if shot.pixel(x, r.y) == BLACK]
    return (xs[0] + xs[-1]) // 2 - SLIDER_ORIGIN if xs and xs[-1] - xs[0] <= 4 else None


def wait_readout(d, predicate, timeout=10):
    """The upper readout, once it reads and predicate holds, with its shot."""
    def ok(s):
        r = readout(s, "upper")
        return r if r is not None and screen.editor_back(s) and predicate(r) else None
    shot, r = d.wait_screen(ok, timeout * screen.slow(), "the readout never read as wanted")
    return shot, r


class EditPlaceTest(unittest.TestCase):

    def knobs_at_cursors(self, d, sel_cols):
        """The Sel a and Sel b knobs stand at the columns of the lit cursor lines."""
        cols = sorted(actions.lit_selection(d, "upper"))
        self.assertEqual(len(cols), sel_cols, f"cursor lines at {cols}")
        shot = screen.wait_views(d, lambda s: True)
        knobs = sorted((knob(shot, "upper", "sela"), knob(shot, "upper", "selb")))
        self.assertEqual(knobs, [cols[0], cols[-1]], "the knobs stand at the cursors' columns")

    def test_cursors_stay_at_the_edit_at_every_zoom(self):
        with Desktop(pad=False, name=self.id()) as d:
            app = actions.start(d)
            path = sound.write_wav(os.path.join(d.dir, "four.wav"), sound.tone(440, 4 * RATE))
            actions.open_file(d, path)
            screen.wait_view_drawn(d, "upper", RED)
            wait_readout(d, lambda r: r["Length"] == 4000)
            # The whole buffer, and zoomed about Sel b with the area in sight.
            for zooms in (0, 2, 3):
                with self.subTest(zooms=zooms):
                    d.key("0")
                    actions.select_times(d, "1.5", "1.7")
                    wait_readout(d, lambda r: (r["Sel a"], r["Sel b"]) == (1500, 1700))
                    if zooms:
                        d.key(*["plus"] * zooms)
                    shot, _ = wait_readout(d, lambda r: True)
                    shown = ruler_ticks(shot, "upper")

                    # Delete: both cursors where the area began, the same stretch.
                    d.key("Delete")
                    shot, r = wait_readout(d, lambda r: r["Length"] == 3800)
                    self.assertEqual((r["Sel a"], r["Sel b"], r["Area"]), (1500, 1500, 0), r["text"])
                    if zooms:
                        self.assertEqual(ruler_ticks(shot, "upper"), shown, "the same stretch is shown")
                    self.knobs_at_cursors(d, 1)
                    d.key("ctrl+z")
                    wait_readout(d, lambda r: (r["Length"], r["Sel b"]) == (4000, 1700))

                    # Cut, then Paste at Sel a where the cut was: the area
                    # marks what was pasted.
                    d.key("ctrl+x")
                    shot, r = wait_readout(d, lambda r: r["Length"] == 3800)
                    self.assertEqual((r["Sel a"], r["Sel b"]), (1500, 1500), r["text"])
                    if zooms:
                        self.assertEqual(ruler_ticks(shot, "upper"), shown)
                    d.key("ctrl+v")
                    shot, r = wait_readout(d, lambda r: r["Length"] == 4000)
                    self.assertEqual((r["Sel a"], r["Sel b"], r["Area"]), (1500, 1700, 200), r["text"])
                    if zooms:
                        self.assertEqual(ruler_ticks(shot, "upper"), shown)
                    self.knobs_at_cursors(d, 2)
                    d.key("ctrl+z", "ctrl+z")
                    wait_readout(d, lambda r: (r["Length"], r["Sel b"]) == (4000, 1700))
            d.key("Escape")
            actions.finish(self, app)


class SpaceTest(unittest.TestCase):

    def test_space_plays_the_area_loops_it_and_stops(self):
        freqs = [440, 880, 1320, 1760]
        with Desktop(listen=True, pad=False, name=self.id()) as d:
            app = actions.start(d)
            path = sound.write_wav(os.path.join(d.dir, "steps.wav"), sound.stepped(freqs, RATE))
            actions.open_file(d, path)
            screen.wait_view_drawn(d, "upper", RED)
            wait_readout(d, lambda r: r["Length"] == 4000)

            # An area marked: Space plays it alone, once. (Column 350 is where
            # screen.editor_back looks: no cursor stands there.)
            actions.select_times(d, "1", "1.9")
            wait_readout(d, lambda r: (r["Sel a"], r["Sel b"]) == (1000, 1900))
            listener = Listener(d)
            d.key("space")
            heard = listener.wait_end(0.9)
            tones = [f for f in sound.track(heard, RATE, freqs, 256) if f is not None]
            self.assertTrue(tones, "nothing was heard")
            self.assertEqual(set(tones[1:-1]), {880}, "only the area's tone sounds")
            self.assertAlmostEqual(len(tones) * 256 / RATE, 0.9, delta=0.25)

            # Shift+Space: the area over and over, past three of its lengths,
            # until Space stops it.
            listener = Listener(d)
            d.key("shift+space")
            listener.wait_until(lambda h: (lambda s: s and s[1] - s[0] > 3.2 * RATE)(sound.sounding(h, RATE)),
                                timeout=15 * screen.slow(), message="the loop did not go on")
            d.key("space")
            heard = listener.wait_end(4.0)
            tones = [f for f in sound.track(heard, RATE, freqs, 256) if f is not None]
            self.assertEqual(set(tones[1:-1]), {880}, "the loop plays the area only")
            self.assertLess(len(heard), 12 * RATE, "Space stopped the loop")

            # No area (Sel a on Sel b): from the Playback cursor, which the
            # stop left inside the area, to the end.
            actions.select_times(d, "3", "3")
            _, r = wait_readout(d, lambda r: r["Sel a"] == r["Sel b"] == 3000)
            self.assertTrue(1000 <= r["Play"] <= 1900, r["text"])
            listener = Listener(d)
            d.key("space")
            heard = listener.wait_end(3.0)
            tones = [f for f in sound.track(heard, RATE, freqs, 256) if f is not None]
            self.assertNotIn(440, tones)
            self.assertEqual(tones[-2:], [1760, 1760], "it plays on to the end")
            self.assertIn(1320, tones)
            d.key("Escape")
            actions.finish(self, app)


def sample_readout(shot, view):
    """A view's readout in sample numbers, by "Sel a", "Sel b", "Area",
    "Play", "Length"; None when it does not read as such."""
    r = screen.READOUTS[view]
    words = screen.read_line(shot, r.x, r.y, r.right).split()
    try:
        return {name: int(words[at]) for name, at in
                (("Sel a", 2), ("Sel b", 5), ("Area", 7), ("Play", 9), ("Length", 11))}
    except (IndexError, ValueError):
        return None


class ReadoutSamplesTest(unittest.TestCase):

    def test_samples_by_a_click_and_by_the_menu_and_select_all(self):
        with Desktop(pad=False, name=self.id()) as d:
            app = actions.start(d)
            path = sound.write_wav(os.path.join(d.dir, "four.wav"), sound.tone(440, 4 * RATE))
            actions.open_file(d, path)
            screen.wait_view_drawn(d, "upper", RED)
            # The Select box: each field's text is selected as it gets the
            # focus, so typing replaces it; a decimal comma reads as a point.
            d.key("ctrl+e")
            screen.wait_box(d, steady=True)
            d.type("1")
            d.key("Tab")
            d.type("1,9")
            d.key("Return")
            wait_readout(d, lambda r: (r["Sel a"], r["Sel b"]) == (1000, 1900))

            def samples(predicate):
                return d.wait_screen(lambda s: (lambda r: r if r and predicate(r) else None)(
                    sample_readout(s, "upper")), 10 * screen.slow(), "the readout gave no such samples")[1]

            # The area is shaded under the waveform: a band over columns 175
            # (sample 11025) to 332 (its last, 20947), the cursor lines on
            # its edges; the rest of the view keeps its background.
            row = UPPER_VIEW.y + 5
            shot = screen.wait_views(d, lambda s: True)
            banded = {i for i in range(700) if shot.pixel(UPPER_VIEW.x + i, row) == BAND}
            self.assertEqual(banded | {175, 332}, set(range(175, 333)))
            self.assertEqual(shot.pixel(UPPER_VIEW.x + 100, row), LIGHT_GREY)
            self.assertEqual(shot.pixel(UPPER_VIEW.x + 400, row), LIGHT_GREY)
            # A click on the readout line: sample numbers, in both views.
            d.click(screen.READOUTS["upper"].x + 300, screen.READOUTS["upper"].centre[1])
            actions.park(d)
            r = samples(lambda r: r["Sel a"] == RATE)
            self.assertEqual((r["Sel b"], r["Length"]), (20948, 4 * RATE), r)
            d.wait_screen(lambda s: sample_readout(s, "lower") == {"Sel a": 0, "Sel b": 0, "Area": 0, "Play": 0,
                                                                  "Length": 0}, 10 * screen.slow(),
                          "the lower readout gave no samples")
            # One Shift+Left step of Sel b (placed last) shows.
            d.key("shift+Left")
            samples(lambda r: r["Sel b"] == 20947 and r["Area"] == 20947 - RATE)
            # Select all (Ctrl+Shift+A; Ctrl+A stays Capture): the whole buffer.
            d.key("ctrl+shift+a")
            samples(lambda r: (r["Sel a"], r["Sel b"], r["Area"]) == (0, 4 * RATE, 4 * RATE))
            # The whole buffer marked, as at the start, shows no band.
            screen.wait_views(d, lambda s: BAND not in s.colours(*UPPER_VIEW.box))
            # View > Samples switches back to times.
            actions.choose(d, "View", "Samples")
            wait_readout(d, lambda r: (r["Sel a"], r["Sel b"], r["Length"]) == (0, 4000, 4000))
            self.assertFalse(screen.capture_window_open(d.shot()))
            d.key("Escape")
            actions.finish(self, app)


if __name__ == "__main__":
    unittest.main()
