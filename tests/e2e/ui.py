"""Helpers for the end-to-end tests of the capture window, the clipboard and
the file commands: where their objects stand on the screen, how to drive
them, what a waveform view must show for given samples, a spoken test
signal, and an independent Speex loop that saved files are held against.

Samples: the microphone takes signed 16-bit values; the program keeps
unsigned ones with 0x8000 for silence (signed s is stored as s ^ 0x8000).
"""

import hashlib
import os
import subprocess
import sys
import tempfile
import time
from array import array

import harness
from harness import BLACK, BLUE, LIGHT_GREY, MID_GREY, RED, WHITE, WaitTimeout, alert_box, wait_until

RATE = harness.RATE

# ------------------------------------------------------------------ the editor

# The waveform views: x, y, w, h. With the sliders where they start, the
# cursors stand on each view's first and last column.
UPPER_VIEW = (90, 30, 700, 200)
LOWER_VIEW = (90, 300, 700, 200)
VIEWS = (UPPER_VIEW, LOWER_VIEW)
CURSOR_COLUMNS = (90, 789)

# Centres of the editor's command buttons.
EDITOR_BUTTONS = {"Open": (45, 40), "Capture": (45, 65), "Copy": (45, 200), "Save": (45, 310),
                  "Paste": (45, 470)}


def editor_back(shot):
    """The editor shows with nothing over it, whatever its views hold: no
    alert, and neither the capture window (white where the harness's
    editor_shown probes, and no alert_box to it) nor the file selector."""
    return (shot.pixel(5, 150) == WHITE and shot.pixel(440, 285) == WHITE
            and all(shot.pixel(x, y) == WHITE for x in (89, 795) for y in (130, 400))
            and shot.pixel(440, 35) in (LIGHT_GREY, RED) and shot.pixel(440, 305) in (LIGHT_GREY, BLUE)
            and alert_box(shot) is None and not capture_window_at(shot) and not selector_shown(shot))


def wait_editor(d, timeout=10):
    """Waits until the editor shows with nothing over it; returns the shot."""
    return d.wait_screen(editor_back, timeout, "the editor did not come back")[0]


def choose(d, menu, item):
    """Chooses an item of a menu of the bar, then parks the pointer."""
    d.choose(menu, item)
    d.move(*harness.PARK)


def click_editor(d, name):
    d.click(*EDITOR_BUTTONS[name])
    d.move(*harness.PARK)


# ------------------------------------------------------------------ the capture window

# Where the window lands on the 800x600 screen (centred), its size, and its
# objects in screen coordinates.
CAPTURE_X, CAPTURE_Y, CAPTURE_W, CAPTURE_H = 100, 200, 600, 200
SCOPE = (120, 290, 510, 380)  # x0, y0, x1, y1 (exclusive ends)
SCOPE_MIDDLE = 335            # the row of silence
CAPTURE_BUTTONS = {"Start": (530, 250), "Stop": (530, 280), "Done": (530, 340), "Cancel": (530, 370)}
BUTTON_W, BUTTON_H = 160, 20
CAPTURE_KEYS = {"Start": "s", "Stop": "t", "Done": "d", "Cancel": "c"}
# The two values, "00:00" and "0k", right-aligned at x 340, right of their labels.
CAPTURE_VALUES = (257, 248, 345, 280)


def capture_window_at(shot):
    """True when a box of 600x200 with its shadow stands at 100,200: the
    library's shadow box draws a black frame one pixel smaller than the box
    and a black shadow along its right and bottom edges. Nothing black just
    outside the frame on the left or top, so the box is no larger."""
    x0, y0 = CAPTURE_X, CAPTURE_Y
    x1, y1 = x0 + CAPTURE_W - 1, y0 + CAPTURE_H - 1  # the shadow's column and row
    frame = ([(x, y0) for x in range(x0, x1)] + [(x, y1 - 1) for x in range(x0, x1)]
             + [(x0, y) for y in range(y0, y1)] + [(x1 - 1, y) for y in range(y0, y1)]
             + [(x1, y) for y in range(y0 + 1, y1 + 1)] + [(x, y1) for x in range(x0 + 1, x1 + 1)])
    if any(shot.pixel(x, y) != BLACK for x, y in frame):
        return False
    if shot.pixel(x0 + 1, y0 + 1) != WHITE:
        return False
    return (any(shot.pixel(x0 - 1, y) != BLACK for y in range(y0, y1))
            and any(shot.pixel(x, y0 - 1) != BLACK for x in range(x0, x1)))


