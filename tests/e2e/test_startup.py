"""Start-up, the editor window's layout, the about box, Quit and Esc, and the
start-ups that fail: the real program on a private desktop."""

import os
import socket
import threading
import time
import unittest

import actions
import procs
import pulse
import screen
import sound
from desktop import Desktop
from png import BLACK, GREEN, LIGHT_GREY, RED, WHITE, check_reference
from screen import alert_box, alert_buttons

# Command buttons: caption length, index of the underlined letter, x, y, w, h.
BUTTONS = [(name, chars, underline, *screen.BUTTONS[name])
           for name, chars, underline in (("Open", 4, 0), ("Capture", 7, 1), ("Copy", 4, 0), ("Save", 4, 0),
                                          ("Paste", 5, 0), ("Quit", 4, 0))]
# Play, pause and stop under each view: one character, no underline.
SMALL_BUTTONS = [(r.x, r.y) for buttons in screen.VIEW_BUTTONS.values() for r in buttons.values()]
# Labels, right-aligned so that they end at x 78: text length and row.
LABELS = [(text, len(text), y + dy) for dy in (0, 270)
          for text, y in (("CURSORS", 220), ("Sel a", 235), ("Sel b", 250), ("Playback", 265))]
# The views: x, y, w, h. Their cursors stand at columns 0 and 699 at start.
VIEWS = list(screen.VIEWS.values())
# The sliders under each view: row and where the handle stands at start.
SLIDERS = [(sliders[name].y, where) for sliders in screen.SLIDERS.values()
           for name, where in (("sela", "left"), ("selb", "right"), ("playback", "left"))]


def frame_problems(shot, x, y, w, h):
    """What is wrong with the frame of a button at (x, y, w, h): the library
    draws a black rectangle one pixel smaller than the button and a black
    shadow along its right and bottom edges."""
    bad = []
    for i in range(x, x + w - 1):
        for yy in (y, y + h - 2):
            if shot.pixel(i, yy) != BLACK:
                bad.append((i, yy))
    for j in range(y, y + h - 1):
        for xx in (x, x + w - 2):
            if shot.pixel(xx, j) != BLACK:
                bad.append((xx, j))
    for i in range(x + 1, x + w):
        if shot.pixel(i, y + h - 1) != BLACK:
            bad.append((i, y + h - 1))
    for j in range(y + 1, y + h):
        if shot.pixel(x + w - 1, j) != BLACK:
            bad.append((x + w - 1, j))
    return bad


