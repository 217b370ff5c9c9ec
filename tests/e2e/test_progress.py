"""Long Save and Open with the real program: the progress box comes up with
its title, the file's name and a bar that grows; the saved file is exact;
Cancel on a Save leaves the old file byte for byte and nothing beside it;
Esc on an Open leaves the first buffer and the upper view as they were; a
short Save shows no box at all."""

import os
import stat
import time
import unittest

import actions
import screen
import sound
from desktop import Desktop
from png import BLUE, RED
from screen import CURSOR_COLUMNS, PROGRESS_CANCEL, UPPER_VIEW

SPEECH_SECONDS = 2.95  # sound.speech(): about 3 s, 203 whole frames


def speech_file():
    """The speech as the independent loop encodes it: 203 frame records."""
    return sound.encode(sound.to_unsigned(sound.speech()))


def long_file(path, minutes):
    """Writes a file of the speech's records over and over, minutes long,
    and returns its bytes. (The records go on decoding with one codec
    state, as any long file does.)"""
    data = speech_file() * round(minutes * 60 / SPEECH_SECONDS)
    with open(path, "wb") as f:
        f.write(data)
    return data


def open_and_wait(d, path, view_colour=RED):
    """Open of path through the selector; waits for the upper view to show
    it, past any progress box."""
    actions.open_file(d, path)
    return screen.wait_view_drawn(d, "upper", view_colour, timeout=120)


def copy_all_to_second(d):
    """Copy (the whole first buffer: the sliders are where they start) and
    Paste; waits for the lower view to show it."""
    d.key("c")
    d.key("p")
    return screen.wait_view_drawn(d, "lower", BLUE, timeout=60)


def cursors(shot):
    """The upper view's two cursor columns, as the shot shows them."""
    x0, y0, x1, y1 = UPPER_VIEW.box
    return [shot.pixel(x, y) for x in CURSOR_COLUMNS for y in range(y0, y1)]


def box_times(test, shot):
    title, name, times = screen.progress_texts(shot)
    test.assertRegex(times, r"^\d+:\d\d done(, \d+:\d\d left)?$")
    return title, name


class LongSaveTest(unittest.TestCase):

    def test_bar_grows_and_the_file_is_exact(self):
        with Desktop() as d:
            app = actions.start(d)
            source_path = os.path.join(d.dir, "twenty.qbt")
            source = long_file(source_path, 20)
            open_and_wait(d, source_path)
            copy_all_to_second(d)
            path = os.path.join(d.dir, "saved.qbt")
            actions.save_as(d, path)

            # The box, then the same box further on; while it is up the
            # editor's cursors hold still (their blink pauses).
            first, filled = screen.wait_progress(d)
            self.assertEqual(box_times(self, first), ("Saving", "saved.qbt"))
            shots = [first]
            end = time.monotonic() + 1.2
            while time.monotonic() < end:
                time.sleep(0.15)
                s = d.shot()
                if screen.progress_bar(s) is not None:
                    shots.append(s)
            later, more = screen.wait_progress(d, more_than=filled)
            shots.append(later)
            d.save_png("progress_first", first)
            d.save_png("progress_later", later)
            self.assertGreater(more, filled, "the bar grew")
            self.assertGreaterEqual(len(shots), 4)
            for s in shots[1:]:
                self.assertEqual(cursors(s), cursors(first), "the cursors held still under the box")

            screen.wait_editor(d, timeout=120)
            with open(path, "rb") as f:
                saved = f.read()
            self.assertEqual(saved, sound.encode(sound.decode(source)),
                             "the file is the independent loop's encoding of the opened sound")
            d.key("Escape")
            actions.finish(self, app)


class CancelSaveTest(unittest.TestCase):

    def test_cancel_leaves_the_old_file(self):
        with Desktop() as d:
            app = actions.start(d)
            source = os.path.join(d.dir, "twenty.qbt")
            long_file(source, 20)
            open_and_wait(d, source)
            before = copy_all_to_second(d)
            folder = os.path.join(d.dir, "takes")
            os.mkdir(folder)
            path = os.path.join(folder, "take.qbt")
            old = b"an older take, not to be lost\n" * 1000
            with open(path, "wb") as f:
                f.write(old)
            os.chmod(path, 0o640)
            actions.save_as(d, path)
            screen.wait_progress(d)
            actions.press(d, *PROGRESS_CANCEL.centre)
            actions.park(d)
            # Back to the editor with no alert; nothing was written.
            screen.wait_views_as(d, before, timeout=20)
            with open(path, "rb") as f:
                self.assertEqual(f.read(), old, "the old file byte for byte")
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o640)
            self.assertEqual(os.listdir(folder), ["take.qbt"], "no temporary file beside it")
            d.key("Escape")
            actions.finish(self, app)


class CancelOpenTest(unittest.TestCase):

    def test_esc_leaves_the_first_buffer_and_a_short_save_shows_no_box(self):
        with Desktop() as d:
            app = actions.start(d)
            short = speech_file()
            short_path = os.path.join(d.dir, "speech.qbt")
            with open(short_path, "wb") as f:
                f.write(short)
            two_hours = os.path.join(d.dir, "two hours.qbt")
            long_file(two_hours, 120)
            open_and_wait(d, short_path)
            before = screen.wait_editor(d)

            actions.open_file(d, two_hours)
            shot, _ = screen.wait_progress(d)
            self.assertEqual(box_times(self, shot), ("Opening", "two hours.qbt"))
            d.key("Escape")
            screen.wait_views_as(d, before, (UPPER_VIEW,), timeout=20)

            # The first buffer holds the speech still: copied, pasted and
            # saved (a short Save, which shows no box at any moment), it is
            # the speech's file again.
            copy_all_to_second(d)
            path = os.path.join(d.dir, "again.qbt")
            actions.save_as(d, path)
            deadline = time.monotonic() + 20 * screen.slow()
            while True:
                s = d.shot()
                self.assertIsNone(screen.progress_bar(s), "no progress box for a short Save")
                if screen.editor_back(s) and os.path.exists(path) or time.monotonic() > deadline:
                    break
            with open(path, "rb") as f:
                self.assertEqual(f.read(), sound.encode(sound.decode(short)))
            d.key("Escape")
            actions.finish(self, app)


if __name__ == "__main__":
    unittest.main()
