"""The capture window with the real program: how it opens, its live scope of
the microphone, recording into the first buffer and what the upper view
shows after Done, Cancel and Esc."""

import re
import unittest

import actions
import procs
import screen
import sound
from desktop import Desktop
from png import RED, WHITE, check_reference
from screen import alert_buttons


class OpeningTest(unittest.TestCase):

    def test_openers_and_closers(self):
        # Each way of opening shows the window centred, idle, with 00:00
        # and 0k and a silent scope; each way of closing an idle window with
        # an empty first buffer brings the editor back as it was.
        cases = [("Ctrl+A", "Done"), ("Capture button", "Cancel"), ("File > Capture", "Escape"),
                 ("a", "Done")]
        with Desktop() as d:
            app = actions.start(d)
            before = screen.wait_editor(d)
            for opener, closer in cases:
                with self.subTest(opener=opener, closer=closer):
                    s = actions.open_capture(d, opener)
                    self.assertTrue(screen.capture_window_open(s))
                    self.assertTrue(screen.scope_silent(s), "silence before anything is spoken")
                    # Title, labels, 00:00 and 0k, the four buttons with
                    # Start focused and Stop disabled.
                    check_reference(self, screen.without_scope(s), "capture_window")
                    actions.close_capture(d, closer)
                    screen.wait_views_as(d, before)
            self.assertTrue(app.alive())
            d.key("Escape")
            self.assertEqual(app.wait(), 0)


class ScopeTest(unittest.TestCase):

    def test_scope_follows_the_microphone(self):
        with Desktop() as d:
            app = actions.start(d)
            actions.open_capture(d)
            signal = sound.speech(sound.SHORT_SPEECH)

            # The scope shows the latest input block only: keep speaking
            # until a screenshot catches a loud one.
            def loud(s):
                if d.mic.pending() < 2 * len(signal):
                    d.mic.feed_samples(signal)
                return screen.scope_signal(s, 15)
            s, _ = d.wait_screen(loud, 20, "the scope did not show the speech")
            d.save_png("scope", s)
            # Red bars through the middle row on white, inside the scope's
            # 390 columns and 90 rows only.
            self.assertNotIn(None, screen.scope_columns(s))
            x0, y0, x1, y1 = screen.SCOPE.box
            self.assertEqual(s.others(WHITE, screen.METER.right, y0 - 5, x0, y1 + 5), [])
            self.assertEqual(s.others(WHITE, x1, y0 - 5, screen.CAPTURE_BUTTONS["Start"][0], y1 + 5), [])
            self.assertEqual(s.others(WHITE, x0, y0 - 5, x1, y0), [])
            self.assertEqual(s.others(WHITE, x0, y1, x1, y1 + 5), [])
            self.assertIn(RED, s.colours(x0, y0, x1, y1))
            # Back to one line once the microphone is quiet; not recording,
            # so the values stay at 00:00 and 0k.
            d.mic.wait_drained()
            s, _ = d.wait_screen(screen.scope_silent, 10, "the scope did not come back to silence")
            check_reference(self, screen.without_scope(s), "capture_window")
            actions.close_capture(d, "Escape")
            d.key("Escape")
            self.assertEqual(app.wait(), 0)


THROW_AWAY = re.compile(r"Throw away the (\d+):(\d\d)\.(\d) just recorded\?")


def answer_throw_away(test, d, key):
    """Waits for the question that Cancel or Esc asks before a take goes,
    checks that it is one line naming a time, answers it by its key (y or
    n) and gives the seconds it named."""
    shot, box = screen.wait_alert(d)
    lines = actions.question_lines(shot, box)
    test.assertEqual(len(lines), 1, lines)
    m = THROW_AWAY.fullmatch(lines[0])
    test.assertIsNotNone(m, lines[0])
    test.assertEqual(len(alert_buttons(shot, box)), 2, "Yes and No")
    d.key(key)
    d.wait_screen(lambda s: screen.alert_box(s) != box, 10 * screen.slow(), "the question did not close")
    return int(m[1]) * 60 + int(m[2]) + int(m[3]) / 10