class EditorWindowTest(unittest.TestCase):

    def check_layout(self, d, app):
        self.assertEqual(d.windows("^Quorblet$"), [app.window], "one window titled Quorblet")
        self.assertEqual(d.window_name(app.window), "Quorblet")
        self.assertEqual(d.geometry(app.window), (0, 0, 800, 600))
        s = d.shot()

        # Black, white and light grey, and the cursors' green: nothing is
        # disabled (mid grey) and the views are empty.
        self.assertLessEqual(set(s.colours(0, 0, 800, 600)), {BLACK, WHITE, LIGHT_GREY, GREEN})

        for x, y, w, h in VIEWS:
            with self.subTest(view=y):
                # Plain light grey inside; the two cursor columns blink.
                self.assertEqual(s.others(LIGHT_GREY, x + 1, y, x + w - 1, y + h), [])
                for cx in (x, x + w - 1):
                    self.assertLessEqual(set(s.colours(cx, y, cx + 1, y + h)), {BLACK, WHITE, GREEN})
                # White all round.
                self.assertEqual(s.others(WHITE, x - 3, y - 1, x + w + 3, y), [])
                self.assertEqual(s.others(WHITE, x - 3, y + h, x + w + 3, y + h + 1), [])
                self.assertEqual(s.others(WHITE, x - 3, y, x, y + h), [])
                self.assertEqual(s.others(WHITE, x + w, y, x + w + 3, y + h), [])

        # The white screen: the margin left of the buttons, the strip between
        # the menu bar and the upper view, the space left of the Quit button.
        self.assertEqual(s.others(WHITE, 0, 16, 10, 600), [])
        self.assertEqual(s.others(WHITE, 268, 0, 800, 29), [])
        self.assertEqual(s.others(WHITE, 0, 560, 625, 600), [])

        for caption, n, under, x, y, w, h in BUTTONS:
            with self.subTest(button=caption):
                self.assertEqual(frame_problems(s, x, y, w, h), [])
                inside = s.colours(x + 1, y + 1, x + w - 2, y + h - 2)
                self.assertLessEqual(set(inside), {BLACK, LIGHT_GREY})
                # The caption, centred, n characters of 8 pixels, with the
                # shortcut letter underlined on its lowest row.
                start = x + w // 2 - 4 * n
                ink = s.ink(x + 1, y + 1, x + w - 2, y + h - 2)
                self.assertIsNotNone(ink)
                self.assertGreaterEqual(ink[0], start)
                self.assertLessEqual(ink[2], start + 8 * n)
                self.assertGreaterEqual(ink[2] - ink[0], 8 * n - 4)
                underline = [xx for xx in range(x + 1, x + w - 2) if s.pixel(xx, ink[3] - 1) == BLACK]
                self.assertEqual(underline, list(range(start + 8 * under, start + 8 * under + 8)))

        for x, y in SMALL_BUTTONS:
            with self.subTest(small_button=(x, y)):
                self.assertEqual(frame_problems(s, x, y, 10, 10), [])
                self.assertIsNotNone(s.ink(x + 1, y + 1, x + 8, y + 8), "a caption")

        for text, n, y in LABELS:
            with self.subTest(label=(text, y)):
                ink = s.ink(0, y, 87, y + 8)
                self.assertIsNotNone(ink)
                self.assertIn(ink[2], (76, 77, 78), "ends at x 78")
                self.assertGreaterEqual(ink[0], 78 - 8 * n)
                self.assertLessEqual(ink[0], 78 - 8 * n + 2)
                self.assertLessEqual(set(s.colours(78 - 8 * n, y, 78, y + 8)), {BLACK, WHITE})

        for y, where in SLIDERS:
            with self.subTest(slider=y):
                # The handle is the only thing in the slider drawn higher
                # than the track: columns with 7 or more black pixels.
                handle = [x for x in range(87, 793)
                          if sum(s.pixel(x, j) == BLACK for j in range(y, y + 10)) >= 7]
                self.assertTrue(handle)
                if where == "left":
                    self.assertLess(max(handle), 87 + 20)
                else:
                    self.assertGreater(min(handle), 793 - 20)

        # The menu bar at the top left, File, Edit, Effects, View and Help on
        # light grey.
        self.assertEqual(frame_problems(s, 0, 0, 267, 15), [])
        check_reference(self, s.crop(0, 0, 267, 15), "menu_bar")
        return s

    def test_layout(self):
        # (What the command line asks for is in test_desktop.)
        with Desktop() as d:
            app = actions.start(d)
            s = self.check_layout(d, app)
            d.save_png("editor", s)
            d.key("Escape")
            self.assertEqual(app.wait(), 0)

    def test_menus(self):
        # The menus of the bar, each with its items and shortcut hints
        # (the Edit menu's items greyed while there is nothing to edit).
        with Desktop() as d:
            app = actions.start(d)
            for name in ("File", "Edit", "Effects", "Help"):
                with self.subTest(menu=name):
                    s, box = actions.open_menu(d, name)
                    self.assertEqual(box[3] - box[1], screen.MENU_ITEM_H * len(screen.MENUS[name][1]) + 3)
                    check_reference(self, s.crop(*box), f"menu_{name.lower()}")
                    d.key("Escape")
                    screen.wait_editor(d)
            self.assertTrue(app.alive())
            d.key("Escape")
            self.assertEqual(app.wait(), 0)

    def test_about_box(self):
        # The about box's three lines and its one button, opened by key and
        # by menu; its Ok closes it and leaves the editor as it was.
        openers = [("F1", lambda d: d.key("F1")),
                   ("Help > About", lambda d: actions.choose(d, "Help", "About"))]
        with Desktop() as d:
            app = actions.start(d)
            before = d.shot()
            for name, open_it in openers:
                with self.subTest(opener=name):
                    open_it(d)
                    d.move(*screen.PARK)
                    s, box = screen.wait_box(d)
                    d.save_png("about", s)
                    check_reference(self, s.crop(*box), "about_box")
                    buttons = alert_buttons(s, box)
                    self.assertEqual(len(buttons), 1)
                    d.click_until(*buttons[0], lambda s: alert_box(s) is None)
                    d.move(*screen.PARK)
                    d.wait_screen(lambda s: s.diff(before, skip_columns=(90, 789)) is None,
                                  message="the editor is not as it was")
            self.assertTrue(app.alive())
            d.key("Escape")
            self.assertEqual(app.wait(), 0)



