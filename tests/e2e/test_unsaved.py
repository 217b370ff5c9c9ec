"""Unsaved sound with the real program: New, Open, Clear and a file named
at start ask before they replace a recording that was never saved; Esc in
the editor keeps it in the journal, and the next start offers it; Discard
in that offer asks again; the Quit question says how much is unsaved."""

import os
import unittest

import actions
import screen
import sound
from desktop import Desktop
from screen import alert_box
from test_journal import QUESTION

BLOCK = 1024


def tenths(samples):
    """An amount of sound as the program's questions name it: m:ss.t."""
    ms = (samples * 1000 + sound.RATE // 2) // sound.RATE
    t = (ms + 50) // 100
    return f"{t // 600}:{t // 10 % 60:02d}.{t % 10}"


def question(d, other_than=None):
    """Waits for a question (of another size than the box other_than);
    returns (shot, box, its lines above the buttons)."""
    shot, box = screen.wait_box(d, steady=True, other_than=other_than)
    return shot, box, actions.question_lines(shot, box)


def answer(d, box, key):
    d.key(key)
    d.wait_screen(lambda s: alert_box(s) != box, 10 * screen.slow(), "the question did not close")


def journals(d):
    folder = os.path.join(d.env()["XDG_STATE_HOME"], "quorblet")
    return sorted(n for n in os.listdir(folder) if n.endswith(".journal")) if os.path.isdir(folder) else []


class UnsavedTest(unittest.TestCase):

    def setUp(self):
        actions.skip_unless_runnable(self)

    def discard_at_start(self, d, args, amount, reply):
        """Starts the program on args, takes Discard in the recovery
        question, checks the second question and answers it with reply;
        gives the program and that second question's box."""
        app = actions.start(d, args, until=alert_box)
        shot, box = screen.wait_box(d, steady=True)
        self.assertEqual(actions.question_lines(shot, box)[0], QUESTION)
        actions.press_box_button(d, shot, box, 1)   # Discard
        actions.park(d)
        _, sure, lines = question(d, other_than=box)
        self.assertEqual(lines, [f"Discard {amount} of unsaved sound for good?"])
        answer(d, sure, reply)
        return app, sure

    def test_replacing_unsaved_sound_asks_and_the_journal_keeps_it(self):
        spoken = sound.speech(sound.SHORT_SPEECH)
        memo = spoken[:len(spoken) // BLOCK * BLOCK]
        memo_u = sound.to_unsigned(memo)
        amount = tenths(len(memo))
        other = sound.tone(440, 6000)
        with Desktop(pad=False) as d:
            path = sound.write_wav(os.path.join(d.dir, "other.wav"), other)
            app = actions.start(d)
            actions.capture_by_keys(d, memo)
            screen.wait_view_shows(d, "upper", memo_u)

            # Each command over the recording asks first, naming how much
            # would go and what would take it: No keeps the recording (Open
            # opens no file selector); Yes does the command, and Undo
            # brings the recording back.
            commands = [
                ("New", lambda: d.key("ctrl+n"), "New empties the upper view", None),
                ("Open", lambda: d.key("ctrl+o"), "Open puts a file in its place", other),
                ("Clear", lambda: actions.choose(d, "Edit", "Clear"), "Clear empties the upper view", None),
            ]
            for name, command, doing, after in commands:
                for key in ("n", "y"):
                    with self.subTest(command=name, answer=key):
                        command()
                        _, box, lines = question(d)
                        self.assertEqual(lines, [f"Throw away {amount} of unsaved sound?", doing])
                        answer(d, box, key)
                        if key == "n":
                            screen.wait_view_shows(d, "upper", memo_u)
                            continue
                        if name == "Open":
                            actions.file_selector(d, path)
                            actions.answer_box(d)   # "Selected file:"
                            actions.park(d)
                        screen.wait_view_shows(d, "upper", sound.to_unsigned(after) if after is not None else None)
                        d.key("ctrl+z")
                        screen.wait_view_shows(d, "upper", memo_u)

            # Esc ends the program at once; the recording stays in the
            # journal, and the next start offers it before the file named
            # on the command line. Discard asks again: No puts the offer
            # back, and Recover then gives the recording.
            d.key("Escape")
            actions.finish(self, app)
            self.assertEqual(len(journals(d)), 1, "Esc did not keep the recording")
            app, sure = self.discard_at_start(d, [path], amount, "n")
            shot, box, lines = question(d, other_than=sure)
            self.assertEqual(lines[0], QUESTION)
            actions.press_box_button(d, shot, box, 0)   # Recover
            actions.park(d)

            # The start file would replace the recovered recording: it asks.
            # No: the recording stays, the file is not opened.
            _, box, lines = question(d, other_than=box)
            self.assertEqual(len(lines), 2, lines)
            self.assertEqual(lines[0], f"Throw away {amount} of unsaved sound?")
            self.assertTrue(lines[1].endswith("other.wav would take its place"), lines[1])
            answer(d, box, "n")
            screen.wait_view_shows(d, "upper", memo_u)
            d.key("Escape")
            actions.finish(self, app)

            # Yes: the file is opened in its place, one Undo from it.
            app = actions.start(d, [path], until=alert_box)
            shot, box = screen.wait_box(d, steady=True)
            actions.press_box_button(d, shot, box, 0)   # Recover
            actions.park(d)
            _, box, lines = question(d, other_than=box)
            self.assertEqual(lines[0], f"Throw away {amount} of unsaved sound?")
            answer(d, box, "y")
            screen.wait_view_shows(d, "upper", sound.to_unsigned(other))
            d.key("ctrl+z")
            screen.wait_view_shows(d, "upper", memo_u)
            d.key("Escape")
            actions.finish(self, app)

            # Discard and Yes: the journal goes, and the next start asks
            # nothing.
            app, _ = self.discard_at_start(d, [], amount, "y")
            screen.wait_view_shows(d, "upper", None)
            d.key("Escape")
            actions.finish(self, app)
            self.assertEqual(journals(d), [])
            app = actions.start(d)
            self.assertIsNone(alert_box(screen.wait_editor(d)))
            d.key("Escape")
            actions.finish(self, app)

    def test_quit_says_how_much_is_unsaved(self):
        # With a recording never saved, the Quit question says how much it
        # is and that the next start offers it, and it does; once it was
        # thrown away knowingly (New, Yes), Quit asks only "Really Quit?"
        # and no journal stays.
        spoken = sound.speech(sound.SHORT_SPEECH)
        memo = spoken[:len(spoken) // BLOCK * BLOCK]
        with Desktop(pad=False) as d:
            app = actions.start(d)
            actions.capture_by_keys(d, memo)
            screen.wait_view_shows(d, "upper", sound.to_unsigned(memo))
            for key in ("n", "y"):
                d.key("q")
                _, box, lines = question(d)
                self.assertEqual(lines, ["Really Quit?", f"{tenths(len(memo))} of sound is not saved:",
                                         "it will be offered at the next start"])
                if key == "n":
                    answer(d, box, key)   # the editor stays
                else:
                    d.key(key)
            actions.finish(self, app)
            self.assertEqual(len(journals(d)), 1)

            app = actions.start(d, until=alert_box)
            shot, box = screen.wait_box(d, steady=True)
            self.assertEqual(actions.question_lines(shot, box)[0], QUESTION)
            actions.press_box_button(d, shot, box, 0)   # Recover
            actions.park(d)
            screen.wait_view_shows(d, "upper", sound.to_unsigned(memo))
            d.key("ctrl+n")
            actions.answer_unsaved(d)
            screen.wait_view_shows(d, "upper", None)
            d.key("q")
            _, box, lines = question(d)
            self.assertEqual(lines, ["Really Quit?"])
            d.key("y")
            actions.finish(self, app)
            self.assertEqual(journals(d), [])

    def test_a_saved_or_opened_buffer_is_replaced_without_a_question(self):
        # Sound that is in a file asks nothing: an opened file before New,
        # Open and Clear; and nothing is left in the journal at the end.
        other = sound.tone(440, 6000)
        with Desktop(pad=False) as d:
            path = sound.write_wav(os.path.join(d.dir, "other.wav"), other)
            app = actions.start(d)
            for name, command in (("New", lambda: d.key("ctrl+n")),
                                  ("Open", lambda: d.key("ctrl+o")),
                                  ("Clear", lambda: actions.choose(d, "Edit", "Clear"))):
                with self.subTest(command=name):
                    actions.open_sound(d, path, other)
                    command()
                    if name == "Open":
                        actions.file_selector(d, path)
                        actions.answer_box(d)
                        actions.park(d)
                        screen.wait_view_shows(d, "upper", sound.to_unsigned(other))
                    else:
                        screen.wait_view_shows(d, "upper", None)
            d.key("Escape")
            actions.finish(self, app)
            self.assertEqual(journals(d), [], "nothing was unsaved")


if __name__ == "__main__":
    unittest.main()
