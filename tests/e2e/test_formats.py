"""Other formats in the real program: Open takes a FLAC, a speexenc file (in
step with its sound and as long) and the program's own file into the upper
view; Save writes Ogg Speex that speexdec plays to exactly the samples
saved, an 11025 Hz mono WAV, and the program's own file byte for byte as
the independent loop makes it, each by the extension of the name (any
other extension refused), and a sound shorter than one frame as one
padded frame; a FLAC file cut short opens to what it holds, with a box
that says it was cut short."""

import os
import subprocess
import unittest
from array import array

import actions
import procs
import screen
import sound
from desktop import Desktop
from png import BLUE, RED


def wait_upper(test, d, usamples, what):
    """Waits until the upper view shows exactly these samples; returns the
    shot."""
    want = screen.inner(screen.expected_bars(usamples, len(usamples)))
    shot = screen.settle(d, lambda s: screen.inner(screen.bars(s, screen.UPPER_VIEW, RED)) == want)
    d.save_png(what, shot)
    test.assertEqual(screen.inner(screen.bars(shot, screen.UPPER_VIEW, RED)), want, f"the upper view shows {what}")
    return shot


class OpenTest(unittest.TestCase):

    def test_flac_speexenc_and_own_file(self):
        signal = sound.speech(sound.SHORT_SPEECH)
        with Desktop() as d:
            app = actions.start(d)
            wav = sound.write_wav(os.path.join(d.dir, "speech.wav"), signal)

            # A FLAC of 11025 Hz: its very samples.
            flac = os.path.join(d.dir, "speech.flac")
            subprocess.run(["sox", wav, flac], check=True, timeout=60)
            actions.open_file(d, flac)
            wait_upper(self, d, sound.to_unsigned(signal), "the FLAC")
            self.assertTrue(screen.view_empty(d.shot(), screen.LOWER_VIEW))

            # speexenc's Ogg Speex (narrowband at the file's 11025 Hz): its
            # frames decoded as the independent loop decodes them, in step
            # with the speech and as long as it.
            spx = os.path.join(d.dir, "speexenc.spx")
            subprocess.run(["speexenc", wav, spx], check=True, capture_output=True, timeout=60)
            with open(spx, "rb") as f:
                frames = sound.ogg_packets(f.read())[2:]
            actions.open_file(d, spx)
            wait_upper(self, d, sound.in_step(sound.decode(sound.records_of(frames)), len(signal)),
                       "the speexenc file")

            # The program's own file opens as it always has.
            own = os.path.join(d.dir, "speech.qbt")
            with open(own, "wb") as f:
                f.write(sound.encode(sound.to_unsigned(signal)))
            actions.open_file(d, own)
            with open(own, "rb") as f:
                wait_upper(self, d, sound.decode(f.read()), "the program's own file")

            self.assertTrue(app.alive())
            d.key("Escape")
            self.assertEqual(app.wait(), 0)


def flac_frame_at(data, start):
    """Where the first FLAC frame at or after start begins: its sync code,
    and a header whose CRC-8 holds."""
    def crc8(b):
        c = 0
        for x in b:
            c ^= x
            for _ in range(8):
                c = ((c << 1) ^ 0x07) & 0xFF if c & 0x80 else c << 1
        return c
    for at in range(start, len(data) - 16):
        if data[at] != 0xFF or data[at + 1] & 0xFE != 0xF8:
            continue
        n = at + 4
        first = data[n]
        if first & 0xC0 == 0x80 or first == 0xFF:
            continue
        n += 1 if first < 0x80 else bin(first).index("0", 2) - 2  # the frame's number, UTF-8 coded
        n += {6: 1, 7: 2}.get(data[at + 2] >> 4, 0) + {12: 1, 13: 2, 14: 2}.get(data[at + 2] & 15, 0)
        if crc8(data[at:n]) == data[n]:
            return at
    raise AssertionError("no FLAC frame after the middle")


