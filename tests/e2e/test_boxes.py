"""The boxes' text as a reader meets it: an alert's lines a line's height
and a gap apart, a list's rows as far apart as the menus' items with the
selected row drawn whole, in every kind of box the program opens."""

import os
import unittest

import actions
import screen
import sound
from desktop import Desktop
from png import BLACK


def line_problems(shot, box, want):
    """What is wrong with the lines of the alert at box: they must read
    want (its empty lines left out), each line's top LINE_PITCH rows under
    the one before (twice that over an empty line), with no ink in the gap
    between two lines."""
    lines = actions.question_lines(shot, box)
    tops = [y for y, t in screen.text_lines(shot, box) if t in lines]
    if lines != [t for t in want if t]:
        return f"the lines read {lines}, not {want}"
    bad = []
    rows = [i for i, t in enumerate(want) if t]
    for (a, ya), (b, yb) in zip(zip(rows, tops), zip(rows[1:], tops[1:])):
        if yb - ya != (b - a) * screen.LINE_PITCH:
            bad.append(f"line {b} starts {yb - ya} rows under line {a}")
        gap = shot.ink(box[0] + 3, ya + 8, box[2] - 4, yb, BLACK)
        if gap and b == a + 1:
            bad.append(f"ink between lines {a} and {b}: {gap}")
    return "; ".join(bad) or None


class BoxSpacingTest(unittest.TestCase):

    def test_alert_lines(self):
        # Alerts of one, two and three lines of the program's own text, and
        # a question: read from the screen, a line's top 12 rows under the
        # last one's.
        with Desktop() as d:
            app = actions.start(d)
            path = os.path.join(d.dir, "tone.qsp")
            with open(path, "wb") as f:
                f.write(sound.encode(sound.to_unsigned(sound.tone(440, 11025))))
            actions.fill_views(d, path)
            # The question last: its Yes ends the program.
            cases = [
                ("About", lambda: d.key("F1"),
                 ["* Quorblet *", "Version 0.1", "A program to compress audio from file and microphone"]),
                ("Playing area", lambda: actions.press(d, *screen.VIEW_BUTTONS["upper"]["play"].centre),
                 ["Playing area", None, None]),
                ("Really Quit?", lambda: d.key("q"),
                 ["Really Quit?", "0:01.0 of sound is not saved:", "it will be offered at the next start"]),
            ]
            for name, open_it, want in cases:
                with self.subTest(box=name):
                    open_it()
                    d.move(*screen.PARK)
                    s, box = screen.wait_box(d, steady=True)
                    d.save_png(f"box-{name}", s)
                    lines = actions.question_lines(s, box)
                    want = [w if w is not None else (lines[i] if i < len(lines) else "") for i, w in enumerate(want)]
                    self.assertIsNone(line_problems(s, box, want))
                    if name == "Playing area":
                        d.key("Return")
                        screen.wait_editor(d)
                        actions.press_button(d, "stop", "upper")
                    elif name != "Really Quit?":
                        d.key("Escape")
                        screen.wait_editor(d)
            d.key("y")
            actions.finish(self, app)

    def test_list_rows(self):
        # The lists of the Sound devices box and of Open's and Save's file
        # selector: rows DEVICE_ROW_H apart, the selected one drawn whole
        # from its top.
        with Desktop() as d:
            folder = os.path.join(d.dir, "sounds")
            os.makedirs(folder)
            for name in ("a.wav", "b.wav", "c.wav"):
                open(os.path.join(folder, name), "wb").close()
            path = os.path.join(d.dir, "tone.qsp")
            with open(path, "wb") as f:
                f.write(sound.encode(sound.to_unsigned(sound.tone(440, 11025))))
            app = actions.start(d)
            # Save's selector opens only over sound in the lower view.
            actions.fill_views(d, path)

            files = ["../", "a.wav", "b.wav", "c.wav"]

            def devices():
                actions.open_devices(d, "menu")
                return d.wait_screen(screen.devices_box_shown, 10 * screen.slow(), "no Sound devices box")[0]

            def selector(key, lst):
                def open_it():
                    d.key(key)
                    actions.type_path(d, folder + "/")
                    d.key("Return")
                    return d.wait_screen(lambda s: [t for _, t, _ in screen.list_rows(s, lst)] == files,
                                         10 * screen.slow(), "the selector did not list the folder")[0]
                return open_it

            cases = [
                ("Sound devices", devices, [("input", screen.DEVICE_LISTS["input"], None),
                                            ("output", screen.DEVICE_LISTS["output"], None)],
                 lambda d: actions.close_devices(d, "Cancel")),
                ("Open", selector("ctrl+o", screen.SELECTOR_LIST),
                 [("files", screen.SELECTOR_LIST, files)], actions.cancel_selector),
                ("Save", selector("ctrl+s", screen.SAVE_SELECTOR_LIST),
                 [("files", screen.SAVE_SELECTOR_LIST, files)], actions.cancel_selector),
            ]
            for box, open_it, lists, close in cases:
                s = open_it()
                d.save_png(f"list-{box}", s)
                for name, lst, want in lists:
                    with self.subTest(box=box, list=name):
                        rows = screen.list_rows(s, lst)
                        if want is None:
                            self.assertEqual(rows[0][1].split()[1], "default", f"{rows}")
                        self.check_rows(s, lst, rows, want)
                close(d)
                screen.wait_editor(d)
            d.key("Escape")
            d.key("y")
            actions.finish(self, app)

    def check_rows(self, s, lst, rows, want):
        self.assertGreaterEqual(len(rows), 2, f"{rows}")
        if want:
            self.assertEqual([t for _, t, _ in rows], want)
        tops = [y for y, _, _ in rows]
        self.assertEqual(tops, [lst.y + 2 + i * screen.DEVICE_ROW_H for i in range(len(rows))])
        selected = [y for y, _, sel in rows if sel]
        self.assertEqual(len(selected), 1, f"one selected row in {rows}")
        self.assertEqual(screen.highlight_problems(s, lst, selected[0]), [])


if __name__ == "__main__":
    unittest.main()