# The menu bar's row as the editor draws it: the titles and the frame.
MENU_BAR = (0, 0, 200, 16)
# A white spot of the editor left of the Quit button, where a click does
# nothing but close a menu.
OUTSIDE = (300, 585)
# For each menu, an item whose command closes it without a box: Select all
# and Whole buffer act on the upper view's sound, New on a buffer opened
# from a file asks nothing; About's box is closed with Esc.
COMMANDS = {"File": "New", "Edit": "Select all", "View": "Whole buffer", "Help": "About"}


class MenuCloseTest(unittest.TestCase):

    def test_bar_as_before_after_each_close(self):
        # Every menu, closed by Esc, by a click outside it and by one of its
        # commands: the bar's row is then the very picture it was before
        # the menu opened (no title left highlighted, no pointer's image).
        with Desktop() as d:
            path = os.path.join(d.dir, "tone.qsp")
            with open(path, "wb") as f:
                f.write(sound.encode(sound.to_unsigned(sound.tone(440, sound.RATE))))
            app = actions.start(d, [path])
            d.wait_screen(lambda s: not screen.view_empty(s, "upper"), 10 * screen.slow(), "the file did not open")
            actions.park(d)
            before = d.shot().crop(*MENU_BAR)
            closes = {
                "Esc": lambda d, name: d.key("Escape"),
                "click outside": lambda d, name: d.click(*OUTSIDE),
            }
            # New empties the upper view, which the other commands need: the
            # File menu's command comes last.
            cases = [(name, way) for way in ("Esc", "click outside") for name in screen.MENUS] + \
                    [(name, "command") for name in ("Edit", "View", "Help", "File")]
            for name, way in cases:
                with self.subTest(menu=name, close=way):
                    if way == "command":
                        actions.choose(d, name, COMMANDS[name])
                        if name == "Help":
                            screen.wait_box(d)
                            d.key("Escape")
                    else:
                        # The pointer stays on the title, as a user's does,
                        # until the menu has closed.
                        title_x = screen.MENUS[name][0]
                        actions.open_menu(d, name)
                        d.move(title_x, 6)
                        time.sleep(0.3)
                        closes[way](d, name)
                        time.sleep(0.3)
                        d.move(*screen.PARK)
                    title_x = screen.MENUS[name][0]
                    d.wait_screen(lambda s: screen.open_menu_box(s, title_x) is None and screen.editor_shown(s),
                                  10 * screen.slow(), f"the {name} menu did not close")
                    try:
                        d.wait_screen(lambda s: s.crop(*MENU_BAR).diff(before) is None, 2 * screen.slow())
                    except procs.WaitTimeout:
                        s = d.shot()
                        d.save_png(f"bar-{name}-{way}", s)
                        self.fail(f"the menu bar differs in {s.crop(*MENU_BAR).diff(before)}")
            self.assertTrue(app.alive())
            d.key("Escape")
            self.assertEqual(app.wait(), 0)