class CutShortTest(unittest.TestCase):

    def test_flac_cut_at_a_frame(self):
        # Cut at the first byte of a frame in its middle, the FLAC decoder
        # meets no fault: only the frames that its header counts tell it.
        signal = sound.speech(sound.SPEECH)
        with Desktop() as d:
            app = actions.start(d)
            wav = sound.write_wav(os.path.join(d.dir, "speech.wav"), signal)
            flac = os.path.join(d.dir, "speech.flac")
            subprocess.run(["sox", wav, flac], check=True, timeout=60)
            with open(flac, "rb") as f:
                whole = f.read()
            at = flac_frame_at(whole, len(whole) // 2)
            cut = os.path.join(d.dir, "cut.flac")
            with open(cut, "wb") as f:
                f.write(whole[:at])
            held, _, _, _ = sound.sox_samples(cut)
            self.assertLess(len(held), len(signal))
            self.assertEqual(list(held), list(signal[:len(held)]))

            actions.press(d, *screen.BUTTONS["Open"].centre)
            actions.file_selector(d, cut)
            actions.answer_box(d)  # "Selected file:"
            actions.park(d)
            _, _, lines = actions.answer_box(d)
            actions.park(d)
            self.assertEqual(lines[0], "Error")
            self.assertEqual([t for t in lines[1:] if t][0],
                             f"Cut short: it holds {len(held)} of the {len(signal)} frames it declares: "
                             "only those were read")
            wait_upper(self, d, sound.to_unsigned(held), "the start of the cut FLAC")

            self.assertTrue(app.alive())
            d.key("Escape")
            self.assertEqual(app.wait(), 0)


def save_signal(test, d, signal, names):
    """Puts the signal into the second buffer (opened as a WAV, copied
    whole, pasted) and saves it under each of the names; gives their paths
    by key."""
    actions.open_file(d, sound.write_wav(os.path.join(d.dir, "in.wav"), signal))
    upper = wait_upper(test, d, sound.to_unsigned(signal), "the opened WAV")
    d.key("c")
    d.key("p")
    want = screen.inner(screen.bars(upper, screen.UPPER_VIEW, RED))
    screen.settle(d, lambda s: screen.inner(screen.bars(s, screen.LOWER_VIEW, BLUE)) == want)
    for name in names.values():
        actions.save_as(d, os.path.join(d.dir, name))
    path = {k: os.path.join(d.dir, v) for k, v in names.items()}
    procs.wait_until(lambda: all(os.path.exists(p) for p in path.values()), 10,
                     message="not every file was saved")
    return path


def speexdec(test, path):
    """The signed samples that speexdec plays from the file."""
    raw = path + ".raw"
    r = subprocess.run(["speexdec", path, raw], capture_output=True, text=True, timeout=60)
    test.assertEqual(r.returncode, 0, r.stderr)
    test.assertIn("Decoding 11025 Hz audio using narrowband mode (mono)", r.stderr)
    played = array("h")
    with open(raw, "rb") as f:
        played.frombytes(f.read())
    return played


class SaveTest(unittest.TestCase):

    def test_spx_wav_and_own_file(self):
        signal = sound.speech(sound.SHORT_SPEECH)
        usamples = sound.to_unsigned(signal)
        with Desktop() as d:
            app = actions.start(d)
            path = save_signal(self, d, signal, {"spx": "take.Spx", "wav": "take.wav", "own": "take.qbt"})

            # The program's own file: byte for byte the independent loop's.
            own = sound.encode(usamples)
            with open(path["own"], "rb") as f:
                self.assertEqual(f.read(), own)

            # Ogg Speex: speexdec plays it at 11025 Hz, mono, every sample
            # saved and in step with them: the independent decode of its
            # frames from the codec's delay on (it rounds where the loop
            # truncates).
            played = speexdec(self, path["spx"])
            with open(path["spx"], "rb") as f:
                frames = sound.ogg_packets(f.read())[2:]
            independent = sound.to_signed(sound.in_step(sound.decode(sound.records_of(frames)), len(usamples)))
            self.assertEqual(len(played), len(usamples))
            self.assertLessEqual(max(abs(a - b) for a, b in zip(played, independent)), 1)

            # WAV: 11025 Hz, one channel, 16 bits, every sample as it was.
            samples, rate, channels, bits = sound.sox_samples(path["wav"])
            self.assertEqual((rate, channels, bits), (11025, 1, 16))
            self.assertEqual(list(samples), list(signal))

            # Every other extension is refused at once (no box names the
            # file first) with what Save writes, and nothing is left under
            # the name.
            for name in ("take.raw", "take.MP4"):
                with self.subTest(name=name):
                    actions.press(d, *screen.BUTTONS["Save"].centre)
                    actions.file_selector(d, os.path.join(d.dir, name))
                    actions.park(d)
                    _, _, lines = actions.answer_box(d)
                    actions.park(d)
                    self.assertEqual(lines[:2], [f"Cannot save .{name[5:].lower()} files",
                                                 "Save writes .wav, .flac, .spx, .ogg, .oga, .opus, .mp3, or its own format "
                                                 "(.qbt or no extension)"])
                    self.assertFalse(os.path.exists(os.path.join(d.dir, name)))

            self.assertTrue(app.alive())
            d.key("Escape")
            self.assertEqual(app.wait(), 0)

    def test_sound_shorter_than_a_frame(self):
        # 159 samples: one frame short. Each file still holds the sound, its
        # last frame padded with silence as for any length.
        signal = sound.tone(440, 159)
        usamples = sound.to_unsigned(signal)
        with Desktop() as d:
            app = actions.start(d)
            path = save_signal(self, d, signal, {"spx": "short.spx", "own": "short.qbt"})

            with open(path["own"], "rb") as f:
                self.assertEqual(f.read(), sound.encode(list(usamples) + [0x8000]))
            played = speexdec(self, path["spx"])
            with open(path["spx"], "rb") as f:
                frames = sound.ogg_packets(f.read())[2:]
            self.assertEqual(len(frames), 2)
            independent = sound.to_signed(sound.in_step(sound.decode(sound.records_of(frames)), 159))
            self.assertEqual(len(played), 159)
            self.assertLessEqual(max(abs(a - b) for a, b in zip(played, independent)), 1)

            self.assertTrue(app.alive())
            d.key("Escape")
            self.assertEqual(app.wait(), 0)
