"""The crash journal.

A program killed (SIGKILL) while it records, or after its capture is done,
is offered back at the next start with the same XDG_STATE_HOME: Recover
gives exactly what was spoken, up to at most a second before the kill;
Discard deletes the journal; a normal Quit leaves none. A capture cancelled
onto an earlier recording is not in the journal. A journal on a full disk
gives one alert, and the recording itself stays whole. A journal of a
program that still runs is not offered to another.

A folder for the journals that is not private (a link, open to others) is
refused: one alert at start-up says why, the capture window says in red
that the recording is not protected, and nothing there is written or
changed. A full disk shows the same line while the capture records. A
journal that cannot be read is named in an alert and left as it was."""

import os
import signal
import struct
import time
import unittest

import actions
import screen
import sound
from desktop import Desktop
from png import BLUE, RED
import procs
from procs import wait_until
from sound import RATE

HEADER = 32              # bytes before the samples of a journal
SECOND = 2 * RATE        # bytes of one second of sound
BLOCK = 1024             # samples in one input block
QUESTION = "Recover the unsaved recording?"
NOT_PROTECTED = ["The recording is not protected", "Its journal cannot be written: a crash would lose it"]
JOURNAL_LINE = "The recording is not protected: a crash would lose it"


def spoken(text):
    """Speech as signed sample bytes, a whole number of input blocks long."""
    s = sound.speech(text)
    return s[:len(s) // BLOCK * BLOCK].tobytes()


def journals(state):
    folder = os.path.join(state, "quorblet")
    return sorted(os.path.join(folder, n) for n in os.listdir(folder)) if os.path.isdir(folder) else []


def journal_samples(path):
    """A journal's samples, as the first buffer holds them."""
    with open(path, "rb") as f:
        return f.read()[HEADER:]


def journal_file(samples, start=1797856200, version=1):
    """The bytes of a journal as the program writes them, of signed samples."""
    header = b"QRBJRNL\n" + struct.pack("<IIHHIq", version, RATE, 16, 1, 1, start)
    return header + sound.as_buffer(samples)


def kill(app):
    os.kill(app.pid, signal.SIGKILL)
    app.wait(10)


class JournalTest(unittest.TestCase):

    def setUp(self):
        actions.skip_unless_runnable(self)
        self.slow = screen.slow()

    def state(self, d):
        return d.env()["XDG_STATE_HOME"]

    def question(self, d, app_env=None):
        """Starts the program, which asks about a journal left behind;
        returns (app, lines of the question, shot, box)."""
        app = actions.start(d, env=app_env, until=screen.alert_box)
        shot, box = screen.wait_box(d, steady=True)
        return app, [t for _, t in screen.text_lines(shot, box)], shot, box

    def save_exact(self, d, want, name):
        """Copy the whole first buffer, Paste, Save: the file must be the
        encode loop's of want (buffer bytes)."""
        actions.press_button(d, "Copy")
        actions.park(d)
        samples = sound.u16_from(want)
        actions.press_until(d, screen.BUTTONS["Paste"].centre, lambda s: not screen.view_problems(
            s, "lower", samples, BLUE, skip={0, 699}), settle=2.0, what="the lower view does not show the paste")
        actions.park(d)
        path = os.path.join(d.dir, name)
        actions.save_as(d, path)
        wait_until(lambda: os.path.exists(path), 30 * self.slow, message="no file was saved")
        with open(path, "rb") as f:
            self.assertEqual(f.read(), sound.encode(want), "the saved file is not what was recorded")

    def quit(self, d, app):
        actions.press_button(d, "Quit")
        actions.answer_box(d, 0)
        actions.finish(self, app)

    def test_killed_while_recording_then_recovered(self):
        data = spoken("The quick brown fox jumps over the lazy dog. Pack my box with five dozen liquor jugs.")
        with Desktop(pad=False) as d:
            state = self.state(d)
            app = actions.start(d)
            actions.open_capture(d)
            actions.press_capture(d, "Start")
            actions.wait_recording(d, True)
            d.mic.feed(data)
            time.sleep(len(data) / SECOND * 0.6)
            _, size = screen.capture_texts(d.shot())
            at_kill = int(size.rstrip("k")) * 1024
            kill(app)
            self.assertGreater(at_kill, 2 * SECOND, "too little was recorded before the kill")

            (path,) = journals(state)
            kept = journal_samples(path)
            self.assertGreaterEqual(len(kept), at_kill - SECOND,
                                    f"the journal holds {len(kept)} bytes, the buffer held {at_kill} or more")
            self.assertEqual(kept, sound.as_buffer(data)[:len(kept)], "the journal is not what was spoken")
            self.assertEqual(os.stat(os.path.dirname(path)).st_mode & 0o777, 0o700)
            self.assertEqual(os.stat(path).st_mode & 0o777, 0o600)

            app, lines, shot, box = self.question(d)
            sec = len(kept) // SECOND
            self.assertEqual(lines[0], QUESTION)
            self.assertRegex(lines[1], r"^%02d:%02d long, recorded \d{4}-\d\d-\d\d \d\d:\d\d$"
                             % (sec // 60, sec % 60))
            actions.press_box_button(d, shot, box, 0)   # Recover
            actions.park(d)
            screen.wait_views(d, lambda s: not screen.view_problems(s, "upper", sound.u16_from(kept), RED,
                                                                    skip={0, 699}),
                              message="the upper view does not show the recovered recording")
            self.save_exact(d, kept, "recovered.qbt")
            # What was recovered is this program's journal now, and a
            # normal end deletes it.
            self.assertEqual([journal_samples(p) for p in journals(state)], [kept])
            self.quit(d, app)
            self.assertEqual(journals(state), [])

    def test_killed_after_a_cancel_onto_an_earlier_recording(self):
        first = spoken("The quick brown fox jumps over the lazy dog.")
        second = spoken("Pack my box with five dozen liquor jugs.")
        with Desktop(pad=False) as d:
            state = self.state(d)
            app = actions.start(d)
            actions.capture_with_mouse(d, app, first, speed=4.0)
            actions.capture_with_mouse(d, app, second, speed=4.0, before=len(first), stop=False)
            actions.press(d, *screen.CAPTURE_BUTTONS["Cancel"].centre)
            actions.answer_box(d, 0)   # "Paused": Yes
            actions.park(d)
            screen.wait_editor(d)
            kill(app)
            (path,) = journals(state)
            self.assertEqual(journal_samples(path), sound.as_buffer(first), "the journal is not the first recording")

            # Esc is no answer: the editor comes with an empty upper view,
            # and the journal waits for the next start.
            app, lines, shot, box = self.question(d)
            self.assertEqual(lines[0], QUESTION)
            d.key("Escape")
            screen.wait_editor(d)
            screen.wait_views(d, lambda s: screen.view_empty(s, "upper"), message="Esc recovered the journal")
            self.quit(d, app)
            self.assertEqual(journals(state), [path], "Esc did not keep the journal")

            app, lines, shot, box = self.question(d)
            self.assertEqual(lines[0], QUESTION)
            actions.press_box_button(d, shot, box, 1)   # Discard
            actions.park(d)
            screen.wait_views(d, lambda s: screen.view_empty(s, "upper"), message="the upper view is not empty")
            self.assertEqual(journals(state), [])
            self.quit(d, app)

            # No question at the next start; a normal end leaves no journal.
            app = actions.start(d)
            d.key("Escape")
            actions.finish(self, app)
            self.assertEqual(journals(state), [])

    def test_full_disk_for_the_journal(self):
        with procs.small_tmpfs("size=64k,mode=0700", prefix="quorblet-state-") as mount:
            data = 2 * spoken("The quick brown fox jumps over the lazy dog. Pack my box with five dozen liquor jugs.")
            self.assertGreater(len(data), 3 * 64 * 1024)
            with Desktop(pad=False) as d:
                app = actions.start(d, env=d.env(XDG_STATE_HOME=mount))
                actions.capture_with_mouse(d, app, data, speed=4.0, stop=False)
                # Said at once in the window, while it records, without a box.
                d.wait_screen(lambda s: screen.capture_journal_line(s) == JOURNAL_LINE, 5 * self.slow,
                              "the capture window does not say that the journal failed")
                self.assertIsNone(screen.alert_box(d.shot()))
                actions.press(d, *screen.CAPTURE_BUTTONS["Done"].centre)
                _, _, paused = actions.answer_box(d, 0)
                self.assertEqual(paused[0], "Paused")
                _, _, lines = actions.answer_box(d, 0)
                self.assertEqual(lines[:2], NOT_PROTECTED)
                actions.park(d)
                screen.wait_editor(d)
                self.save_exact(d, sound.as_buffer(data), "whole.qbt")
                # One alert in the run: a second capture records without one.
                actions.capture_with_mouse(d, app, data[:8 * 2 * BLOCK], speed=4.0, before=len(data))
                self.assertIsNone(screen.alert_box(d.shot()))
                self.quit(d, app)
                self.assertEqual(journals(mount), [])

    def test_journal_of_a_running_program_is_not_offered(self):
        data = spoken("The quick brown fox jumps over the lazy dog.")
        with Desktop(pad=False) as d, Desktop(pad=False) as other:
            state = self.state(d)
            app = actions.start(d)
            actions.capture_with_mouse(d, app, data, speed=4.0)
            (path,) = journals(state)
            # A second program with the same state folder shows its editor
            # with no question, and leaves the journal as it is.
            second = actions.start(other, env=other.env(XDG_STATE_HOME=state))
            time.sleep(1.0)
            self.assertIsNone(screen.alert_box(other.shot()))
            self.assertEqual(journals(state), [path])
            self.assertEqual(journal_samples(path), sound.as_buffer(data))
            self.quit(other, second)
            self.assertEqual(journals(state), [path])
            self.quit(d, app)
            self.assertEqual(journals(state), [])


class JournalFolderTest(unittest.TestCase):
    """What the program makes of the journals' folder and of files in it
    that it did not write."""

    def setUp(self):
        actions.skip_unless_runnable(self)
        self.slow = screen.slow()

    def start_with_box(self, d):
        """Starts the program, which shows a box before its editor; returns
        (app, the box's lines) once its one button has closed it (pressed
        again when the library missed the press while the box started)."""
        app = actions.start(d, until=screen.alert_box)
        shot, box = screen.wait_box(d, steady=True)
        lines = [t for _, t in screen.text_lines(shot, box)]
        (ok,) = screen.alert_buttons(shot, box)
        actions.press_until(d, ok, screen.editor_back, what="the box at start-up did not close")
        actions.park(d)
        return app, lines

    def test_a_folder_not_private_is_refused_and_left_as_it_was(self):
        data = spoken("The quick brown fox jumps over the lazy dog.")
        cases = [("a link into a sticky folder open to all", "Its folder is a symbolic link: "),
                 ("a folder of mode 0755", "Its folder is open to others (not 0700): ")]
        for name, why in cases:
            with self.subTest(name), Desktop(pad=False) as d:
                state = d.env()["XDG_STATE_HOME"]
                folder = os.path.join(state, "quorblet")
                shared = os.path.join(d.dir, "shared")
                os.makedirs(state, exist_ok=True)
                os.makedirs(shared)
                os.chmod(shared, 0o1777)
                planted = os.path.join(shared, "1-1.journal")
                with open(planted, "wb") as f:
                    f.write(journal_file(spoken("Pack my box.")))
                if name.startswith("a link"):
                    os.symlink(shared, folder)
                else:
                    os.makedirs(folder)
                    os.chmod(folder, 0o755)
                before = os.lstat(folder)
                shared_before = sorted(os.listdir(shared))

                # At start-up: why, and the journal planted there not offered.
                app, lines = self.start_with_box(d)
                self.assertEqual(lines[:2], [NOT_PROTECTED[0], why + folder])

                # The capture window says it in red while it records; no
                # second box when it closes.
                actions.capture_with_mouse(d, app, data, speed=4.0, stop=False)
                self.assertEqual(screen.capture_journal_line(d.shot()), JOURNAL_LINE)
                actions.press(d, *screen.CAPTURE_BUTTONS["Done"].centre)
                _, _, paused = actions.answer_box(d, 0)
                self.assertEqual(paused[0], "Paused")
                actions.park(d)
                screen.wait_editor(d)
                time.sleep(0.5)
                self.assertIsNone(screen.alert_box(d.shot()), "a second box about the journal")

                after = os.lstat(folder)
                self.assertEqual((after.st_mode, after.st_uid), (before.st_mode, before.st_uid))
                self.assertEqual(sorted(os.listdir(shared)), shared_before)
                with open(planted, "rb") as f:
                    self.assertEqual(f.read(), journal_file(spoken("Pack my box.")))
                actions.press_button(d, "Quit")
                actions.answer_box(d, 0)
                actions.finish(self, app)

    def test_a_journal_that_cannot_be_read_is_named_and_left(self):
        with Desktop(pad=False) as d:
            folder = os.path.join(d.env()["XDG_STATE_HOME"], "quorblet")
            os.makedirs(folder, mode=0o700)
            path = os.path.join(folder, "4242-1797856200.journal")
            content = journal_file(spoken("Pack my box."), version=7)
            with open(path, "wb") as f:
                f.write(content)
            app, lines = self.start_with_box(d)
            self.assertEqual(lines[:2], ["A journal could not be read", "Left as it was: " + path])
            actions.press_button(d, "Quit")
            actions.answer_box(d, 0)
            actions.finish(self, app)
            with open(path, "rb") as f:
                self.assertEqual(f.read(), content)


if __name__ == "__main__":
    unittest.main()
