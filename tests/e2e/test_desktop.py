"""The program among the other programs of a desktop: files given on the
command line, --help and --version without a display, the window's class
and icon as a dock reads them, and the window enlarged on a large screen,
pixel for pixel."""

import os
import subprocess
import unittest

import actions
import procs
import screen
import sound
from desktop import Desktop
from png import RED, Shot
from screen import alert_box, alert_buttons
from test_formats import wait_upper


def version():
    with open(os.path.join(procs.HERE, "..", "..", "CMakeLists.txt")) as f:
        for line in f:
            if line.startswith("project(quorblet VERSION "):
                return line.split()[2]
    raise AssertionError("no version in CMakeLists.txt")


class CommandLineTest(unittest.TestCase):

    def test_help_version_and_bad_options_without_a_display(self):
        # (arguments, status, what standard output holds, what standard error holds)
        cases = [
            (["--help"], 0, "usage: quorblet", ""),
            (["--version"], 0, f"quorblet {version()}\n", ""),
            (["--scale"], 2, "", "--scale needs a value"),
            (["--scale", "0"], 2, "", "--scale takes a whole number"),
            (["--scale=x"], 2, "", "--scale takes a whole number"),
            (["--frobnicate"], 2, "", "unknown option '--frobnicate'"),
        ]
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        for args, status, out, err in cases:
            with self.subTest(args=args):
                r = subprocess.run([procs.program_path(), *args], env=procs.sanitizer_env(env),
                                   capture_output=True, text=True, timeout=30)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertIn(out, r.stdout)
                self.assertIn(err, r.stderr)
                if status == 2:
                    self.assertIn("usage: quorblet", r.stderr, "a wrong command line shows the usage")
                    self.assertEqual(r.stdout, "")
                else:
                    self.assertEqual(r.stderr, "")


class StartFileTest(unittest.TestCase):

    def test_files_named_at_start(self):
        signal = sound.speech(sound.SHORT_SPEECH)
        usamples = sound.to_unsigned(signal)
        with Desktop() as d:
            wav = sound.write_wav(os.path.join(d.dir, "memo.wav"), signal)
            flac = os.path.join(d.dir, "memo.flac")
            subprocess.run(["sox", wav, flac], check=True, timeout=60)
            own = os.path.join(d.dir, "memo.qbt")
            with open(own, "wb") as f:
                f.write(sound.encode(usamples))
            with open(own, "rb") as f:
                own_samples = sound.decode(f.read())
            for path, want in ((wav, usamples), (flac, usamples), (own, own_samples)):
                with self.subTest(file=os.path.basename(path)):
                    app = actions.start(d, [path])
                    wait_upper(self, d, want, os.path.basename(path))
                    self.assertTrue(screen.view_empty(d.shot(), screen.LOWER_VIEW))
                    d.key("Escape")
                    self.assertEqual(app.wait(), 0)

    def test_no_sound_and_several_files(self):
        with Desktop() as d:
            text = os.path.join(d.dir, "notes.txt")
            with open(text, "w") as f:
                f.write("a shopping list, not a sound\n" * 20)
            wav = sound.write_wav(os.path.join(d.dir, "tone.wav"), sound.tone(440, 5000))
            # (arguments, the box's lines, whether the upper view then holds the tone)
            cases = [([text], None, False),
                     ([wav, text, "b.wav"], ["Only the first file was opened.", f"Not opened: {text}, b.wav"],
                      True)]
            for args, lines, opened in cases:
                with self.subTest(args=[os.path.basename(a) for a in args]):
                    app = actions.start(d, args, until=alert_box)
                    s, box = screen.wait_alert(d)
                    d.save_png("start_box", s)
                    if lines:
                        self.assertEqual([t for _, t in screen.text_lines(s, box) if t][:2], lines)
                    d.click_until(*alert_buttons(s, box)[0], lambda s: alert_box(s) is None)
                    if opened:
                        wait_upper(self, d, sound.to_unsigned(sound.tone(440, 5000)), "the first file")
                    else:
                        screen.wait_editor(d)
                        self.assertTrue(screen.view_empty(d.shot(), screen.UPPER_VIEW),
                                        "a file that is no sound leaves the editor empty")
                    d.key("Escape")
                    self.assertEqual(app.wait(), 0)


