"""The choice of sound devices with the real program, on a sound server with
two microphones and two sinks named as ALSA devices of their own: the
"Sound devices" box, the choice kept in the settings file, --input and
--output for one run, a device that cannot be opened, a broken settings
file. Which microphone the program listens to is told by the meter: the
first speaks a 440 Hz tone at -30 dBFS, the second a 1000 Hz tone at -6
dBFS; what was recorded from the second is read back from a saved WAV
file."""

import math
import os
import time
import unittest

import actions
import procs
import pulse
import screen
import sound
from desktop import Desktop
from sound import Listener, RATE

FULL = 32768
FIRST, SECOND = "-30.0 dB", "-6.0 dB"
DEVICES = [("quorblet_mic2", "mic2", "Second test microphone"),
           ("quorblet_gone", "unplugged", "Unplugged microphone"),
           ("quorblet_out2", "speakers2", "Second test speakers")]


def program_env(d):
    return d.env(ALSA_CONFIG_PATH=pulse.devices_config(d.dir, DEVICES))


def settings_path(d):
    return os.path.join(d.dir, "config", "quorblet", "settings")


def read_settings(d):
    with open(settings_path(d)) as f:
        return f.read()


def write_settings(d, text):
    os.makedirs(os.path.dirname(settings_path(d)), exist_ok=True)
    with open(settings_path(d), "w") as f:
        f.write(text)


TONES = {"first": (440, -30), "second": (1000, -6)}   # Hz, dBFS peak


def speak_both(d, seconds=120):
    """Each microphone its own tone, for as long as the test needs."""
    n = int(seconds * RATE)
    for mic, (freq, db) in ((d.mic, TONES["first"]), (d.mic2, TONES["second"])):
        mic.feed_samples(sound.tone(freq, n, amp=FULL * 10 ** (db / 20)))


def wait_meter(d, number, what):
    """Waits until the meter's highest peak reads number."""
    return d.wait_screen(lambda s: screen.meter_number(s) == number, 10 * screen.slow(),
                         f"the meter did not read {number} ({what})")[0]


def alert_lines(d):
    """The two lines of text of the alert that shows (above its button),
    which is then closed with its button."""
    return actions.answer_box(d)[2][:2]


def quit_now(test, d, app):
    """Esc; what was recorded is not kept for the next run."""
    screen.wait_editor(d)
    d.key("Escape")
    test.assertEqual(app.wait(), 0)
    actions.discard_journals(d)


def record_reads(d, number, what, hold=0.0):
    """In the open capture window: Start, until the meter's highest peak
    since Start reads number, hold seconds more, Stop, Done."""
    actions.press_capture(d, "Start")
    actions.wait_recording(d)
    wait_meter(d, number, what)
    time.sleep(hold)
    actions.press_capture(d, "Stop")
    actions.wait_recording(d, on=False)
    actions.close_capture(d, "Done")


def run_reads(test, d, number, what, args=(), alert=None):
    """One run of the program with args: the box it shows at start-up
    first when alert gives its lines, then the capture window, whose meter
    must read number, closed; then the program is quit."""
    app = actions.start(d, args, env=program_env(d), until=screen.alert_box if alert else screen.editor_shown)
    if alert:
        test.assertEqual(alert_lines(d), alert)
        screen.wait_editor(d)
    actions.open_capture(d)
    wait_meter(d, number, what)
    actions.close_capture(d, "Done")
    quit_now(test, d, app)


