"""Sound and playback helpers for the end-to-end tests: signals to speak
into the microphone, measurements of what reached the speakers (level,
frequency, where a sound begins and ends, gaps), and the editor steps that
record and play. Pure Python, no numpy.

What the speakers carry is compared by frequency and duration, never by
bytes: the library mixes every stream to its own rate (and at half
amplitude), and the sound server converts that to the speakers' rate.
"""

import math
import os
import sys
import time

import harness
from harness import GREEN, WHITE, BLACK, LIGHT_GREY, PARK, WaitTimeout, wait_until

RATE = harness.RATE          # recording and playback rate of the program
STREAM = 4096                # samples the program hands a stream per refill

# Where the editor's views stand, and the play, pause and stop buttons under
# each of them (centres of the 10 by 10 buttons).
VIEWS = {"upper": (90, 30, 700, 200), "lower": (90, 300, 700, 200)}
BUTTONS = {"upper": {"play": (15, 285), "pause": (30, 285), "stop": (45, 285)},
           "lower": {"play": (15, 555), "pause": (30, 555), "stop": (45, 555)}}


# ------------------------------------------------------------------ signals

def tone(freq, n, amp=12000, rate=RATE, phase=0.0):
    """n samples of a sine of freq Hz."""
    w = 2 * math.pi * freq / rate
    return [int(round(amp * math.sin(phase + w * i))) for i in range(n)]


def stepped(freqs, step, amp=12000, rate=RATE):
    """Tones one after another, step samples each, with a continuous phase,
    so that the frequency heard tells where in the signal playback is."""
    out, phase = [], 0.0
    for f in freqs:
        w = 2 * math.pi * f / rate
        out += [int(round(amp * math.sin(phase + w * i))) for i in range(step)]
        phase += w * step
    return out


# ------------------------------------------------------------------ measuring

def levels(samples, window):
    """RMS of each whole window of samples, after taking out the window's
    mean (the program's stream filler sits a little below silence)."""
    out = []
    for i in range(0, len(samples) - window + 1, window):
        w = samples[i:i + window]
        m = sum(w) / window
        out.append(math.sqrt(sum((s - m) ** 2 for s in w) / window))
    return out


def power(samples, freq, rate):
    """Goertzel: the relative power of freq in samples (mean removed),
    normalised so that a pure sine of amplitude A gives about A*A/4."""
    n = len(samples)
    if n == 0:
        return 0.0
    m = sum(samples) / n
    k = 2 * math.cos(2 * math.pi * freq / rate)
    s1 = s2 = 0.0
    for x in samples:
        s0 = (x - m) + k * s1 - s2
        s2, s1 = s1, s0
    p = s1 * s1 + s2 * s2 - k * s1 * s2
    return p / (n * n)


def crossing_frequency(samples, rate):
    """The frequency of a steady tone, from the upward zero crossings (about
    the mean), interpolated between samples."""
    if len(samples) < 3:
        return 0.0
    m = sum(samples) / len(samples)
    ups = []
    for i in range(1, len(samples)):
        a, b = samples[i - 1] - m, samples[i] - m
        if a < 0 <= b:
            ups.append(i - 1 + (-a) / (b - a))
    if len(ups) < 2:
        return 0.0
    return (len(ups) - 1) * rate / (ups[-1] - ups[0])


