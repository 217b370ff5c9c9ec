"""The whole typical run, as a user makes it with the mouse: record speech,
mark a word, copy it, paste it twice, play the second buffer, save it, empty
the first buffer, open the file, play it, quit. Each step is checked on the
screen (the views pixel for pixel against the picture the samples must
give), at the speakers, and in the saved file, which must be exactly what
the independent encode loop makes of the two pasted areas.

Also runs against the AddressSanitizer build (QUORBLET pointing at it) and
under valgrind (QUORBLET_VALGRIND=1); see actions.start."""

import os
import time
import unittest

import actions
import procs
import screen
import sound
from desktop import Desktop
from png import BLUE, LIGHT_GREY, RED
from procs import wait_until
from sound import RATE

SPOKEN = "seven, hello, twelve"
BLOCK = 1024           # samples in one input block of the program
LEAD = 1100            # silence before the speech (0.1 s)


def heard_after(d, mark, timeout, quiet=0.7, threshold=300):
    """Waits until something has sounded at the speakers after mark and has
    then been silent for quiet seconds; returns what was heard since mark."""
    n = int(quiet * RATE)

    def done():
        h = d.speakers.samples()[mark:]
        env = sound.envelope(h, 110)
        loud = [i for i, v in enumerate(env) if v > threshold]
        if not loud or len(h) - (loud[-1] + 1) * 110 < n:
            return None
        return h
    return wait_until(done, timeout, 0.2, "nothing was played, or it did not end")