def button_enabled(shot, name):
    """A disabled button shows its caption and frame in mid grey."""
    x, y = CAPTURE_BUTTONS[name]
    return MID_GREY not in shot.colours(x, y, x + BUTTON_W, y + BUTTON_H)


def scope_columns(shot):
    """The scope's columns, left to right: (top, bottom) of each column's red
    bar, or None for a column that is not one red run through the middle row
    on white."""
    x0, y0, x1, y1 = SCOPE
    out = []
    for x in range(x0, x1):
        reds = []
        ok = True
        for y in range(y0, y1):
            c = shot.pixel(x, y)
            if c == RED:
                reds.append(y)
            elif c != WHITE:
                ok = False
        if not ok or not reds or reds[-1] - reds[0] + 1 != len(reds) \
                or not reds[0] <= SCOPE_MIDDLE <= reds[-1]:
            out.append(None)
        else:
            out.append((reds[0], reds[-1]))
    return out


def scope_silent(shot):
    """The scope shows silence: one red pixel on the middle row in every column."""
    return all(c == (SCOPE_MIDDLE, SCOPE_MIDDLE) for c in scope_columns(shot))


def scope_signal(shot, least=10):
    """The scope shows sound: well-formed bars, some of them reaching at
    least `least` rows away from the middle."""
    cols = scope_columns(shot)
    if None in cols:
        return False
    return max(max(SCOPE_MIDDLE - a, b - SCOPE_MIDDLE) for a, b in cols) >= least


def capture_values(shot):
    """The part of the window that shows the two values."""
    return shot.crop(*CAPTURE_VALUES)


def without_scope(shot):
    """The capture window as a Shot, with the scope painted white: what
    stays the same whatever the microphone hears."""
    win = shot.crop(CAPTURE_X, CAPTURE_Y, CAPTURE_X + CAPTURE_W, CAPTURE_Y + CAPTURE_H)
    data = bytearray(win.data)
    x0, y0, x1, y1 = SCOPE
    for y in range(y0 - CAPTURE_Y, y1 - CAPTURE_Y):
        i = (y * win.width + x0 - CAPTURE_X) * 3
        data[i:i + (x1 - x0) * 3] = bytes([255]) * ((x1 - x0) * 3)
    return harness.Shot(win.width, win.height, bytes(data))


CAPTURE_OPENERS = {
    "Ctrl+A": lambda d: d.key("ctrl+a"),
    "Capture button": lambda d: click_editor(d, "Capture"),
    "File > Capture": lambda d: choose(d, "File", "Capture"),
    "a": lambda d: d.key("a"),
}


def open_capture(d, how="Ctrl+A", timeout=10):
    """Opens the capture window one of the CAPTURE_OPENERS ways and waits
    until it shows, idle (Start enabled, Stop disabled); returns the shot."""
    CAPTURE_OPENERS[how](d)
    d.move(*harness.PARK)
    return d.wait_screen(lambda s: capture_window_at(s) and button_enabled(s, "Start")
                         and not button_enabled(s, "Stop"), timeout,
                         f"the capture window did not open ({how})")[0]


