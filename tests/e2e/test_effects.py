"""The Effects menu as the user meets it in the real program: a memo
recorded through the microphone (quiet, under room noise, with a long
pause), Clean up a voice by its key (Ctrl+Shift+C), then Save in each
format of a table, every file read back by ffmpeg at -19 LUFS with its true
peak at most -1 dBTP and its title tag (the file's name) seen by ffprobe;
Undo gives the recording back."""

import json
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

# Each format Save writes, by the extension of the name: a row each. The
# lossless ones come first: the lossy ones are held against what the
# format's own encoder makes of the WAV at Save's default bit rate, since
# a speech codec at these rates gives up some of the loudness itself
# (about half a LU of this memo, opusenc and lame alike).
FORMATS = ["wav", "flac", "opus", "mp3"]
OWN_ENCODER = {
    "opus": lambda wav, out: (subprocess.run(["sox", wav, out + ".16k.wav", "rate", "16000"], check=True),
                              subprocess.run(["opusenc", "--quiet", "--bitrate", "24", out + ".16k.wav", out],
                                             check=True)),
    "mp3": lambda wav, out: subprocess.run(["lame", "--quiet", "-b", "64", "--cbr", wav, out], check=True),
}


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


def probed(path):
    """(seconds, title) of the file as ffprobe reads them (the title from
    the file's tags or its stream's, whichever holds it)."""
    r = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration:format_tags:stream_tags",
                        "-of", "json", path], capture_output=True, text=True, timeout=60)
    info = json.loads(r.stdout)
    tags = {}
    for stream in info.get("streams", []):
        tags.update({k.lower(): v for k, v in stream.get("tags", {}).items()})
    tags.update({k.lower(): v for k, v in info.get("format", {}).get("tags", {}).items()})
    return float(info["format"]["duration"]), tags.get("title")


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
                    if ext in OWN_ENCODER:
                        theirs = os.path.join(d.dir, f"theirs.{ext}")
                        OWN_ENCODER[ext](os.path.join(d.dir, "memo.wav"), theirs)
                        self.assertAlmostEqual(integrated, ffmpeg_loudness(self, theirs)[0], delta=0.3)
                        self.assertAlmostEqual(integrated, -19.0, delta=1.0)
                        self.assertLessEqual(true_peak, -1.0 + 0.5)
                    else:
                        self.assertAlmostEqual(integrated, -19.0, delta=0.5)
                        self.assertLessEqual(true_peak, -1.0 + 0.1)
                    duration, title = probed(path)
                    self.assertEqual(title, "memo")
                    lengths.append(duration)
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


def ffmpeg_figures(test, path):
    """ffmpeg's ebur128 filter's summary of the file: integrated loudness,
    loudness range, true peak and sample peak."""
    r = subprocess.run(["ffmpeg", "-hide_banner", "-nostats", "-i", path, "-af", "ebur128=peak=true+sample",
                        "-f", "null", "-"], capture_output=True, text=True, timeout=120)
    test.assertEqual(r.returncode, 0, r.stderr[-2000:])
    summary = r.stderr[r.stderr.rfind("Summary:"):]
    number = r"(-?[\d.]+|-inf)"
    return (float(re.search(r"I:\s+" + number + " LUFS", summary).group(1)),
            float(re.search(r"LRA:\s+" + number + " LU", summary).group(1)),
            float(re.search(r"True peak:\s+Peak:\s+" + number, summary).group(1)),
            float(re.search(r"Sample peak:\s+Peak:\s+" + number, summary).group(1)))