class RecordingTest(unittest.TestCase):

    @staticmethod
    def recording_problems(shot):
        """What is wrong with the editor as it should show a recording: red
        bars mirrored about the upper view's middle row, some of them more
        than the silence line (how tall depends on how much silence the
        buffer holds around the speech), and an empty lower view. None when
        all is well."""
        cols = screen.inner(screen.bars(shot, screen.UPPER_VIEW, RED))
        bad = screen.mirror_problems(cols)
        if bad:
            return f"columns of the upper view that are not mirrored red bars: {bad[:5]}"
        if max(b - a for a, b in cols) < 3:
            return "the speech does not show"
        if not screen.view_empty(shot, screen.LOWER_VIEW):
            return "the lower view is not empty"
        return None

    def wait_recording_shown(self, d, differs_from=None):
        def shown(s):
            return self.recording_problems(s) is None \
                and (differs_from is None or screen.views_diff(s, differs_from) is not None)
        s = screen.settle(d, shown)
        self.assertIsNone(self.recording_problems(s))
        if differs_from is not None:
            self.assertIsNotNone(screen.views_diff(s, differs_from), "the view shows the longer buffer")
        return s

    def test_done_keeps_cancel_and_escape_roll_back(self):
        signal = sound.speech(sound.SHORT_SPEECH)
        with Desktop() as d:
            app = actions.start(d)
            empty = actions.open_capture(d, "Ctrl+A")

            # Start, Stop, Done: the recording shows in the upper view.
            actions.record(d, signal, by="key")
            s = d.shot()
            self.assertNotEqual(screen.capture_values(s).data, screen.capture_values(empty).data,
                                "the values count the recording")
            actions.close_capture(d, "Done", "key")
            kept = self.wait_recording_shown(d)
            d.save_png("done", kept)

            # Reopened, the window counts what the buffer holds.
            s = actions.open_capture(d, "Capture button")
            values = screen.capture_values(s)
            self.assertNotEqual(values.data, screen.capture_values(empty).data)

            # Start, Stop, Cancel and Yes to its question: the view and the
            # buffer's length are as they were.
            actions.record(d, signal)
            actions.press_capture(d, "Cancel")
            answer_throw_away(self, d, "y")
            screen.wait_views_as(d, kept)  # rolled back
            s = actions.open_capture(d, "File > Capture")
            self.assertIsNone(screen.capture_values(s).diff(values), "the length is back to what it was")

            # Start by Enter on the focused Start button, then Esc while
            # recording and Yes to its question: closes and rolls back.
            d.key("Return")
            actions.wait_recording(d, True)
            actions.speak(d, signal)
            d.key("Escape")
            answer_throw_away(self, d, "y")
            screen.wait_views_as(d, kept)  # rolled back
            s = actions.open_capture(d, "Ctrl+A")
            self.assertIsNone(screen.capture_values(s).diff(values))

            # Done while recording asks; No goes on recording, Yes closes
            # and keeps what was recorded behind the earlier recording.
            d.key("s")
            actions.wait_recording(d, True)
            actions.speak(d, signal)
            d.key("d")
            q, box = screen.wait_alert(d)
            check_reference(self, q.crop(*box), "paused_question")
            buttons = alert_buttons(q, box)
            self.assertEqual(len(buttons), 2)
            d.key("n")
            actions.wait_recording(d, True)
            d.key("d")
            q, box = screen.wait_alert(d)
            d.click(*alert_buttons(q, box)[0])
            d.move(*screen.PARK)
            longer = self.wait_recording_shown(d, differs_from=kept)
            d.save_png("appended", longer)
            s = actions.open_capture(d, "a")
            self.assertNotEqual(screen.capture_values(s).data, values.data)
            # The window opened idle again after a Done while recording.
            self.assertTrue(screen.button_enabled(s, "Start"))
            self.assertFalse(screen.button_enabled(s, "Stop"))
            actions.close_capture(d, "Escape")

            self.assertTrue(app.alive())
            d.key("Escape")
            self.assertEqual(app.wait(), 0)