class WindowTest(unittest.TestCase):

    def test_class_and_icon(self):
        with Desktop() as d:
            app = actions.start(d)
            props = subprocess.run(["xprop", "-display", d.display, "-id", str(app.window), "WM_CLASS",
                                    "_NET_WM_ICON"], capture_output=True, text=True, timeout=30).stdout
            self.assertIn('WM_CLASS(STRING) = "quorblet", "Quorblet"', props)
            self.assertIn("_NET_WM_ICON(CARDINAL) = \tIcon (48 x 48):", props)
            d.key("Escape")
            self.assertEqual(app.wait(), 0)


def shrunk(shot, k):
    """Every k-th pixel of every k-th row: a picture enlarged k times, back
    at its size."""
    w, h = shot.width // k, shot.height // k
    rows = []
    for y in range(h):
        row = shot.data[(y * k * shot.width) * 3:((y * k + 1) * shot.width) * 3]
        rows.append(b"".join(row[x * k * 3:x * k * 3 + 3] for x in range(w)))
    return Shot(w, h, b"".join(rows))


def blocks_whole(shot, k):
    """True when each k by k block of the picture is of one colour."""
    for y in range(0, shot.height, k):
        for x in range(0, shot.width, k):
            p = shot.pixel(x, y)
            if any(shot.pixel(x + i, y + j) != p for j in range(k) for i in range(k)):
                return False
    return True


def unlike(a, b):
    """Where two editor shots differ, leaving out the blinking cursor lines
    and the pointer's corner (the pointer is the X server's own, drawn at
    its size whatever the window's scale); None when they agree."""
    skip = screen.CURSOR_COLUMNS
    return a.diff(b, 0, 0, 800, 584, skip_columns=skip) or a.diff(b, 0, 584, 784, 600, skip_columns=skip)


class ScaleTest(unittest.TestCase):

    def test_large_screen(self):
        with Desktop(screen_size=(3840, 2160), window_size=(800, 600)) as d:
            app = actions.start(d, ["--scale", "1"])
            self.assertEqual(d.geometry(app.window), (0, 0, 800, 600), "--scale 1 gives the window of today")
            d.move(*screen.PARK)
            plain = d.wait_screen(screen.editor_shown)[0]
            d.key("Escape")
            self.assertEqual(app.wait(), 0)

            # Chosen from the screen: 80% of 2160 rows holds 600 twice.
            d.window_size = (1600, 1200)
            app = launch_scaled(d)
            procs.wait_until(lambda: d.geometry(app.window) == (0, 0, 1600, 1200), 10, 0.1,
                             "the window was not enlarged twice")
            d.move(2 * screen.PARK[0], 2 * screen.PARK[1])
            # The cursor lines blink: their columns are left out.
            seen = {}

            def same(s):
                seen["shot"], seen["diff"] = s, unlike(shrunk(s, 2), plain)
                return seen["diff"] is None
            try:
                big = d.wait_screen(same, timeout=20)[0]
            except procs.WaitTimeout:
                d.save_png("scaled", seen["shot"])
                d.save_png("plain", plain)
                self.fail(f"the enlarged window differs from the window of scale 1 in {seen['diff']}")
            d.save_png("scaled", big)
            self.assertTrue(blocks_whole(big.crop(0, 0, 400, 300), 2), "each pixel drawn as a 2x2 block")

            # A click on the enlarged Open button opens the file selector,
            # drawn enlarged as well.
            r = screen.BUTTONS["Open"]
            d.click_until(2 * (r.x + r.w // 2), 2 * (r.y + r.h // 2),
                          lambda s: screen.selector_shown(shrunk(s, 2)), message="the click opened nothing")
            d.save_png("selector", d.shot())
            d.key("Escape")
            d.wait_screen(lambda s: screen.editor_shown(shrunk(s, 2)))
            d.key("Escape")
            self.assertEqual(app.wait(), 0)


def launch_scaled(d, timeout=30):
    """Starts the program as a user would, letting it choose its scale, and
    waits for its window to be drawn."""
    app = actions.launch(d)
    app.wait_window(screen.TITLE, timeout)
    procs.wait_until(lambda: d.x.focus(app.window), timeout, 0.2, "the window did not take the keyboard")
    return app


if __name__ == "__main__":
    unittest.main()
