"""Save, New and Open with the real program: a recording saved through the
file selector is exactly what an independent Speex loop makes of the
recorded samples, New empties the upper view, and Open brings the file back
into it; Save refuses an empty second buffer, a cancelled selector changes
nothing, and files that cannot be written or read are reported. A file in
which Open finds no sound leaves the recording and its journal as they
were."""

import os
import random
import time
import unittest

import actions
import procs
import screen
import sound
from desktop import Desktop
from png import BLUE, RED, check_reference
from screen import alert_buttons


def selected_file_alert(test, d, path):
    """The "Selected file:" box that follows the selector: two lines, the
    second the chosen path (centred, 8 pixels a character), one button,
    which is clicked. Returns the box's shot."""
    s, box = screen.wait_alert(d)
    lines = screen.alert_lines(s, box)
    test.assertEqual(len(lines), 2, f"two lines of text in {box}")
    width = lines[1][2] - lines[1][0]
    test.assertTrue(8 * len(path) - 4 <= width <= 8 * len(path),
                    f"a line of {width} pixels for the path of {len(path)} characters")
    buttons = alert_buttons(s, box)
    test.assertEqual(len(buttons), 1)
    d.click(*buttons[0])
    d.move(*screen.PARK)
    return s


def one_button_alert(test, d, reference):
    shot, box = actions.answer_alert(d)
    check_reference(test, shot.crop(*box), reference)


def record_copy_paste(d, signal):
    """Records the signal into the empty first buffer, copies all of it and
    pastes it into the second; returns the editor's shot after Done and
    after Paste."""
    actions.open_capture(d)
    actions.record(d, signal)
    actions.close_capture(d, "Done")
    done = screen.settle(d, lambda s: not screen.mirror_problems(screen.inner(screen.bars(s, screen.UPPER_VIEW, RED))))
    upper = screen.inner(screen.bars(done, screen.UPPER_VIEW, RED))
    d.key("c")
    d.key("p")
    pasted = screen.settle(d, lambda s: screen.inner(screen.bars(s, screen.LOWER_VIEW, BLUE)) == upper)
    if screen.inner(screen.bars(pasted, screen.LOWER_VIEW, BLUE)) != upper:
        raise AssertionError("the lower view does not show the pasted recording")
    return done, pasted


def matching_length(shot, view, colour, buf, least, most):
    """The lengths n, least <= n <= most, for which the view shows the first
    n samples of buf exactly (the cursor columns aside)."""
    seen = screen.inner(screen.bars(shot, view, colour))
    prefix = screen.level_prefix(buf[:most])
    return [n for n in range(least, most + 1) if screen.inner(screen.bars_from_prefix(prefix, n)) == seen]


class RoundTripTest(unittest.TestCase):

    def test_save_new_open(self):
        signal = sound.speech()
        with Desktop() as d:
            app = actions.start(d)
            path = os.path.join(d.dir, "speech.qbt")
            done, pasted = record_copy_paste(d, signal)
            d.save_png("pasted", pasted)

            # Save: the selector, the path typed and Return, the box that
            # names the file.
            d.key("ctrl+s")
            actions.choose_file(d, path, confirm="Return")
            selected_file_alert(self, d, path)
            screen.wait_views_as(d, pasted)  # Save changes no view
            with open(path, "rb") as f:
                saved = f.read()

            # The file is the recording as the independent loop encodes it:
            # silence up to the signal, the signal, silence, cut to whole
            # frames.
            offset, n = sound.find_offset(saved, signal)
            self.assertLessEqual(offset + len(signal), n, "the whole signal was recorded and saved")
            buf = sound.recorded(offset, signal, n + 159)

            # The first buffer held between n and n + 159 samples (Save
            # drops the last partial frame); the views show one such length,
            # the upper in red after Done, the lower in blue after Paste.
            lengths = matching_length(done, screen.UPPER_VIEW, RED, buf, n, n + 159)
            self.assertTrue(lengths, "the upper view shows the recording")
            self.assertTrue(set(lengths) & set(matching_length(pasted, screen.LOWER_VIEW, BLUE, buf, n, n + 159)),
                            "the lower view shows the same samples")

            # New: the recording was never saved, so it asks first; Yes,
            # and the upper view empties; the lower view stays.
            d.key("ctrl+n")
            actions.answer_unsaved(d)
            screen.wait_views(d, lambda s: screen.view_empty(s, screen.UPPER_VIEW))
            screen.wait_views_as(d, pasted, (screen.LOWER_VIEW,))

            # Open the file (button, path typed, OK clicked): the upper view
            # shows what the file decodes to.
            actions.click_button(d, "Open")
            actions.choose_file(d, path, confirm="OK")
            selected_file_alert(self, d, path)
            decoded = sound.decode(saved)
            self.assertEqual(len(decoded), n)
            want = screen.inner(screen.expected_bars(decoded, n))
            opened = screen.settle(d, lambda s: screen.inner(screen.bars(s, screen.UPPER_VIEW, RED)) == want)
            d.save_png("opened", opened)
            self.assertEqual(screen.inner(screen.bars(opened, screen.UPPER_VIEW, RED)), want,
                             "the upper view shows the file")
            screen.wait_views_as(d, pasted, (screen.LOWER_VIEW,))
            with open(path, "rb") as f:
                self.assertEqual(f.read(), saved, "Open leaves the file as it was")

            self.assertTrue(app.alive())
            d.key("Escape")
            self.assertEqual(app.wait(), 0)


