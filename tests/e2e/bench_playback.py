"""Benchmark: playback never starves while no box is open.

On a private desktop, a one-minute rising tone (300 Hz to 900 Hz, 10 Hz a
second) is recorded through the virtual microphone (fed ten times faster
than real time: the pipe source passes it on as it comes) and played whole
under the upper view. At the virtual speakers we measure:

- gaps: runs of silence longer than 5 ms between the first and the last
  sound of the area;
- slips: places where the tone's frequency jumps against its steady rise,
  which is what a starved stream makes heard (the library's stream loops
  over its two buffers, so starving repeats old sound rather than falling
  silent), and what lost samples would make heard too;
- how long the area sounded, against its length.

And the program's processor time per second while the area plays, and the
sound server's meanwhile, against aplay playing the same sound on the same
desktop: each in its steady state, read from the threads' schedstat over
the same seconds of each (SPANS spans of CPU_SECONDS, a second after the
start, the median), never a whole life with its start-up and drain; the
program's at 2x (the speed stepped up with ]), against what a plain loop of
libsonic (tests/tools/sonic_loop) takes for the two seconds of the area that
a second of listening at 2x goes through, plus the program's own second at
1x; and the
editor's idle passes per second, against the 2.69 refills a second (one
per 4096 samples, 371.5 ms) that a stream needs. The program is not
changed for this: every idle pass of the editor's dialog that finds no
work ends in its yield object's wait, one poll call on the program's main
thread (a select of 1 ms with the old waits, QUORBLET_OLD_WAITS=1). strace,
attached to the main thread alone and tracing only those calls, counts them
over a few seconds. The count is taken while the area plays and, for
comparison, with nothing playing.

Prints lines of the form
RESULT <figure> <value> <unit> <baseline name> <baseline value> <goal>
(tab-separated) for scripts/bench.sh, and a few plain lines.
"""

import array
import math
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import actions
import procs
import screen
import sound
from desktop import Desktop
from sound import RATE, STREAM, Listener

SECONDS = 60
BLOCKS = math.ceil(SECONDS * RATE / 1024)      # the recording: whole input blocks
N = BLOCKS * 1024                              # 661504 samples, 60.0 s
F0, RISE = 300.0, 10.0                         # Hz, Hz per second
REFILLS_PER_SECOND = RATE / STREAM             # 2.69: one refill per 371.5 ms
STRACE_SECONDS = 5
CPU_SECONDS = 8
SPANS = 3


def slips(samples, window=1024, limit=0.05):
    """Places where the tone's position in the area, read from the exact
    places of the crossings of each window (sound.chirp_places, which
    leaves out the edges of the sound, so that the window about the first
    sound reads no step from the silence before it), moves by more than
    limit seconds against the time heard between two windows in a row (the
    windows about one break are taken together). Returns [(heard second,
    largest jump in s)]."""
    out = []
    prev, last_i = None, None
    for i, at in sound.chirp_places(samples, RATE, F0, RISE, window):
        if prev is not None:
            jump = (at - prev[1]) - (i - prev[0]) / RATE
            if abs(jump) > limit:
                if last_i is not None and i - last_i <= 3 * window:
                    out[-1] = (out[-1][0], max(out[-1][1], jump, key=abs))
                else:
                    out.append((i / RATE, jump))
                last_i = i
        prev = (i, at)
    return out


def idle_passes(pid, seconds=STRACE_SECONDS):
    """The editor's idle passes per second that found no work: the waits
    of the main thread (polls, and the old waits' 1 ms selects), counted by
    strace over the given seconds."""
    with tempfile.NamedTemporaryFile("r", suffix=".strace", delete=False) as f:
        path = f.name
    try:
        subprocess.run(["timeout", "-s", "INT", str(seconds), "strace", "-qq", "-ttt",
                        "-e", "trace=select,pselect6,poll,ppoll", "-o", path, "-p", str(pid)],
                       capture_output=True, timeout=seconds + 30)
        times = []
        with open(path) as f:
            for line in f:
                m = re.match(r"(\d+\.\d+) (p?select6?)\(.*tv_sec=0, tv_(n|u)sec=(\d+)", line)
                if m and int(m.group(4)) == (1000000 if m.group(3) == "n" else 1000):
                    times.append(float(m.group(1)))
                elif re.match(r"\d+\.\d+ p?poll\(\[\{fd=\d+, events=POLLIN\}\], 1,", line):
                    times.append(float(line.split()[0]))
    finally:
        os.unlink(path)
    if len(times) < 2:
        return 0.0
    return (len(times) - 1) / (times[-1] - times[0])


