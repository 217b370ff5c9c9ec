"""Faults that the program must survive: the sound server going away while
it records and while it plays, a disk that fills up during a Save, and
hostile files opened through the real file selector. After each, the
program goes on working and ends with status 0."""

import math
import os
import random
import subprocess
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

BLOCK = 1024
WRITE_ALERT = ["Error", "Couldn't write to file or file in use by another application"]
READ_ALERT = ["Error", "Couldn't open file or file in use by another application"]
BROKEN_ALERT = ["Error", "Broken record in file: only the part before it was read"]
TOO_LONG_ALERT = ["Error", "The file holds more sound than a buffer can take: only its start was read"]
NOT_SOUND_ALERT = ["Error", "Not a sound file this program reads"]
NO_SOUND_ALERT = ["Error", "The file holds no sound"]
# The most whole frames of 320 bytes that the first buffer's int size holds.
READ_BUFFER_LIMIT = 2147483647 // 320 * 320


def tone_bytes(blocks, freq=440.0, amp=9000, seed=1):
    """A tone with a faint noise under it, whole input blocks long: signed
    16-bit little-endian bytes."""
    rnd = random.Random(seed)
    w = 2 * math.pi * freq / RATE
    a = [int(amp * math.sin(w * i)) + rnd.randint(-200, 200) for i in range(blocks * BLOCK)]
    return sound.pad_to(a, BLOCK).tobytes()


def heard_loud(d, mark, window=1100):
    h = d.speakers.samples()[mark:]
    return max(sound.envelope(h, window) or [0.0])


def box_lines(d, index=0, timeout=10):
    """Waits for a box, presses its button index; returns its lines of text
    without the buttons' row."""
    _, _, lines = actions.answer_box(d, index, timeout)
    return [t for t in lines if "?" not in t or t.strip("?")]