def press_capture(d, name, by="key"):
    """Presses a button of the capture window by its key or by a click."""
    if by == "key":
        d.key(CAPTURE_KEYS[name])
    else:
        x, y = CAPTURE_BUTTONS[name]
        d.click(x + BUTTON_W // 2, y + BUTTON_H // 2)
        d.move(*harness.PARK)


def wait_recording(d, on=True, timeout=10):
    """Waits until the buttons show recording on (Start disabled, Stop
    enabled) or off; returns the shot."""
    return d.wait_screen(lambda s: capture_window_at(s) and button_enabled(s, "Stop") == on
                         and button_enabled(s, "Start") != on, timeout,
                         "recording did not " + ("start" if on else "stop"))[0]


def speak(d, samples, timeout=60):
    """Feeds signed samples into the microphone and waits until the program
    has had them all: the microphone has written the last of them into the
    sound server's pipe, and then, a little later (the server and the input
    driver hold a fraction of a second), the scope shows silence again in
    two shots in a row."""
    d.mic.feed_samples(samples)
    d.mic.wait_drained(timeout)
    time.sleep(0.5)
    quiet = []

    def settled(s):
        quiet.append(scope_silent(s))
        return quiet[-2:] == [True, True]
    d.wait_screen(settled, 10, "the scope did not come back to silence")


def record(d, samples, by="key"):
    """In the open capture window: Start, speak the samples, Stop. The
    window stays open; the first buffer then holds some silence (from the
    moment Start was pressed), the samples, and some more silence."""
    press_capture(d, "Start", by)
    wait_recording(d, True)
    speak(d, samples)
    press_capture(d, "Stop", by)
    wait_recording(d, False)


def close_capture(d, name="Done", by="key"):
    """Closes the idle capture window by Done, Cancel or Esc and waits for the
    editor; returns its shot."""
    if name == "Escape":
        d.key("Escape")
    else:
        press_capture(d, name, by)
    d.move(*harness.PARK)
    return wait_editor(d)


# ------------------------------------------------------------------ waveform views

def column_ranges(samples, n, w=700, h=200):
    """What a view of w by h shows for the first n of the unsigned samples:
    for each column, the rows (top, bottom) of its bar. A column holds the
    samples i*n//w up to (i+1)*n//w; its level v is the truncated mean of
    (sample*h)>>16 over them, and the bar runs between rows v and h-v (the
    picture's last row is h-1). A column without samples shows the silence
    line."""
    prefix = [0]
    total = 0
    for s in samples[:n]:
        total += (s * h) >> 16
        prefix.append(total)
    return ranges_from_prefix(prefix, n, w, h)


def ranges_from_prefix(prefix, n, w=700, h=200):
    out = []
    for i in range(w):
        s1, s2 = i * n // w, (i + 1) * n // w
        v = (prefix[s2] - prefix[s1]) // (s2 - s1) if s2 > s1 else (0x8000 * h) >> 16
        out.append((min(v, h - v), min(max(v, h - v), h - 1)))
    return out


def view_columns(shot, view, colour):
    """What a view shows, column by column: (top, bottom) of the one bar of
    colour on light grey, relative to the view; None for a column that is
    anything else (a cursor, a broken bar, a stray colour)."""
    x0, y0, w, h = view
    out = []
    for i in range(w):
        rows = []
        ok = True
        for y in range(h):
            c = shot.pixel(x0 + i, y0 + y)
            if c == colour:
                rows.append(y)
            elif c != LIGHT_GREY:
                ok = False
        if ok and rows and rows[-1] - rows[0] + 1 == len(rows):
            out.append((rows[0], rows[-1]))
        else:
            out.append(None)
    return out


def inner(columns):
    """The columns of a view without the two cursor columns (first and last)."""
    return columns[1:-1]


def view_diff(a, b, view):
    """Where a view differs between two shots, the cursor columns aside:
    None when alike, else the box of the differences."""
    x0, y0, w, h = view
    return a.diff(b, x0, y0, x0 + w, y0 + h, skip_columns=CURSOR_COLUMNS)


def views_diff(a, b):
    """Where the two views differ between two shots, the cursor columns
    aside: None when alike, else the box of the first view that differs.
    (The rest of the editor may differ in which button has the focus.)"""
    for view in VIEWS:
        box = view_diff(a, b, view)
        if box:
            return box
    return None


def wait_views_as(d, before, views=VIEWS, timeout=5):
    """Waits until the editor shows with the given views as they were in
    the shot before (the pointer, parked after a click, may take a moment
    to leave a view); returns the shot. Fails with where they differ."""
    last = {}

    def same(s):
        if not editor_back(s):
            last["diff"] = "a box is open"
            return False
        last["diff"] = next((box for box in (view_diff(s, before, v) for v in views) if box), None)
        return last["diff"] is None
    try:
        return d.wait_screen(same, timeout)[0]
    except WaitTimeout:
        raise AssertionError(f"the views are not as they were: {last.get('diff')}") from None


def view_empty(shot, view):
    """Plain light grey, the cursor columns aside."""
    x0, y0, w, h = view
    return not shot.others(LIGHT_GREY, x0, y0, x0 + w, y0 + h, skip_columns=CURSOR_COLUMNS)


def mirror_problems(columns, h=200):
    """The columns whose bar is not mirrored about the middle row (the bar
    between rows v and h-v, clipped at the last row)."""
    return [(i, c) for i, c in enumerate(columns)
            if c is None or not (c[0] + c[1] == h or (c[0] == 0 and c[1] == h - 1))]


def wait_views(d, predicate, timeout=10, message=None):
    """Waits until the editor shows and predicate(shot) holds; returns the shot."""
    return d.wait_screen(lambda s: editor_back(s) and predicate(s), timeout, message)[0]


def settle(d, predicate, timeout=5):
    """The editor's shot once predicate(shot) holds, or the last one taken
    when it did not within timeout, for the test to find out what is wrong
    with it. (Right after a click the parked pointer may still show.)"""
    try:
        return wait_views(d, predicate, timeout)
    except WaitTimeout:
        return d.shot()


# ------------------------------------------------------------------ cursors

def cursor_phase(shot, view, x):
    """"lit" or "dark" for a cursor column that is all white or all black
    over the view's height; None otherwise."""
    _, y0, _, h = view
    c = set(shot.colours(x, y0, x + 1, y0 + h))
    if c == {WHITE}:
        return "lit"
    if c == {BLACK}:
        return "dark"
    return None


def blink_pair(d, tries=12, gap=0.25):
    """Takes two screenshots gap seconds apart until the cursors have
    changed between them; returns (first, second). The tick comes every
    250 ms, so most pairs straddle a change; a pair taken within one phase
    is simply taken again."""
    for _ in range(tries):
        a = d.shot()
        t = time.monotonic()
        time.sleep(max(0.0, t + gap - time.monotonic()))
        b = d.shot()
        if any(cursor_phase(a, v, x) != cursor_phase(b, v, x) for v in VIEWS for x in CURSOR_COLUMNS):
            return a, b
    raise WaitTimeout(f"the cursors did not change in {tries} pairs of screenshots {gap} s apart")


# ------------------------------------------------------------------ alerts and the file selector

def alert_lines(shot, box):
    """The ink boxes (x0, y0, x1, y1) of the text lines of an alert, top to
    bottom, above its buttons: runs of rows that hold black inside the frame."""
    x0, y0, x1, y1 = box
    buttons = harness.alert_buttons(shot, box)
    limit = min(b[1] for b in buttons) - 8 if buttons else y1 - 3
    lines, start = [], None
    for y in range(y0 + 2, limit):
        ink = shot.ink(x0 + 3, y, x1 - 4, y + 1)
        if ink and start is None:
            start = y
        elif not ink and start is not None:
            lines.append(shot.ink(x0 + 3, start, x1 - 4, y))
            start = None
    if start is not None:
        lines.append(shot.ink(x0 + 3, start, x1 - 4, limit))
    return lines


def wait_alert(d, timeout=10):
    """Waits for an alert with the pointer gone from it (parked after a
    click, it may still show for a moment: an alert has no white of its own
    but the pointer has); returns (shot, box)."""
    def clear(s):
        box = alert_box(s)
        return box if box and WHITE not in s.colours(*box) else None
    return d.wait_screen(clear, timeout, "no alert opened (or the pointer stayed over it)")


# The file selector: 640x480 centred on the screen, its path field at the
# top, OK and Cancel at the bottom.
SELECTOR = (80, 60, 720, 540)
SELECTOR_TITLE = (200, 75, 600, 92)
SELECTOR_OK = (343, 501)
SELECTOR_CANCEL = (456, 501)


def selector_shown(shot):
    """The file selector's shadow box stands at 80,60, 640 by 480."""
    x0, y0, x1, y1 = SELECTOR
    frame = ([(x, y0) for x in range(x0, x1 - 1)] + [(x0, y) for y in range(y0, y1 - 1)]
             + [(x1 - 1, y) for y in range(y0 + 1, y1)] + [(x, y1 - 1) for x in range(x0 + 1, x1)])
    return all(shot.pixel(x, y) == BLACK for x, y in frame) and shot.pixel(x0 + 2, y0 + 2) != BLACK \
        and shot.pixel(x0, y0 - 1) != BLACK


def wait_selector(d, timeout=10):
    return d.wait_screen(selector_shown, timeout, "the file selector did not open")[0]


def type_path(d, path):
    """In the open file selector: empties its path field (which starts with
    the program's working folder and a slash, the cursor at its end) and
    types path."""
    wait_selector(d)
    d.xdotool("key", "--delay", "8", *["BackSpace"] * (len(os.getcwd()) + 4))
    d.xdotool("type", "--delay", "15", path)


def choose_file(d, path, confirm="Return"):
    """In the open file selector: types path and confirms it with Return or
    a click on OK."""
    type_path(d, path)
    if confirm == "Return":
        d.key("Return")
    else:
        d.click(*SELECTOR_OK)
        d.move(*harness.PARK)


def cancel_selector(d, how="Escape"):
    wait_selector(d)
    if how == "Escape":
        d.key("Escape")
    else:
        d.click(*SELECTOR_CANCEL)
        d.move(*harness.PARK)


# ------------------------------------------------------------------ sound

SPEECH = "Quorblet records, cuts and compresses sound."  # about 3 s
SHORT_SPEECH = "Testing one two."                        # about 1 s


def data_dir():
    d = os.path.join(harness.build_dir(), "e2e-data")
    os.makedirs(d, exist_ok=True)
    return d


def speech(text=SPEECH):
    """The text spoken by espeak-ng, at 11025 Hz, mono, signed 16-bit,
    normalised to 3 dB below full scale, and cut to begin at its first loud
    sample (so that its onset is plain). Made once per build folder."""
    key = hashlib.sha1(text.encode()).hexdigest()[:16]
    path = os.path.join(data_dir(), f"speech-{key}.raw")
    if not os.path.exists(path):
        with tempfile.TemporaryDirectory(dir=data_dir()) as tmp:
            wav = os.path.join(tmp, "speech.wav")
            raw = os.path.join(tmp, "speech.raw")
            subprocess.run(["espeak-ng", "-w", wav, text], check=True, capture_output=True, timeout=60)
            subprocess.run(["sox", "-D", wav, "-r", str(RATE), "-c", "1", "-b", "16", "-e", "signed-integer",
                            "-t", "raw", raw, "gain", "-n", "-3"], check=True, capture_output=True,
                           timeout=60)
            os.replace(raw, path)
    a = array("h")
    with open(path, "rb") as f:
        a.frombytes(f.read())
    if sys.byteorder != "little":
        a.byteswap()
    first = next(i for i, v in enumerate(a) if abs(v) >= 4000)
    return a[first:]


def to_unsigned(samples):
    """Signed 16-bit samples as the program stores them."""
    return array("H", [(s & 0xFFFF) ^ 0x8000 for s in samples])


def to_signed(samples):
    return array("h", [(u ^ 0x8000) - 65536 if u ^ 0x8000 >= 32768 else u ^ 0x8000 for u in samples])


def u16_bytes(samples):
    a = array("H", samples)
    if sys.byteorder != "little":
        a.byteswap()
    return a.tobytes()


def u16_from(data):
    a = array("H")
    a.frombytes(data[:len(data) // 2 * 2])
    if sys.byteorder != "little":
        a.byteswap()
    return a


# ------------------------------------------------------------------ the Speex loop

TOOL = "speex_encode_loop"


def speex_tool():
    """The independent encode/decode loop of tests/tools. When the build has
    not made it, it is compiled here from its source into the build folder
    (once, and again when the source is newer)."""
    p = harness.tool_path(TOOL)
    if os.path.exists(p):
        return p
    src = os.path.join(harness.REPO, "tests", "tools", TOOL + ".cpp")
    out_dir = os.path.join(harness.build_dir(), "e2e-tools")
    os.makedirs(out_dir, exist_ok=True)
    out = os.path.join(out_dir, TOOL)
    if not os.path.exists(out) or os.path.getmtime(out) < os.path.getmtime(src):
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "speex"], check=True,
                               capture_output=True, text=True).stdout.split()
        fd, tmp = tempfile.mkstemp(dir=out_dir, prefix=TOOL + ".")
        os.close(fd)
        try:
            subprocess.run(["c++", "-std=c++20", "-O2", "-Wall", "-Wextra", src, *flags, "-o", tmp],
                           check=True, capture_output=True, timeout=120)
            os.replace(tmp, out)
        finally:
            if os.path.exists(tmp):
                os.unlink(tmp)
    return out


def encode(samples):
    """The compressed sound file of the unsigned samples, as bytes."""
    r = subprocess.run([speex_tool()], input=u16_bytes(samples), capture_output=True, timeout=60)
    if r.returncode != 0:
        raise harness.HarnessError(f"{TOOL}: {r.stderr.decode(errors='replace')}")
    return r.stdout


def decode(data):
    """The unsigned samples that a compressed sound file decodes to."""
    r = subprocess.run([speex_tool(), "-d"], input=data, capture_output=True, timeout=60)
    if r.returncode != 0:
        raise harness.HarnessError(f"{TOOL} -d: {r.stderr.decode(errors='replace')}")
    return u16_from(r.stdout)


def records(data):
    """The frame records of a compressed sound file: a list of their frame
    bytes. Raises AssertionError when the file is not whole records."""
    out, pos = [], 0
    while pos < len(data):
        if pos + 4 > len(data):
            raise AssertionError(f"the file ends inside the length at {pos}")
        n = int.from_bytes(data[pos:pos + 4], "little", signed=True)
        if not 0 <= n <= 256 or pos + 4 + n > len(data):
            raise AssertionError(f"a record of {n} bytes at {pos} in a file of {len(data)}")
        out.append(data[pos + 4:pos + 4 + n])
        pos += 4 + n
    return out


def recorded(offset, signal, n):
    """The first buffer after a recording of the signal that began `offset`
    samples after Start: silence, the signal, silence; n samples, unsigned.
    signal is signed, or unsigned already (an array of type "H")."""
    u = signal if getattr(signal, "typecode", None) == "H" else to_unsigned(signal)
    buf = array("H", [0x8000]) * offset + u[:max(0, n - offset)]
    if len(buf) < n:
        buf += array("H", [0x8000]) * (n - len(buf))
    return buf[:n]


def best_lag(decoded, probe, lags):
    """The lag at which decoded (signed) looks most like probe (signed): the
    least mean squared difference."""
    def distance(lag):
        seg = decoded[lag:lag + len(probe)]
        return sum((a - b) * (a - b) for a, b in zip(seg, probe)) / max(1, len(seg))
    return min(lags, key=distance)


def find_offset(saved, signal):
    """Finds how many samples of silence the program recorded before the
    signed signal, given the file it saved of that recording (Copy of the
    whole first buffer, Paste, Save). Returns (offset, number of samples
    saved).

    The program records whatever the microphone delivers from the moment
    Start is pressed, in whole input blocks; the test speaks its signal only
    after that, so the first buffer is silence, the signal, silence, and
    only the length of the first silence is unknown. The file holds
    n = 160 * records samples of it, encoded by one codec state from the
    start, so the offset can be found exactly:

    1. The records of the leading silence are the same as those of an
       all-silent buffer of the same length. The first record where the
       file differs, f, is the frame where the signal begins (the signal
       starts with a loud sample, so that frame cannot pass for silence),
       or the frame before it when the codec's look-ahead reaches into the
       signal. So the offset lies between 160 * (f - 1) and 160 * (f + 2).
    2. Each offset there is tried: its buffer encoded up to a few frames
       past f must give the file's first records. The codec carries its
       state forward, so a wrong offset shows there. The offsets are tried
       nearest first to where the decoded file looks most like the signal
       (less the codec's delay, measured on the spot by encoding and
       decoding the signal at a known offset), which usually hits at once.
    3. The offset found must then give the whole file.
    Raises AssertionError when no offset gives the file."""
    recs = records(saved)
    n = 160 * len(recs)
    if n == 0:
        raise AssertionError("the saved file holds no record")
    silent = records(encode(array("H", [0x8000]) * n))
    f = next((i for i, (a, b) in enumerate(zip(recs, silent)) if a != b), None)
    if f is None:
        raise AssertionError(f"the saved file ({len(recs)} records) is all silence")
    u = to_unsigned(signal)
    probe = signal[:800]
    delay = best_lag(to_signed(decode(encode(recorded(1000, u, 4000)))), probe, range(1000, 1400)) - 1000
    candidates = [k for k in range(max(0, 160 * (f - 1)), 160 * (f + 2)) if k < n]
    decoded = to_signed(decode(saved))
    near = best_lag(decoded, probe, range(candidates[0] + delay, candidates[-1] + delay + 1)) - delay
    candidates.sort(key=lambda k: abs(k - near))
    upto = min(len(recs), f + 8)
    for k in candidates:
        if records(encode(recorded(k, u, upto * 160))) == recs[:upto]:
            full = encode(recorded(k, u, n))
            if full != saved:
                got = records(full)
                first = next((i for i, (a, b) in enumerate(zip(got, recs)) if a != b),
                             min(len(got), len(recs)))
                raise AssertionError(f"with the signal {k} samples in, the file matches its first {upto} "
                                     f"records but differs from record {first} on "
                                     f"({len(got)} records encoded, {len(recs)} saved)")
            return k, n
    raise AssertionError(f"no offset of the signal gives the saved file: its first {f} records are "
                         f"silence, and no offset from {min(candidates)} to {max(candidates)} gives "
                         f"its first {upto} records")
