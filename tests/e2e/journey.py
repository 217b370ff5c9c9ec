"""Helpers of the journey, long-recording, fault and benchmark scripts: the
program under AddressSanitizer or valgrind, clicks that the busy capture
window does not miss, the library's 8 by 8 font read back from the screen,
the waveform picture the program must draw for known samples, signals made
at test time (espeak-ng and sox), the independent encode loop, and the
program's memory and processor time from /proc. Pure Python, no numpy.

The program is $QUORBLET (harness.program_path). An AddressSanitizer build
is recognised by ldd (or QUORBLET_ASAN=1) and gets the preloads and the
leak suppressions it needs; QUORBLET_VALGRIND=1 runs the program under
valgrind's memcheck with tests/sanitizers/valgrind.supp. Every wait is
stretched by slow() for those two.
"""

import math
import os
import re
import subprocess
import sys
import time
from array import array

import harness
from harness import BLACK, LIGHT_GREY, PARK, RATE, WHITE, WaitTimeout, wait_until

SUPP_DIR = os.path.join(harness.REPO, "tests", "sanitizers")

RED = harness.RED
BLUE = harness.BLUE

# The editor's places (screen coordinates, the window at 0, 0).
VIEWS = {"upper": (90, 30, 700, 200), "lower": (90, 300, 700, 200)}
SLIDER_ROWS = {"upper": {"sela": 240, "selb": 255, "playback": 270},
               "lower": {"sela": 510, "selb": 525, "playback": 540}}
BUTTONS = {"open": (45, 40), "capture": (45, 65), "copy": (45, 200), "save": (45, 310),
           "paste": (45, 470), "quit": (710, 580),
           "upper_play": (15, 285), "upper_pause": (30, 285), "upper_stop": (45, 285),
           "lower_play": (15, 555), "lower_pause": (30, 555), "lower_stop": (45, 555)}
# The capture window, centred: its buttons and its two texts (right-aligned
# so that they end at x 340, on rows 250 and 270).
CAPTURE = {"start": (610, 260), "stop": (610, 290), "done": (610, 350), "cancel": (610, 380)}
CAPTURE_STOP_BOX = (530, 280, 160, 20)
CAPTURE_START_BOX = (530, 250, 160, 20)
CAPTURE_SCOPE = (120, 290, 390, 90)
# A slider without a handle bitmap: position = pointer x - (slider x + 3).
SLIDER_ORIGIN = 90


# ------------------------------------------------------------------ the program

def _ldd_has(program, lib):
    try:
        out = subprocess.run(["ldd", program], capture_output=True, text=True, timeout=30).stdout
    except (OSError, subprocess.TimeoutExpired):
        return False
    return lib in out


def mode():
    """"valgrind", "asan" or "plain": how the program runs."""
    program = harness.program_path()
    asan = os.environ.get("QUORBLET_ASAN") == "1" or _ldd_has(program, "libasan")
    if os.environ.get("QUORBLET_VALGRIND") == "1":
        return "valgrind-on-asan" if asan else "valgrind"
    return "asan" if asan else "plain"


def slow():
    """How much longer than a plain build every wait may take."""
    return {"plain": 1, "asan": 3, "valgrind": 12}.get(mode(), 1)


def skip_unless_runnable(test):
    if mode() == "valgrind-on-asan":
        test.skipTest("valgrind cannot run an AddressSanitizer build; point QUORBLET at a plain build")
    if mode() == "valgrind" and not _which("valgrind"):
        test.skipTest("valgrind is not installed")


def _which(name):
    from shutil import which
    return which(name)


def program_env(d, **changes):
    """The desktop's environment for the program; the harness adds what an
    AddressSanitizer build needs (harness.sanitizer_env)."""
    return d.env(**changes)


# Fair scheduling: valgrind runs one thread at a time, and without it the
# capture window's busy loop leaves the library's input thread, which takes
# in the mouse, hardly a turn.
VALGRIND_ARGS = ["--leak-check=full", "--errors-for-leak-kinds=definite", "--error-exitcode=99",
                 "--num-callers=40", "--fair-sched=yes",
                 "--suppressions=" + os.path.join(SUPP_DIR, "valgrind.supp")]


