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
# The top row of the line under the Save box's name field.
FORMAT_LINE_Y = screen.SELECTOR.y + 62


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


# The line under the Save box's name field, as it reads for each name typed.
FORMAT_LINES = [
    ("memo.wav", "WAV, 16-bit mono, 11025 Hz"),
    ("memo", "Quorblet's own frames (only Quorblet reads these)"),
    ("memo.QBT", "Quorblet's own frames (only Quorblet reads these)"),
    ("memo.flac", "FLAC, 16-bit mono, 11025 Hz"),
    ("memo.spx", "Ogg Speex, narrowband mono, 11025 Hz"),
    ("memo.ogg", "Ogg Speex, narrowband mono, 11025 Hz; F2: Vorbis"),
    ("memo.mp3", "MP3, mono, 11025 Hz, 64 kbit/s; F2: title, quality"),
    ("memo.m4a", "Cannot save .m4a files"),
    ("memo.wav.txt", "Cannot save .txt files"),
]


def retype(d, path):
    """In the open selector: empties its name field, whatever it holds
    (the folder at first, a name typed before later), and types path."""
    n = max(len(os.getcwd()), len(d.dir) + 20) + 4
    for i in range(0, n, 20):
        d.xdotool("key", "--delay", "15", *["BackSpace"] * min(20, n - i))
    d.type(path, 25)


def field_line(shot):
    """The text of the line under the selector's name field."""
    x0, y0, x1, _ = screen.SELECTOR.box
    return screen.read_line(shot, x0 + 10, FORMAT_LINE_Y, x1 - 10)


class FormatLineTest(unittest.TestCase):

    def test_line_follows_the_name_and_tab_completes_it(self):
        signal = sound.speech(sound.SHORT_SPEECH)
        with Desktop() as d:
            app = actions.start(d)
            open_signal(self, d, signal)
            d.key("ctrl+shift+s")
            shot = screen.wait_selector(d)
            d.save_png("selector", shot)
            for name, line in FORMAT_LINES:
                with self.subTest(name=name):
                    retype(d, os.path.join(d.dir, name))
                    shot = d.wait_screen(lambda s: field_line(s) == line, 5 * screen.slow(),
                                         f"the line under the name does not read {line!r}")[0]
            d.save_png("selector_line", shot)
            # Typed on, the line changes with the name: the extension
            # completed by hand...
            retype(d, os.path.join(d.dir, "memo.fla"))
            d.wait_screen(lambda s: field_line(s) == "Cannot save .fla files", 5 * screen.slow())
            d.type("c")
            d.wait_screen(lambda s: field_line(s) == "FLAC, 16-bit mono, 11025 Hz", 5 * screen.slow())

            # ... and by Tab, which gives a name without one ".wav", and the
            # file saved is a WAV of the first buffer.
            path = os.path.join(d.dir, "memo")
            retype(d, path)
            d.wait_screen(lambda s: field_line(s) == FORMAT_LINES[1][1], 5 * screen.slow())
            d.key("Tab")
            d.wait_screen(lambda s: field_line(s) == "WAV, 16-bit mono, 11025 Hz", 5 * screen.slow(),
                          "Tab did not complete the name")
            d.key("Return")
            d.wait_screen(lambda s: not screen.selector_shown(s), 10 * screen.slow(), "the selector stayed")
            _, _, lines = actions.answer_box(d)
            self.assertEqual(lines[0], "Selected file:")
            self.assertTrue([t for t in lines if t][1].endswith("/memo.wav"), lines)
            actions.park(d)
            procs.wait_until(lambda: os.path.exists(path + ".wav") and os.path.getsize(path + ".wav") > 44,
                             30 * screen.slow(), message="no file was saved")
            screen.wait_editor(d)
            self.assertFalse(os.path.exists(path))
            samples, rate, channels, bits = sound.sox_samples(path + ".wav")
            self.assertEqual(list(samples), list(signal))
            self.assertTrue(app.alive())
            d.key("Escape")
            self.assertEqual(app.wait(), 0)


def window_props(test, d, window):
    """{name: value} of the window's _NET_WM_NAME, _NET_WM_PID and WM_NAME
    as xprop reads them (a UTF-8 name as its characters)."""
    r = subprocess.run(["xprop", "-display", d.display, "-notype", "-id", str(window), "_NET_WM_NAME",
                        "_NET_WM_PID", "WM_NAME"], capture_output=True, timeout=30,
                       env=dict(os.environ, LC_ALL="C.UTF-8"))
    test.assertEqual(r.returncode, 0, r.stderr)
    props = {}
    for line in r.stdout.decode("utf-8").splitlines():
        name, _, value = line.partition(" = ")
        props[name.strip()] = value.strip()
    return props


def wait_title(test, d, app, title):
    """Waits until the window's _NET_WM_NAME is title; gives its props."""
    want = '"' + title + '"'
    try:
        procs.wait_until(lambda: window_props(test, d, app.window).get("_NET_WM_NAME") == want,
                         10 * screen.slow(), 0.1)
    except procs.WaitTimeout:
        pass
    props = window_props(test, d, app.window)
    test.assertEqual(props.get("_NET_WM_NAME"), want)
    return props


class TitleTest(unittest.TestCase):

    def test_title_names_the_file_and_marks_unsaved_work(self):
        signal = sound.speech(sound.SHORT_SPEECH)
        with Desktop() as d:
            # A file named at start, its name in UTF-8.
            start = sound.write_wav(os.path.join(d.dir, "späť.wav"), signal)
            app = actions.start(d, args=[start])
            props = wait_title(self, d, app, "späť.wav - Quorblet")
            self.assertEqual(props.get("_NET_WM_PID"), str(app.pid))
            self.assertEqual(props.get("WM_NAME"), '"späť.wav - Quorblet"')

            # Each step: what it does, then the title it leaves.
            steps = [
                ("Copy, Paste", lambda: (d.key("c"), d.key("p")), "späť.wav * - Quorblet"),
                ("Save", lambda: actions.save_as(d, os.path.join(d.dir, "take.wav")), "take.wav - Quorblet"),
                ("Open", lambda: open_signal(self, d, signal, "memo.wav"), "memo.wav - Quorblet"),
                ("Paste at Sel a", lambda: d.key("ctrl+v"), "memo.wav * - Quorblet"),
                ("Save recording", lambda: save_recording(d, os.path.join(d.dir, "rec.wav")), "rec.wav - Quorblet"),
            ]
            for what, act, title in steps:
                with self.subTest(step=what):
                    act()
                    screen.wait_editor(d)
                    wait_title(self, d, app, title)
            self.assertTrue(app.alive())
            d.key("Escape")
            self.assertEqual(app.wait(), 0)


def save_recording(d, path):
    """Save recording (Ctrl+Shift+S) under path, a new name."""
    d.key("ctrl+shift+s")
    actions.file_selector(d, path)
    actions.answer_box(d)
    actions.park(d)
    procs.wait_until(lambda: os.path.exists(path), 30 * screen.slow(), message="no file was saved")


if __name__ == "__main__":
    unittest.main()