class LoudnessBoxTest(unittest.TestCase):

    def test_figures_against_ffmpeg(self):
        # Speech by espeak-ng, a 1 kHz tone at -20 dBFS and pink noise made
        # by sox (six seconds each); the box's four figures (one decimal)
        # against ffmpeg's (one decimal).
        fixtures = {"speech": None,
                    "tone": ["synth", "6", "sine", "1000", "vol", "0.1"],
                    "pink": ["synth", "6", "pinknoise", "vol", "0.3"]}
        labels = ["Integrated loudness:", "Loudness range:", "True peak:", "Sample peak:"]
        with Desktop() as d:
            app = actions.start(d)
            for name, effect in fixtures.items():
                with self.subTest(fixture=name):
                    path = os.path.join(d.dir, name + ".wav")
                    if effect:
                        subprocess.run(["sox", "-n", "-r", "11025", "-b", "16", "-c", "1", path, *effect],
                                       check=True, timeout=60)
                    else:
                        speech = sound.speech(sound.SPEECH)
                        sound.write_wav(path, (speech * 3)[:6 * sound.RATE])
                    actions.open_file(d, path)
                    screen.wait_view_drawn(d, "upper", RED)
                    actions.choose(d, "Effects", "Loudness...")
                    shot, box = screen.wait_box(d, steady=True)
                    lines = [t for _, t in screen.text_lines(shot, box)]
                    self.assertEqual(lines[0], "Loudness")
                    self.assertEqual(lines[1], "On the whole buffer, 0:06.0")
                    want = ffmpeg_figures(self, path)
                    # The loudness and the peaks to a tenth (and the
                    # rounding of both); the range of a few seconds of speech
                    # (a score of short-term blocks) to half a unit.
                    for label, line, figure, delta in zip(labels, lines[2:6], want, (0.11, 0.5, 0.21, 0.11)):
                        self.assertTrue(line.startswith(label), line)
                        self.assertAlmostEqual(float(line[len(label):].split()[0]), figure, delta=delta, msg=line)
                    d.key("Return")
                    screen.wait_editor(d)
            d.key("Escape")
            self.assertEqual(app.wait(), 0)
            actions.discard_journals(d)


class BoxesTest(unittest.TestCase):

    def test_each_box_opens_whole_and_esc_changes_nothing(self):
        # Every box of the menu is found as a box drawn whole in its frame
        # (a text that ran over the frame would break it), whose first lines
        # name it and what it works on; Esc closes it and the
        # buffer stays as it was.
        boxes = {"Amplify...": "Amplify", "Normalize...": "Normalize", "Reduce noise...": "Reduce noise",
                 "Shorten pauses...": "Shorten pauses", "Loudness...": "Loudness"}
        with Desktop() as d:
            app = actions.start(d)
            path = os.path.join(d.dir, "speech.wav")
            sound.write_wav(path, sound.speech(sound.SPEECH))
            actions.open_file(d, path)
            before = screen.bars(screen.wait_view_drawn(d, "upper", RED), screen.UPPER_VIEW, RED)
            for item, title in boxes.items():
                with self.subTest(box=item):
                    actions.choose(d, "Effects", item)
                    shot, box = screen.wait_box(d, steady=True)
                    lines = [t for _, t in screen.text_lines(shot, box)]
                    self.assertEqual(lines[:2], [title, "On the whole buffer, " + tenths(len(sound.speech()))])
                    d.key("Escape")
                    back = screen.wait_editor(d)
                    self.assertEqual(screen.bars(back, screen.UPPER_VIEW, RED), before)
            d.key("Escape")
            self.assertEqual(app.wait(), 0)


class CancelTest(unittest.TestCase):

    def test_cancel_of_a_long_effect_leaves_the_buffer(self):
        # Reduce noise over forty minutes shows its progress; Cancel leaves
        # the buffer as it was and makes no step (the next Undo takes back
        # the Open).
        with Desktop() as d:
            app = actions.start(d)
            path = os.path.join(d.dir, "lecture.wav")
            subprocess.run(["sox", "-n", "-r", "11025", "-b", "16", "-c", "1", path, "synth", "2400", "pinknoise",
                            "vol", "0.1"], check=True, timeout=120)
            actions.open_file(d, path)
            screen.wait_view_drawn(d, "upper", RED, timeout=120)
            before = screen.wait_editor(d, timeout=60)
            actions.choose(d, "Effects", "Reduce noise...")
            screen.wait_box(d, steady=True)
            d.key("Return")
            screen.wait_progress(d)
            actions.press(d, *screen.PROGRESS_CANCEL.centre)
            actions.park(d)
            screen.wait_views_as(d, before, timeout=20)
            d.key("ctrl+z")
            actions.park(d)
            d.wait_screen(lambda s: screen.editor_back(s) and screen.bars(s, screen.UPPER_VIEW, RED)[350] is None,
                          20 * screen.slow(), "Undo did not take back the Open")
            d.key("Escape")
            self.assertEqual(app.wait(), 0)


def tenths(n):
    """n samples as the boxes write an amount: m:ss.t."""
    t = round(n * 10 / sound.RATE)
    return f"{t // 600}:{t // 10 % 60:02d}.{t % 10}"


if __name__ == "__main__":
    unittest.main()