class ThrowAwayTest(unittest.TestCase):

    def test_esc_and_cancel_ask_before_a_take_goes(self):
        # Esc and Cancel, while recording and after Stop, ask first, naming
        # the time recorded: No keeps the take (recording goes on if it was
        # on), Yes throws it away as one step that Undo takes back.
        signal = sound.speech(sound.SHORT_SPEECH)
        cases = [(closer, recording, answer)
                 for closer in ("Escape", "Cancel")
                 for recording in (True, False)
                 for answer in ("n", "y")]
        with Desktop() as d:
            app = actions.start(d)
            before = screen.wait_editor(d)
            for closer, recording, answer in cases:
                with self.subTest(closer=closer, recording=recording, answer=answer):
                    actions.open_capture(d)
                    actions.press_capture(d, "Start")
                    actions.wait_recording(d, True)
                    actions.speak(d, signal)
                    if not recording:
                        actions.press_capture(d, "Stop")
                        actions.wait_recording(d, False)
                    if closer == "Escape":
                        d.key("Escape")
                    else:
                        actions.press_capture(d, "Cancel")
                    seconds = answer_throw_away(self, d, answer)
                    self.assertGreaterEqual(seconds, len(signal) / sound.RATE - 0.2, "the take holds the speech")
                    if answer == "n":
                        # Still open, recording as it was; Done keeps the take.
                        actions.wait_recording(d, recording)
                        actions.press_capture(d, "Done")
                        if recording:
                            screen.wait_alert(d)
                            d.key("y")
                        screen.wait_editor(d)
                        s = screen.settle(d, lambda s: screen.views_diff(s, before) is not None)
                        self.assertIsNotNone(screen.views_diff(s, before), "the take was kept")
                    else:
                        screen.wait_views_as(d, before)
                        # One Undo brings the take back.
                        d.key("ctrl+z")
                        s = screen.settle(d, lambda s: screen.views_diff(s, before) is not None)
                        self.assertIsNotNone(screen.views_diff(s, before), "Undo brought the take back")
                    # Undo of the recording itself: the editor as at the start.
                    d.key("ctrl+z")
                    screen.wait_views_as(d, before)
            self.assertTrue(app.alive())


class SecondsLineTest(unittest.TestCase):

    def test_seconds_count_this_capture_and_the_whole(self):
        # A first capture of 8 blocks; the window opened again reads none
        # new of the whole so far, and 4 blocks more recorded read as new
        # beside the new whole, both as m:ss.mmm ("0:00.372 new, 0:01.115
        # in all").
        with Desktop(pad=False, name=self.id()) as d:
            app = actions.start(d)
            d.mic.speed = 4
            actions.capture_by_keys(d, sound.tone(440, 8 * 1024))
            actions.open_capture(d)
            first = screen.expected_capture_texts(8 * 2048, 0)
            self.assertEqual(first[0], "0:00.000 new, 0:00.743 in all")
            d.wait_screen(lambda s: screen.capture_texts(s) == first, 10 * screen.slow(),
                          f"the window does not read {first}")
            actions.press_capture(d, "Start")
            actions.wait_recording(d, True)
            d.mic.feed_samples(sound.tone(440, 4 * 1024))
            both = screen.expected_capture_texts(12 * 2048, 4 * 2048)
            self.assertEqual(both[0], "0:00.372 new, 0:01.115 in all")
            d.wait_screen(lambda s: screen.capture_texts(s) == both, 20 * screen.slow(),
                          f"the window does not read {both}")
            actions.press_capture(d, "Stop")
            actions.wait_recording(d, False)
            actions.close_capture(d, "Done")
            d.key("Escape")
            self.assertEqual(app.wait(), 0)


class ClickTest(unittest.TestCase):

    def test_buttons_answer_clicks_on_a_busy_machine(self):
        # The window's buttons take an ordinary click, each time, while one
        # process per core spins beside the program: the window gives up the
        # processor on the passes that find no input block, so the library's
        # input thread, which takes in the pointer and the buttons, gets its
        # turn. (ctest runs this test alone: the load is all its own.)
        with Desktop() as d:
            app = actions.start(d)
            with procs.busy_machine():
                for round in range(3):
                    for closer in ("Done", "Cancel"):
                        with self.subTest(round=round, closer=closer):
                            actions.open_capture(d)
                            try:
                                actions.press_capture(d, "Start", "click")
                                actions.wait_recording(d, True, timeout=3)
                                actions.press_capture(d, "Stop", "click")
                                actions.wait_recording(d, False, timeout=3)
                                actions.press_capture(d, closer, "click")
                                if closer == "Cancel":
                                    # What Start to Stop took asks first: Yes.
                                    q, box = screen.wait_alert(d, timeout=3)
                                    d.click(*alert_buttons(q, box)[0])
                                    d.move(*screen.PARK)
                                screen.wait_editor(d, timeout=3)
                            finally:
                                if screen.capture_window_open(d.shot()):
                                    d.key("Escape")
                                    if screen.alert_box(d.shot()):
                                        d.key("y")
                                    screen.wait_editor(d)
            d.key("Escape")
            self.assertEqual(app.wait(), 0)


if __name__ == "__main__":
    unittest.main()