def start(d, env=None, timeout=30):
    """Starts the program as mode() says, waits for its window, gives it the
    keyboard (a window that is not yet mapped refuses the focus: retried),
    waits for the editor and for the pointer to be followed. Returns the App."""
    timeout *= slow()
    env = env if env is not None else program_env(d)
    if mode() == "valgrind":
        app = d.launch([*VALGRIND_ARGS, harness.program_path()], env, program="valgrind")
    else:
        app = d.launch((), env)
    app.wait_window(timeout)

    def focused():
        if not app.alive():
            raise harness.HarnessError(f"the program ended with {app.proc.returncode}:\n"
                                       + app.stderr()[-3000:])
        return subprocess.run(["xdotool", "windowfocus", str(app.window)], env=d._xenv(),
                              capture_output=True, timeout=30).returncode == 0
    wait_until(focused, timeout, 0.2, "the window did not take the keyboard")
    d.wait_screen(harness.editor_shown, timeout, "the editor was not drawn")
    d.wait_pointer(timeout)
    d._journey_pointer = PARK
    return app


def checker_report(app):
    """What AddressSanitizer, UndefinedBehaviorSanitizer or valgrind said
    about the run (an empty string when nothing): the lines of their
    reports."""
    err = app.stderr()
    m = mode()
    bad = []
    if m == "asan":
        for key in ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"):
            if key in err:
                bad.append(key)
    elif m == "valgrind":
        s = re.findall(r"ERROR SUMMARY: (\d+) errors", err)
        if not s or int(s[-1]) != 0:
            bad.append("valgrind: " + (s[-1] + " errors" if s else "no error summary"))
            # The reports themselves: the records that are errors (leaks
            # that are only possible or reachable are not).
            records = re.split(r"\n==\d+== \n", err)
            errors = [r for r in records
                      if re.search(r"definitely lost in loss record|Invalid (read|write|free)|"
                                   r"uninitialised|Mismatched free|overlap|Syscall param", r)]
            return ", ".join(bad) + "\n" + "\n\n".join(errors)[-12000:]
    return (", ".join(bad) + "\n" + err[-6000:]) if bad else ""


def finish(test, app, timeout=30):
    """Waits for the program's end: status 0 and nothing from the checkers."""
    status = app.wait(timeout * slow())
    report = checker_report(app)
    if report:
        test.fail("the checker reported problems: " + report)
    test.assertEqual(status, 0, "exit status; stderr:\n" + app.stderr()[-3000:])


# ------------------------------------------------------------------ pointer

def _pointer_box(x, y):
    # The library's arrow has its hot spot at the top left.
    return (max(0, x - 1), max(0, y - 1), min(harness.WINDOW_W, x + 9), min(harness.WINDOW_H, y + 13))


def point(d, x, y, timeout=5):
    """Moves the pointer to (x, y) and waits until the program has drawn it
    there. The capture window polls without yielding, and a button pressed
    before the library has taken in the pointer's move goes to where the
    pointer was: the press would be lost."""
    if getattr(d, "_journey_pointer", None) == (x, y):
        return
    box = _pointer_box(x, y)
    before = d.shot().crop(*box).data
    d.move(x, y)
    try:
        d.wait_screen(lambda s: s.crop(*box).data != before, timeout * slow())
    except WaitTimeout:
        pass  # what was under the pointer may look like the pointer; go on
    d._journey_pointer = (x, y)


def press(d, x, y, hold=None):
    """Points at (x, y), then presses and releases the left button, held
    long enough for a dialog loop that is slow to come round (valgrind) to
    see it down."""
    point(d, x, y)
    hold = 0.15 * slow() if hold is None else hold
    d.xdotool("mousedown", "1", "sleep", str(hold), "mouseup", "1", "sleep", "0.05")


def park(d):
    """Moves the pointer out of the way, to the window's bottom right pixel,
    and waits until the program has taken it away from where it was (a
    pointer left over a view would spoil the view's picture)."""
    prev = getattr(d, "_journey_pointer", None)
    if prev and prev != PARK:
        box = _pointer_box(*prev)
        before = d.shot().crop(*box).data
        d.move(*PARK)
        try:
            d.wait_screen(lambda s: s.crop(*box).data != before, 2 * slow())
        except WaitTimeout:
            pass  # it had gone already
    else:
        d.move(*PARK)
    d._journey_pointer = PARK


def cursor_columns(shot, view, with_green=False):
    """The columns of a view drawn all white or all black (and with_green,
    all green): its cursor lines, lit or dark (no waveform column is
    either)."""
    x, y, w, h = VIEWS[view]
    colours = (WHITE, BLACK, harness.GREEN) if with_green else (WHITE, BLACK)
    out = []
    for i in range(w):
        c = shot.pixel(x + i, y)
        if c in colours and all(shot.pixel(x + i, y + j) == c for j in range(0, h, 5)):
            out.append(i)
    return out