def main():
    have_strace = shutil.which("strace") is not None
    t0 = time.monotonic()
    with Desktop(listen=True, pad=False, name="bench_playback") as d:
        app = actions.start(d)
        print(f"recording {N} samples ({N / RATE:.1f} s) of a rising tone", file=sys.stderr)
        d.mic.speed = 10
        actions.capture_by_keys(d, sound.chirp(F0, RISE, N), timeout=120)
        print(f"recorded in {time.monotonic() - t0:.1f} s", file=sys.stderr)

        # Past the half second after the last key, in which the loop keeps
        # its old pace of a millisecond.
        time.sleep(1.0)
        idle_quiet = idle_passes(app.pid) if have_strace else None

        listener = Listener(d)
        actions.play(d, "upper")
        played_from = time.monotonic()
        idle_playing = None
        time.sleep(1.0)
        spans = []
        for _ in range(SPANS):
            s = procs.Steady({"program": app.pid, "server": d.pulse.proc.pid})
            time.sleep(CPU_SECONDS)
            spans.append(s.stop())
        if have_strace:
            idle_playing = idle_passes(app.pid)
        heard = listener.wait_end(N / RATE, quiet=1.0)
        print(f"played in {time.monotonic() - played_from:.1f} s", file=sys.stderr)
        sound.save_wav(d, "heard_one_minute", heard)

        # At 2x: the same area through sonic, its processor time per second
        # measured the same way, then stopped; back to 1x after.
        d.key("bracketright", "bracketright", "bracketright")
        d.wait_screen(lambda sh: (lambda r: r is not None and r["text"].endswith("2x"))(screen.readout(sh, "upper")),
                      10 * screen.slow(), "the readout does not show 2x")
        actions.play(d, "upper")
        time.sleep(1.0)
        c0, t0 = procs.precise_cpu_seconds(app.pid), time.monotonic()
        time.sleep(CPU_SECONDS)
        playing_2x_cpu = (procs.precise_cpu_seconds(app.pid) - c0) / (time.monotonic() - t0)
        actions.press_button(d, "stop", "upper")
        d.key("bracketleft", "bracketleft", "bracketleft")
        screen.wait_editor(d)
        time.sleep(1.0)

        # The control: the same area with the about box open for a second
        # in the middle; the box holds the idle loop, so the stream starves.
        control = Listener(d)
        actions.play(d, "upper")
        control.wait_until(lambda h: len(h) > 3 * RATE, timeout=20)
        d.key("F1")
        screen.wait_box(d)
        time.sleep(1.0)
        d.key("Return")
        screen.wait_editor(d)
        time.sleep(2.0)
        actions.press_until_heard(d, "upper", "stop", control, sounds=False)
        starved = control.heard()
        sound.save_wav(d, "heard_control", starved)
        d.key("Escape")
        app.wait()

        # The baseline: aplay playing the same sound on the same desktop,
        # measured as the program was, over the same seconds of its steady
        # state (the server's share too).
        same = os.path.join(d.dir, "aplay_chirp.wav")
        sound.write_wav(same, sound.chirp(F0, RISE, N))
        aplay = [procs.steady_tool(["aplay", "-q", "-D", "default", same], CPU_SECONDS, env=d.env(),
                                   others={"server": d.pulse.proc.pid}) for _ in range(SPANS)]

        # The plain libsonic loop over the same samples at 2x: its
        # processor time for the whole minute, per second of listening.
        raw = os.path.join(d.dir, "chirp.raw")
        with open(raw, "wb") as f:
            f.write(array.array("h", sound.chirp(F0, RISE, N)).tobytes())
        loop = subprocess.run([os.path.join(os.environ["QUORBLET_TOOLS"], "sonic_loop"), raw, "2", "20"],
                              capture_output=True, text=True, check=True)
        sonic_cpu = float(loop.stdout.split()[0]) / (N / RATE / 2)

    span = sound.sounding(heard, RATE)
    if span is None:
        print("nothing was heard at the speakers", file=sys.stderr)
        return 1
    a, b = span
    inside = heard[a:b]
    found = sound.gaps(inside, RATE, window_ms=2, min_ms=5)
    longest = max((n for _, n in found), default=0) * 1000 / RATE
    jumps = slips(inside)
    for at, jump in jumps[:10]:
        print(f"slip at {at:.2f} s heard: {jump * 1000:+.0f} ms of the area", file=sys.stderr)
    for at, n in found[:10]:
        print(f"gap at {at / RATE:.2f} s heard: {n * 1000 / RATE:.1f} ms", file=sys.stderr)

    procs.bench_result("gaps in a one-minute playback", len(found), "gaps", "gaps allowed", 0,
           "0 silences longer than 5 ms inside the area while no box is open")
    procs.bench_result("longest silence in a one-minute playback", longest, "ms", "one stream buffer", STREAM * 1000 / RATE,
           "0 ms: the stream is refilled before it runs dry")
    procs.bench_result("slips in a one-minute playback", len(jumps), "slips", "slips allowed", 0,
           "0 repeated or skipped places (jumps of the rising tone over 50 ms)")
    procs.bench_result("one-minute area heard", (b - a) / RATE, "s", "the area's length", N / RATE,
           "the whole area")
    c = sound.sounding(starved, RATE)
    starved_slips = slips(starved[c[0]:c[1]]) if c else []
    def median(figures, name):
        return statistics.median(f[name] for f in figures)
    procs.bench_result("processor time per second, playing a view (steady state)", median(spans, "program"), "s/s",
                       "aplay playing the same sound, steady state", median(aplay, "tool"),
                       "at most 2x aplay, with 0 gaps and 0 slips")
    procs.bench_result("the sound server's processor time per second, a view playing", median(spans, "server"),
                       "s/s", "the same while aplay plays the same sound", median(aplay, "server"),
                       "at most 1.3x aplay's")
    procs.bench_result("processor time per second, playing a view at 2x", playing_2x_cpu, "s/s",
                       "a plain libsonic loop over the same samples plus playing at 1x",
                       sonic_cpu + median(spans, "program"), "at most 1.5x the baseline")
    procs.bench_result("slips with a box open for 1 s (control)", len(starved_slips), "slips", "slips allowed", 0,
           "1 or more: the measure sees a stream that starves")
    if have_strace:
        procs.bench_result("editor idle passes per second while playing", idle_playing, "passes/s",
               "refills a stream needs per second (11025/4096)", REFILLS_PER_SECOND,
               "a few passes per refill: the loop sleeps until the stream wants its buffer or the tick")
        procs.bench_result("editor idle passes per second, nothing playing", idle_quiet, "passes/s",
               "refills a stream needs per second (11025/4096)", REFILLS_PER_SECOND,
               "about the tick's 4 a second: nothing else wakes the loop")
    else:
        print("strace is not installed: no count of idle passes", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
