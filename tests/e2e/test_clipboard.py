"""Copy and Paste with the real program: the refusals of empty buffers, the
pasted area in the lower view, and the cursors blinking over both views."""

import time
import unittest

import actions
import screen
import sound
from desktop import Desktop
from png import BLUE, RED, check_reference


def no_box_for(d, seconds=0.5):
    """The editor stays free of boxes for a while; returns the last shot."""
    end = time.monotonic() + seconds
    while True:
        s = d.shot()
        if not screen.editor_back(s):
            raise AssertionError("a box opened over the editor")
        if time.monotonic() > end:
            return s
        time.sleep(0.05)


class EmptyBuffersTest(unittest.TestCase):

    def test_copy_and_paste_refuse(self):
        # Nothing recorded: Copy has no first buffer to copy from, Paste no
        # clipboard to paste; each says so and changes nothing.
        cases = [("c", "copy_empty"), ("Copy", "copy_empty"), ("p", "paste_empty"), ("Paste", "paste_empty")]
        with Desktop() as d:
            app = actions.start(d)
            before = screen.wait_editor(d)
            for how, reference in cases:
                with self.subTest(how=how):
                    if len(how) == 1:
                        d.key(how)
                    else:
                        actions.click_button(d, how)
                    shot, box = actions.answer_alert(d)
                    check_reference(self, shot.crop(*box), reference)
                    screen.wait_editor(d)
                    screen.wait_views_as(d, before)
            self.assertTrue(app.alive())
            d.key("Escape")
            self.assertEqual(app.wait(), 0)


class CopyPasteTest(unittest.TestCase):

    def test_paste_shows_the_copy_and_the_cursors_blink(self):
        with Desktop() as d:
            app = actions.start(d)
            actions.open_capture(d)
            actions.record(d, sound.speech(sound.SHORT_SPEECH))
            actions.close_capture(d, "Done")
            recorded = screen.settle(d, lambda s: not screen.mirror_problems(screen.inner(
                screen.bars(s, screen.UPPER_VIEW, RED))))
            upper = screen.bars(recorded, screen.UPPER_VIEW, RED)
            self.assertEqual(screen.mirror_problems(screen.inner(upper)), [])

            # Copy (the sliders take the whole buffer) shows nothing.
            actions.click_button(d, "Copy")
            no_box_for(d)
            screen.wait_views_as(d, recorded)  # Copy changes nothing on the screen

            # Paste: the lower view shows the same picture in blue.
            d.key("p")
            pasted = screen.settle(d, lambda s: screen.inner(screen.bars(s, screen.LOWER_VIEW, BLUE)) == screen.inner(upper))
            d.save_png("pasted", pasted)
            self.assertEqual(screen.inner(screen.bars(pasted, screen.LOWER_VIEW, BLUE)), screen.inner(upper),
                             "the lower view shows the first buffer in blue")
            screen.wait_views_as(d, recorded, (screen.UPPER_VIEW,))

            # Paste again: the second buffer holds the area twice, so the
            # view's left half and right half show the same columns.
            def halves(s):
                lower = screen.bars(s, screen.LOWER_VIEW, BLUE)
                return lower[1:349] == lower[351:699] and None not in screen.inner(lower) \
                    and screen.views_diff(s, pasted) is not None
            # (By key: a click that a loaded machine misses cannot safely be
            # repeated, since a late one would paste a third time.)
            d.key("p")
            twice = screen.settle(d, halves, timeout=15)
            d.save_png("pasted_twice", twice)
            lower = screen.bars(twice, screen.LOWER_VIEW, BLUE)
            self.assertIsNotNone(screen.views_diff(twice, pasted), "the lower view changed")
            self.assertNotIn(None, screen.inner(lower))
            self.assertEqual(lower[1:349], lower[351:699], "two copies side by side")

            # The cursors blink over both views: two screenshots a tick apart
            # differ in the cursor columns, which are all lit or all dark,
            # and nowhere else in the views.
            changed = 0
            for _ in range(12):
                a, b = actions.blink_pair(d)
                self.assertIsNone(screen.views_diff(a, b), "only the cursors change")
                phases = [(screen.cursor_phase(a, v, x), screen.cursor_phase(b, v, x))
                          for v in screen.VIEWS for x in screen.CURSOR_COLUMNS]
                # A shot may catch the screen between two views' updates;
                # a pair counts when every cursor has turned.
                if all(p and q and p != q for p, q in phases):
                    changed += 1
                    if changed == 2:
                        break
            self.assertEqual(changed, 2, "the cursors turned between lit and dark")

            self.assertTrue(app.alive())
            d.key("Escape")
            self.assertEqual(app.wait(), 0)


if __name__ == "__main__":
    unittest.main()