class IdleTest(unittest.TestCase):

    IDLE_SECONDS = 30

    def test_input_after_a_long_idle_is_taken(self):
        # After half a minute without input the program sleeps a tick at a
        # time: the first key must still open About at once, and a single
        # click on its Ok, once the box has been left alone long enough to
        # sleep too, must close it at once.
        with Desktop() as d:
            app = actions.start(d)
            actions.park(d)
            time.sleep(self.IDLE_SECONDS)
            t0 = time.monotonic()
            d.key("F1", delay=0)
            screen.wait_box(d, 1.0)
            self.assertLess(time.monotonic() - t0, 1.0 * screen.slow(), "About opened late")
            s, box = screen.wait_box(d, steady=True)
            time.sleep(2.0)
            button = alert_buttons(s, box)[0]
            t0 = time.monotonic()
            d.click(*button)
            d.wait_screen(lambda s: alert_box(s) is None, 1.0 * screen.slow(), "one click did not close About")
            self.assertLess(time.monotonic() - t0, 1.0 * screen.slow(), "About closed late")
            d.key("Escape")
            self.assertEqual(app.wait(), 0)


# Ways to ask "Really Quit?" and to answer it. An answer is a key, or the
# index of the button to click (0 Yes, 1 No).
OPENERS = {
    "q": lambda d: d.key("q"),
    "Q": lambda d: d.key("Q"),
    "Quit button": lambda d: d.click_until(710, 580, alert_box),
    "File > Quit": lambda d: actions.choose(d, "File", "Quit"),
    # The window manager's close button: WM_DELETE_WINDOW to the window.
    "close button": lambda d: d.press_close_button(d.apps[-1].window),
}


class QuitTest(unittest.TestCase):

    def ask(self, d, opener):
        OPENERS[opener](d)
        d.move(*screen.PARK)
        s, box = screen.wait_box(d)
        check_reference(self, s.crop(*box), "quit_question")
        buttons = alert_buttons(s, box)
        self.assertEqual(len(buttons), 2)
        return buttons

    def answer(self, d, buttons, answer):
        if isinstance(answer, int):
            d.click_until(*buttons[answer], lambda s: alert_box(s) is None)
        else:
            d.key(answer)

    def test_declined(self):
        # n, Esc or No keep the editor open, whichever way it was asked.
        cases = [("q", "n"), ("Q", "Escape"), ("Quit button", 1), ("File > Quit", "n"), ("q", 1),
                 ("close button", "n"), ("close button", 1)]
        with Desktop() as d:
            app = actions.start(d)
            for opener, answer in cases:
                with self.subTest(opener=opener, answer=answer):
                    buttons = self.ask(d, opener)
                    self.answer(d, buttons, answer)
                    d.move(*screen.PARK)
                    screen.wait_editor(d)
                    self.assertTrue(app.alive())
            d.key("Escape")
            self.assertEqual(app.wait(), 0)

    def test_confirmed(self):
        # y or Yes end the program with status 0.
        cases = [("q", "y"), ("Q", 0), ("Quit button", 0), ("File > Quit", "y"), ("Quit button", "Y"),
                 ("close button", 0)]
        with Desktop() as d:
            for opener, answer in cases:
                with self.subTest(opener=opener, answer=answer):
                    app = actions.start(d)
                    try:
                        buttons = self.ask(d, opener)
                        self.answer(d, buttons, answer)
                        self.assertEqual(app.wait(), 0)
                        self.assertEqual(d.windows("^Quorblet$"), [])
                    finally:
                        app.kill()  # the next case starts on a clean screen

    def test_close_button_waits_for_the_capture_window(self):
        # The close button pressed while the capture window records: the
        # window stays, with no box, and goes on recording until Done; only
        # then comes the question. No keeps what was recorded; Yes ends.
        with Desktop(pad=False) as d:
            app = actions.start(d)
            actions.open_capture(d)
            actions.press_capture(d, "Start")
            actions.wait_recording(d, True)
            d.mic.feed_samples(sound.tone(440, 8 * 1024))
            d.wait_screen(lambda s: screen.capture_texts(s) != screen.expected_capture_texts(0),
                          10 * screen.slow(), "nothing was recorded")
            d.press_close_button(app.window)
            # Everything spoken after the press is recorded too (the
            # microphone is not padded: the size counts the samples fed).
            tone = sound.tone(440, 24 * 1024)
            d.mic.feed_samples(tone)
            want = screen.expected_capture_texts(32 * 2048)
            shot = d.wait_screen(lambda s: screen.capture_texts(s) == want, 20 * screen.slow(),
                                 "the recording did not go on after the close button")[0]
            self.assertTrue(screen.capture_window_open(shot) and screen.button_enabled(shot, "Stop"),
                            "the capture window records on")
            self.assertIsNone(alert_box(shot), "no question over the capture window")
            actions.press_capture(d, "Stop")
            actions.wait_recording(d, False)
            actions.press_capture(d, "Done")
            d.move(*screen.PARK)
            # The question says what the recording, never saved, comes to.
            s, box = screen.wait_box(d, steady=True)
            self.assertEqual(actions.question_lines(s, box), ["Really Quit?", "0:03.0 of sound is not saved:",
                                                            "it will be offered at the next start"])
            d.key("n")
            recorded = sound.to_unsigned(sound.tone(440, 8 * 1024) + tone)
            d.wait_screen(lambda s: not screen.view_problems(s, "upper", recorded, RED, skip={0, 699}),
                          10 * screen.slow(), "the upper view does not show what was recorded")
            self.assertTrue(app.alive())
            d.press_close_button(app.window)
            screen.wait_box(d)
            d.key("y")
            self.assertEqual(app.wait(), 0)

    def test_escape_ends_at_once(self):
        with Desktop() as d:
            app = actions.start(d)
            d.key("Escape")
            # No question: the program is gone without another key.
            self.assertEqual(app.wait(10), 0)



