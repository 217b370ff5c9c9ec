"""A long recording loses nothing.

Speech and tones, made by the test, are spoken into the microphone faster
than real time and recorded in one capture; the whole is copied, pasted and
saved, and the file must be exactly what the independent encode loop makes
of what was spoken: no sample lost, doubled or moved. The capture window's
texts must read the length and size of what was spoken. Then a second
capture at real time, while the lower view plays the first one: again the
saved file (both recordings, one after the other) must be exact.

Lengths: ten minutes fast and one minute at real time; QUORBLET_SOAK=1 (make
soak) gives one hour fast and five minutes at real time (QUORBLET_LONG_FAST
and QUORBLET_LONG_REALTIME, in seconds, set other lengths). QUORBLET_PACE sets
how many times faster than real time the fast part is spoken (default
PACE below; the AddressSanitizer build gets half of it). The figures (pace,
peak memory against the buffer, processor time per second recorded) are
printed as FIGURE lines."""

import os
import time
import unittest

import actions
import procs
import screen
import sound
from desktop import Desktop
from png import BLACK, BLUE, RED, WHITE
from procs import HarnessError, wait_until
from sound import RATE

SOAK = os.environ.get("QUORBLET_SOAK") == "1"
FAST_SECONDS = int(os.environ.get("QUORBLET_LONG_FAST") or (3600 if SOAK else 600))
REALTIME_SECONDS = int(os.environ.get("QUORBLET_LONG_REALTIME") or (300 if SOAK else 60))
# Times real time. Unloaded, the program has kept up with 540 times without
# losing a block; the sound input holds two seconds, so at 10 times the
# program may be held up for 200 ms (a loaded CI machine) and lose nothing.
PACE = 10
BLOCK = 1024    # samples in one input block of the program


def pace():
    if os.environ.get("QUORBLET_PACE"):
        return float(os.environ["QUORBLET_PACE"])
    return {"plain": PACE, "asan": PACE / 2}.get(screen.mode(), 2)


