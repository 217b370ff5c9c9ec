"""Save as the user meets it in the real program: a name that already
names a file is replaced only after a question that names it (No and Esc
leave the file byte for byte, Yes replaces it whole), and Save recording
writes the first buffer in every format Save writes, while Save with an
empty lower view and sound in the upper names that command."""

import os
import subprocess
import unittest

import actions
import procs
import screen
import sound
from desktop import Desktop
from png import BLUE, RED

OLD_BYTES = b"an older memo, not to be lost\n"


def box_text(shot, box):
    """The lines of text of an alert above its buttons."""
    buttons = screen.alert_buttons(shot, box)
    top = min(b[1] for b in buttons) - 8 if buttons else box[3]
    return [t for y, t in screen.text_lines(shot, box) if t and y < top]


def open_signal(test, d, signal, name="in.wav"):
    """Opens the signal (written as a WAV) into the upper view and waits
    until the view shows it."""
    actions.open_file(d, sound.write_wav(os.path.join(d.dir, name), signal))
    want = screen.inner(screen.expected_bars(sound.to_unsigned(signal), len(signal)))
    shot = screen.settle(d, lambda s: screen.inner(screen.bars(s, screen.UPPER_VIEW, RED)) == want)
    test.assertEqual(screen.inner(screen.bars(shot, screen.UPPER_VIEW, RED)), want, "the upper view shows the WAV")
    return shot


def speexdec(test, path):
    raw = path + ".raw"
    r = subprocess.run(["speexdec", path, raw], capture_output=True, text=True, timeout=60)
    test.assertEqual(r.returncode, 0, r.stderr)
    test.assertIn("Decoding 11025 Hz audio using narrowband mode (mono)", r.stderr)
    with open(raw, "rb") as f:
        return len(f.read()) // 2


class ReplaceTest(unittest.TestCase):

    def test_question_before_a_file_is_replaced(self):
        signal = sound.speech(sound.SHORT_SPEECH)
        long_name = "a" * 120 + ".wav"
        # name, how the question is answered, whether the file is replaced.
        cases = [
            ("memo.wav", "No", False),
            ("memo.wav", "n", False),
            ("memo.wav", "Escape", False),
            ("memo.wav", "Yes", True),
            (long_name, "No", False),
            (long_name, "y", True),
        ]
        with Desktop() as d:
            app = actions.start(d)
            upper = open_signal(self, d, signal)
            d.key("c")
            d.key("p")
            want = screen.inner(screen.bars(upper, screen.UPPER_VIEW, RED))
            screen.settle(d, lambda s: screen.inner(screen.bars(s, screen.LOWER_VIEW, BLUE)) == want)
            for name, answer, replaced in cases:
                with self.subTest(name=name[:12], answer=answer):
                    path = os.path.join(d.dir, name)
                    with open(path, "wb") as f:
                        f.write(OLD_BYTES)
                    actions.press(d, *screen.BUTTONS["Save"].centre)
                    actions.file_selector(d, path)
                    actions.park(d)
                    shot, box = screen.wait_alert(d)
                    lines = box_text(shot, box)
                    if name == long_name:
                        # The base name, shortened in its middle to one line.
                        self.assertEqual(len(lines), 1)
                        self.assertTrue(lines[0].startswith("aaaa") and "..." in lines[0], lines[0])
                        self.assertTrue(lines[0].endswith("aaa.wav exists. Replace it?"), lines[0])
                        self.assertEqual(len(lines[0]), 64)
                    else:
                        self.assertEqual(lines, ["memo.wav exists. Replace it?"])
                    buttons = screen.alert_buttons(shot, box)
                    self.assertEqual(len(buttons), 2, "Yes and No")
                    if answer in ("Yes", "No"):
                        actions.press(d, *buttons[0 if answer == "Yes" else 1])
                    else:
                        d.key(answer)
                    actions.park(d)
                    screen.wait_editor(d)
                    if replaced:
                        procs.wait_until(lambda: os.path.getsize(path) > 44, 30 * screen.slow(),
                                           message="the file was not replaced")
                        screen.wait_editor(d)
                        samples, rate, channels, bits = sound.sox_samples(path)
                        self.assertEqual((rate, channels, bits), (11025, 1, 16))
                        self.assertEqual(list(samples), list(signal))
                    else:
                        with open(path, "rb") as f:
                            self.assertEqual(f.read(), OLD_BYTES, "the file is left byte for byte")
                    os.remove(path)
            self.assertTrue(app.alive())
            d.key("Escape")
            self.assertEqual(app.wait(), 0)


class SaveRecordingTest(unittest.TestCase):

    def test_first_buffer_saved_and_named_by_save(self):
        signal = sound.speech(sound.SHORT_SPEECH)
        with Desktop() as d:
            app = actions.start(d)
            open_signal(self, d, signal)

            # Save finds the lower view empty and names the command.
            actions.press(d, *screen.BUTTONS["Save"].centre)
            actions.park(d)
            _, _, lines = actions.answer_box(d)
            self.assertEqual([t for t in lines if t][:2],
                             ["Cannot save empty buffer",
                              "To save the upper view, use File > Save recording... (Ctrl+Shift+S)"])
            actions.park(d)
            screen.wait_editor(d)

            # By key and by menu, in two formats, each read by its own tool.
            for how, name in (("ctrl+shift+s", "rec.wav"), ("menu", "rec.spx"), ("ctrl+shift+s", "rec.qbt")):
                with self.subTest(how=how, name=name):
                    path = os.path.join(d.dir, name)
                    if how == "menu":
                        actions.choose(d, "File", "Save recording")
                    else:
                        d.key(how)
                    actions.file_selector(d, path)
                    actions.park(d)
                    _, _, lines = actions.answer_box(d)
                    self.assertEqual(lines[0], "Selected file:")
                    actions.park(d)
                    procs.wait_until(lambda: os.path.exists(path) and os.path.getsize(path) > 44,
                                       30 * screen.slow(), message="no file was saved")
                    screen.wait_editor(d)
                    if name.endswith(".wav"):
                        samples, rate, channels, bits = sound.sox_samples(path)
                        self.assertEqual((rate, channels, bits), (11025, 1, 16))
                        self.assertEqual(list(samples), list(signal))
                    elif name.endswith(".spx"):
                        self.assertEqual(speexdec(self, path), len(signal))
                    else:
                        with open(path, "rb") as f:
                            self.assertEqual(f.read(), sound.encode(sound.to_unsigned(signal)))
            # The lower view stayed empty throughout.
            self.assertTrue(screen.view_empty(d.shot(), screen.LOWER_VIEW))
            self.assertTrue(app.alive())
            d.key("Escape")
            self.assertEqual(app.wait(), 0)


if __name__ == "__main__":
    unittest.main()