class RefusalTest(unittest.TestCase):

    def test_refusals_and_failures(self):
        signal = sound.speech(sound.SHORT_SPEECH)
        with Desktop() as d:
            app = actions.start(d)
            empty = screen.wait_editor(d)
            plain = os.path.join(d.dir, "plain")
            with open(plain, "w") as f:
                f.write("a file, not a folder\n")

            # Save with an empty second buffer: its alert, and no selector.
            for how in ("s", "File > Save"):
                with self.subTest(empty_save=how):
                    if how == "s":
                        d.key("s")
                    else:
                        actions.choose(d, "File", "Save")
                    one_button_alert(self, d, "save_empty")
                    screen.wait_views_as(d, empty)
                    for _ in range(5):
                        self.assertFalse(screen.selector_shown(d.shot()), "no file selector")

            # Open, cancelled by the selector's Cancel: nothing changes.
            d.key("ctrl+o")
            s = screen.wait_selector(d)
            check_reference(self, s.crop(*screen.SELECTOR_TITLE.box), "selector_open")
            actions.cancel_selector(d, "Cancel")
            screen.wait_views_as(d, empty)

            done, pasted = record_copy_paste(d, signal)

            # Save, a path typed, then Esc: nothing is written.
            cancelled = os.path.join(d.dir, "cancelled.qbt")
            actions.choose(d, "File", "Save")
            s = screen.wait_selector(d)
            check_reference(self, s.crop(*screen.SELECTOR_TITLE.box), "selector_save")
            files = sorted(os.listdir(d.dir))
            actions.type_path(d, cancelled)
            actions.cancel_selector(d, "Escape")
            screen.wait_views_as(d, pasted)
            self.assertEqual(sorted(os.listdir(d.dir)), files, "nothing written")

            # Save into a "folder" that is a plain file: the box naming the
            # file, then the writer's alert; the views stay.
            unwritable = os.path.join(plain, "sound.qbt")
            actions.click_button(d, "Save")
            actions.choose_file(d, unwritable)
            selected_file_alert(self, d, unwritable)
            one_button_alert(self, d, "write_error")
            screen.wait_views_as(d, pasted)
            with open(plain) as f:
                self.assertEqual(f.read(), "a file, not a folder\n")

            # Open of a file that is not there: the reader's alert; the
            # first buffer and its view stay.
            missing = os.path.join(d.dir, "missing.qbt")
            d.key("o")
            actions.answer_unsaved(d)
            actions.choose_file(d, missing)
            selected_file_alert(self, d, missing)
            one_button_alert(self, d, "read_error")
            screen.wait_views_as(d, pasted)
            self.assertFalse(os.path.exists(missing))

            # The second buffer is whole after all this: saved now, it is
            # the recording.
            good = os.path.join(d.dir, "good.qbt")
            d.key("s")
            actions.choose_file(d, good)
            selected_file_alert(self, d, good)
            screen.wait_editor(d)
            with open(good, "rb") as f:
                offset, n = sound.find_offset(f.read(), signal)
            self.assertLessEqual(offset + len(signal), n)

            self.assertTrue(app.alive())
            d.key("Escape")
            self.assertEqual(app.wait(), 0)


JOURNAL_HEADER = 32   # bytes before a journal's records


def settled_journal(d, quiet=1.5, timeout=30):
    """The path and bytes of the program's one journal, once it has not
    changed for `quiet` seconds."""
    folder = os.path.join(d.env()["XDG_STATE_HOME"], "quorblet")
    seen = {"bytes": None, "since": time.monotonic()}

    def settled():
        names = os.listdir(folder) if os.path.isdir(folder) else []
        if len(names) != 1:
            return None
        path = os.path.join(folder, names[0])
        with open(path, "rb") as f:
            data = f.read()
        if data != seen["bytes"]:
            seen["bytes"], seen["since"] = data, time.monotonic()
        elif len(data) > JOURNAL_HEADER and time.monotonic() - seen["since"] >= quiet:
            return path, data
        return None
    return procs.wait_until(settled, timeout * screen.slow(), message="the journal did not settle")


