"""Other formats in the real program: Open takes a FLAC, a speexenc file and
the program's own file into the upper view; Save writes Ogg Speex that
speexdec plays, an 11025 Hz mono WAV, and the program's own file byte for
byte as the independent loop makes it, each by the extension of the name."""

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
            # frames decoded as the independent loop decodes them.
            spx = os.path.join(d.dir, "speexenc.spx")
            subprocess.run(["speexenc", wav, spx], check=True, capture_output=True, timeout=60)
            with open(spx, "rb") as f:
                frames = sound.ogg_packets(f.read())[2:]
            actions.open_file(d, spx)
            wait_upper(self, d, sound.decode(sound.records_of(frames)), "the speexenc file")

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


class SaveTest(unittest.TestCase):

    def test_spx_wav_and_own_file(self):
        signal = sound.speech(sound.SHORT_SPEECH)
        usamples = sound.to_unsigned(signal)
        with Desktop() as d:
            app = actions.start(d)
            # The signal into the second buffer: opened, copied whole, pasted.
            actions.open_file(d, sound.write_wav(os.path.join(d.dir, "in.wav"), signal))
            upper = wait_upper(self, d, usamples, "the opened WAV")
            d.key("c")
            d.key("p")
            want = screen.inner(screen.bars(upper, screen.UPPER_VIEW, RED))
            screen.settle(d, lambda s: screen.inner(screen.bars(s, screen.LOWER_VIEW, BLUE)) == want)

            names = {"spx": "take.Spx", "wav": "take.wav", "own": "take.qbt"}
            for name in names.values():
                actions.save_as(d, os.path.join(d.dir, name))
            path = {k: os.path.join(d.dir, v) for k, v in names.items()}
            procs.wait_until(lambda: all(os.path.exists(p) for p in path.values()), 10,
                               message="not every file was saved")

            # The program's own file: byte for byte the independent loop's.
            own = sound.encode(usamples)
            with open(path["own"], "rb") as f:
                self.assertEqual(f.read(), own)

            # Ogg Speex: speexdec plays it at 11025 Hz, mono, to the samples
            # of the independent decode (it rounds where the loop truncates).
            raw = os.path.join(d.dir, "played.raw")
            r = subprocess.run(["speexdec", path["spx"], raw], capture_output=True, text=True, timeout=60)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("Decoding 11025 Hz audio using narrowband mode (mono)", r.stderr)
            played = array("h")
            with open(raw, "rb") as f:
                played.frombytes(f.read())
            independent = sound.to_signed(sound.decode(own))
            self.assertEqual(len(played), len(independent))
            self.assertLessEqual(max(abs(a - b) for a, b in zip(played, independent)), 1)

            # WAV: 11025 Hz, one channel, 16 bits, every sample as it was.
            samples, rate, channels, bits = sound.sox_samples(path["wav"])
            self.assertEqual((rate, channels, bits), (11025, 1, 16))
            self.assertEqual(list(samples), list(signal))

            self.assertTrue(app.alive())
            d.key("Escape")
            self.assertEqual(app.wait(), 0)