class SoundServerTest(unittest.TestCase):

    def setUp(self):
        actions.skip_unless_runnable(self)
        self.slow = screen.slow()

    def kill_server(self, d):
        """The sound server dies at once (SIGKILL: no goodbye to its
        clients), and what the desktop kept of it is closed."""
        d.pulse.kill()

    def restart_server(self, d):
        """A new PulseAudio server on the same socket and pipes."""
        d.restart_pulse(listen=True, pad=False)

    def test_server_lost_while_recording(self):
        # Recording, the server is killed: the window keeps working, Done
        # keeps all that was recorded, and Save writes it.
        with Desktop(listen=True, pad=False) as d:
            data = tone_bytes(40)
            app = actions.start(d)
            actions.capture_with_mouse(d, app, data, what="recording", stop=False)
            want = screen.expected_capture_texts(len(data))
            self.kill_server(d)
            time.sleep(2)
            self.assertTrue(app.alive(), "the program ended when the sound server went away")
            # The window still answers: Stop, then Done.
            actions.press_until(d, screen.CAPTURE_BUTTONS["Stop"].centre, lambda s: screen.button_enabled(s, "Start"),
                                what="Stop did not answer without a sound server")
            self.assertEqual(screen.capture_texts(d.shot()), want, "what was recorded before stays")
            actions.press_until(d, screen.CAPTURE_BUTTONS["Done"].centre, screen.editor_back, what="Done did not answer")
            actions.park(d)
            recorded = sound.buffer_samples(data)
            d.wait_screen(lambda s: not screen.view_problems(s, "upper", recorded, RED, skip={0, 699}),
                          10 * self.slow, "the upper view does not show what was recorded")
            # Copy, Paste, Save: the file holds it all.
            actions.press_button(d, "Copy")
            actions.press_until(d, screen.BUTTONS["Paste"].centre, lambda s: not screen.view_problems(
                s, "lower", recorded, BLUE, skip={0, 699}), settle=2.0)
            path = os.path.join(d.dir, "kept.qbt")
            actions.save_as(d, path)
            wait_until(lambda: os.path.exists(path), 20 * self.slow, message="no file was saved")
            with open(path, "rb") as f:
                saved = f.read()
            self.assertEqual(saved, sound.encode(recorded))
            self.assertEqual(len(sound.decode(saved)), len(recorded) // 160 * 160)
            actions.press_button(d, "Quit")
            actions.answer_box(d, 0)
            actions.finish(self, app)

    def play_then_lose_server(self, d, app):
        """Records a tone, plays it under the upper view, kills the server
        while it plays: the view stops with the "Couldn't begin" box, which
        is answered. Returns the tone as the program holds it."""
        data = tone_bytes(200)
        actions.capture_with_mouse(d, app, data)
        actions.press_button(d, "play", "upper")
        actions.answer_box(d)
        actions.park(d)
        mark = len(d.speakers.samples())
        wait_until(lambda: heard_loud(d, mark) > 1000, 10 * self.slow, 0.2, "the tone was not heard")
        self.kill_server(d)
        self.assertEqual(box_lines(d)[:2], ["Playback", "Couldn't begin"],
                         "the view that played says that it stopped")
        actions.park(d)
        screen.wait_editor(d)
        self.assertTrue(app.alive(), "the program ended when the sound server went away")
        return sound.buffer_samples(data)

    def test_server_lost_while_playing(self):
        # Playing, the server is killed: the view stops and says so, the
        # editor keeps working (Stop, Copy, Paste, the views), Play says
        # "Couldn't begin" while no server is there, and the program ends
        # normally.
        with Desktop(listen=True, pad=False) as d:
            app = actions.start(d)
            recorded = self.play_then_lose_server(d, app)
            actions.press_button(d, "stop", "upper")
            actions.press_button(d, "Copy")
            actions.press_until(d, screen.BUTTONS["Paste"].centre, lambda s: not screen.view_problems(
                s, "lower", recorded, BLUE, skip={0, 699}), settle=2.0,
                what="Paste did not answer without a sound server")
            actions.press_button(d, "play", "lower")
            lines = box_lines(d)
            self.assertEqual(lines[:3], screen.playing_area(0, len(recorded)))
            actions.park(d)
            self.assertEqual(box_lines(d)[:2], ["Playback", "Couldn't begin"])
            actions.park(d)
            screen.wait_editor(d)
            self.assertTrue(app.alive())
            actions.press_button(d, "Quit")
            actions.answer_box(d, 0)
            actions.finish(self, app)

    def test_play_and_record_after_server_restart(self):
        # The server comes back on the same socket: without a restart of
        # the program, Play is heard at the tone's frequency, and the
        # capture window records.
        with Desktop(listen=True, pad=False) as d:
            app = actions.start(d)
            recorded = self.play_then_lose_server(d, app)
            self.restart_server(d)
            listener = sound.Listener(d)
            actions.press_button(d, "play", "upper")
            self.assertEqual(box_lines(d)[:3], screen.playing_area(0, len(recorded)))
            actions.park(d)
            def a_second(h):
                span = sound.sounding(h, RATE)
                return h if span and span[1] - span[0] > RATE else None
            heard = listener.wait_until(a_second, 15 * self.slow, "Play after the server came back was not heard")
            a, _ = sound.sounding(heard, RATE)
            self.assertAlmostEqual(sound.frequency(heard[a:a + RATE], RATE), 440, delta=4.4)
            actions.press_button(d, "stop", "upper")
            more = tone_bytes(20, 660, seed=5)
            actions.capture_with_mouse(d, app, more, before=2 * len(recorded))
            d.wait_screen(lambda s: not screen.view_problems(s, "upper", recorded + sound.buffer_samples(more),
                                                             RED, "cursors"),
                          10 * self.slow, "the upper view does not show both recordings")
            actions.press_button(d, "Quit")
            actions.answer_box(d, 0)
            actions.finish(self, app)

    def test_test_tone_and_capture_without_server(self):
        # The server is gone while nothing plays: Help > Test tone gives the
        # editor back within the tone's length (36000 samples at 44100 Hz)
        # and a margin of a second, with the views as they were; the
        # capture window's input cannot start, and it says so.
        with Desktop(listen=True, pad=False) as d:
            app = actions.start(d)
            before = screen.wait_editor(d)
            self.kill_server(d)
            time.sleep(0.5)
            # Timed from the key that chooses the item, the menu open.
            d.move(*screen.PARK)
            d.key("alt+h")
            d.wait_screen(lambda s: screen.open_menu_box(s, screen.MENUS["Help"][0]), 10 * self.slow,
                          "the Help menu did not open")
            t0 = time.monotonic()
            d.key("t", "F1")
            s, box = screen.wait_box(d, 10 * self.slow)
            waited = time.monotonic() - t0
            self.assertLess(waited, (36000 / 44100 + 1.0) + 2.0 * self.slow,
                            f"the editor came back {waited:.1f} s after the test tone was chosen")
            self.assertEqual(box_lines(d)[:1], ["* Quorblet *"])
            actions.park(d)
            screen.wait_views_as(d, before)

            d.key("ctrl+a")
            window, text = d.wait_message(app, 20 * self.slow)
            self.assertEqual(text.strip(), "sound card not capable of 8khz 16bit capture")
            d.press_message_button(window)
            actions.park(d)
            screen.wait_editor(d)
            self.assertTrue(app.alive())
            actions.press_button(d, "Quit")
            actions.answer_box(d, 0)
            actions.finish(self, app)


class FaultsTest(unittest.TestCase):

    def setUp(self):
        actions.skip_unless_runnable(self)
        self.slow = screen.slow()

    def assert_box(self, d, want):
        lines = box_lines(d)
        self.assertEqual(lines[:len(want)], want)

    # -------------------------------------------------------------- full disk

    def test_disk_full_during_save(self):
        # A Save of a long second buffer onto a small file system that fills
        # up: the writer's alert, the file that stood there unchanged and
        # nothing else left behind; a Save elsewhere then works.
        with procs.small_tmpfs("size=256k", prefix="quorblet-full-") as mount:
            with Desktop(listen=True, pad=False) as d:
                app = actions.start(d)
                short = tone_bytes(100, 300, seed=2)        # 9 s: about 27 KB saved
                actions.capture_with_mouse(d, app, short)
                actions.press_button(d, "Copy")
                first = sound.buffer_samples(short)
                actions.press_until(d, screen.BUTTONS["Paste"].centre, lambda s: not screen.view_problems(
                    s, "lower", first, BLUE, skip={0, 699}), settle=2.0)
                path = os.path.join(mount, "take.qbt")
                actions.save_as(d, path)
                wait_until(lambda: os.path.exists(path), 20 * self.slow, message="no file was saved")
                with open(path, "rb") as f:
                    earlier = f.read()
                self.assertEqual(earlier, sound.encode(first))

                # Three minutes more, fast; Copy the whole first buffer and
                # Paste it behind: about 600 KB to write into 256 KB.
                long = tone_bytes(1950, 523, seed=3)
                actions.capture_with_mouse(d, app, long, speed=20, before=len(short))
                actions.press_button(d, "Copy")
                second = first + sound.buffer_samples(short + long)
                actions.press_until(d, screen.BUTTONS["Paste"].centre, lambda s: not screen.view_problems(
                    s, "lower", second, BLUE, skip={0, 699}), settle=3.0)
                actions.save_as(d, path)
                self.assert_box(d, WRITE_ALERT)
                actions.park(d)
                screen.wait_editor(d)
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), earlier, "the earlier file is unchanged")
                self.assertEqual(os.listdir(mount), ["take.qbt"], "nothing else is left on the full disk")

                # The program goes on: the same buffer saves elsewhere.
                other = os.path.join(d.dir, "take.qbt")
                actions.save_as(d, other)
                wait_until(lambda: os.path.exists(other), 30 * self.slow, message="no file was saved")
                with open(other, "rb") as f:
                    self.assertEqual(f.read(), sound.encode(second))
                actions.press_button(d, "Quit")
                actions.answer_box(d, 0)
                actions.finish(self, app)

    # -------------------------------------------------------------- hostile files

    def test_hostile_files(self):
        # Each file goes through Open and the real file selector. What the
        # upper view must show is what the independent decode loop makes of
        # the file; the alert is the reader's own.
        with Desktop(listen=True, pad=False) as d:
            work = d.dir
            rnd = random.Random(6)
            tone = sound.buffer_samples(tone_bytes(20, 700, seed=4))
            valid = sound.encode(tone)

            def put(name, data):
                p = os.path.join(work, name)
                with open(p, "wb") as f:
                    f.write(data)
                return p

            folder = os.path.join(work, "a-folder")
            os.mkdir(folder)
            huge = (0x7FFFFFFF).to_bytes(4, "little") + b"\0" * 16
            frames = b"".join(len(f).to_bytes(4, "little") + f for f in
                              (bytes(rnd.randrange(256) for _ in range(rnd.randrange(201)))
                               for _ in range(300)))
            cases = [
                # name, path, alert lines (None: none), what the first buffer holds afterwards
                ("valid", put("valid.qbt", valid), None, "decoded"),
                ("directory", folder, READ_ALERT, "unchanged"),
                # No record to begin with: no sound file, and the first
                # buffer stays.
                ("random bytes", put("random.bin", b"\xff" + bytes(rnd.randrange(256) for _ in range(65535))),
                 NOT_SOUND_ALERT, "unchanged"),
                # The reference loop does not make the frames that the
                # decoder rejects silence, as the reader does: only the
                # length is compared.
                ("random frames", put("frames.qbt", frames), None, "length"),
                ("huge length", put("huge.qbt", sound.first_records(valid, 40) + huge), BROKEN_ALERT,
                 "decoded"),
                ("negative length", put("negative.qbt", (-1).to_bytes(4, "little", signed=True) + b"\1" * 50),
                 NOT_SOUND_ALERT, "unchanged"),
                ("length 201", put("l201.qbt", (201).to_bytes(4, "little") + b"\1" * 201), NOT_SOUND_ALERT,
                 "unchanged"),
                ("records of length 0", put("zeros0.qbt", bytes(4000)), NO_SOUND_ALERT, "unchanged"),
                ("truncated in a frame", put("cut.qbt", valid[:len(valid) * 2 // 3]), None, "decoded"),
                ("truncated in a length", put("cut4.qbt", valid + b"\x26\0"), None, "decoded"),
                ("empty", put("empty.qbt", b""), NO_SOUND_ALERT, "unchanged"),
                ("missing", os.path.join(work, "no-such.qbt"), READ_ALERT, "unchanged"),
                ("valid again", os.path.join(work, "valid.qbt"), None, "decoded"),
            ]
            app = actions.start(d)
            held = None   # what the first buffer holds, as the program's samples
            for name, path, alert, after in cases:
                with self.subTest(file=name):
                    if after in ("decoded", "length"):
                        with open(path, "rb") as f:
                            blob = f.read()
                        r = subprocess.run([sound.speex_tool(), "-d"], input=blob, capture_output=True,
                                           timeout=60)
                        from array import array
                        held = array("H")
                        held.frombytes(r.stdout)
                        if alert == "decoded":
                            alert = BROKEN_ALERT if r.returncode == 4 else None
                    actions.open_file(d, path)
                    if alert:
                        self.assert_box(d, alert)
                        actions.park(d)
                    shot = screen.wait_editor(d)
                    self.assertIsNone(screen.alert_box(shot), "no other box")
                    if after != "length":
                        d.wait_screen(lambda s: not screen.view_problems(s, "upper", held, RED, "cursors"),
                                      10 * self.slow, f"the upper view after opening {name}")
                    # Play's box tells how many samples the first buffer holds.
                    actions.press_button(d, "play", "upper")
                    lines = box_lines(d)
                    self.assertEqual(lines[:3], screen.playing_area(0, len(held)))
                    actions.press_button(d, "stop", "upper")
                    actions.park(d)
                    self.assertTrue(app.alive())
            self.open_too_long(d, app, held)
            actions.press_button(d, "Quit")
            actions.answer_box(d, 0)
            actions.finish(self, app)

    def open_too_long(self, d, app, held):
        """A frame of silence and then 6,710,888 frames of one byte (each a
        terminator, which the decoder refuses without a notice: silence)
        are 6,710,889 frames, three more than the first buffer can take: the reader stops at its limit
        with its alert; the program lives on, the first buffer holds the
        limit's worth of silence and the second buffer is untouched. held:
        what the first buffer holds before, pasted into the second."""
        actions.press_button(d, "Copy")
        actions.press_until(d, screen.BUTTONS["Paste"].centre, lambda s: not screen.view_problems(
            s, "lower", held, BLUE, skip={0, 699}), settle=2.0)
        zeros = os.path.join(d.dir, "silence.qbt")
        frame = sound.encode(sound.to_unsigned([0] * 160))
        with open(zeros, "wb") as f:
            f.write(frame)
            terminators = b"\1\0\0\0\x78" * 65536
            for _ in range(6710888 // 65536):
                f.write(terminators)
            f.write(terminators[:5 * (6710888 % 65536)])
        actions.open_file(d, zeros)

        def too_long(s):
            box = screen.alert_box(s)
            return box and [t for _, t in screen.text_lines(s, box)][:2] == TOO_LONG_ALERT
        d.wait_screen(too_long, 180 * self.slow, "no alert that the file is too long")
        self.assertEqual(box_lines(d)[:2], TOO_LONG_ALERT)
        actions.park(d)
        self.assertTrue(app.alive(), "the program ended opening 6.7 million frames")
        silence = [(100, 100)] * 700
        screen.wait_views(d, lambda s: not screen.view_problems(s, "upper", None, RED, "cursors", silence),
                          120, "the upper view does not show the silence")
        # The 2 GB buffer is held once: neither the reading nor the journal
        # that keeps it needs a second copy, even for a moment. (A
        # sanitizer's allocator copies a growing block where the system's
        # moves it, and adds its shadow: there the figure tells nothing.)
        if screen.mode() == "plain":
            peak = procs.proc_status(app.pid)["VmHWM"] * 1024
            self.assertLess(peak, READ_BUFFER_LIMIT * 1.4, f"a peak of {peak / 2**30:.2f} GB opening 2 GB")
        self.assertEqual(screen.view_problems(d.shot(), "lower", held, BLUE, "cursors"), [],
                         "the second buffer changed")
        actions.press_button(d, "play", "upper")
        self.assertEqual(box_lines(d, timeout=60)[:3], screen.playing_area(0, READ_BUFFER_LIMIT // 2))
        actions.press_button(d, "stop", "upper")
        actions.park(d)
        saved = os.path.join(d.dir, "second.qbt")
        actions.save_as(d, saved)
        wait_until(lambda: os.path.exists(saved), 20 * self.slow, message="no file was saved")
        with open(saved, "rb") as f:
            self.assertEqual(f.read(), sound.encode(held), "the second buffer saved as it was")
        os.remove(zeros)


if __name__ == "__main__":
    unittest.main()