def frequency(samples, rate, window=1024):
    """The frequency of a steady tone: the median of the crossing
    frequencies of whole windows (a window that takes in an edge of the
    sound or a dropout does not move it)."""
    f = sorted(crossing_frequency(samples[i:i + window], rate)
               for i in range(0, len(samples) - window + 1, window))
    if not f:
        return crossing_frequency(samples, rate)
    return f[len(f) // 2]


def sounding(samples, rate, threshold=500, window_ms=5):
    """(first, last) sample index, exclusive end, of the part of samples
    that sounds (window RMS above threshold), or None when nothing does."""
    window = max(1, rate * window_ms // 1000)
    lv = levels(samples, window)
    on = [i for i, v in enumerate(lv) if v > threshold]
    if not on:
        return None
    return on[0] * window, (on[-1] + 1) * window


def gaps(samples, rate, threshold=500, window_ms=2, min_ms=5):
    """The silences inside samples: runs of windows whose RMS is at most
    threshold lasting longer than min_ms, between the first and the last
    loud window. Returns [(start index, length in samples)]."""
    window = max(1, rate * window_ms // 1000)
    lv = levels(samples, window)
    on = [i for i, v in enumerate(lv) if v > threshold]
    if not on:
        return []
    out, run = [], None
    for i in range(on[0], on[-1] + 1):
        if lv[i] <= threshold:
            run = i if run is None else run
        elif run is not None:
            if (i - run) * window * 1000 > min_ms * rate:
                out.append((run * window, (i - run) * window))
            run = None
    return out


def track(samples, rate, candidates, window, threshold=500, ratio=4.0):
    """The dominant candidate of each whole window: None for a quiet one,
    and for one where no candidate has ratio times the power of every other
    (a window across a change of frequency, or the click where a sound was
    cut off)."""
    out = []
    for i in range(0, len(samples) - window + 1, window):
        w = samples[i:i + window]
        if levels(w, window)[0] < threshold:
            out.append(None)
            continue
        p = sorted(((power(w, f, rate), f) for f in candidates), reverse=True)
        out.append(p[0][1] if len(p) < 2 or p[0][0] >= ratio * p[1][0] else None)
    return out


def loud(samples, rate, threshold=500, window_ms=5):
    """How many samples lie in windows whose level is above threshold."""
    window = max(1, rate * window_ms // 1000)
    return sum(window for v in levels(samples, window) if v > threshold)


def runs(seq):
    """[(value, count)] of the consecutive equal values of seq."""
    out = []
    for v in seq:
        if out and out[-1][0] == v:
            out[-1][1] += 1
        else:
            out.append([v, 1])
    return [tuple(r) for r in out]


def peak_frequency(samples, rate, lo, hi, step=0.5):
    """The frequency between lo and hi (in steps of step Hz) with the most
    power in samples."""
    best, f = None, lo
    while f <= hi:
        p = power(samples, f, rate)
        if best is None or p > best[0]:
            best = (p, f)
        f += step
    return best[1]


def onsets(samples, rate, freqs, window_ms=20, hop_ms=5):
    """For each frequency, the time in seconds from the start of samples
    at which its power in a sliding window first reaches half its largest
    value: when a note enters."""
    window, hop = rate * window_ms // 1000, rate * hop_ms // 1000
    starts = range(0, len(samples) - window + 1, hop)
    out = []
    for f in freqs:
        p = [power(samples[i:i + window], f, rate) for i in starts]
        top = max(p)
        first = next(i for i, v in enumerate(p) if v >= top / 2)
        out.append(first * hop / rate)
    return out


def save_wav(d, name, samples, rate=RATE):
    """Keeps what was heard as <artifacts>/<name>.wav, for listening to
    after a failure."""
    import wave
    from array import array
    os.makedirs(d.artifacts, exist_ok=True)
    path = os.path.join(d.artifacts, name + ".wav")
    a = array("h", samples)
    if sys.byteorder != "little":
        a.byteswap()
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(a.tobytes())
    return path


# ------------------------------------------------------------------ listening

class Listener:
    """Marks a point in what the speakers have carried, so that a test can
    look at what came after it."""

    def __init__(self, desktop):
        self.speakers = desktop.speakers
        self.rate = self.speakers.rate
        self.start = len(self.speakers.samples())

    def heard(self):
        return self.speakers.samples()[self.start:]

    def wait_until(self, predicate, timeout=15, message=None):
        """Polls predicate(heard samples) until it is true; returns its value."""
        return wait_until(lambda: predicate(self.heard()), timeout, 0.05,
                          message or "the speakers did not carry what was expected")

    def wait_end(self, expected, quiet=0.5, threshold=500):
        """Waits for a sound of about expected seconds to have been played:
        until something has sounded and quiet seconds of silence have
        followed it, or, when nothing sounds at all, until expected + 3
        seconds have passed. Returns everything heard since the mark."""
        n = int(quiet * self.rate)
        give_up = time.monotonic() + expected + 3
        deadline = time.monotonic() + 2 * expected + 20

        def done():
            h = self.heard()
            s = sounding(h, self.rate, threshold)
            if s is None:
                return h if time.monotonic() > give_up else None
            return h if len(h) - s[1] >= n else None
        return wait_until(done, deadline - time.monotonic(), 0.1, "the sound did not end")


# ------------------------------------------------------------------ the editor

def editor_back(shot):
    """The editor shows with no box over it. Like harness.editor_shown, but
    looks at the views' top rows, which a recording's waveform (drawn about
    the centre row) does not reach."""
    return (shot.pixel(5, 150) == WHITE and shot.pixel(440, 31) == LIGHT_GREY
            and shot.pixel(440, 301) == LIGHT_GREY and shot.pixel(440, 285) == WHITE
            and harness.alert_box(shot) is None and not capture_window(shot))


def wait_editor(d, timeout=20):
    """Waits until the editor is back with no box over it; returns the shot."""
    return d.wait_screen(editor_back, timeout, "the editor did not come back")[0]


def capture_window(shot):
    """The capture window is open: its frame (600 by 200, centred) stands
    at 100, 200 on the screen, white inside."""
    return (shot.pixel(100, 300) == BLACK and shot.pixel(101, 300) == WHITE
            and shot.pixel(400, 200) == BLACK and shot.pixel(400, 201) == WHITE)


# The capture window's Start and Stop buttons (x, y, w, h on the screen).
START_BUTTON = (530, 250, 160, 20)
STOP_BUTTON = (530, 280, 160, 20)


def enabled(shot, button):
    """A button of the capture window is enabled: its caption is black (a
    disabled one is drawn in mid grey)."""
    x, y, w, h = button
    return capture_window(shot) and shot.ink(x + 2, y + 2, x + w - 3, y + h - 3) is not None


def size_text(shot):
    """The pixels of the capture window's "Size of buffer" figure."""
    return shot.crop(230, 270, 345, 280).data


def record(d, samples, rate=RATE, timeout=60):
    """Opens the capture window (Ctrl+A), starts recording (s), speaks
    samples into the microphone, waits until the size shown has stopped
    growing, stops (t) and closes the window with Done (d); returns the
    editor's shot afterwards. Keys only: the program never loses one. On a
    desktop whose microphone is not padded with silence (Desktop(pad=False))
    the first buffer grows by the samples fed and nothing else, in whole
    input blocks of 1024 samples (feed a multiple of 1024 to have them all)."""
    d.key("ctrl+a")
    d.wait_screen(capture_window, 10, "the capture window did not open")
    d.key("s")
    d.wait_screen(lambda s: enabled(s, STOP_BUTTON), 10, "Start did not start recording")
    d.mic.feed_samples(samples)
    d.mic.wait_drained(timeout=timeout + len(samples) / rate * 2)
    # Every block shown: the size (2k a block) the same for half a second.
    last, since, end = None, time.monotonic(), time.monotonic() + timeout
    while time.monotonic() - since < 0.5:
        if time.monotonic() > end:
            raise WaitTimeout("the capture window's size did not settle")
        now = size_text(d.shot())
        if now != last:
            last, since = now, time.monotonic()
        time.sleep(0.05)
    d.key("t")
    d.wait_screen(lambda s: enabled(s, START_BUTTON), 10, "Stop did not stop recording")
    d.key("d")
    return wait_editor(d)


def choose_by_keys(d, menu, letter, timeout=10):
    """Opens a menu of the bar with Alt and its underlined letter, waits for
    it to open, and chooses an item by its underlined letter; the pointer
    stays parked, away from the menu."""
    d.move(*PARK)
    d.key("alt+" + menu[0].lower())
    title_x = d.MENUS[menu][0]
    d.wait_screen(lambda s: harness.open_menu_box(s, title_x), timeout, f"the {menu} menu did not open")
    d.key(letter)


def press(d, view, button):
    """Clicks a play, pause or stop button once (a click the program misses
    under load is not repeated: see play and press_until)."""
    d.click(*BUTTONS[view][button])
    d.move(*PARK)


def press_until(d, view, button, listener, sounds, timeout=10, retry=1.5):
    """Clicks a pause or stop button until the speakers show that it took
    effect: sound within retry seconds after the click (sounds true), or
    silence (sounds false). Each of these buttons toggles or stops, so a
    click is repeated only when nothing came of the one before."""
    deadline = time.monotonic() + timeout
    while True:
        mark = len(listener.heard())
        press(d, view, button)
        end = time.monotonic() + retry
        while time.monotonic() < end:
            time.sleep(0.1)
            h = listener.heard()[mark:]
            tail = h[-listener.rate // 5:]   # the last 200 ms
            if len(tail) == listener.rate // 5 and (sounding(tail, listener.rate) is not None) == sounds:
                return
        if time.monotonic() > deadline:
            raise WaitTimeout(f"the {view} {button} button did not take effect")


def play(d, view="upper"):
    """Presses Play under a view until the "Playing area" box shows, waits
    for it to be drawn whole and closes it with Return; returns (shot, box)
    of the box. The stream starts after that."""
    shot, box = play_box(d, view)
    d.key("Return")
    wait_editor(d)
    return shot, box


def play_box(d, view="upper", timeout=15):
    """Presses Play under a view (again if the click was missed) and waits
    for the "Playing area" box, drawn whole; returns (shot, box), the box
    still open."""
    d.click_until(*BUTTONS[view]["play"], harness.alert_box, timeout=timeout, retry=2.0,
                  message="Play opened no box")
    d.move(*PARK)
    return wait_box(d)


def cursor_column(shot, view="upper", colour=GREEN):
    """The columns of the view (0 to 699) whose whole height is colour."""
    x, y, w, h = VIEWS[view]
    cols = []
    for i in range(w):
        if all(shot.pixel(x + i, y + j) == colour for j in range(0, h, 7)):
            cols.append(i)
    return cols


def wait_box(d, timeout=10):
    """Waits for a box centred on the window and for it to be drawn whole
    (the same in two shots in a row); returns (shot, box)."""
    last = {}

    def steady(shot):
        box = harness.alert_box(shot)
        if box is None:
            last.clear()
            return None
        crop = shot.crop(*box)
        if last.get("box") == box and last.get("crop").data == crop.data:
            return box
        last.update(box=box, crop=crop)
        return None
    return d.wait_screen(steady, timeout, "no box opened")


def watch_cursor(d, view, seconds, colour=GREEN, every=0.1):
    """A screenshot every so often for the given seconds; returns [(time,
    columns of the view lit in colour)] for the shots in which any were."""
    out = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        t = time.monotonic()
        cols = cursor_column(d.shot(), view, colour)
        if cols:
            out.append((t, cols))
        time.sleep(max(0.0, t + every - time.monotonic()))
    return out


# Rows of the sliders Sel a and Sel b under each view (a point on the track).
SLIDER_Y = {"upper": {"a": 240, "b": 255}, "lower": {"a": 510, "b": 525}}
_selections = {}


def selection(d, view):
    """The positions (Sel a, Sel b) that set_selection last gave the view's
    sliders; (0, 699) at start."""
    return _selections.get((id(d), view), (0, 699))


def white_columns(d, view, timeout=5):
    """The view's columns covered by a white cursor line (Sel a, Sel b):
    those of two lit shots in a row that agree (the lines blink)."""
    last, end = None, time.monotonic() + timeout
    while time.monotonic() < end:
        cols = set(cursor_column(d.shot(), view, WHITE))
        if cols and cols == last:
            return cols
        if cols:
            last = cols
        time.sleep(0.03)
    return last or set()


def set_selection(d, view, sela, selb, timeout=15):
    """Moves the view's Sel a and Sel b sliders to the given positions: a
    click on the track (position = x - 90; again if the program missed it),
    then the arrow keys, which go to the slider the click gave the focus,
    until the white cursor lines stand in those columns."""
    cur = dict(zip("ab", selection(d, view)))
    for which, pos in (("a", sela), ("b", selb)):
        other = cur["b" if which == "a" else "a"]
        deadline = time.monotonic() + timeout
        focused = False
        while True:
            if not focused:
                d.click(90 + min(max(pos, 2), 697), SLIDER_Y[view][which])
                d.move(*PARK)
            cols = white_columns(d, view)
            if cols == {pos, other}:
                break
            mine = cols - {other}
            if len(mine) == 1 and (mine != {cur[which]} or focused):
                # The click was seen: the slider has the focus.
                focused = True
                at = mine.pop()
                d.key(*["Right" if at < pos else "Left"] * abs(pos - at))
            if time.monotonic() > deadline:
                raise WaitTimeout(f"Sel {which} of the {view} view stands at {sorted(cols)}, "
                                  f"wanted {pos} (the other at {other})")
        cur[which] = pos
    _selections[(id(d), view)] = (sela, selb)


def wait_lower_view_drawn(d, timeout=10):
    """Waits until the lower view shows a waveform (blue)."""
    x, y, w, h = VIEWS["lower"]
    return d.wait_screen(lambda s: any(s.pixel(x + i, y + h // 2) == harness.BLUE for i in range(5, w, 50)),
                         timeout, "the lower view shows no waveform")[0]


def wait_upper_view_empty(d, timeout=10):
    """Waits until the upper view shows no waveform (no red on its centre row)."""
    x, y, w, h = VIEWS["upper"]
    return d.wait_screen(lambda s: all(s.pixel(x + i, y + h // 2) != harness.RED for i in range(5, w, 10)),
                         timeout, "the upper view still shows a waveform")[0]