class JourneyTest(unittest.TestCase):

    def step(self, d, name):
        self._n = getattr(self, "_n", 0) + 1
        d.save_png(f"{self._n:02d}-{name}")

    def test_typical_run(self):
        actions.skip_unless_runnable(self)
        slow = screen.slow()
        # How alike what was heard and what was played must be: the library
        # and the sound server resample it; valgrind may make it stutter.
        self.floor = 0.95 if slow == 1 else 0.7
        started = time.monotonic()
        with Desktop(listen=True, pad=False) as d:
            spoken = sound.speech(SPOKEN, gap=20, speed=150, normalise=False, trim=False)
            fed = sound.pad_to([0] * LEAD + list(spoken), BLOCK)
            n = len(fed)
            spans = sound.words(fed)
            self.assertEqual(len(spans), 3, f"three words in {spans}")
            recorded = sound.to_unsigned(fed)   # what the first buffer must hold

            app = actions.start(d)
            pid = app.pid
            start_hwm = procs.proc_status(pid)["VmHWM"]

            # Capture (the button): the window, centred, empty, Start enabled.
            shot = actions.press_until(d, screen.BUTTONS["Capture"].centre, screen.capture_window_open,
                                       what="the capture window did not open")
            self.assertEqual(screen.capture_texts(shot), screen.expected_capture_texts(0))
            self.assertTrue(screen.button_enabled(shot, "Start"))
            self.assertFalse(screen.button_enabled(shot, "Stop"))
            self.step(d, "capture-open")

            # Start: Stop becomes the enabled one.
            actions.press_until(d, screen.CAPTURE_BUTTONS["Start"].centre,
                                lambda s: screen.button_enabled(s, "Stop"),
                                what="Start did not start recording")
            self.assertFalse(screen.button_enabled(d.shot(), "Start"))

            # Speech into the microphone: the scope shows it (red off its
            # middle row), the texts count it to the last block.
            d.mic.feed_samples(fed)
            sx, sy, sw, sh = screen.SCOPE
            d.wait_screen(lambda s: any(c == RED for _, _, c in s.pixels(sx, sy, sx + sw, sy + sh // 2 - 3)),
                          10 * slow, "the scope does not show the speech")
            self.step(d, "recording")
            want_texts = screen.expected_capture_texts(2 * n)
            shot = d.wait_screen(lambda s: screen.capture_texts(s) == want_texts, 30 * slow,
                                 f"the capture texts do not reach {want_texts}")[0]
            self.step(d, "recorded")

            # Stop, Done: the upper view shows exactly what was spoken.
            actions.press_until(d, screen.CAPTURE_BUTTONS["Stop"].centre,
                                lambda s: screen.button_enabled(s, "Start"),
                                what="Stop did not stop recording")
            self.assertEqual(screen.capture_texts(d.shot()), want_texts)
            shot = actions.press_until(d, screen.CAPTURE_BUTTONS["Done"].centre, screen.editor_back,
                                       what="Done did not close the capture window")
            actions.park(d)
            screen.wait_editor(d)
            d.wait_screen(lambda s: not screen.view_problems(s, "upper", recorded, RED, skip={0, 699})
                          and not screen.view_problems(s, "lower", None, LIGHT_GREY, skip={0, 699}),
                          10 * slow, "the upper view does not show what was spoken, or the lower is not empty")
            self.step(d, "done")

            # Sel a and Sel b around the middle word.
            wb, we = spans[1]
            sel_a = max(0, wb * 700 // n - 1)
            sel_b = min(699, -(-we * 700 // n))
            actions.set_slider(d, "upper", "sela", sel_a, 0, {0, 699})
            actions.set_slider(d, "upper", "selb", sel_b, 699, {0, sel_a})
            actions.park(d)
            screen.wait_cursors(d, "upper", {sel_a, sel_b})
            begin, end = screen.area(sel_a, sel_b, n)
            self.assertLessEqual(begin, wb)
            self.assertGreaterEqual(end, we)
            clip = recorded[begin:end]
            self.step(d, "word-marked")

            # Copy, then Paste: the lower view shows the word; Paste again:
            # twice.
            actions.press_button(d, "Copy")
            actions.park(d)
            time.sleep(0.3)
            self.assertTrue(screen.editor_back(d.shot()), "Copy opened a box")
            for times in (1, 2):
                second = clip * times
                actions.press_until(
                    d, screen.BUTTONS["Paste"].centre,
                    lambda s: not screen.view_problems(s, "lower", second, BLUE, skip={0, 699}),
                    settle=2.0, what=f"the lower view does not show {times} pasted words")
                actions.park(d)
                self.step(d, f"pasted-{times}")
            second = clip * 2

            # Play under the lower view: the box shows the whole second
            # buffer; then the speakers carry the word twice, one right
            # after the other.
            actions.press_button(d, "play", "lower")
            shot, box = screen.wait_box(d)
            lines = [t for _, t in screen.text_lines(shot, box)]
            self.assertEqual(lines[:3], screen.playing_area(0, len(second)), "the Playing area box")
            self.step(d, "playing-area-lower")
            mark = len(d.speakers.samples())
            actions.press_box_button(d, shot, box)
            actions.park(d)
            screen.wait_editor(d)
            heard = heard_after(d, mark, 30 * slow)
            sound.save_wav(d, "heard-lower", heard)
            sound.save_wav(d, "played-lower", sound.to_signed(second))
            # The whole area, found as one piece (each word alone would
            # match either paste), then each word on its own.
            word = sound.to_signed(clip)
            at, c = sound.find(heard, sound.to_signed(second), 0, len(heard))
            self.assertIsNotNone(at, "the pastes were not heard")
            c1 = sound.correlation(word, heard[at:at + len(word)])
            c2 = sound.correlation(word, heard[at + len(word):at + 2 * len(word)])
            procs.report("journey: heard the pastes", f"at {at}, correlation {c1:.3f} and {c2:.3f}")
            self.assertGreater(c1, self.floor, "the first paste as heard")
            self.assertGreater(c2, self.floor, "the second paste, right behind the first, as heard")
            self.step(d, "played-lower")

            # Save through the file selector, then the "Selected file:" box.
            path = os.path.join(d.dir, "hello.qbt")
            actions.press_button(d, "Save")
            actions.file_selector(d, path)
            actions.answer_box(d)   # "Selected file:"
            actions.park(d)
            screen.wait_editor(d)
            wait_until(lambda: os.path.exists(path), 10 * slow, message="no file was saved")
            with open(path, "rb") as f:
                saved = f.read()
            self.assertEqual(saved, sound.encode(second),
                             "the file is the encode loop's output for the two pasted words")
            self.assertEqual(len(sound.records(saved)), len(second) // 160)
            self.step(d, "saved")

            # New (File menu): the upper view empties.
            actions.press(d, screen.MENUS["File"][0], 6)
            actions.park(d)
            _, mbox = d.wait_screen(lambda s: screen.open_menu_box(s, screen.MENUS["File"][0]), 10 * slow,
                                   "the File menu did not open")
            actions.press(d, mbox[0] + 30, mbox[1] + 1 + screen.MENU_ITEM_H // 2)
            actions.park(d)
            # The recording itself was never saved: New asks first.
            actions.answer_unsaved(d)
            shot = d.wait_screen(lambda s: screen.editor_back(s) and not screen.view_problems(
                s, "upper", None, LIGHT_GREY, skip={0, sel_a, sel_b}), 10 * slow,
                "New did not empty the upper view")[0]
            self.assertEqual(screen.view_problems(shot, "lower", second, BLUE, skip={0, 699}), [])
            self.step(d, "new")

            # Open the saved file: it lands in the upper view, decoded.
            actions.press_button(d, "Open")
            actions.file_selector(d, path)
            actions.answer_box(d)   # "Selected file:"
            actions.park(d)
            decoded = sound.decode(saved)
            self.assertEqual(len(decoded), len(second) // 160 * 160)
            shot = d.wait_screen(lambda s: screen.editor_back(s) and not screen.view_problems(
                s, "upper", decoded, RED, skip={0, sel_a, sel_b}), 10 * slow,
                "the upper view does not show the opened file")[0]
            self.step(d, "opened")

            # Play under the upper view: the marked area of what was opened
            # (shorter than one stream buffer).
            actions.press_button(d, "play", "upper")
            shot, box = screen.wait_box(d)
            b2, e2 = screen.area(sel_a, sel_b, len(decoded))
            lines = [t for _, t in screen.text_lines(shot, box)]
            self.assertEqual(lines[:3], screen.playing_area(b2, e2), "the Playing area box")
            mark = len(d.speakers.samples())
            actions.press_box_button(d, shot, box)
            actions.park(d)
            screen.wait_editor(d)
            heard = heard_after(d, mark, 30 * slow)
            sound.save_wav(d, "heard-upper", heard)
            opened = sound.to_signed(decoded[b2:e2])
            sound.save_wav(d, "played-upper", opened)
            at, c = sound.find(heard, opened, 0, len(heard))
            procs.report("journey: heard the opened area", f"at {at}, correlation {c:.3f}")
            self.assertIsNotNone(at, "the opened area was not heard")
            self.assertGreater(c, self.floor, "the opened area as heard")
            self.step(d, "played-upper")

            # Quit, Yes: status 0, and nothing from the checkers.
            hwm = procs.proc_status(pid).get("VmHWM")
            actions.press_button(d, "Quit")
            _, _, lines = actions.answer_box(d, 0)
            actions.finish(self, app)
            procs.report("journey: wall time", f"{time.monotonic() - started:.1f}", "s")
            procs.report("journey: peak memory (VmHWM)", hwm, "kB")
            procs.report("journey: peak memory at start (VmHWM)", start_hwm, "kB")
            procs.report("journey: sound spoken and played", f"{(n + len(second) + e2 - b2) / RATE:.1f}",
                           "s")


if __name__ == "__main__":
    unittest.main()