def cursor_position(shot, view, others):
    """Where the one cursor line of a view stands that is not at one of the
    positions others (the cursors that stay put); None when none shows,
    the nearest to the middle when several do."""
    cols = [c for c in cursor_columns(shot, view) if c not in others]
    if not cols:
        return None
    return min(cols, key=lambda c: abs(c - 350))


def _settled(d, view, others, timeout):
    """The moving cursor's position once three shots in a row agree."""
    seen = []
    deadline = time.monotonic() + timeout
    while True:
        time.sleep(0.1)
        seen.append(cursor_position(d.shot(), view, others))
        if len(seen) >= 3 and seen[-1] == seen[-2] == seen[-3] or time.monotonic() > deadline:
            return seen[-1]


def set_slider(d, view, which, position, current, others, tries=3):
    """Drags a slider's handle from position current to position, as a user
    does: grab the handle, move, look where the cursor went, correct, and
    let go once it stands there. others: the positions of the view's other
    two cursors, which stay put; position must be none of them.

    While the button is held the library's slider follows the pointer in a
    loop that does not yield, and the library's input thread, which takes
    in the X events, then gets its turn only now and then: moves arrive
    late, and the position the library adds up from them may run a few
    pixels off the X pointer. So the cursor line, which the view keeps
    drawing meanwhile at the slider's position, is watched rather than the
    pointer trusted; and after the release the pointer first leaves
    straight up or down, which moves no horizontal slider even when the
    release is taken in late."""
    y = SLIDER_ROWS[view][which]
    others = set(others)
    if position in (0, 699) and position in others:
        # To an end where another cursor stands: past the end, where the
        # slider stops, until no cursor line but the others shows.
        x = SLIDER_ORIGIN + current
        point(d, x, y)
        d.xdotool("mousedown", "1", "sleep", "0.1")
        end = SLIDER_ORIGIN - 40 if position == 0 else SLIDER_ORIGIN + 699 + 40
        for i in range(1, 7):
            d.xdotool("mousemove", str(x + (end - x) * i // 6), str(y), "sleep", "0.04")
        for _ in range(10):
            if _settled(d, view, others, 3 * slow()) is None:
                break
            end += -1 if position == 0 else 1
            d.xdotool("mousemove", str(end), str(y))
        d.xdotool("sleep", "0.1", "mouseup", "1", "sleep", "0.3")
        d.xdotool("mousemove", str(end), str(y + (12 if y < 500 else -12)), "sleep", "0.3")
        d._journey_pointer = None
        if _settled(d, view, others, 3 * slow()) is not None:
            raise WaitTimeout(f"the {view} {which} slider did not go to {position}")
        return
    for _ in range(tries):
        x = SLIDER_ORIGIN + current
        point(d, x, y)
        d.xdotool("mousedown", "1", "sleep", "0.1")
        target = SLIDER_ORIGIN + position
        steps = 6
        for i in range(1, steps + 1):
            d.xdotool("mousemove", str(x + (target - x) * i // steps), str(y), "sleep", "0.04")
        x = target
        p = None
        for _ in range(15):
            p = _settled(d, view, others, 3 * slow())
            if p == position:
                break
            # Off by a little, or the last move not yet taken in: move on
            # by the difference (at least a pixel, so that an event comes).
            step = position - p if p is not None else 0
            x += step if step else (1 if x <= target else -1)
            d.xdotool("mousemove", str(x), str(y))
        d.xdotool("sleep", "0.1", "mouseup", "1", "sleep", "0.3")
        d.xdotool("mousemove", str(x), str(y + (12 if y < 500 else -12)), "sleep", "0.3")
        d._journey_pointer = None
        current = _settled(d, view, others, 3 * slow())
        if current == position:
            return
        if current is None:
            current = p if p is not None else position
    raise WaitTimeout(f"the {view} {which} slider did not go to {position}")


# ------------------------------------------------------------------ the font

# The library's 8 by 8 font: each glyph as 8 rows of 8 pixels, the leftmost
# pixel the highest bit (read once from the screen, where the file
# selector's edit field showed them as they were typed).
_GLYPH_ROWS = {
    "0": "7ccedef6e6c67c00", "1": "307030303030fc00", "2": "78cc0c3860ccfc00",
    "3": "78cc0c380ccc7800", "4": "1c3c6cccfe0c1e00", "5": "fcc0f80c0ccc7800",
    "6": "3860c0f8cccc7800", "7": "fccc0c1830303000", "8": "78cccc78cccc7800",
    "9": "78cccc7c0c187000", "a": "0000780c7ccc7600", "b": "e060607c6666dc00",
    "c": "000078ccc0cc7800", "d": "1c0c0c7ccccc7600", "e": "000078ccfcc07800",
    "f": "386c64f06060f000", "g": "000076cccc7c0cf8", "h": "e0606c766666e600",
    "i": "3000703030307800", "j": "0c001c0c0ccccc78", "k": "e060666c786ce600",
    "l": "7030303030307800", "m": "0000ccfefed6d600", "n": "0000b8cccccccc00",
    "o": "000078cccccc7800", "p": "0000dc66667c60f0", "q": "000076cccc7c0c1e",
    "r": "0000dc766260f000", "s": "00007cc0701cf800", "t": "1030fc3030341800",
    "u": "0000cccccccc7600", "v": "0000cccccc783000", "w": "0000c6c6d6fe6c00",
    "x": "0000c66c386cc600", "y": "0000cccccc7c0cf8", "z": "0000fc983064fc00",
    "A": "3078ccccfccccc00", "B": "fc66667c6666fc00", "C": "3c66c0c0c0663c00",
    "D": "f86c6666666cf800", "E": "fe6268786862fe00", "F": "fe6268786860f000",
    "G": "3c66c0c0ce663a00", "H": "ccccccfccccccc00", "I": "7830303030307800",
    "J": "1e0c0c0ccccc7800", "K": "e6666c786c66e600", "L": "f06060606266fe00",
    "M": "c6eefefed6c6c600", "N": "c6e6f6decec6c600", "O": "386cc6c6c66c3800",
    "P": "fc66667c6060f000", "Q": "7cc6c6c6d67c0e00", "R": "fc66667c6c66e600",
    "S": "7cc6e0780ec67c00", "T": "fcb4303030307800", "U": "ccccccccccccfc00",
    "V": "cccccccccc783000", "W": "c6c6c6c6d6fe6c00", "X": "c6c66c386cc6c600",
    "Y": "cccccc7830307800", "Z": "fec68c183266fe00", " ": "0000000000000000",
    "!": "183c3c1818001800", "\"": "6c6c6c0000000000", "#": "6c6cfe6cfe6c6c00",
    "$": "187ec07c06fc1800", "%": "00c6cc183066c600", "'": "3030600000000000",
    "(": "1830606060301800", ")": "6030181818306000", "*": "00663cff3c660000",
    "+": "0018187e18180000", ",": "0000000000181830", "-": "0000007e00000000",
    ".": "0000000000181800", "/": "060c183060c08000", ":": "0018180000181800",
    ";": "0018180000181830", "<": "183060c060301800", "=": "00007e007e000000",
    ">": "6030180c18306000", "?": "3c660c1818001800", "@": "7cc6dededcc07c00",
    "_": "00000000000000ff",
}
GLYPHS = {bytes.fromhex(v): k for k, v in _GLYPH_ROWS.items()}


def _cell(shot, x, y, colour):
    rows = bytearray()
    for j in range(8):
        b = 0
        for i in range(8):
            if shot.pixel(x + i, y + j) == colour:
                b |= 0x80 >> i
        rows.append(b)
    return bytes(rows)


def read_line(shot, x0, y0, x1, colour=BLACK):
    """The text whose top row is y0 between columns x0 and x1 (a glyph not
    in GLYPHS reads '?'). Tries the eight alignments of the 8-pixel cells
    and keeps the one with the fewest unknown glyphs."""
    ink = shot.ink(x0, y0, x1, y0 + 8, colour)
    if ink is None:
        return ""
    best = None
    for off in range(8):
        start = ink[0] - off
        if start < 0:
            continue
        text = []
        x = start
        while x < ink[2]:
            text.append(GLYPHS.get(_cell(shot, x, y0, colour), "?"))
            x += 8
        s = "".join(text)
        if best is None or s.count("?") < best.count("?"):
            best = s
    return best


def text_lines(shot, box, colour=BLACK):
    """The lines of text in a box (an alert): [(top row, text)], read with
    read_line between the box's frame lines."""
    x0, y0, x1, y1 = box
    out = []
    y = y0 + 3
    while y < y1 - 10:
        row_ink = shot.ink(x0 + 4, y, x1 - 5, y + 1, colour)
        above = shot.ink(x0 + 4, y - 1, x1 - 5, y, colour)
        if row_ink and not above:
            out.append((y, read_line(shot, x0 + 4, y, x1 - 5, colour)))
            y += 8
        else:
            y += 1
    return out


def capture_texts(shot):
    """(length, size): the capture window's two texts."""
    return read_line(shot, 258, 250, 341), read_line(shot, 258, 270, 341)


def expected_capture_texts(nbytes):
    sec = nbytes // 22050
    return f"{sec // 60:02d}:{sec % 60:02d}", f"{nbytes // 1024}k"


# ------------------------------------------------------------------ views

def to_unsigned(samples):
    """Signed 16-bit samples as the program keeps them (top bit inverted)."""
    return array("H", ((s + 32768) & 0xFFFF for s in samples))


def to_signed(usamples):
    return array("h", (u - 32768 for u in usamples))


_LEVELS = {}


def view_columns(usamples, w=700, h=200):
    """For each column of a view: (first row, last row) of the waveform's
    bar that the program draws for these samples (unsigned 16-bit)."""
    level = _LEVELS.get(h)
    if level is None:
        level = _LEVELS[h] = array("I", ((u * h) >> 16 for u in range(65536)))
    limit = len(usamples)
    out = []
    for i in range(w):
        s1 = i * limit // w
        s2 = (i + 1) * limit // w
        if s2 > s1:
            v = sum(map(level.__getitem__, usamples[s1:s2])) // (s2 - s1)
        else:
            v = h // 2
        lo, hi = min(v, h - v), max(v, h - v)
        out.append((max(0, lo), min(h - 1, hi)))
    return out


def view_problems(shot, view, usamples, fg, skip=(), columns=None):
    """The columns of a view that do not show the samples' picture exactly:
    [(column, first row drawn wrongly)]. Columns in skip (cursor lines) are
    not looked at; skip "cursors" leaves out every column that shows a
    cursor line now. An empty buffer (None) shows plain background.
    columns: view_columns(usamples), when already worked out."""
    x, y, w, h = VIEWS[view]
    if columns is None:
        columns = view_columns(usamples, w, h) if usamples is not None else [None] * w
    if skip == "cursors":
        skip = set(cursor_columns(shot, view, with_green=True))
    bad = []
    for i, c in enumerate(columns):
        if i in skip:
            continue
        for j in range(h):
            want = fg if c is not None and c[0] <= j <= c[1] else LIGHT_GREY
            if shot.pixel(x + i, y + j) != want:
                bad.append((i, j))
                break
    return bad


def white_columns(shot, view):
    """The columns of a view whose every pixel is white: the lit Sel a and
    Sel b cursors."""
    x, y, w, h = VIEWS[view]
    return [i for i in range(w) if all(shot.pixel(x + i, y + j) == WHITE for j in range(0, h, 5))]


def wait_cursors(d, view, want, timeout=10):
    """Waits for a shot in which the lit selection cursors of a view stand at
    exactly the columns want (a set); returns the shot."""
    want = set(want)
    return d.wait_screen(lambda s: set(white_columns(s, view)) == want, timeout * slow(),
                         f"the {view} selection cursors are not at {sorted(want)}")[0]


def colour_in(shot, box, colour):
    x, y, w, h = box
    return any(c == colour for _, _, c in shot.pixels(x, y, x + w, y + h))


def xtosample(x, limit, width):
    return (x * limit // width) & 0xFFFFFFFF


def area(sela, selb, n, w=700):
    """(begin, end) of the samples between two slider positions."""
    lo, hi = min(sela, selb), max(sela, selb)
    return xtosample(lo, n, w), xtosample(hi + 1, n, w)


# ------------------------------------------------------------------ the capture window

def capture_open(shot):
    return (shot.pixel(100, 300) == BLACK and shot.pixel(101, 300) == WHITE
            and shot.pixel(400, 200) == BLACK and shot.pixel(400, 201) == WHITE)


def button_enabled(shot, box):
    """A button of the capture window is enabled: nothing of it is drawn in
    the mid grey of disabled objects (the pointer, black and white, may
    stand over it)."""
    x, y, w, h = box
    return capture_open(shot) and harness.MID_GREY not in shot.colours(x, y, x + w, y + h)


def editor_back(shot):
    """The editor, no box and no capture window over it (the views' top
    rows, which no waveform of a recording reaches, are light grey)."""
    return (shot.pixel(5, 150) == WHITE and shot.pixel(440, 31) == LIGHT_GREY
            and shot.pixel(440, 301) == LIGHT_GREY and shot.pixel(440, 285) == WHITE
            and harness.alert_box(shot) is None and not capture_open(shot))


def wait_editor(d, timeout=20):
    return d.wait_screen(editor_back, timeout * slow(), "the editor did not come back")[0]


def press_until(d, xy, done, timeout=10, what="the press had no effect", settle=1.0):
    """Presses at xy until done(shot) holds. Only for presses that a second
    press cannot undo: it retries when nothing happened within settle
    seconds (the library may miss a press while a dialog starts)."""
    deadline = time.monotonic() + timeout * slow()
    while True:
        press(d, *xy)
        try:
            return d.wait_screen(done, settle * slow())[0]
        except WaitTimeout:
            if time.monotonic() > deadline:
                raise WaitTimeout(what) from None
            d._journey_pointer = None


def wait_box(d, timeout=10, other_than=None):
    """Waits for a centred box (an alert or the file selector); with
    other_than, a box of another size than that one."""
    def found(s):
        b = harness.alert_box(s)
        if b and other_than and (b[2] - b[0], b[3] - b[1]) == (other_than[2] - other_than[0],
                                                                  other_than[3] - other_than[1]):
            return None
        return b
    return d.wait_screen(found, timeout * slow(), "no box opened")


def press_box_button(d, shot, box, index=0):
    buttons = harness.alert_buttons(shot, box)
    if len(buttons) <= index:
        raise harness.HarnessError(f"the box {box} has {len(buttons)} buttons")
    press(d, *buttons[index])


def answer_box(d, index=0, timeout=10):
    """Waits for a box and presses one of its buttons; returns (shot, box,
    lines of text) as the box was."""
    shot, box = wait_box(d, timeout)
    lines = [t for _, t in text_lines(shot, box)]
    press_box_button(d, shot, box, index)
    d.wait_screen(lambda s: harness.alert_box(s) != box, timeout * slow(), "the box did not close")
    return shot, box, lines


SELECTOR = (80, 60, 720, 540)   # the file selector, 640 by 480, centred


def selector_open(shot):
    """The file selector is open: its frame stands where a centred 640 by
    480 box has it."""
    x0, y0, x1, y1 = SELECTOR
    return (all(shot.pixel(x0, y) == BLACK for y in range(y0, y1 - 2, 7))
            and all(shot.pixel(x, y0) == BLACK for x in range(x0, x1 - 2, 7)))


def file_selector(d, path, timeout=10):
    """Waits for the file selector; empties its edit field (which starts
    with the program's folder), types path and presses OK. Returns the
    selector's shot."""
    shot = d.wait_screen(selector_open, timeout * slow(), "the file selector did not open")[0]
    n = len(os.getcwd()) + 4
    for i in range(0, n, 20):
        d.xdotool("key", "--delay", "15", *["BackSpace"] * min(20, n - i))
    d.xdotool("type", "--delay", "25", path)
    time.sleep(0.2)
    # OK and Cancel stand in the selector's bottom rows, OK first.
    x0, y0, x1, y1 = SELECTOR
    buttons = harness.alert_buttons(shot, (x0, y1 - 60, x1, y1))
    press(d, *buttons[0])
    d.wait_screen(lambda s: not selector_open(s), timeout * slow(), "the file selector did not close")
    return shot


def record(d, app, data, speed=1.0, before=0, what="recording", stop=True):
    """One capture, with the mouse: Capture, Start, data (signed 16-bit
    bytes, whole input blocks) spoken at speed times real time, a wait until
    the size text has counted every block (before: the bytes the first
    buffer held already), then (with stop) Stop and Done. Returns (wall
    seconds, processor seconds) from Start to the last block counted. Fails
    when the count stops short: blocks were lost."""
    journey_slow = slow()
    press_until(d, BUTTONS["capture"], capture_open, what="the capture window did not open")
    press_until(d, CAPTURE["start"], lambda s: button_enabled(s, CAPTURE_STOP_BOX),
                what="Start did not start recording")
    t0, c0 = time.monotonic(), cpu_seconds(app.pid)
    d.mic.speed = speed
    d.mic.feed(data)
    want = expected_capture_texts(before + len(data))
    last = [None]

    def counted(s):
        last[0] = capture_texts(s)
        return last[0] == want
    try:
        d.wait_screen(counted, (len(data) / 2 / RATE / speed * 1.5 + 60) * journey_slow)
    except WaitTimeout:
        raise AssertionError(f"the {what} stopped at {last[0]} instead of {want} ({d.mic.pending()} "
                             "bytes not yet spoken): blocks were lost") from None
    t1, c1 = time.monotonic(), cpu_seconds(app.pid)
    if stop:
        press_until(d, CAPTURE["stop"], lambda s: button_enabled(s, CAPTURE_START_BOX),
                    what="Stop did not stop recording")
        time.sleep(0.3)
        texts = capture_texts(d.shot())
        if texts != want:
            raise AssertionError(f"after Stop the capture texts read {texts}, not {want}")
        press_until(d, CAPTURE["done"], editor_back, what="Done did not close the capture window")
        park(d)
        wait_editor(d)
    return t1 - t0, c1 - c0


def choose_new(d):
    """File, New, with the mouse."""
    press(d, d.MENUS["File"][0], 6)
    park(d)
    _, box = d.wait_screen(lambda s: harness.open_menu_box(s, d.MENUS["File"][0]), 10 * slow(),
                           "the File menu did not open")
    press(d, box[0] + 30, box[1] + 1 + harness.MENU_ITEM_H // 2)
    park(d)


def save_as(d, path):
    """Save, the file selector, and the "Selected file:" box's Ok."""
    press(d, *BUTTONS["save"])
    file_selector(d, path)
    answer_box(d)
    park(d)


def open_file(d, path):
    """Open, the file selector, and the "Selected file:" box's Ok."""
    press(d, *BUTTONS["open"])
    file_selector(d, path)
    answer_box(d)
    park(d)


FLIP = bytes(i ^ 0x80 for i in range(256))


def as_buffer(signed_bytes):
    """Signed little-endian sample bytes as the program keeps them (the top
    bit of each sample inverted)."""
    b = bytearray(signed_bytes)
    b[1::2] = b[1::2].translate(FLIP)
    return bytes(b)


def buffer_samples(signed_bytes):
    """Signed little-endian sample bytes as the program's unsigned samples."""
    a = array("H")
    a.frombytes(as_buffer(signed_bytes))
    if sys.byteorder != "little":
        a.byteswap()
    return a


# ------------------------------------------------------------------ signals

def run(argv, **kw):
    r = subprocess.run(argv, capture_output=True, timeout=kw.pop("timeout", 600), **kw)
    if r.returncode != 0:
        raise harness.HarnessError(f"{argv[0]}: status {r.returncode}: {r.stderr.decode(errors='replace')}")
    return r.stdout


def speech(text, workdir, name="speech", gap=20, speed=150):
    """text spoken by espeak-ng (gap: pause between words, in 10 ms), made
    11025 Hz mono signed 16-bit by sox: an array of signed samples."""
    wav = os.path.join(workdir, name + ".wav")
    raw = os.path.join(workdir, name + ".raw")
    run(["espeak-ng", "-g", str(gap), "-s", str(speed), "-w", wav, text])
    run(["sox", wav, "-r", str(RATE), "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw", raw])
    a = array("h")
    with open(raw, "rb") as f:
        a.frombytes(f.read())
    if sys.byteorder != "little":
        a.byteswap()
    return a


def envelope(samples, window):
    """RMS of each whole window."""
    out = []
    for i in range(0, len(samples) - window + 1, window):
        w = samples[i:i + window]
        out.append(math.sqrt(sum(s * s for s in w) / window))
    return out


def words(samples, threshold=600, window=110, min_gap=8):
    """(begin, end) sample spans of the loud parts of speech, split where
    min_gap windows in a row are quiet."""
    env = envelope(samples, window)
    spans, start, quiet = [], None, 0
    for i, v in enumerate(env):
        if v > threshold:
            if start is None:
                start = i
            quiet = 0
        elif start is not None:
            quiet += 1
            if quiet >= min_gap:
                spans.append((start * window, (i - quiet + 1) * window))
                start, quiet = None, 0
    if start is not None:
        spans.append((start * window, len(env) * window))
    return spans


def pad_to(samples, multiple):
    a = array("h", samples)
    a.extend([0] * (-len(a) % multiple))
    return a


def correlation(a, b):
    """Pearson correlation of two equally long sequences."""
    n = len(a)
    if n == 0 or n != len(b):
        return 0.0
    ma, mb = sum(a) / n, sum(b) / n
    sab = saa = sbb = 0.0
    for x, y in zip(a, b):
        x -= ma
        y -= mb
        sab += x * y
        saa += x * x
        sbb += y * y
    return sab / math.sqrt(saa * sbb) if saa and sbb else 0.0


def find(heard, pattern, lo, hi, window=110):
    """Where pattern lies in heard between offsets lo and hi: first by the
    envelopes (their plain cross-correlation, which the loud parts decide:
    a normalised one would find the pattern's shape in the faint noise of
    a silence as well), then sample by sample around the best envelope
    offset. Returns (offset, correlation of the samples), or (None, 0.0)."""
    pe = envelope(pattern, window)
    he = envelope(heard, window)
    best = None
    for k in range(max(0, lo // window), min(len(he) - len(pe), hi // window) + 1):
        score = sum(a * b for a, b in zip(pe, he[k:k + len(pe)]))
        if best is None or score > best[0]:
            best = (score, k)
    if best is None:
        return None, 0.0
    k = best[1] * window
    fine = (-2.0, k)
    step = max(1, len(pattern) // 4000)   # long patterns: every step-th sample
    pat = pattern[::step]
    for off in range(max(0, k - 2 * window), min(len(heard) - len(pattern), k + 2 * window) + 1):
        c = correlation(pat, heard[off:off + len(pattern):step])
        if c > fine[0]:
            fine = (c, off)
    return fine[1], fine[0]


# ------------------------------------------------------------------ the codec

def encode_tool():
    path = harness.tool_path("speex_encode_loop")
    if not os.path.exists(path):
        raise harness.HarnessError(f"the independent encode loop {path} is not built")
    return path


def encode(usamples_bytes, timeout=1800):
    """The independent encode loop's file for these buffer bytes."""
    return run([encode_tool()], input=bytes(usamples_bytes), timeout=timeout)


def encode_file(src, dst, timeout=1800):
    with open(src, "rb") as fi, open(dst, "wb") as fo:
        r = subprocess.run([encode_tool()], stdin=fi, stdout=fo, stderr=subprocess.PIPE, timeout=timeout)
    if r.returncode != 0:
        raise harness.HarnessError("speex_encode_loop: " + r.stderr.decode(errors="replace"))


def decode(file_bytes, timeout=1800):
    """The independent decode loop's samples (unsigned 16-bit) of a file."""
    out = run([encode_tool(), "-d"], input=bytes(file_bytes), timeout=timeout)
    a = array("H")
    a.frombytes(out)
    if sys.byteorder != "little":
        a.byteswap()
    return a


def first_records(file_bytes, k):
    """The bytes of a compressed sound file's first k records."""
    pos = 0
    for _ in range(k):
        pos += 4 + int.from_bytes(file_bytes[pos:pos + 4], "little", signed=True)
    return file_bytes[:pos]


def records(file_bytes):
    """The frame lengths of a compressed sound file, in order."""
    out, pos = [], 0
    while pos + 4 <= len(file_bytes):
        n = int.from_bytes(file_bytes[pos:pos + 4], "little", signed=True)
        out.append(n)
        pos += 4 + n
    return out


def ubytes(usamples):
    a = array("H", usamples)
    if sys.byteorder != "little":
        a.byteswap()
    return a.tobytes()


# ------------------------------------------------------------------ /proc

def status(pid):
    """The program's /proc/<pid>/status fields (VmHWM, VmRSS, ... in kB)."""
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            k, _, v = line.partition(":")
            v = v.strip()
            if v.endswith(" kB"):
                out[k] = int(v[:-3])
    return out


def cpu_seconds(pid):
    """utime + stime of the program, all its threads, in seconds."""
    with open(f"/proc/{pid}/stat") as f:
        stat = f.read()
    fields = stat[stat.rindex(")") + 2:].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def save_wav(d, name, samples, rate=RATE):
    """Saves signed 16-bit mono samples as <artifacts>/<name>.wav."""
    import wave
    os.makedirs(d.artifacts, exist_ok=True)
    path = os.path.join(d.artifacts, name + ".wav")
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        a = array("h", samples)
        if sys.byteorder != "little":
            a.byteswap()
        w.writeframes(a.tobytes())
    return path


def report(name, value, unit=""):
    """A figure for the test's log (ctest --output-on-failure -V shows it)."""
    print(f"FIGURE\t{name}\t{value}\t{unit}", file=sys.stderr, flush=True)