class StartOrderTest(unittest.TestCase):

    def test_editor_drawn_before_the_sound_server_answers(self):
        # A sound server that takes the connection and never answers: the
        # editor is on the screen all the same, since the sound is
        # connected only once it shows.
        with Desktop(pulse=False) as d:
            path = os.path.join(d.dir, "silent")
            server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            server.bind(path)
            server.listen(16)
            held = []
            taking = threading.Thread(target=lambda: held.extend(iter(lambda: server.accept()[0], None)),
                                      daemon=True)
            taking.start()
            app = actions.launch(d, env=d.env(PULSE_SERVER="unix:" + path))
            try:
                app.wait_window(screen.TITLE, 20 * screen.slow())
                d.wait_screen(screen.editor_shown, 10 * screen.slow(),
                              "the editor was not drawn while the sound server kept silent")
                self.assertTrue(held, "the program did not reach the sound server")
            finally:
                app.kill()
                server.close()

class FailedStartTest(unittest.TestCase):

    def test_sound_cannot_be_had(self):
        # The window opens (titled), the library's error text shows in a
        # message box, the editor never shows, and after OK the status is
        # -1 (255). Each case: what the message must mention.
        cases = [
            ("no sound server", lambda d: d.env(PULSE_SERVER=pulse.closed_socket(os.path.join(d.dir, "gone")))
             , r"(?i)pcm|card|device|sound"),
            ("no sound input", lambda d: d.env(ALSA_CONFIG_PATH=pulse.no_capture_config(d.dir)),
             r"(?i)captur|input|record"),
        ]
        for name, env, mention in cases:
            with self.subTest(name), Desktop(pulse=(name != "no sound server")) as d:
                app = actions.launch(d, env=env(d))
                window, text = d.wait_message(app)
                d.save_png("message", d.shot(full=True))
                self.assertRegex(text, mention)
                self.assertEqual(d.window_name(d.windows("^Quorblet$")[0]), "Quorblet")
                self.assertNotEqual(d.shot().pixel(440, 130), LIGHT_GREY, "the editor must not show")
                self.assertTrue(app.alive(), "the program waits for the message's OK")
                d.press_message_button(window)
                self.assertEqual(app.wait(), 255)
                self.assertEqual(d.windows("^xmessage$"), [])

    def test_no_display(self):
        with Desktop(x=False, pulse=False) as d:
            app = actions.launch(d, env=d.env(DISPLAY=None))
            self.assertEqual(app.wait(10), 255)
            self.assertRegex(app.stderr(), r"(?i)display")


if __name__ == "__main__":
    unittest.main()
