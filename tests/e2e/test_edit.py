"""The Edit menu's commands with the real program, checked in the saved
file: Undo and Redo of pastes, of New and of Open give the buffers back
byte for byte; Cut, then Paste at Sel a, moves an area; Delete takes an
area out of either buffer (the current view's) and leaves the rest exact;
after each the cursors stand at the edit.

The sound comes from WAV files opened into the upper view, and goes out as
WAV files that sox reads back: both hold the samples exactly. A sound of
14000 samples gives 20 samples to each of a view's 700 columns."""

import os
import unittest

import actions
import screen
import sound
from desktop import Desktop

N = 14000
COLUMN = N // 700


def ramp(seed):
    return sound.ramp(N, seed)


class EditTest(unittest.TestCase):

    def setUp(self):
        actions.skip_unless_runnable(self)
        self.saves = 0

    def saved(self, d):
        """Saves the second buffer as a WAV file; its samples as sox reads them."""
        self.saves += 1
        return actions.saved_samples(d, os.path.join(d.dir, f"saved{self.saves}.wav"))

    def open_wav(self, d, name, samples):
        actions.open_sound(d, sound.write_wav(os.path.join(d.dir, name), samples), samples)

    def cursors_at_edit(self, d, view):
        """After a Delete, Cut or Paste at Sel a the sliders stand at the
        edit: notes where, for set_selection, from the lit cursor lines."""
        cols = sorted(actions.lit_selection(d, view))
        self.assertIn(len(cols), (1, 2), f"cursor lines at {cols}")
        actions.selection_at(d, view, cols[0], cols[-1])
        return cols

    def key(self, d, keys, view, samples):
        """Presses keys and waits until the view shows the samples."""
        d.key(keys)
        screen.wait_view_shows(d, view, sound.to_unsigned(samples) if samples else None)

    def test_undo_and_redo_give_the_buffers_back(self):
        a, b = ramp(1), ramp(2)
        with Desktop(pad=False) as d:
            app = actions.start(d)
            self.open_wav(d, "a.wav", a)
            d.key("ctrl+c")
            self.key(d, "p", "lower", a)
            self.key(d, "p", "lower", a + a)
            # Paste twice, Undo once: the file holds one paste.
            self.key(d, "ctrl+z", "lower", a)
            self.assertEqual(self.saved(d), a)
            # Redo, by both of its keys, after an Undo.
            self.key(d, "ctrl+y", "lower", a + a)
            self.key(d, "ctrl+z", "lower", a)
            self.key(d, "ctrl+shift+z", "lower", a + a)
            self.assertEqual(self.saved(d), a + a)
            self.key(d, "ctrl+z", "lower", a)
            self.key(d, "ctrl+z", "lower", None)

            # New, then Undo: the first buffer is back byte for byte.
            self.key(d, "ctrl+n", "upper", None)
            self.key(d, "ctrl+z", "upper", a)
            # Open of another file, then Undo: the same.
            self.open_wav(d, "b.wav", b)
            self.key(d, "ctrl+z", "upper", a)
            d.key("ctrl+c")
            self.key(d, "p", "lower", a)
            self.assertEqual(self.saved(d), a)
            # Redo of the Open (the paste is the newest step: undone first).
            self.key(d, "ctrl+z", "lower", None)
            self.key(d, "ctrl+y", "lower", a)
            self.key(d, "ctrl+z", "lower", None)
            self.assertFalse(screen.alert_box(d.shot()))
            d.key("Escape")
            actions.finish(self, app)

    def test_cut_paste_at_sel_a_and_delete(self):
        a = ramp(3)
        with Desktop(pad=False) as d:
            app = actions.start(d)
            self.open_wav(d, "a.wav", a)
            # Cut columns 100 to 199, then paste them at column 351 of what
            # is left (its first sample): the area has moved. (A cursor in
            # column 350 would stand where screen.editor_back looks.)
            actions.set_selection(d, "upper", 100, 199)
            left = a[:100 * COLUMN] + a[200 * COLUMN:]
            self.key(d, "ctrl+x", "upper", left)
            # Both cursors at the cut's place: sample 2000 of 12000.
            self.assertEqual(self.cursors_at_edit(d, "upper"), [116])
            actions.set_selection(d, "upper", 351, 699)
            at = 351 * (N - 100 * COLUMN) // 700
            moved = left[:at] + a[100 * COLUMN:200 * COLUMN] + left[at:]
            self.key(d, "ctrl+v", "upper", moved)
            # The area marks what was pasted: samples 6017 to 8017 of 14000.
            self.assertEqual(self.cursors_at_edit(d, "upper"), [300, 400])
            # Delete the first 50 columns: the rest stays exact.
            actions.set_selection(d, "upper", 0, 49)
            rest = moved[50 * len(moved) // 700:]
            self.key(d, "Delete", "upper", rest)
            self.assertEqual(self.cursors_at_edit(d, "upper"), [0])
            actions.set_selection(d, "upper", 0, 699)
            d.key("ctrl+c")
            self.key(d, "p", "lower", rest)
            self.assertEqual(self.saved(d), rest)
            # The lower view's sliders make it the current view: Delete takes
            # its first 30 columns out of the second buffer.
            actions.set_selection(d, "lower", 0, 29)
            kept = rest[30 * len(rest) // 700:]
            self.key(d, "Delete", "lower", kept)
            screen.wait_view_shows(d, "upper", sound.to_unsigned(rest))
            self.assertEqual(self.saved(d), kept)
            d.key("Escape")
            actions.finish(self, app)


if __name__ == "__main__":
    unittest.main()