def signal(workdir, seconds, name, text):
    """seconds of speech and tones, with a faint noise below them so that no
    two input blocks are alike, made by espeak-ng and sox: raw signed 16-bit
    bytes, a whole number of input blocks long."""
    fmt = ["-t", "raw", "-r", str(RATE), "-e", "signed-integer", "-b", "16", "-c", "1"]
    speech = os.path.join(workdir, name + "-speech.raw")
    with open(speech, "wb") as f:
        f.write(sound.speech(text, gap=20, speed=150, normalise=False, trim=False).tobytes())
    tones = os.path.join(workdir, name + "-tones.raw")
    procs.run(["sox", "-n", *fmt, tones, "synth", "1.5", "sine", "440", "synth", "1.5", "sine",
                 "660", "synth", "2", "sine", "200-3000", "synth", "1", "square", "330", "vol", "0.4"])
    unit = os.path.join(workdir, name + "-unit.raw")
    procs.run(["sox", *fmt, speech, *fmt, tones, *fmt, unit])
    n = -(-seconds * RATE // BLOCK) * BLOCK
    unit_samples = os.path.getsize(unit) // 2
    looped = os.path.join(workdir, name + "-looped.raw")
    procs.run(["sox", *fmt, unit, *fmt, looped, "repeat", str(n // unit_samples + 1),
                 "trim", "0", f"{n}s"])
    noise = os.path.join(workdir, name + "-noise.raw")
    procs.run(["sox", "-n", *fmt, noise, "synth", f"{n}s", "whitenoise", "vol", "0.01"])
    out = os.path.join(workdir, name + ".raw")
    procs.run(["sox", "-m", *fmt, looped, *fmt, noise, *fmt, out])
    with open(out, "rb") as f:
        data = f.read()
    for p in (speech, tones, unit, looped, noise, out):
        os.remove(p)
    if len(data) != 2 * n:
        raise HarnessError(f"sox made {len(data)} bytes, not {2 * n}")
    return data


class LongRecordingTest(unittest.TestCase):

    def save(self, d, path, nbytes):
        actions.save_as(d, path)
        # The encoder needs about a second per hour of sound; the file
        # takes its name once it has been written in full.
        wait_until(lambda: os.path.exists(path), (60 + nbytes / 22050 / 60) * screen.slow(),
                           1.0, "no file was saved")
        screen.wait_editor(d, 60)

    def check_file(self, path, spoken, what):
        expected = path + ".expected"
        with open(expected + ".in", "wb") as f:
            f.write(sound.as_buffer(spoken))
        sound.encode_file(expected + ".in", expected)
        os.remove(expected + ".in")
        with open(path, "rb") as f:
            got = f.read()
        with open(expected, "rb") as f:
            want = f.read()
        os.remove(expected)
        frames = len(spoken) // 2 // 160
        rec = [len(r) for r in sound.records(got)]
        self.assertEqual(len(rec), frames, f"the {what} file holds {len(rec)} frames, "
                         f"{frames} were spoken ({len(spoken) // 2} samples)")
        if got != want:
            wr = [len(r) for r in sound.records(want)]
            first = next((i for i, (a, b) in enumerate(zip(rec, wr)) if a != b), None)
            self.fail(f"the {what} file differs from the encode loop's ({len(got)} against "
                      f"{len(want)} bytes; first frame of another length: {first})")

    def test_long_recording(self):
        actions.skip_unless_runnable(self)
        speed = pace()
        with Desktop(listen=True, pad=False) as d:
            first = signal(d.dir, FAST_SECONDS, "first", "The quick brown fox jumps over the lazy dog.")
            second = signal(d.dir, REALTIME_SECONDS, "second", "Pack my box with five dozen liquor jugs.")
            app = actions.start(d)
            pid = app.pid
            base_hwm = procs.proc_status(pid)["VmHWM"]

            # One long capture, fast.
            wall, cpu = actions.capture_with_mouse(d, app, first, speed, what="first recording")
            seconds = len(first) / 2 / RATE
            hwm = procs.proc_status(pid)["VmHWM"]
            procs.report("long: spoken", f"{seconds:.1f}", "s of sound")
            procs.report("long: pace asked", f"{speed:g}", "x real time")
            procs.report("long: pace kept", f"{seconds / wall:.1f}", "x real time")
            procs.report("long: processor time per second recorded (fast)", f"{cpu / seconds:.4f}", "s/s")
            procs.report("long: peak memory after recording (VmHWM)", hwm, "kB")
            procs.report("long: first buffer", len(first) // 1024, "kB")
            procs.report("long: peak memory before recording (VmHWM)", base_hwm, "kB")

            # Copy the whole (the sliders stand at their start), Paste, Save.
            actions.press_button(d, "Copy")
            actions.park(d)
            time.sleep(0.5)
            picture = screen.expected_bars(sound.buffer_samples(first))
            actions.press_until(d, screen.BUTTONS["Paste"].centre, lambda s: not screen.view_problems(
                s, "lower", None, BLUE, "cursors", picture),
                settle=5.0, what="the lower view does not show the paste")
            actions.park(d)
            path1 = os.path.join(d.dir, "long.qbt")
            self.save(d, path1, len(first))
            self.check_file(path1, first, "first")
            procs.report("long: peak memory with three buffers (VmHWM)", procs.proc_status(pid)["VmHWM"], "kB")

            # The lower view plays the long recording; New empties the
            # first buffer (File menu); a second capture at real time.
            actions.press_button(d, "play", "lower")
            actions.answer_box(d)   # "Playing area"
            actions.park(d)
            mark = len(d.speakers.samples())
            wait_until(lambda: max(sound.envelope(d.speakers.samples()[mark:], 1100) or [0]) > 300,
                               10 * screen.slow(), 0.2, "the lower view does not play")
            actions.choose_new(d)
            actions.answer_unsaved(d)
            d.wait_screen(lambda s: screen.editor_back(s) and not screen.view_has(
                s, screen.VIEWS["upper"], RED), 10 * screen.slow(), "New did not empty the upper view")

            wall2, cpu2 = actions.capture_with_mouse(d, app, second, 1.0, what="second recording")
            seconds2 = len(second) / 2 / RATE
            procs.report("long: processor time per second recorded (real time, one view playing)",
                           f"{cpu2 / seconds2:.4f}", "s/s")

            # The editor's cursors blink again (Sel b at the upper view's
            # last column, lit white, then dark)...
            x, y = screen.VIEWS["upper"][0] + 699, screen.VIEWS["upper"][1] + 100
            for colour in (WHITE, BLACK):
                d.wait_screen(lambda s: s.pixel(x, y) == colour, 5 * screen.slow(),
                              "the cursors do not blink after the capture")
            # ...and the playback went on after the capture window closed:
            # the speakers still carry the first recording.
            mark = len(d.speakers.samples())
            wait_until(lambda: max(sound.envelope(d.speakers.samples()[mark:], 1100) or [0]) > 300,
                               10 * screen.slow(), 0.2, "the lower view stopped playing")

            # Copy, Paste behind the first recording, Save: both, exact.
            actions.press_button(d, "Copy")
            actions.park(d)
            time.sleep(0.5)
            picture = screen.expected_bars(sound.buffer_samples(first + second))
            actions.press_until(d, screen.BUTTONS["Paste"].centre, lambda s: not screen.view_problems(
                s, "lower", None, BLUE, "cursors", picture),
                settle=5.0, what="the lower view does not show the second paste")
            actions.park(d)
            path2 = os.path.join(d.dir, "both.qbt")
            self.save(d, path2, len(first) + len(second))
            self.check_file(path2, first + second, "second")
            # (VmHWM as the kernel reports it may read a little lower later.)
            procs.report("long: peak memory at the end (VmHWM)", procs.proc_status(pid)["VmHWM"], "kB")
            procs.report("long: the three buffers at their largest (first, clipboard, second)",
                           max(3 * len(first), len(first) + 3 * len(second)) // 1024, "kB")

            actions.press_button(d, "Quit")
            actions.answer_box(d, 0)
            actions.finish(self, app, 60)


if __name__ == "__main__":
    unittest.main()
