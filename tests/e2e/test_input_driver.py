"""The sound-input driver against a real sound server: what is spoken into
the virtual microphone comes back from rec_read bit for bit, in whole blocks
(tests/tools/driver_probe drives the driver without the library)."""

import random
import threading
import unittest

import procs
import pulse
import sound
from desktop import Desktop

PATTERN = 8192  # samples spoken per recording (0.74 s)


def pattern(seed):
    """PATTERN distinct signed samples, none of them 0 (silence), from all
    over the range, -32768 and 32767 included."""
    rng = random.Random(seed)
    values = rng.sample([v for v in range(-32768, 32768) if v not in (0, -32768, 32767)], PATTERN - 2)
    return [-32768] + values + [32767]


def run_probe(d, args, patterns, env=None, timeout=120):
    """Runs driver_probe; each time it reports a started recording, speaks
    the next pattern into the microphone. Returns (status, progress lines,
    the bytes it wrote)."""
    p = procs.spawn_tool(procs.tool_path("driver_probe"), args, env if env is not None else d.env())
    lines, out = [], []
    reader = threading.Thread(target=lambda: out.append(p.stdout.read()), daemon=True)
    reader.start()
    feeds = iter(patterns)
    try:
        for raw in p.stderr:
            line = raw.decode(errors="replace").rstrip("\n")
            if not line.startswith(("init ", "start ", "stop ")):
                continue  # alsa-lib's own complaints
            lines.append(line)
            if line.startswith("start ") and int(line.split()[1]) > 0:
                d.mic.feed_samples(next(feeds))
        status = p.wait(timeout=timeout)
        reader.join(timeout=timeout)
    finally:
        procs.reap(p)
    return status, lines, out[0] if out else b""


class InputDriverTest(unittest.TestCase):

    def check_recording(self, data, blocks, block_size, spoken):
        self.assertEqual(len(data), blocks * block_size, "whole blocks, as many as were read")
        got = list(sound.to_signed(sound.u16_from(data)))
        first = next((i for i, v in enumerate(got) if v != 0), None)
        self.assertIsNotNone(first, "nothing of what was spoken came back")
        # Silence, then what was spoken, sample for sample, then silence.
        self.assertEqual(got[:first], [0] * first)
        self.assertEqual(got[first:first + len(spoken)], spoken)
        rest = got[first + len(spoken):]
        self.assertEqual(rest, [0] * len(rest))

    def test_records_bit_exact(self):
        # Probe arguments, blocks of each recording. The late reader waits a
        # second after starting (within the driver's two seconds of ALSA
        # buffer) before it reads; the last case stops and starts again.
        cases = [
            ("one recording", [], [20]),
            ("late reader", ["-w", "1"], [24]),
            ("started again after a stop", [], [20, 20]),
        ]
        with Desktop(x=False) as d:
            for name, args, recordings in cases:
                with self.subTest(name):
                    spoken = [pattern(seed) for seed in range(len(recordings))]
                    status, lines, data = run_probe(d, args + [str(n) for n in recordings], spoken)
                    self.assertEqual(status, 0, lines)
                    self.assertEqual(lines[0], "init 0 ")
                    starts = [int(l.split()[1]) for l in lines if l.startswith("start ")]
                    self.assertEqual(len(starts), len(recordings))
                    for size in starts:
                        # About 1024 samples, never fewer than the scope's 390.
                        self.assertEqual(size, starts[0])
                        self.assertEqual(size % 2, 0)
                        self.assertGreaterEqual(size, 2 * 390)
                    size = starts[0]
                    pos = 0
                    for n, words in zip(recordings, spoken):
                        self.check_recording(data[pos:pos + n * size], n, size, words)
                        pos += n * size
                    self.assertEqual(pos, len(data))

    def test_device_cannot_be_opened(self):
        # The default device plays but has nothing to record from: init
        # fails with a text, rec_start answers 0 and rec_read hands over
        # nothing.
        with Desktop(x=False) as d:
            env = d.env(ALSA_CONFIG_PATH=pulse.no_capture_config(d.dir))
            status, lines, data = run_probe(d, ["4"], [], env=env)
            self.assertEqual(status, 2, lines)
            self.assertRegex(lines[0], r"^init -1 \S")
            self.assertEqual(lines[1:], ["start 0", "stop 0"])
            self.assertEqual(data, b"")


if __name__ == "__main__":
    unittest.main()
