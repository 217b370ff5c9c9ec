"""The settings file as the real program meets it at start-up: things in its
place that are no settings file (a FIFO, a link to /dev/zero, a file past
64 KiB), a UTF-8 byte-order mark, and device names far longer than a box's
line, from the file and from the command line. Each run must reach its
window, tell what it found in one box that fits the window with its words
readable, and end normally."""

import os
import resource
import unittest

import actions
import procs
import screen
from desktop import Desktop

LINE = 96  # characters of a box's line


def shorten(text, n):
    """A text of one-byte characters as the program shortens it for a box:
    its start and end around "...", the start one longer."""
    if len(text) <= n:
        return text
    keep = n - 3
    head = (keep + 1) // 2
    return text[:head] + "..." + text[len(text) - (keep - head):]


def naming(before, name, after):
    return before + shorten(name, LINE - len(before) - len(after)) + after


def settings_path(d):
    return os.path.join(d.env()["XDG_CONFIG_HOME"], "quorblet", "settings")


def write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def peak_memory_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


class SettingsFileTest(unittest.TestCase):

    def start_with_box(self, d, args=()):
        """Starts the program, which must show a box at once; returns (app,
        the box's lines of text, the box) with the box answered. A plain
        build gets 1 GiB of address space, so that a program that reads
        without end fails here rather than swamping the machine."""
        app = actions.launch(d, args)
        if screen.mode() == "plain":
            try:
                resource.prlimit(app.pid, resource.RLIMIT_AS, (1 << 30, 1 << 30))
            except ProcessLookupError:
                pass
        timeout = 30 * screen.slow()
        app.wait_window(screen.TITLE, timeout)

        def focused():
            if not app.alive():
                raise procs.HarnessError(f"the program ended with {app.proc.returncode}:\n"
                                         + app.stderr()[-3000:])
            return d.x.focus(app.window)
        procs.wait_until(focused, timeout, 0.2, "the window did not take the keyboard")
        d.wait_screen(screen.alert_box, timeout, "no box at start-up")
        actions.wait_pointer(d, timeout)
        self.peak = peak_memory_kib(app.pid)
        shot, box, lines = actions.answer_box(d)
        self.assertGreaterEqual(box[0], 0)
        self.assertLessEqual(box[2], screen.WINDOW.w, "the box fits the window")
        return app, lines[:2]

    def quit(self, d, app):
        screen.wait_editor(d)
        d.key("Escape")
        self.assertEqual(app.wait(20 * screen.slow()), 0)

    def run_case(self, make, args=()):
        """One run on a desktop of its own (so that a program left hanging
        by one case shows nothing to the next): make(settings path) puts
        what the case needs in the file's place; returns the lines of the
        box shown at start-up and the settings path."""
        with Desktop() as d:
            path = settings_path(d)
            os.makedirs(os.path.dirname(path))
            make(path)
            app, lines = self.start_with_box(d, args)
            self.quit(d, app)
            return lines, path

    def test_only_a_regular_file_of_at_most_64_KiB_is_read(self):
        cases = [
            ("a FIFO", os.mkfifo, "not a regular file"),
            ("a link to /dev/zero", lambda p: os.symlink("/dev/zero", p), "not a regular file"),
            ("a 10 MiB value", lambda p: write(p, "input_device = " + "x" * (10 << 20)), "larger than 64 KiB"),
        ]
        for what, make, why in cases:
            with self.subTest(what):
                lines, path = self.run_case(make)
                self.assertEqual(lines, [naming("Settings not read: ", path, ""), why + "; the defaults are used"])
                self.assertLess(self.peak, 200 << 10, "KiB of memory at most at the box")

    def test_long_device_names_are_shortened_in_their_boxes(self):
        # Names from the file (under its cap) and from the command line,
        # each far wider than the window.
        long_arg = "c" + "y" * 100000 + "e"
        for what, name, args in (("200 characters in the file", "n" * 100 + "m" * 100, ()),
                                 ("60 KiB in the file", "a" + "x" * (60 << 10) + "z", ()),
                                 ("100 KB on the command line", long_arg, ("--input", long_arg))):
            with self.subTest(what):
                lines, _ = self.run_case(lambda p: write(p, "" if args else f"input_device = {name}\n"), args)
                self.assertEqual(lines[0], naming('Cannot record from "', name, '"'))
                self.assertTrue(lines[1].endswith('; using "default"'), lines[1])

    def test_byte_order_mark_at_the_start_is_skipped(self):
        # The line is read: the device it names is tried, and told of.
        lines, _ = self.run_case(lambda p: write(p, "\ufeffinput_device = quorblet_after_the_mark\n"))
        self.assertEqual(lines[0], 'Cannot record from "quorblet_after_the_mark"')


if __name__ == "__main__":
    unittest.main()
