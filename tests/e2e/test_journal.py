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
journal that cannot be read is named in an alert and left as it was.

A journal that cannot be written while editing (its file past the largest
size allowed) is said in red beside the menus at once, and in one alert
at the next command that changes a buffer; what it holds is kept at every
end, and the next start offers it with a word that it may be incomplete.
A folder that cannot be made is said at start-up, with the reason."""

import os
import shlex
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

SECOND = 2 * RATE        # bytes of one second of sound
BLOCK = 1024             # samples in one input block
QUESTION = "Recover the unsaved recording?"
NOT_PROTECTED = ["The recording is not protected", "Its journal cannot be written: a crash would lose it"]
JOURNAL_LINE = "The recording is not protected: a crash would lose it"
EDITOR_LINE = "The session journal cannot be written: "
INCOMPLETE = "It may be incomplete: its journal could not be written to the end"


def editor_journal_line(shot):
    """The editor's red line about the journal, right of the menus ("" while
    the journal works)."""
    return screen.read_line(shot, 200, 2, 796, RED)


def spoken(text):
    """Speech as signed sample bytes, a whole number of input blocks long."""
    s = sound.speech(text)
    return s[:len(s) // BLOCK * BLOCK].tobytes()


def journals(state):
    folder = os.path.join(state, "quorblet")
    return sorted(os.path.join(folder, n) for n in os.listdir(folder)) if os.path.isdir(folder) else []


def journal_samples(path):
    """What a journal gives back of the first buffer, as it holds it."""
    return sound.journal_buffers(path)[0]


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
            # What was recovered is this program's journal now, with the
            # paste; the recording in the first buffer is saved nowhere, so
            # a normal end keeps it for the next start.
            wait_until(lambda: len(journals(state)) == 1, 10 * self.slow, message="the old journal stayed")
            self.assertEqual([sound.journal_buffers(p)[:2] for p in journals(state)], [(kept, kept)])
            self.quit(d, app)
            self.assertEqual([journal_samples(p) for p in journals(state)], [kept])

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
            # The take thrown away is a step that the journal's writer puts
            # down a moment later, as any edit: the kill comes once it has.
            (path,) = journals(state)
            try:
                wait_until(lambda: journal_samples(path) == sound.as_buffer(first), 10 * self.slow)
            except procs.WaitTimeout:
                pass
            kill(app)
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
            actions.discard(d, shot, box)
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
                # What the failed journal holds stays, under a name that
                # says it may be incomplete.
                (left,) = journals(mount)
                self.assertTrue(left.endswith("-incomplete.journal"), left)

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
            # The recording is saved nowhere: the end keeps its journal.
            self.quit(d, app)
            self.assertEqual(journals(state), [path])


class FailingJournalTest(unittest.TestCase):
    """A journal that cannot be written while editing, or whose folder
    cannot be made."""

    LIMIT = 100 * 1024   # the largest file the program may write, in bytes

    def setUp(self):
        actions.skip_unless_runnable(self)
        self.slow = screen.slow()

    def start_limited(self, d):
        """Starts the program with its files limited to LIMIT bytes (a write
        past it fails with EFBIG). The sound server's client then takes no
        shared memory, whose pool of many megabytes the limit would refuse."""
        conf = os.path.join(d.dir, "client-without-shm.conf")
        with open(conf, "w") as f:
            f.write("autospawn = no\nenable-shm = no\nenable-memfd = no\n")
        wrapper = os.path.join(d.dir, "limited")
        # A sanitizer build's runtime and suppressions go to the program
        # itself, past prlimit (the harness tells them by the program's own
        # libraries, which a wrapper script does not show).
        program = procs.program_path()
        extra = procs.sanitizer_env({}, program)
        sets = " ".join(f"{k}={shlex.quote(v)}" for k, v in sorted(extra.items()))
        with open(wrapper, "w") as f:
            f.write(f'#!/bin/sh\nPULSE_CLIENTCONFIG="{conf}" exec prlimit --fsize={self.LIMIT} -- '
                    f'env {sets} "{program}" "$@"\n')
        os.chmod(wrapper, 0o755)
        old = os.environ.get("QUORBLET")
        os.environ["QUORBLET"] = wrapper
        try:
            return actions.start(d)
        finally:
            if old is None:
                del os.environ["QUORBLET"]
            else:
                os.environ["QUORBLET"] = old

    def test_a_journal_that_fails_while_editing_is_told_and_kept(self):
        # 66 kB: the Open (named, not copied) and one Paste fit, a second
        # Paste passes the limit.
        a = sound.ramp(3 * RATE, 7)
        with Desktop(pad=False) as d:
            state = d.env()["XDG_STATE_HOME"]
            app = self.start_limited(d)
            opened = sound.write_wav(os.path.join(d.dir, "a.wav"), a)
            actions.open_sound(d, opened, a)
            d.key("ctrl+c", "p")
            screen.wait_view_shows(d, "lower", sound.to_unsigned(a))
            self.assertEqual(editor_journal_line(d.shot()), "")

            # The Paste that the journal cannot take: the line at once, no box.
            d.key("p")
            screen.wait_view_shows(d, "lower", sound.to_unsigned(a + a))
            d.wait_screen(lambda s: editor_journal_line(s) == EDITOR_LINE + "File too large", 5 * self.slow,
                          "the editor does not say that the journal failed")
            self.assertIsNone(screen.alert_box(d.shot()))
            # Marked at once, so that a kill keeps the word too.
            (path,) = journals(state)
            self.assertTrue(path.endswith("-incomplete.journal"), path)

            # The next change brings the one box.
            d.key("p")
            _, _, lines = actions.answer_box(d, 0)
            self.assertEqual(lines[:2], NOT_PROTECTED)
            actions.park(d)
            screen.wait_view_shows(d, "lower", sound.to_unsigned(a + a + a))
            d.key("p")
            screen.wait_view_shows(d, "lower", sound.to_unsigned(a + a + a + a))
            time.sleep(0.5)
            self.assertIsNone(screen.alert_box(d.shot()), "a second box about the journal")
            self.assertEqual(editor_journal_line(d.shot()), EDITOR_LINE + "File too large")

            # Esc keeps what it holds: the Open and the first Paste whole.
            d.key("Escape")
            actions.finish(self, app)
            self.assertEqual(journals(state), [path])
            named = []
            first, second, _ = sound.journal_buffers(path, named)
            self.assertEqual((first, named), (b"", [(0, os.path.realpath(opened), 2 * len(a))]))
            self.assertEqual(second[:2 * len(a)], sound.u16_bytes(sound.to_unsigned(a)))

            # The next start offers it, with the word.
            app, lines, shot, box = JournalTest.question(self, d)
            self.assertEqual(lines[:2], [QUESTION, INCOMPLETE])
            actions.press_box_button(d, shot, box, 0)   # Recover
            actions.park(d)
            screen.wait_view_shows(d, "upper", sound.to_unsigned(a))
            screen.wait_view_shows(d, "lower", sound.u16_from(second))
            self.assertEqual(editor_journal_line(d.shot()), "")
            wait_until(lambda: path not in journals(state), 10 * self.slow, message="the old journal stayed")
            d.key("Escape")
            actions.finish(self, app)

    def test_a_folder_that_cannot_be_made_is_said_at_start_up(self):
        with Desktop(pad=False) as d:
            state = os.path.join(d.dir, "a-file")
            with open(state, "w") as f:
                f.write("not a folder")
            app = actions.start(d, env=d.env(XDG_STATE_HOME=os.path.join(state, "state")),
                                until=screen.alert_box)
            shot, box = screen.wait_box(d, steady=True)
            self.assertEqual([t for _, t in screen.text_lines(shot, box)][:2], NOT_PROTECTED)
            (ok,) = screen.alert_buttons(shot, box)
            actions.press_until(d, ok, screen.editor_back, what="the box at start-up did not close")
            actions.park(d)
            d.wait_screen(lambda s: editor_journal_line(s) == EDITOR_LINE + "Not a directory", 5 * self.slow,
                          "the editor does not say why the journal cannot be written")
            # No second box at a change.
            a = sound.ramp(RATE, 8)
            actions.open_sound(d, sound.write_wav(os.path.join(d.dir, "a.wav"), a), a)
            time.sleep(0.5)
            self.assertIsNone(screen.alert_box(d.shot()))
            d.key("Escape")
            actions.finish(self, app)


class SessionTest(unittest.TestCase):
    """The journal follows the edits of both buffers: however the program
    ends with something unsaved, the next start offers both buffers and
    the cursors back exactly; a saved session leaves nothing to offer."""

    N = 14000   # samples of the sound opened: 20 to a column

    def setUp(self):
        actions.skip_unless_runnable(self)
        self.slow = screen.slow()

    def edit(self, d):
        """Opens a sound, pastes it twice into the second buffer and deletes
        columns 100 to 199 of the first; returns (first, second) as signed
        samples."""
        a = sound.ramp(self.N, 5)
        actions.open_sound(d, sound.write_wav(os.path.join(d.dir, "a.wav"), a), a)
        d.key("ctrl+c")
        for second in (a, a + a):
            d.key("p")
            screen.wait_view_shows(d, "lower", sound.to_unsigned(second))
        actions.set_selection(d, "upper", 100, 199)
        first = a[:100 * 20] + a[200 * 20:]
        d.key("Delete")
        screen.wait_view_shows(d, "upper", sound.to_unsigned(first))
        return first, a + a

    def check_recovered(self, d, first, second):
        """Both views, the cursors where they were, and then, saved: the
        second buffer, and the first pasted behind it."""
        screen.wait_view_shows(d, "upper", sound.to_unsigned(first))
        screen.wait_view_shows(d, "lower", sound.to_unsigned(second))
        # Both cursors where the Delete left them: sample 2000 of 12000.
        self.assertEqual(actions.lit_selection(d, "upper"), {116})
        actions.selection_at(d, "upper", 116, 116)
        self.assertEqual(actions.saved_samples(d, os.path.join(d.dir, "second.wav")), second)
        actions.set_selection(d, "upper", 0, 699)
        d.key("ctrl+c", "p")
        screen.wait_view_shows(d, "lower", sound.to_unsigned(second + first))
        self.assertEqual(actions.saved_samples(d, os.path.join(d.dir, "both.wav")), second + first)

    def test_every_end_with_unsaved_edits_offers_them_back(self):
        def esc(d, app):
            d.key("Escape")
            actions.finish(self, app)

        def quit_(d, app):
            actions.press_button(d, "Quit")
            actions.answer_box(d, 0)
            actions.finish(self, app)

        def killed(d, app):
            time.sleep(1.5)   # the journal is durable within a second
            kill(app)
        for name, end in (("Esc", esc), ("Quit", quit_), ("SIGKILL", killed)):
            with self.subTest(end=name), Desktop(pad=False) as d:
                state = d.env()["XDG_STATE_HOME"]
                app = actions.start(d)
                first, second = self.edit(d)
                end(d, app)
                self.assertEqual(len(journals(state)), 1)
                app = actions.start(d, until=screen.alert_box)
                shot, box = screen.wait_box(d, steady=True)
                lines = [t for _, t in screen.text_lines(shot, box)]
                self.assertEqual(lines[0], QUESTION)
                sec = (len(first) + len(second)) // RATE
                self.assertRegex(lines[1], r"^%02d:%02d long, recorded " % (sec // 60, sec % 60))
                actions.press_box_button(d, shot, box, 0)   # Recover
                actions.park(d)
                self.check_recovered(d, first, second)
                d.key("Escape")
                actions.finish(self, app)

    def test_a_saved_session_leaves_no_offer(self):
        a = sound.ramp(self.N, 6)
        with Desktop(pad=False) as d:
            state = d.env()["XDG_STATE_HOME"]
            app = actions.start(d)
            # The first buffer just as opened, the second saved: Esc loses
            # nothing, and no journal is left.
            actions.open_sound(d, sound.write_wav(os.path.join(d.dir, "a.wav"), a), a)
            d.key("ctrl+c", "p")
            screen.wait_view_shows(d, "lower", sound.to_unsigned(a))
            self.assertEqual(actions.saved_samples(d, os.path.join(d.dir, "saved.wav")), a)
            d.key("Escape")
            actions.finish(self, app)
            self.assertEqual(journals(state), [])
            # A change after the save is kept again: killed, it is offered.
            app = actions.start(d)
            actions.open_sound(d, os.path.join(d.dir, "a.wav"), a)
            d.key("ctrl+c", "p")
            screen.wait_view_shows(d, "lower", sound.to_unsigned(a))
            self.assertEqual(actions.saved_samples(d, os.path.join(d.dir, "saved.wav")), a)
            d.key("p")
            screen.wait_view_shows(d, "lower", sound.to_unsigned(a + a))
            time.sleep(1.5)
            kill(app)
            (path,) = journals(state)
            self.assertEqual(sound.journal_buffers(path)[1], sound.u16_bytes(sound.to_unsigned(a + a)))
            app = actions.start(d, until=screen.alert_box)
            shot, box = screen.wait_box(d, steady=True)
            actions.discard(d, shot, box)
            screen.wait_editor(d)
            d.key("Escape")
            actions.finish(self, app)
            self.assertEqual(journals(state), [])


class OpenedFileTest(unittest.TestCase):
    """An opened file that is not changed is journaled by its name alone
    (the file holds its sound): killed, the next start gives it back from
    the file, or, when the file has changed or gone, says so in the
    question and gives back everything else. An opened file that was
    changed is journaled as its sound, and comes back exactly whatever
    became of the file."""

    N = 14000   # samples of the sound opened: 20 to a column

    def setUp(self):
        actions.skip_unless_runnable(self)
        self.slow = screen.slow()

    def killed_after_open(self, d, path, a, edit):
        """Opens path (of signed samples a), pastes it into the lower view,
        with edit deletes columns 100 to 199 of the upper, and kills the
        program once the journal is durable. Gives the first buffer."""
        app = actions.start(d)
        actions.open_sound(d, path, a)
        d.key("ctrl+c", "p")
        screen.wait_view_shows(d, "lower", sound.to_unsigned(a))
        first = a
        if edit:
            actions.set_selection(d, "upper", 100, 199)
            first = a[:100 * 20] + a[200 * 20:]
            d.key("Delete")
            screen.wait_view_shows(d, "upper", sound.to_unsigned(first))
        time.sleep(1.5)
        kill(app)
        return first

    def test_an_opened_file_comes_back_from_itself_or_is_said_to_be_changed_or_gone(self):
        a, other = sound.ramp(self.N, 7), sound.ramp(self.N, 8)
        cases = (
            # name, edited, what becomes of the file, the question's word
            ("as it was", False, lambda p: None, None),
            ("changed", False, lambda p: sound.write_wav(p, other), "has changed"),
            ("gone", False, os.remove, "is gone"),
            ("edited, then gone", True, os.remove, None),
        )
        for name, edit, touch, word in cases:
            with self.subTest(case=name), Desktop(pad=False) as d:
                state = d.env()["XDG_STATE_HOME"]
                path = sound.write_wav(os.path.join(d.dir, "a.wav"), a)
                first = self.killed_after_open(d, path, a, edit)
                (j,) = journals(state)
                named = []
                held, second, _ = sound.journal_buffers(j, named)
                self.assertEqual(second, sound.u16_bytes(sound.to_unsigned(a)))
                if edit:
                    # Changed: its sound is in the journal, the file no longer named.
                    self.assertEqual(named, [])
                    self.assertEqual(held, sound.u16_bytes(sound.to_unsigned(first)))
                else:
                    # Not a byte of the file's sound: the journal names it.
                    self.assertEqual(named, [(0, os.path.realpath(path), 2 * self.N)])
                    self.assertEqual(held, b"")
                touch(path)
                app = actions.start(d, until=screen.alert_box)
                shot, box = screen.wait_box(d, steady=True)
                lines = [t for _, t in screen.text_lines(shot, box)]
                self.assertEqual(lines[0], QUESTION)
                back = [] if word else first
                sec = (len(back) + len(a)) // RATE
                if word:
                    self.assertTrue(lines[1].startswith("Without "), lines)
                    self.assertTrue(lines[1].endswith("a.wav: the file it had opened " + word), lines)
                self.assertRegex(lines[2 if word else 1], r"^%02d:%02d long, recorded " % (sec // 60, sec % 60))
                actions.press_box_button(d, shot, box, 0)   # Recover
                actions.park(d)
                screen.wait_view_shows(d, "lower", sound.to_unsigned(a))
                if back:
                    screen.wait_view_shows(d, "upper", sound.to_unsigned(back))
                # This run's journal follows: the file named again when it came
                # back unchanged, the first buffer empty when it could not.
                def now():
                    got = []
                    held, second, _ = sound.journal_buffers(journals(state)[0], got)
                    return held, second, got
                want_named = [(0, os.path.realpath(path), 2 * self.N)] if back and not edit else []
                want_held = sound.u16_bytes(sound.to_unsigned(first)) if edit else b""
                wait_until(lambda: len(journals(state)) == 1 and now() == (
                    want_held, sound.u16_bytes(sound.to_unsigned(a)), want_named), 10 * self.slow,
                    message=f"this run's journal is not what was recovered: {name}: {journals(state)} "
                    f"{[(len(x), x[:8]) if isinstance(x, bytes) else x for x in now()]}")
                d.key("Escape")
                actions.finish(self, app)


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