class InputChoiceTest(unittest.TestCase):

    def test_second_microphone_is_recorded_kept_and_overridden(self):
        with Desktop(second=True) as d:
            speak_both(d)
            app = actions.start(d, env=program_env(d))
            actions.open_capture(d)
            wait_meter(d, FIRST, "the default device")
            s = actions.open_devices(d)
            self.assertEqual(screen.device_in_use(s, "input"), "default")
            rows = screen.device_rows(s, "input")
            self.assertEqual(rows[0], None, "default first, selected as the one in use")
            self.assertIn("quorblet_mic2", rows)
            # Only devices: ALSA's plugins (rate converters, up- and
            # downmixing, null) are not listed; the sound server is.
            outputs = screen.device_rows(s, "output")
            self.assertIn("pulse", rows)
            self.assertIn("quorblet_out2", outputs)
            plugins = {"null", "lavrate", "samplerate", "speexrate", "speex", "upmix", "vdownmix"}
            self.assertEqual(plugins & (set(rows) | set(outputs)), set(), (rows, outputs))
            actions.choose_device(d, "input", "quorblet_mic2")
            actions.close_devices(d)
            # Start records the second microphone's tone: the highest peak
            # since Start is its level, and so is what the upper view holds,
            # copied to the lower view and saved.
            record_reads(d, SECOND, "recording the second microphone", hold=1.0)
            actions.copy_to_lower(d)
            recorded = actions.saved_samples(d, os.path.join(d.dir, "second.wav"))
            sound.save_wav(d, "recorded_from_second", recorded)
            self.assertGreaterEqual(len(recorded), RATE, "the recording is shorter than a second")
            self.assertAlmostEqual(sound.frequency(recorded, RATE), TONES["second"][0], delta=5)
            rms = sorted(sound.levels(recorded, 1024))
            peak_db = 20 * math.log10(rms[len(rms) // 2] * math.sqrt(2) / FULL)
            self.assertAlmostEqual(peak_db, TONES["second"][1], delta=0.5,
                                   msg="the recording is not at the second microphone's level")
            # Nothing of the first microphone's tone (it would stand 24 dB
            # below the second's): the program records one device, not a mix.
            first, second = (sound.power(recorded, TONES[k][0], RATE) for k in ("first", "second"))
            self.assertLess(first, second * 10 ** (-40 / 10), "the first microphone's tone is in the recording")
            self.assertIn("input_device = quorblet_mic2\n", read_settings(d))
            quit_now(self, d, app)

            # The next run records from it at once, and the box says so.
            app = actions.start(d, env=program_env(d))
            actions.open_capture(d)
            wait_meter(d, SECOND, "the kept choice after a restart")
            s = actions.open_devices(d)
            self.assertEqual(screen.device_in_use(s, "input"), "quorblet_mic2")
            actions.close_devices(d, "Cancel")
            actions.close_capture(d, "Done")
            quit_now(self, d, app)

            # --input for one run: the file keeps its choice.
            kept = read_settings(d)
            run_reads(self, d, FIRST, "--input default", ["--input", "default"])
            self.assertEqual(read_settings(d), kept)


class DeviceFailureTest(unittest.TestCase):

    def test_device_that_cannot_be_opened_leaves_the_old_one(self):
        with Desktop(second=True) as d:
            speak_both(d)
            write_settings(d, "input_device = quorblet_mic2\n")
            kept = read_settings(d)
            app = actions.start(d, env=program_env(d))
            actions.open_capture(d)
            wait_meter(d, SECOND, "the kept choice")
            # A microphone that ALSA lists but that is not there.
            actions.open_devices(d)
            actions.choose_device(d, "input", "quorblet_gone")
            actions.close_devices(d)
            self.assertEqual(alert_lines(d), ['Cannot record from "quorblet_gone"',
                                              'Input/output error; still recording from "quorblet_mic2"'])
            record_reads(d, SECOND, "recording after the failed choice")
            self.assertEqual(read_settings(d), kept)
            quit_now(self, d, app)

            # A device that does not exist at all, on the command line.
            run_reads(self, d, SECOND, "after --input nosuch", ["--input", "nosuch"],
                      alert=['Cannot record from "nosuch"', 'No such file or directory; using "quorblet_mic2"'])
            self.assertEqual(read_settings(d), kept)


class BrokenSettingsTest(unittest.TestCase):

    def test_broken_file_gives_the_defaults_and_one_alert(self):
        with Desktop(second=True) as d:
            speak_both(d)
            broken = "# mine\ninput_device = quorblet_mic2\nthis is not a setting\n"
            write_settings(d, broken)
            run_reads(self, d, FIRST, "the defaults",
                      alert=["Settings not read: " + settings_path(d),
                             "line 3 is wrong: this is not a setting; the defaults are used"])
            self.assertEqual(read_settings(d), broken, "left as it was")


class OutputChoiceTest(unittest.TestCase):

    def test_tone_and_play_are_heard_on_the_chosen_sink(self):
        with Desktop(listen=True, pad=False, second=True) as d:
            app = actions.start(d, env=program_env(d))
            n = 8 * 1024
            actions.capture_by_keys(d, sound.tone(440, n))
            actions.open_devices(d, "menu")
            actions.choose_device(d, "output", "quorblet_out2")
            actions.close_devices(d)
            screen.wait_editor(d)
            # The choice is kept once the output has been opened on it, which
            # waits until the sound server plays the new stream.
            procs.wait_until(lambda: os.path.exists(settings_path(d)), 5 * screen.slow(), 0.05,
                             "the choice was not kept")
            self.assertIn("output_device = quorblet_out2\n", read_settings(d))

            first, second = Listener(d), Listener(d, d.speakers2)
            actions.choose_by_keys(d, "Help", "t")
            heard = second.wait_end(36000 / 44100, quiet=1.0)
            self.assertIsNotNone(sound.sounding(heard, RATE), "the test tone was not heard on the second sink")
            self.assertIsNone(sound.sounding(first.heard(), RATE), "the test tone was heard on the first sink")

            screen.wait_editor(d)
            first, second = Listener(d), Listener(d, d.speakers2)
            actions.play(d, "upper")
            heard = second.wait_end(n / RATE)
            self.assertIsNotNone(sound.sounding(heard, RATE), "Play was not heard on the second sink")
            self.assertAlmostEqual(sound.frequency(heard[sound.sounding(heard, RATE)[0]:], RATE), 440, delta=5)
            self.assertIsNone(sound.sounding(first.heard(), RATE), "Play was heard on the first sink")
            quit_now(self, d, app)

            # --output for one run.
            app = actions.start(d, ["--output", "default"], env=program_env(d))
            first, second = Listener(d), Listener(d, d.speakers2)
            actions.choose_by_keys(d, "Help", "t")
            heard = first.wait_end(36000 / 44100, quiet=1.0)
            self.assertIsNotNone(sound.sounding(heard, RATE), "--output default: not heard on the first sink")
            self.assertIsNone(sound.sounding(second.heard(), RATE))
            quit_now(self, d, app)


if __name__ == "__main__":
    unittest.main()
