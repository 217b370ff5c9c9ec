"""Markers as the user meets them: M while recording marks the recording's
end and M while playing the sound that plays, at the times the keys were
pressed; a program killed then offers them back with the recording; Save
recording as WAV keeps them as cue points with their names, read here by
a reader of the RIFF chunks of its own, while sox and ffprobe still read
the sound whole; the converter carries them into a label file and back;
and the opened file shows a flag for each on the ruler."""

import os
import subprocess
import time
import unittest

import actions
import procs
import screen
import sound
from desktop import Desktop
from png import RED
from test_journal import journals, kill

RATE = sound.RATE
BLOCK = 1024
FIRST, SECOND = 16 * BLOCK, 32 * BLOCK    # samples fed before and after the first M
TOLERANCE = RATE // 50                    # 20 ms
OUTPUT_AHEAD = 0.2                        # seconds the mixed sound may lead the clock
ORANGE = (255, 128, 0)


def cue_points(path):
    """The markers of a WAV file, read from its RIFF chunks: [(sample, name)]
    in order of place, the sample from each cue point's sample offset and
    the name from the labl entry with its id."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE", "not a RIFF WAVE file"
    u32 = lambda at: int.from_bytes(data[at:at + 4], "little")
    cues, names, at = {}, {}, 12
    while at + 8 <= len(data):
        tag, size, body = data[at:at + 4], u32(at + 4), at + 8
        if tag == b"cue ":
            for k in range(u32(body)):
                p = body + 4 + 24 * k
                cues[u32(p)] = u32(p + 20)
        elif tag == b"LIST" and data[body:body + 4] == b"adtl":
            q = body + 4
            while q + 8 <= body + size:
                sub, n = data[q:q + 4], u32(q + 4)
                if sub == b"labl":
                    names[u32(q + 8)] = data[q + 12:q + 8 + n].split(b"\0")[0].decode()
                q += 8 + n + (n & 1)
        at = body + size + (size & 1)
    return sorted((sample, names.get(i, "")) for i, sample in cues.items())


def press_m(d):
    """M, and the moment its key went to the X server."""
    d.xdotool("key", "m")
    return time.monotonic()


def wait_counted(d, nbytes):
    want = screen.expected_capture_texts(nbytes)
    d.wait_screen(lambda s: screen.capture_texts(s) == want, 60 * screen.slow(),
                  f"the capture window did not count {want}")


class MarkersTest(unittest.TestCase):

    def setUp(self):
        actions.skip_unless_runnable(self)

    def save_recording(self, d, path):
        d.key("ctrl+shift+s")
        actions.file_selector(d, path)
        actions.answer_box(d)
        actions.park(d)
        procs.wait_until(lambda: os.path.exists(path), 30 * screen.slow(), 0.05, f"{path} was not saved")
        screen.wait_editor(d)

    def test_marked_while_recording_and_playing_kept_through_a_kill_and_saved(self):
        signal = sound.tone(440, FIRST) + sound.tone(660, SECOND)
        with Desktop(pad=False) as d:
            state = d.env()["XDG_STATE_HOME"]
            app = actions.start(d)
            # Recording: M once the first part is counted, M again at the end.
            actions.open_capture(d)
            actions.press_capture(d, "Start")
            actions.wait_recording(d, True)
            d.mic.feed_samples(signal[:FIRST])
            wait_counted(d, 2 * FIRST)
            press_m(d)
            d.mic.feed_samples(signal[FIRST:])
            wait_counted(d, 2 * (FIRST + SECOND))
            press_m(d)
            d.key("t")
            d.wait_screen(lambda s: screen.button_enabled(s, "Start"), 10 * screen.slow(), "Stop did not stop")
            d.key("d")
            screen.wait_editor(d)

            # Playing the whole recording: M three times, 0.8 s apart.
            d.key("space")
            started = time.monotonic()
            time.sleep(1.0)
            pressed = []
            for _ in range(3):
                pressed.append(press_m(d))
                time.sleep(0.8)
            # Past the end of the sound, and the journal written down.
            time.sleep(max(0.0, (FIRST + SECOND) / RATE - (time.monotonic() - started)) + 2.0)
            kill(app)
            self.assertEqual(len(journals(state)), 1, "the killed program left its journal")

            app = actions.start(d, until=screen.alert_box)
            actions.answer_box(d, 0)   # Recover
            actions.park(d)
            # (The markers' dotted lines stand in the view's picture.)
            screen.wait_view_drawn(d, "upper", RED)
            path = os.path.join(d.dir, "marked.wav")
            self.save_recording(d, path)

            marks = cue_points(path)
            names = [n for _, n in marks]
            self.assertEqual(sorted(names), [f"Marker {k}" for k in range(1, 6)], f"the markers saved: {marks}")
            by_name = {n: s for s, n in marks}
            with self.subTest("M while recording marks the recording's end"):
                self.assertEqual(by_name["Marker 1"], FIRST)
                self.assertEqual(by_name["Marker 2"], FIRST + SECOND)
            with self.subTest("M while playing marks the sound playing as the key came"):
                played = [by_name[f"Marker {k}"] for k in (3, 4, 5)]
                for k in (1, 2):
                    want = (pressed[k] - pressed[0]) * RATE
                    self.assertAlmostEqual(played[k] - played[0], want, delta=TOLERANCE,
                                           msg=f"markers {played} for keys {[p - pressed[0] for p in pressed]} s apart")
                # Near the clock since Space: the sound that plays is what the
                # library has mixed, at most the output's buffer (three
                # periods of 2048 frames at 44.1 kHz, 0.14 s) ahead of it, and
                # the sound began within half a second of the key.
                self.assertLessEqual(played[0], (pressed[0] - started + OUTPUT_AHEAD) * RATE)
                self.assertGreaterEqual(played[0], (pressed[0] - started - 0.5) * RATE)
            with self.subTest("sox and ffprobe read the sound whole"):
                samples, rate, channels, _ = sound.sox_samples(path)
                self.assertEqual((rate, channels), (RATE, 1))
                self.assertEqual(list(samples), list(signal))
                r = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-count_packets",
                                    "-show_entries", "stream=sample_rate,channels,duration_ts", "-of",
                                    "default=noprint_wrappers=1", path], capture_output=True, text=True, timeout=60)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn(f"sample_rate={RATE}", r.stdout)
                self.assertIn("channels=1", r.stdout)
                self.assertIn(f"duration_ts={len(signal)}", r.stdout)

            with self.subTest("a label file round trip through the converter"):
                labels = os.path.join(d.dir, "marked.labels.txt")
                flac, back = os.path.join(d.dir, "marked.flac"), os.path.join(d.dir, "back.wav")
                convert = os.path.join(os.environ["QUORBLET_BUILD"], "quorblet-convert")
                r = subprocess.run([convert, "--labels", labels, path, flac], capture_output=True, text=True)
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(labels) as f:
                    lines = [line.rstrip("\n").split("\t") for line in f]
                self.assertEqual([(round(float(a) * RATE), float(a) == float(b), n) for a, b, n in lines],
                                 [(s, True, n) for s, n in marks])
                r = subprocess.run([convert, "--labels", labels, flac, back], capture_output=True, text=True)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(cue_points(back), marks)

            with self.subTest("the opened file shows a flag over each marker"):
                actions.open_file(d, path, unsaved=False)
                ruler = screen.RULERS["upper"]
                n = len(signal)
                # The column that holds each marker's sample (the view's
                # column_of at the whole buffer; one at the end in the last).
                want = sorted({0 if s == 0 else min(699, ((min(s, n - 1) + 1) * 700 + n - 1) // n - 1)
                               for s, _ in marks})

                def flags(shot):
                    return sorted(x for x in range(ruler.w)
                                  if shot.pixel(ruler.x + x, ruler.y + ruler.h - 1) == ORANGE)
                shot = screen.settle(d, lambda s: flags(s) == want)
                self.assertEqual(flags(shot), want)
                self.assertTrue(screen.bars(shot, screen.UPPER_VIEW, RED), "the view shows the sound")
            actions.press_button(d, "Quit")
            actions.answer_box(d, 0)
            actions.finish(self, app)


if __name__ == "__main__":
    unittest.main()
