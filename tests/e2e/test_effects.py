"""The Effects menu as the user meets it in the real program: a memo
recorded through the microphone (quiet, under room noise, with a long
pause), Clean up a voice by its key (Ctrl+Shift+C), then Save in each
format of a table, every file read back by ffmpeg at -19 LUFS with its true
peak at most -1 dBTP; Undo gives the recording back."""

import os
import random
import re
import subprocess
import unittest
from array import array

import actions
import screen
import sound
from desktop import Desktop
from png import RED

# Each format Save writes, by the extension of the name: a row each, more to
# come as Save learns them.
FORMATS = ["wav", "flac"]


def voice(d):
    """The speech as a voice that a phone's gain control has evened out:
    its peaks some 16 dB above its loudness (espeak-ng's are 20 dB above,
    more than -19 LUFS under a -1 dBTP ceiling leaves room for)."""
    wav, raw = os.path.join(d.dir, "voice.wav"), os.path.join(d.dir, "voice.raw")
    sound.write_wav(wav, sound.speech(sound.SPEECH))
    subprocess.run(["sox", wav, "-t", "raw", "-e", "signed-integer", "-b", "16", raw,
                    "compand", "0.001,0.05", "-70,-70,-30,-15,0,-6", "-3"], check=True, timeout=60)
    a = array("h")
    with open(raw, "rb") as f:
        a.frombytes(f.read())
    return a


def memo(d):
    """The voice at about -30 dBFS, a pause of three seconds, the voice
    again, all under steady noise at about -50 dBFS: signed samples."""
    voice_samples = [int(v * 0.07) for v in voice(d)]
    pause = [0] * (3 * sound.RATE)
    rng = random.Random(5)
    samples = [0] * sound.RATE + voice_samples + pause + voice_samples + [0] * sound.RATE
    samples = sound.pad_to(samples, 1024)
    return array("h", (v + rng.randint(-100, 100) for v in samples))


def ffmpeg_loudness(test, path):
    """ffmpeg's ebur128 filter on the file: (integrated LUFS, true peak dBTP)."""
    r = subprocess.run(["ffmpeg", "-hide_banner", "-nostats", "-i", path, "-af", "ebur128=peak=true",
                        "-f", "null", "-"], capture_output=True, text=True, timeout=120)
    test.assertEqual(r.returncode, 0, r.stderr[-2000:])
    summary = r.stderr[r.stderr.rfind("Summary:"):]
    integrated = float(re.search(r"I:\s+(-?[\d.]+) LUFS", summary).group(1))
    true_peak = float(re.search(r"True peak:\s+Peak:\s+(-?[\d.inf]+) dBFS", summary).group(1))
    return integrated, true_peak


def seconds(path):
    r = subprocess.run(["soxi", "-D", path], capture_output=True, text=True, timeout=60)
    return float(r.stdout)


class CleanUpTest(unittest.TestCase):

    def test_clean_up_a_recorded_memo_then_save(self):
        with Desktop(pad=False) as d:
            recorded = memo(d)
            app = actions.start(d)
            shot = actions.capture_by_keys(d, recorded)
            before = screen.bars(shot, screen.UPPER_VIEW, RED)
            d.key("ctrl+shift+c")
            actions.park(d)
            cleaned = d.wait_screen(lambda s: screen.editor_back(s)
                                    and screen.bars(s, screen.UPPER_VIEW, RED) != before,
                                    60 * screen.slow(), "Clean up a voice did not change the upper view")[0]
            self.assertIsNone(screen.alert_box(cleaned), "Clean up says nothing when all went well")
            actions.copy_to_lower(d)
            lengths = []
            for ext in FORMATS:
                with self.subTest(format=ext):
                    path = os.path.join(d.dir, f"memo.{ext}")
                    actions.save_as(d, path, written=True)
                    screen.wait_editor(d)
                    integrated, true_peak = ffmpeg_loudness(self, path)
                    self.assertAlmostEqual(integrated, -19.0, delta=0.5)
                    self.assertLessEqual(true_peak, -1.0 + 0.1)
                    lengths.append(seconds(path))
            # The pause of three seconds is one second now, and so is the
            # recording's silence before and after the memo (at least).
            spoken = len(recorded) / sound.RATE
            for n in lengths:
                self.assertLess(n, spoken - 2 - 0.5)
                self.assertGreater(n, 2 * len(sound.speech(sound.SPEECH)) / sound.RATE)
            # Undo of the Paste, then of Clean up: the recording as it was.
            d.key("ctrl+z")
            d.key("ctrl+z")
            actions.park(d)
            d.wait_screen(lambda s: screen.bars(s, screen.UPPER_VIEW, RED) == before, 20 * screen.slow(),
                          "Undo did not give the recording back")
            d.key("Escape")
            self.assertEqual(app.wait(), 0)
            actions.discard_journals(d)


if __name__ == "__main__":
    unittest.main()