class OpenWithoutSoundTest(unittest.TestCase):

    def test_text_and_random_bytes_leave_the_recording_and_its_journal(self):
        signal = sound.speech(sound.SHORT_SPEECH)
        with Desktop() as d:
            app = actions.start(d)
            actions.open_capture(d)
            actions.record(d, signal)
            actions.close_capture(d, "Done")
            recorded = screen.settle(d, lambda s: not screen.mirror_problems(
                screen.inner(screen.bars(s, screen.UPPER_VIEW, RED))))
            journal, kept = settled_journal(d)

            text = os.path.join(d.dir, "notes.txt")
            with open(text, "w") as f:
                f.write("Things to record tomorrow: the birds at six.\n")
            noise = os.path.join(d.dir, "noise.bin")
            rnd = random.Random(21)
            with open(noise, "wb") as f:
                f.write(b"\xfe" + bytes(rnd.randrange(256) for _ in range(20000)))
            for path in (text, noise):
                with self.subTest(file=os.path.basename(path)):
                    actions.open_file(d, path, unsaved=True)
                    _, _, lines = actions.answer_box(d)
                    self.assertEqual(lines[:2], ["Error", "Not a sound file this program reads"])
                    actions.park(d)
                    screen.wait_views_as(d, recorded)
                    time.sleep(1.5)  # longer than the journal takes to write a change
                    with open(journal, "rb") as f:
                        self.assertEqual(f.read(), kept, "the journal changed")

            # The first buffer, copied whole, pasted and saved as WAV, is the
            # recording byte for byte.
            d.key("c")
            d.key("p")
            want = screen.inner(screen.bars(recorded, screen.UPPER_VIEW, RED))
            screen.settle(d, lambda s: screen.inner(screen.bars(s, screen.LOWER_VIEW, BLUE)) == want)
            wav = os.path.join(d.dir, "kept.wav")
            actions.save_as(d, wav)
            procs.wait_until(lambda: os.path.exists(wav), 20 * screen.slow(), message="no file was saved")
            samples, rate, channels, _ = sound.sox_samples(wav)
            self.assertEqual((rate, channels), (11025, 1))
            self.assertEqual(sound.to_unsigned(samples).tobytes(), sound.journal_buffers(journal)[0],
                             "the first buffer is not the recording")


class LongPathTest(unittest.TestCase):

    def close_wide_box(self, d, path):
        # The "Selected file:" box names so long a path by its start and its
        # end, in 96 characters that fit the window; read, and closed.
        keep = 96 - 3
        head = (keep + 1) // 2
        short = path[:head] + "..." + path[len(path) - (keep - head):]
        _, box, lines = actions.answer_box(d)
        self.assertEqual(lines[:2], ["Selected file:", short])
        self.assertLessEqual(box[2], screen.WINDOW.w)
        screen.wait_editor(d)

    def test_long_typed_path_is_saved_whole(self):
        # A path of 300 characters typed into the selector (past the 254
        # that a field sized in characters from the byte count would take):
        # Save writes the file under the whole name and no other, and Open
        # of that path reads it back.
        signal = sound.speech(sound.SHORT_SPEECH)
        with Desktop() as d:
            app = actions.start(d)
            folder = os.path.join(d.dir, "f" * 200)
            os.mkdir(folder)
            path = os.path.join(folder, "n" * (300 - len(folder) - 5) + ".qbt")
            self.assertEqual(len(path), 300)
            record_copy_paste(d, signal)
            d.key("s")
            actions.choose_file(d, path)
            self.close_wide_box(d, path)
            # The save goes on after the box closes: its temporary file is
            # renamed to the name when it is done.
            procs.wait_until(lambda: os.listdir(folder) == [os.path.basename(path)], 10 * screen.slow(),
                             message="no file under the whole name alone")
            with open(path, "rb") as f:
                saved = f.read()
            self.assertGreater(len(sound.records(saved)), 0)

            d.key("ctrl+n")
            actions.answer_unsaved(d)
            screen.wait_views(d, lambda s: screen.view_empty(s, screen.UPPER_VIEW))
            d.key("o")
            actions.choose_file(d, path)
            self.close_wide_box(d, path)
            want = screen.inner(screen.expected_bars(sound.decode(saved)))
            opened = screen.settle(d, lambda s: screen.inner(screen.bars(s, screen.UPPER_VIEW, RED)) == want)
            self.assertEqual(screen.inner(screen.bars(opened, screen.UPPER_VIEW, RED)), want,
                             "Open reads the file of the whole name")
            self.assertTrue(app.alive())
            d.key("Escape")
            self.assertEqual(app.wait(), 0)


if __name__ == "__main__":
    unittest.main()
