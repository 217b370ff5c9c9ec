"""Save in the lossy formats as the user meets it in the real program: a
name ending in .opus or .mp3 is saved in one step, titled by its name, and
F2 in the name field gives the options box, whose title and Vorbis choice
the .ogg saved then has. Each file is read by ffmpeg (its tags by ffprobe)
and back by quorblet-convert at the very length saved."""

import json
import os
import subprocess
import unittest

import actions
import procs
import screen
import sound
from desktop import Desktop
from png import RED

# The top row of the line under the Save box's name field.
FORMAT_LINE_Y = screen.SELECTOR.y + 62
OPTIONS_HEADING_Y = (600 - 130) // 2 + 8
CONVERT = os.path.join(os.environ.get("QUORBLET_BUILD", "../../build"), "quorblet-convert")


def field_line(shot):
    """The text of the line under the selector's name field."""
    x0, y0, x1, _ = screen.SELECTOR.box
    return screen.read_line(shot, x0 + 10, FORMAT_LINE_Y, x1 - 10)


def probe(path):
    """(codec, rate, tags of the file and its stream, keys in small letters)
    as ffprobe reads them."""
    r = subprocess.run(["ffprobe", "-v", "error", "-show_entries",
                        "stream=codec_name,sample_rate:stream_tags:format_tags", "-of", "json", path],
                       capture_output=True, text=True, timeout=60)
    info = json.loads(r.stdout)
    stream = info["streams"][0]
    tags = {k.lower(): v for k, v in stream.get("tags", {}).items()}
    tags.update({k.lower(): v for k, v in info.get("format", {}).get("tags", {}).items()})
    return stream["codec_name"], int(stream["sample_rate"]), tags


def ffmpeg_samples(path, rate):
    r = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "s16le", "-ac", "1", "-ar", str(rate), "-"],
                       capture_output=True, timeout=60)
    return len(r.stdout) // 2


def read_back(test, path):
    """The signed samples quorblet-convert reads from path."""
    wav = path + ".back.wav"
    r = subprocess.run([CONVERT, path, wav], capture_output=True, text=True, timeout=60)
    test.assertEqual(r.returncode, 0, r.stderr)
    samples, rate, channels, bits = sound.sox_samples(wav)
    test.assertEqual((rate, channels), (11025, 1))
    return list(samples)


def lag(a, b, reach=200):
    """The lag of b against a, by cross-correlation over a's middle."""
    best = None
    for k in range(-reach, reach + 1):
        s = sum(a[i] * b[i + k] for i in range(len(a) // 4, len(a) * 3 // 4, 3) if 0 <= i + k < len(b))
        if best is None or s > best[0]:
            best = (s, k)
    return best[1]


class LossySaveTest(unittest.TestCase):

    def test_opus_mp3_and_vorbis_saved_with_their_titles(self):
        signal = sound.speech(sound.SHORT_SPEECH)
        with Desktop() as d:
            app = actions.start(d)
            actions.open_file(d, sound.write_wav(os.path.join(d.dir, "in.wav"), signal))
            want = screen.inner(screen.expected_bars(sound.to_unsigned(signal), len(signal)))
            screen.settle(d, lambda s: screen.inner(screen.bars(s, screen.UPPER_VIEW, RED)) == want)

            # In one step, with the defaults: the line says what is written.
            for name, line in (("memo.opus", "Ogg Opus, mono, 24 kbit/s; F2: title, quality"),
                               ("memo.mp3", "MP3, mono, 11025 Hz, 64 kbit/s; F2: title, quality")):
                with self.subTest(name=name):
                    path = os.path.join(d.dir, name)
                    d.key("ctrl+shift+s")
                    actions.type_path(d, path)
                    d.wait_screen(lambda s: field_line(s) == line, 5 * screen.slow(),
                                  f"the line under the name does not read {line!r}")
                    d.key("Return")
                    d.wait_screen(lambda s: not screen.selector_shown(s), 10 * screen.slow(), "the selector stayed")
                    actions.answer_box(d)
                    actions.park(d)
                    procs.wait_until(lambda: os.path.exists(path) and os.path.getsize(path) > 200,
                                     30 * screen.slow(), message="no file was saved")
                    screen.wait_editor(d)

            # F2: the options box; the title typed over the name's, Vorbis
            # ticked (Tab to it, Space), Enter in the title field keeps them.
            path = os.path.join(d.dir, "talk.ogg")
            d.key("ctrl+shift+s")
            actions.type_path(d, path)
            d.wait_screen(lambda s: field_line(s) == "Ogg Speex, narrowband mono, 11025 Hz; F2: Vorbis",
                          5 * screen.slow())
            d.key("F2")
            # The box is centred on the window, its heading 8 rows down.
            d.wait_screen(lambda s: screen.read_line(s, 210, OPTIONS_HEADING_Y, 590).strip() == "Save options",
                          5 * screen.slow(), "no options box")
            d.save_png("save_options", d.shot())
            d.xdotool("key", "--delay", "15", *["BackSpace"] * 6)
            d.type("Kitchen memo", 25)
            d.key("Tab")
            d.key("space")
            d.key("shift+Tab")
            d.key("Return")
            d.wait_screen(lambda s: field_line(s) == "Ogg Vorbis, mono, 11025 Hz, quality 3; F2: Speex, title",
                          5 * screen.slow(), "Vorbis was not chosen")
            d.key("Return")
            d.wait_screen(lambda s: not screen.selector_shown(s), 10 * screen.slow(), "the selector stayed")
            actions.answer_box(d)
            actions.park(d)
            procs.wait_until(lambda: os.path.exists(path) and os.path.getsize(path) > 200,
                             30 * screen.slow(), message="no file was saved")
            screen.wait_editor(d)

            n = len(signal)
            for name, codec, title, decoded in (("memo.opus", "opus", "memo", 48000),
                                                ("memo.mp3", "mp3", "memo", 11025),
                                                ("talk.ogg", "vorbis", "Kitchen memo", 11025)):
                with self.subTest(name=name):
                    path = os.path.join(d.dir, name)
                    got_codec, rate, tags = probe(path)
                    self.assertEqual(got_codec, codec)
                    self.assertEqual(tags.get("title"), title)
                    self.assertEqual(len(tags.get("date", "")), 10, tags)
                    encoder = tags.get("software") if codec == "vorbis" else tags.get("encoder")
                    self.assertTrue(encoder and encoder.startswith("Quorblet "), tags)
                    # ffmpeg plays all of it: Opus at its 48 kHz, to within a
                    # sample, MP3 exactly; Vorbis whose sound fits in one Ogg
                    # page to the end of its last block (sox and oggdec
                    # play it exactly).
                    played = ffmpeg_samples(path, decoded)
                    if codec == "vorbis":
                        self.assertTrue(n <= played <= n + 2048, played)
                    else:
                        self.assertAlmostEqual(played, n * decoded / 11025, delta=1.5)
                    back = read_back(self, path)
                    self.assertEqual(len(back), n)
                    self.assertEqual(lag(list(signal), back), 0)
            self.assertTrue(app.alive())
            d.key("Escape")
            self.assertEqual(app.wait(), 0)


if __name__ == "__main__":
    unittest.main()
