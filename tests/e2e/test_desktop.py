"""The program among the other programs of a desktop: files given on the
command line (read only once a crash journal left behind has been offered
back), --help and --version without a display, the window's class
and icon as a dock reads them, and the window enlarged on a large screen,
pixel for pixel."""

import os
import signal
import subprocess
import time
import unittest

import actions
import procs
import screen
import sound
from desktop import Desktop
from png import RED, Shot
from screen import alert_box, alert_buttons
from test_formats import wait_upper
from test_journal import QUESTION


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
            missing = os.path.join(d.dir, "gone.wav")
            wav = sound.write_wav(os.path.join(d.dir, "tone.wav"), sound.tone(440, 5000))
            # (arguments, the box's lines, whether the upper view then holds the tone)
            cases = [([text], ["Error", "Not a sound file this program reads"], False),
                     ([missing], ["Error", "Couldn't open file or file in use by another application"], False),
                     ([wav, text, "b.wav"], ["Only the first file was opened.", f"Not opened: {text}, b.wav"],
                      True),
                     # Names as they are ('&' is no underline), and a long
                     # one by its start and end.
                     ([wav, "rock & roll.wav", "x" * 120 + ".wav"],
                      ["Only the first file was opened.", "Not opened: rock & roll.wav and 1 more"], True),
                     ([wav, "y" * 150 + ".wav"],
                      ["Only the first file was opened.", "Not opened: " + "y" * 29 + "..." + "y" * 24 + ".wav"],
                      True)]
            for args, lines, opened in cases:
                with self.subTest(args=[os.path.basename(a) for a in args]):
                    app = actions.start(d, args, until=alert_box)
                    s, box = screen.wait_alert(d)
                    d.save_png("start_box", s)
                    self.assertEqual([t for _, t in screen.text_lines(s, box) if t][:2], lines)
                    d.click_until(*alert_buttons(s, box)[0], lambda s: alert_box(s) is None)
                    if opened:
                        wait_upper(self, d, sound.to_unsigned(sound.tone(440, 5000)), "the first file")
                    else:
                        screen.wait_editor(d)
                        self.assertTrue(screen.view_empty(d.shot(), screen.UPPER_VIEW),
                                        "a file that cannot be read leaves the editor empty")
                    d.key("Escape")
                    self.assertEqual(app.wait(), 0)

    def test_journal_offered_before_the_file_is_opened(self):
        kept = sound.ramp(14000, 5)
        memo = sound.tone(440, 5000)
        with Desktop(pad=False) as d:
            state = d.env()["XDG_STATE_HOME"]
            folder = os.path.join(state, "quorblet")

            def journals():
                return sorted(os.listdir(folder)) if os.path.isdir(folder) else []

            # A session killed with a sound in both buffers leaves its journal.
            app = actions.start(d)
            actions.open_sound(d, sound.write_wav(os.path.join(d.dir, "kept.wav"), kept), kept)
            d.key("ctrl+c", "p")
            screen.wait_view_shows(d, "lower", sound.to_unsigned(kept))
            time.sleep(1.5)   # the journal is durable within a second
            os.kill(app.pid, signal.SIGKILL)
            app.wait(10)
            (left,) = journals()

            # The file named on the command line does not exist yet when the
            # question shows: had it been read before, its Open would have
            # said so. It is there by the time Recover is pressed.
            path = os.path.join(d.dir, "memo.wav")
            app = actions.start(d, [path], until=alert_box)
            shot, box = screen.wait_box(d, steady=True)
            d.save_png("question", shot)
            self.assertEqual([t for _, t in screen.text_lines(shot, box)][0], QUESTION)
            self.assertFalse(screen.view_has(shot, screen.UPPER_VIEW, RED), "the upper view drawn under the question")
            sound.write_wav(path, memo)
            actions.press_box_button(d, shot, box, 0)   # Recover
            actions.park(d)
            # The recovered first buffer is unsaved: the file asks first.
            actions.answer_unsaved(d)
            # The file goes into the first buffer as Open puts it there; the
            # recovered second buffer stays, and the journal now holds both
            # (the opened file by its name).
            screen.wait_view_shows(d, "upper", sound.to_unsigned(memo))
            screen.wait_view_shows(d, "lower", sound.to_unsigned(kept))
            held = (b"", sound.u16_bytes(sound.to_unsigned(kept)), [(0, os.path.realpath(path), 2 * len(memo))])

            def journal_holds():
                named = []
                got = sound.journal_buffers(os.path.join(folder, journals()[0]), named)[:2]
                return got + (named,)
            procs.wait_until(lambda: journals() != [left] and len(journals()) == 1 and journal_holds() == held,
                             10, 0.1, "the journal does not hold the opened file and the recovered paste")
            # The recovered first buffer is a step beneath the Open; the
            # Recover itself one step beneath that.
            d.key("ctrl+z")
            screen.wait_view_shows(d, "upper", sound.to_unsigned(kept))
            screen.wait_view_shows(d, "lower", sound.to_unsigned(kept))
            d.key("ctrl+z")
            screen.wait_view_shows(d, "upper", None)
            screen.wait_view_shows(d, "lower", None)
            d.key("ctrl+y", "ctrl+y")
            screen.wait_view_shows(d, "upper", sound.to_unsigned(memo))
            screen.wait_view_shows(d, "lower", sound.to_unsigned(kept))
            # Esc keeps what is unsaved (the paste) for the next start.
            d.key("Escape")
            actions.finish(self, app)
            (left,) = journals()

            # Discard: the journal goes, the file opens into an editor that
            # holds nothing else, and a normal end leaves no journal.
            app = actions.start(d, [path], until=alert_box)
            shot, box = screen.wait_box(d, steady=True)
            self.assertEqual([t for _, t in screen.text_lines(shot, box)][0], QUESTION)
            actions.discard(d, shot, box)
            screen.wait_view_shows(d, "upper", sound.to_unsigned(memo))
            screen.wait_view_shows(d, "lower", None)
            self.assertNotIn(left, journals(), "Discard kept the journal")
            d.key("Escape")
            actions.finish(self, app)
            self.assertEqual(journals(), [])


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
            plain, app = plain_then_scaled(self, d)
            big = wait_like_plain(self, d, plain, 20, "scaled", "the enlarged window")
            d.save_png("scaled", big)
            self.assertTrue(blocks_whole(big.crop(0, 0, 400, 300), 2), "each pixel drawn as a 2x2 block")

            # A click on the enlarged Open button opens the file selector,
            # drawn enlarged as well; a folder of more files than its list
            # shows gives the list its scroll bar.
            folder = os.path.join(d.dir, "many")
            os.makedirs(folder)
            names = [f"take{i:02}.wav" for i in range(60)]
            for name in names:
                open(os.path.join(folder, name), "wb").close()
            r = screen.BUTTONS["Open"]
            d.click_until(2 * (r.x + r.w // 2), 2 * (r.y + r.h // 2),
                          lambda s: screen.selector_shown(shrunk(s, 2)), message="the click opened nothing")
            d.xdotool("key", "--delay", "15", *["BackSpace"] * (len(os.getcwd()) + 4))
            d.type(folder + "/", 25)
            d.key("Return")
            d.wait_screen(lambda s: [t for _, t, _ in screen.list_rows(shrunk(s, 2), screen.SELECTOR_LIST)][:3]
                          == ["../", names[0], names[1]], 10 * screen.slow(), "the selector did not list the folder")
            selector = d.shot()
            d.save_png("selector", selector)
            self.assertTrue(blocks_whole(selector.crop(160, 120, 1280, 880), 2), "the selector drawn in 2x2 blocks")
            # Closed, it leaves the editor as it was, nothing of it behind.
            d.key("Escape")
            d.move(2 * screen.PARK[0], 2 * screen.PARK[1])
            wait_like_plain(self, d, plain, 10 * screen.slow(), "after-selector", "the window after the selector")
            d.key("Escape")
            self.assertEqual(app.wait(), 0)


def plain_then_scaled(test, d):
    """On d's large screen: the editor at --scale 1, its window as today,
    shot and ended; then the program started as a user would, its window
    enlarged twice and the pointer parked on it. Returns (plain, app): the
    shot at scale 1 and the program at scale 2."""
    app = actions.start(d, ["--scale", "1"])
    test.assertEqual(d.geometry(app.window), (0, 0, 800, 600), "--scale 1 gives the window of today")
    d.move(*screen.PARK)
    plain = d.wait_screen(screen.editor_shown)[0]
    d.key("Escape")
    test.assertEqual(app.wait(), 0)
    # Chosen from the screen: 80% of 2160 rows holds 600 twice.
    d.window_size = (1600, 1200)
    app = launch_scaled(d)
    procs.wait_until(lambda: d.geometry(app.window) == (0, 0, 1600, 1200), 10, 0.1,
                     "the window was not enlarged twice")
    d.move(2 * screen.PARK[0], 2 * screen.PARK[1])
    return plain, app


def wait_like_plain(test, d, plain, timeout, name, what):
    """The shot once the window enlarged twice, shrunk, is the shot plain at
    scale 1 (the blinking cursor lines left out); else both shots are kept
    (the enlarged one as name) and test fails, naming what differs."""
    seen = {}

    def same(s):
        seen["shot"], seen["diff"] = s, unlike(shrunk(s, 2), plain)
        return seen["diff"] is None
    try:
        return d.wait_screen(same, timeout)[0]
    except procs.WaitTimeout:
        d.save_png(name, seen["shot"])
        d.save_png("plain", plain)
        test.fail(f"{what} differs from the window of scale 1 in {seen['diff']}")


def launch_scaled(d, timeout=30):
    """Starts the program as a user would, letting it choose its scale, and
    waits for its window to be drawn."""
    app = actions.launch(d)
    app.wait_window(screen.TITLE, timeout)
    procs.wait_until(lambda: d.x.focus(app.window), timeout, 0.2, "the window did not take the keyboard")
    return app


if __name__ == "__main__":
    unittest.main()
