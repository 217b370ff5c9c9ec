"""Copy and Paste with the real program: the refusals of empty buffers, the
pasted area in the lower view, and the cursors blinking over both views."""

import time
import unittest

import harness
import ui
from harness import BLUE, RED, Desktop, alert_buttons, check_reference


def answer_one_button_alert(test, d, reference):
    """Waits for an alert with one button, holds it against its reference
    and clicks the button; returns the editor as it comes back."""
    s, box = ui.wait_alert(d)
    check_reference(test, s.crop(*box), reference)
    buttons = alert_buttons(s, box)
    test.assertEqual(len(buttons), 1)
    d.click(*buttons[0])
    d.move(*harness.PARK)
    return ui.wait_editor(d)


def no_box_for(d, seconds=0.5):
    """The editor stays free of boxes for a while; returns the last shot."""
    end = time.monotonic() + seconds
    while True:
        s = d.shot()
        if not ui.editor_back(s):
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
            app = d.start()
            before = ui.wait_editor(d)
            for how, reference in cases:
                with self.subTest(how=how):
                    if len(how) == 1:
                        d.key(how)
                    else:
                        ui.click_editor(d, how)
                    answer_one_button_alert(self, d, reference)
                    ui.wait_views_as(d, before)
            self.assertTrue(app.alive())
            d.key("Escape")
            self.assertEqual(app.wait(), 0)


class CopyPasteTest(unittest.TestCase):

    def test_paste_shows_the_copy_and_the_cursors_blink(self):
        with Desktop() as d:
            app = d.start()
            ui.open_capture(d)
            ui.record(d, ui.speech(ui.SHORT_SPEECH))
            ui.close_capture(d, "Done")
            recorded = ui.settle(d, lambda s: not ui.mirror_problems(ui.inner(
                ui.view_columns(s, ui.UPPER_VIEW, RED))))
            upper = ui.view_columns(recorded, ui.UPPER_VIEW, RED)
            self.assertEqual(ui.mirror_problems(ui.inner(upper)), [])

            # Copy (the sliders take the whole buffer) shows nothing.
            ui.click_editor(d, "Copy")
            no_box_for(d)
            ui.wait_views_as(d, recorded)  # Copy changes nothing on the screen

            # Paste: the lower view shows the same picture in blue.
            d.key("p")
            pasted = ui.settle(d, lambda s: ui.inner(ui.view_columns(s, ui.LOWER_VIEW, BLUE)) == ui.inner(upper))
            d.save_png("pasted", pasted)
            self.assertEqual(ui.inner(ui.view_columns(pasted, ui.LOWER_VIEW, BLUE)), ui.inner(upper),
                             "the lower view shows the first buffer in blue")
            ui.wait_views_as(d, recorded, (ui.UPPER_VIEW,))

            # Paste again: the second buffer holds the area twice, so the
            # view's left half and right half show the same columns.
            def halves(s):
                lower = ui.view_columns(s, ui.LOWER_VIEW, BLUE)
                return lower[1:349] == lower[351:699] and None not in ui.inner(lower) \
                    and ui.views_diff(s, pasted) is not None
            # (By key: a click that a loaded machine misses cannot safely be
            # repeated, since a late one would paste a third time.)
            d.key("p")
            twice = ui.settle(d, halves, timeout=15)
            d.save_png("pasted_twice", twice)
            lower = ui.view_columns(twice, ui.LOWER_VIEW, BLUE)
            self.assertIsNotNone(ui.views_diff(twice, pasted), "the lower view changed")
            self.assertNotIn(None, ui.inner(lower))
            self.assertEqual(lower[1:349], lower[351:699], "two copies side by side")

            # The cursors blink over both views: two screenshots a tick apart
            # differ in the cursor columns, which are all lit or all dark,
            # and nowhere else in the views.
            changed = 0
            for _ in range(12):
                a, b = ui.blink_pair(d)
                self.assertIsNone(ui.views_diff(a, b), "only the cursors change")
                phases = [(ui.cursor_phase(a, v, x), ui.cursor_phase(b, v, x))
                          for v in ui.VIEWS for x in ui.CURSOR_COLUMNS]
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
