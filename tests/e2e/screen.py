"""Quorblet's screen, for the end-to-end tests: where everything stands and
how to tell what it shows. No module but this one knows the program's
places and colours.

- Places, as Rect(x, y, w, h) with .centre, .right, .bottom and .box
  (x0, y0, x1, y1 with exclusive ends): VIEWS ("upper", "lower"; UPPER_VIEW
  and LOWER_VIEW), SLIDERS[view][name] ("sela", "selb", "playback"),
  BUTTONS (the editor's: "Open", "Capture", "Copy", "Save", "Paste",
  "Quit"), VIEW_BUTTONS[view][name] ("play", "pause", "stop"), the capture
  window (CAPTURE_WINDOW, CAPTURE_BUTTONS with CAPTURE_KEYS, SCOPE,
  CAPTURE_TEXTS, CAPTURE_JOURNAL_LINE, the level meter METER and
  CLIP_LAMP), the clip marks over the views (CLIP_MARKS), the "Sound
  devices" box (DEVICES_BOX, DEVICE_LISTS, DEVICE_HEADINGS, DEVICES_OK,
  DEVICES_CANCEL), the file selector (SELECTOR, SELECTOR_TITLE, SELECTOR_OK,
  SELECTOR_CANCEL), the progress box of a long Save or Open (PROGRESS_BOX,
  PROGRESS_BAR, PROGRESS_CANCEL), the menu bar (MENUS, MENU_ITEM_H), PARK
  and POINTER_PROBE.
- How the program runs: mode() ("plain", "asan", "valgrind") and slow(),
  the one factor by which every wait here and in actions is stretched.
- Checks on a shot: editor_shown (the editor drawn), editor_back (the
  editor with nothing over it), capture_window_open, button_enabled,
  selector_shown, alert_box and alert_buttons, open_menu_box,
  progress_bar and progress_texts (the progress box), the scope
  (scope_columns, scope_silent, scope_signal), the meter (meter_level,
  meter_number, too_quiet_shown, clip_lamp_lit, and clip_marks over a
  view), the devices box (devices_box_shown, device_rows, device_in_use), the views (bars: what a view
  shows column by column; expected_bars: what it must show for given
  samples, with level_prefix and bars_from_prefix, and its envelope in
  the tints PINK and LIGHT_BLUE, expected_envelope; view_problems,
  view_diff, views_diff, view_empty,
  mirror_problems, inner), the cursor lines (line_columns, cursor_phase,
  cursor_position, and BlinkClock: when they turn lit and dark).
- Text read back in the library's 8 by 8 font: read_line, text_lines,
  alert_lines, capture_texts (with expected_capture_texts),
  capture_journal_line; the views' readouts and rulers (RULERS,
  SCROLLBARS, READOUTS; readout, ruler_ticks, time_ms, column_of_time).
- Waits on a Desktop: wait_editor, wait_box, wait_alert, wait_selector,
  wait_progress, wait_views, wait_views_as, settle, wait_meter_steady,
  wait_cursors.
"""

import math
import os
import time
from typing import NamedTuple

import procs
from png import BLACK, BLUE, GREEN, LIGHT_GREY, MID_GREY, RED, WHITE, Shot
from procs import WaitTimeout


class Rect(NamedTuple):
    """A rectangle of the screen: its top left corner and its size."""
    x: int
    y: int
    w: int
    h: int

    @property
    def right(self):
        return self.x + self.w

    @property
    def bottom(self):
        return self.y + self.h

    @property
    def box(self):
        """(x0, y0, x1, y1), exclusive ends."""
        return self.x, self.y, self.x + self.w, self.y + self.h

    @property
    def centre(self):
        return self.x + self.w // 2, self.y + self.h // 2


# The window, at the top left of a larger virtual screen, so that a window
# of the wrong size would show.
WINDOW = Rect(0, 0, 800, 600)
TITLE = "(^| - )Quorblet$"   # the window's name, as xdotool searches it (after a file's name)

# The waveform views (the red first buffer above, the blue second below)
# and the three sliders under each: Sel a, Sel b, Playback. A slider has no
# handle bitmap: its position is the pointer's x less SLIDER_ORIGIN.
VIEWS = {"upper": Rect(90, 30, 700, 200), "lower": Rect(90, 300, 700, 200)}
UPPER_VIEW, LOWER_VIEW = VIEWS["upper"], VIEWS["lower"]
# Over each view, a strip of 4 rows ending a row above it: red over the
# columns that hold a clipped sample.
# The clip marks: the ruler's lowest three rows (the ruler ends two rows above its view).
CLIP_MARKS = {view: Rect(r.x, r.y - 5, r.w, 3) for view, r in VIEWS.items()}
SLIDERS = {"upper": {"sela": Rect(87, 235, 706, 10), "selb": Rect(87, 250, 706, 10),
                     "playback": Rect(87, 265, 706, 10)},
           "lower": {"sela": Rect(87, 505, 706, 10), "selb": Rect(87, 520, 706, 10),
                     "playback": Rect(87, 535, 706, 10)}}
SLIDER_ORIGIN = 90
SLIDER_END = 699
# With the sliders where they start, the Sel a and Sel b cursor lines
# stand on each view's first and last column.
CURSOR_COLUMNS = (90, 789)

# Above each view its time ruler (labels on its top 8 rows, ticks on its
# bottom 3), under it its scroll bar (white at the whole buffer), and under
# its sliders its readout line, in the 8x8 font: "Sel a T  Sel b T  Area T
# Play T  Length T".
RULERS = {"upper": Rect(90, 17, 700, 11), "lower": Rect(90, 287, 700, 11)}
RULER_LABEL_TOP = 1  # the labels' top row, under the ruler's top
SCROLLBARS = {"upper": Rect(90, 230, 700, 3), "lower": Rect(90, 500, 700, 3)}
READOUTS = {"upper": Rect(55, 276, 740, 8), "lower": Rect(55, 546, 740, 8)}

BUTTONS = {"Open": Rect(10, 30, 70, 20), "Capture": Rect(10, 55, 70, 20), "Copy": Rect(10, 190, 70, 20),
           "Save": Rect(10, 300, 70, 20), "Paste": Rect(10, 460, 70, 20), "Quit": Rect(630, 570, 160, 20)}
VIEW_BUTTONS = {"upper": {"play": Rect(10, 280, 10, 10), "pause": Rect(25, 280, 10, 10),
                          "stop": Rect(40, 280, 10, 10)},
                "lower": {"play": Rect(10, 550, 10, 10), "pause": Rect(25, 550, 10, 10),
                          "stop": Rect(40, 550, 10, 10)}}

# The capture window, centred, and its objects in screen coordinates.
# Its frame reaches as far left of the objects as right of them; the level
# meter and the clip lamp stand in the strip on the left.
CAPTURE_WINDOW = Rect(20, 200, 760, 200)
CAPTURE_BUTTONS = {"Start": Rect(530, 250, 160, 20), "Stop": Rect(530, 280, 160, 20),
                   "Done": Rect(530, 340, 160, 20), "Cancel": Rect(530, 370, 160, 20),
                   "Sound devices": Rect(530, 310, 160, 20)}
CAPTURE_KEYS = {"Start": "s", "Stop": "t", "Done": "d", "Cancel": "c", "Sound devices": "v"}
SCOPE = Rect(120, 290, 390, 90)
SCOPE_MIDDLE = 335            # the row of silence
METER = Rect(30, 226, 76, 164)
# Inside it: the scale from 0 dBFS (row METER_TOP) down to -60 dBFS (row
# METER_FOOT), 2 rows a dB; the peak and RMS bars, named "Peak" and "RMS"
# under them; "Too quiet" in red under the names; the highest peak as a
# number at the foot.
METER_TOP, METER_FOOT = 230, 350
# A bar's top row stands for the levels within half a row of its own: the
# program rounds a level to the nearest row.
METER_ROW_DB = 60 / (METER_FOOT - METER_TOP)
METER_BARS = {"peak": 62, "rms": 74}  # a column of each bar
METER_LABEL_LINE = Rect(30, 356, 76, 8)
METER_QUIET_LINE = Rect(30, 368, 76, 8)
METER_NUMBER_LINE = Rect(30, 382, 76, 8)
CLIP_LAMP = Rect(48, 210, 40, 12)
# The two values on rows 250 and 270: the seconds ("0:00.000 new, 0:00.000
# in all") from x 264 on, the size ("0k") right-aligned so that it ends at
# x 340. The part of the window that shows them, each line read as text,
# and the room the size figure has as it grows to the left.
CAPTURE_TEXTS = Rect(257, 248, 271, 32)
CAPTURE_LENGTH_LINE = Rect(264, 250, 264, 8)
CAPTURE_SIZE_LINE = Rect(258, 270, 83, 8)
CAPTURE_SIZE_ROOM = Rect(230, 270, 115, 10)
# The line above them that says, in red, that the crash journal has failed.
CAPTURE_JOURNAL_LINE = Rect(120, 230, 560, 8)

# The file selector: 640x480 centred, its path field at the top, OK and
# Cancel at the bottom (centres).
SELECTOR = Rect(80, 60, 640, 480)
SELECTOR_TITLE = Rect(200, 75, 400, 17)
# The row of its path field's text, and the most characters it shows.
SELECTOR_FIELD = Rect(84, 112, 632, 8)
SELECTOR_FIELD_CHARS = 78
# Its list of files and folders (rows as in every list, DEVICE_ROW_H);
# Save's starts a row lower, under the line that names the format.
SELECTOR_LIST = Rect(113, 142, 574, 325)
SAVE_SELECTOR_LIST = Rect(113, 154, 574, 313)
SELECTOR_OK = (343, 501)
SELECTOR_CANCEL = (456, 501)

# The "Sound devices" box, centred: a list of the input devices and one of
# the output devices (a row of 12 pixels each, the first 2 below the list's
# top, its text 2 below the row's top), OK and Cancel.
DEVICES_BOX = Rect(50, 110, 700, 380)
DEVICES_TITLE = Rect(60, 120, 680, 8)
DEVICE_LISTS = {"input": Rect(60, 152, 680, 140), "output": Rect(60, 314, 680, 140)}
DEVICE_HEADINGS = {"input": Rect(60, 140, 680, 8), "output": Rect(60, 302, 680, 8)}
DEVICE_ROW_H = 12
# Where a row's text begins below its top, in every list of a box; and the
# pitch of an alert's lines.
ROW_TEXT_TOP = 2
LINE_PITCH = 12
DEVICES_OK = Rect(270, 462, 100, 20)
DEVICES_CANCEL = Rect(430, 462, 100, 20)

# The progress box of a long Save or Open: 360x116 centred on the window,
# white inside its shadow box; its bar framed in black and filled black from
# the left; Cancel below it.
PROGRESS_BOX = Rect(220, 242, 360, 116)
PROGRESS_BAR = Rect(240, 286, 322, 14)
PROGRESS_CANCEL = Rect(360, 328, 80, 20)

# The menu bar: where to click each menu's title, and its items.
MENUS = {"File": (20, ["New", "Open", "Capture", "Save", "Save recording", "Sound devices", "Quit"]),
         "Edit": (70, ["Undo", "Redo", "Cut", "Copy", "Paste", "Paste at Sel a", "Delete", "Clear", "Select all"]),
         "Effects": (130, ["Amplify...", "Normalize...", "Loudness...", "Reduce noise...", "Fade in", "Fade out",
                           "Silence", "Trim silence", "Shorten pauses...", "Clean up a voice"]),
         "View": (192, ["Select...", "Zoom in", "Zoom out", "Zoom to area", "Whole buffer", "Samples", "Speed",
                   "Skip silences", "Markers..."]),
         "Help": (240, ["About", "Test tone"])}
MENU_ITEM_H = 12  # rows per item of an open menu

# Where the pointer waits when a test does not need it: the window's
# bottom right pixel, away from every object (the program draws the
# pointer into its screen, so a pointer over an object would show).
PARK = (WINDOW.w - 1, WINDOW.h - 1)
# A white spot of the editor (between the lower sliders and the Quit
# button) where the pointer shows plainly.
POINTER_PROBE = (300, 548)


def view_rect(view):
    """A view's Rect, given its name or the Rect itself."""
    return VIEWS[view] if isinstance(view, str) else Rect(*view)


# ------------------------------------------------------------------ how it runs

def _ldd_has(program, lib):
    import subprocess
    try:
        out = subprocess.run(["ldd", program], capture_output=True, text=True, timeout=30).stdout
    except (OSError, subprocess.TimeoutExpired):
        return False
    return lib in out


def mode():
    """"plain", "asan", "valgrind" or "valgrind-on-asan": how the program
    runs ($QUORBLET_VALGRIND=1 asks for valgrind; an AddressSanitizer build
    is known by ldd or $QUORBLET_ASAN=1)."""
    program = procs.program_path()
    asan = os.environ.get("QUORBLET_ASAN") == "1" or _ldd_has(program, "libasan")
    if os.environ.get("QUORBLET_VALGRIND") == "1":
        return "valgrind-on-asan" if asan else "valgrind"
    return "asan" if asan else "plain"


_slow = None


def slow():
    """How much longer than a plain build every wait may take."""
    global _slow
    if _slow is None:
        _slow = {"plain": 1, "asan": 3, "valgrind": 12}.get(mode(), 1)
    return _slow


# ------------------------------------------------------------------ boxes and menus

def alert_box(shot):
    """Finds a box that the library has drawn centred on the window (an
    alert, the about box, the file selector): its frame is a black vertical
    line at least 21 pixels high crossing row 285 on either side of the
    centre column, with light grey just inside. Returns (x0, y0, x1, y1),
    exclusive ends, or None.

    The editor itself has nothing but white between the sliders and the
    lower view there, so it never looks like a box."""
    cy = 285
    cx = WINDOW.w // 2

    def border(x):
        return all(shot.pixel(x, y) == BLACK for y in range(cy - 10, cy + 11))

    if shot.pixel(cx, cy - 10) == WHITE and shot.pixel(cx, cy + 10) == WHITE:
        return None
    left = next((x for x in range(cx, -1, -1) if border(x)), None)
    right = next((x for x in range(cx, WINDOW.w) if border(x)), None)
    if left is None or right is None:
        return None
    # A frame with the dialog's light grey inside (a black screen is none).
    if shot.pixel(left + 1, cy) != LIGHT_GREY or shot.pixel(right - 1, cy) != LIGHT_GREY:
        return None
    top, bottom = cy, cy
    while top > 0 and shot.pixel(left, top - 1) == BLACK:
        top -= 1
    while bottom < WINDOW.h - 1 and shot.pixel(left, bottom + 1) == BLACK:
        bottom += 1
    # The shadow makes the right edge two pixels wide.
    while right + 1 < WINDOW.w and shot.pixel(right + 1, cy) == BLACK:
        right += 1
    return left, top, right + 1, bottom + 1

def alert_buttons(shot, box):
    """The centres (x, y) of the buttons in a box found by alert_box, left
    to right: the first row inside the box with black runs of 20 pixels or
    more holds the buttons' top edges."""
    x0, y0, x1, y1 = box
    for y in range(y0 + 2, y1 - 2):
        runs, start = [], None
        for x in range(x0 + 3, x1 - 3):
            black = shot.pixel(x, y) == BLACK
            if black and start is None:
                start = x
            elif not black and start is not None:
                if x - start >= 20:
                    runs.append((start, x))
                start = None
        if runs:
            out = []
            for a, b in runs:
                bottom = y
                while bottom + 1 < y1 and shot.pixel(a, bottom + 1) == BLACK:
                    bottom += 1
                out.append(((a + b) // 2, (y + bottom) // 2))
            return out
    return []


def open_menu_box(shot, title_x):
    """The box (x0, y0, x1, y1), shadow included, of a menu that has opened
    below the menu bar's title at title_x; None when there is none. Its
    frame's top edge runs along row 16 and its left edge down from there,
    at least one item high, starting near the title."""
    for x in range(max(0, title_x - 30), title_x + 10):
        if all(shot.pixel(x + i, 16) == BLACK for i in range(40)) \
                and all(shot.pixel(x, 16 + j) == BLACK for j in range(MENU_ITEM_H + 2)) \
                and shot.pixel(x + 1, 17) != BLACK:
            right = x
            while right + 1 < WINDOW.w and shot.pixel(right + 1, 16) == BLACK:
                right += 1
            bottom = 16
            while bottom + 1 < WINDOW.h and shot.pixel(x, bottom + 1) == BLACK:
                bottom += 1
            return x, 16, right + 2, bottom + 2
    return None



# ------------------------------------------------------------------ the editor and its windows

def editor_shown(shot):
    """The editor is on the screen with no box over it, whatever its views
    show: the white screen, the menu bar's and the Open and Quit buttons'
    frames, and white between the upper sliders and the lower view."""
    return (shot.pixel(5, 150) == WHITE and shot.pixel(440, 285) == WHITE
            and shot.pixel(50, 0) == BLACK and shot.pixel(40, 30) == BLACK
            and shot.pixel(700, 570) == BLACK and shot.pixel(15, 40) == LIGHT_GREY
            and alert_box(shot) is None)


def capture_window_open(shot):
    """The capture window stands at its place: the library's shadow box
    draws a black frame one pixel smaller than the box and a black shadow
    along its right and bottom edges, white inside. Nothing black just
    outside the frame on the left or top, so the box is no larger."""
    x0, y0 = CAPTURE_WINDOW.x, CAPTURE_WINDOW.y
    x1, y1 = CAPTURE_WINDOW.right - 1, CAPTURE_WINDOW.bottom - 1  # the shadow's column and row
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
    """A button of the open capture window is enabled: nothing of it is
    drawn in the mid grey of disabled objects (the pointer, black and
    white, may stand over it)."""
    x0, y0, x1, y1 = CAPTURE_BUTTONS[name].box
    return capture_window_open(shot) and MID_GREY not in shot.colours(x0, y0, x1, y1)


def selector_shown(shot):
    """The file selector's shadow box stands at its place."""
    x0, y0, x1, y1 = SELECTOR.box
    frame = ([(x, y0) for x in range(x0, x1 - 1)] + [(x0, y) for y in range(y0, y1 - 1)]
             + [(x1 - 1, y) for y in range(y0 + 1, y1)] + [(x, y1 - 1) for x in range(x0 + 1, x1)])
    return all(shot.pixel(x, y) == BLACK for x, y in frame) and shot.pixel(x0 + 2, y0 + 2) != BLACK \
        and shot.pixel(x0, y0 - 1) != BLACK


def progress_bar(shot):
    """When the progress box stands at its place (its shadow box's frame and
    shadow black, white inside, nothing black just outside, the bar's frame
    black): the columns of its bar filled black, on the bar's middle row.
    Else None."""
    x0, y0, x1, y1 = PROGRESS_BOX.box
    corners = [(x0, y0), (x1 - 2, y0), (x0, y1 - 2), (x1 - 2, y1 - 2), (x1 - 1, y1 - 1)]
    if any(shot.pixel(x, y) != BLACK for x, y in corners) or shot.pixel(x0 + 1, y0 + 1) != WHITE \
            or shot.pixel(x0 - 1, y0 + 5) == BLACK:
        return None
    bx0, by0, bx1, by1 = PROGRESS_BAR.box
    if any(shot.pixel(x, y) != BLACK for x, y in ((bx0, by0), (bx1 - 1, by0), (bx0, by1 - 1), (bx1 - 1, by1 - 1))):
        return None
    y = PROGRESS_BAR.y + PROGRESS_BAR.h // 2
    return sum(1 for x in range(bx0 + 1, bx1 - 1) if shot.pixel(x, y) == BLACK)


def progress_texts(shot):
    """The progress box's three lines: title, file name, times."""
    x0, y0, x1, y1 = PROGRESS_BOX.box
    return [read_line(shot, x0 + 4, y, x1 - 5) for y in (y0 + 10, y0 + 28, y0 + 66)]


# Columns of a view of which at least one shows its background or waveform
# near the top; more than one, since a cursor's line may stand on any.
VIEW_PROBE_COLUMNS = (440, 443, 446)


def editor_back(shot):
    """The editor shows with nothing over it, whatever its views hold: no
    alert, neither the capture window, the file selector nor the progress
    box, white beside the views, and the views' background (or their
    waveform) near their top rows."""
    return (shot.pixel(5, 150) == WHITE and shot.pixel(440, 285) == WHITE
            and all(shot.pixel(x, y) == WHITE for x in (89, 795) for y in (130, 400))
            and any(shot.pixel(x, 35) in (LIGHT_GREY, BAND, RED, PINK) for x in VIEW_PROBE_COLUMNS)
            and any(shot.pixel(x, 305) in (LIGHT_GREY, BAND, BLUE, LIGHT_BLUE) for x in VIEW_PROBE_COLUMNS)
            and alert_box(shot) is None and not capture_window_open(shot) and not selector_shown(shot)
            and progress_bar(shot) is None)


def devices_box_shown(shot):
    """The "Sound devices" box stands at its place, its title drawn."""
    x0, y0, x1, y1 = DEVICES_BOX.box
    frame = [(x, y0) for x in range(x0, x1 - 1)] + [(x0, y) for y in range(y0, y1 - 1)]
    r = DEVICES_TITLE
    return all(shot.pixel(x, y) == BLACK for x, y in frame) \
        and read_line(shot, r.x, r.y, r.right) == "Sound devices"


def device_rows(shot, which):
    """The rows of the box's "input" or "output" list as they show: the
    device's name in each, but None for the selected row, which is drawn
    inverted (and, in the list that has the focus, framed with dots over
    its letters, so that it cannot be read)."""
    lst = DEVICE_LISTS[which]
    out = []
    for y in range(lst.y + 2, lst.bottom - DEVICE_ROW_H, DEVICE_ROW_H):
        if shot.pixel(lst.x + 3, y + 2) != LIGHT_GREY:
            out.append(None)
            continue
        text = read_line(shot, lst.x + 2, y + ROW_TEXT_TOP, lst.right - 2)
        if not text.strip():
            break
        out.append(text.lstrip("* ").split(" ")[0])
    return out


def list_rows(shot, lst):
    """The rows of a list box at the Rect lst as they show, top to bottom:
    (row's top, text, selected). A row is DEVICE_ROW_H high from 2 below
    the list's top, its text ROW_TEXT_TOP below the row's top, black on
    light grey, or light grey on black in the selected row."""
    out = []
    for y in range(lst.y + 2, lst.bottom - DEVICE_ROW_H, DEVICE_ROW_H):
        selected = shot.pixel(lst.x + 4, y + ROW_TEXT_TOP) == BLACK
        text = read_line(shot, lst.x + 3, y + ROW_TEXT_TOP, lst.right - 20, LIGHT_GREY if selected else BLACK)
        if not text.strip():
            break
        out.append((y, text.strip(), selected))
    return out


def highlight_problems(shot, lst, top):
    """What is wrong with the selected row of a list whose top is row top:
    it must be drawn whole, black in the margin left of its text on every
    row between its edges (its top and last rows may be dotted, in the list
    that has the focus), and black with no text in the row under its top
    edge, all along to the text's end; the list's light grey below it."""
    bad = []
    x0, x1 = lst.x + 3, lst.x + 10
    ink = shot.ink(lst.x + 2, top + ROW_TEXT_TOP, lst.right - 20, top + ROW_TEXT_TOP + 8, LIGHT_GREY)
    for y in range(top + 1, top + DEVICE_ROW_H - 1):
        if any(shot.pixel(x, y) != BLACK for x in range(x0, x1)):
            bad.append(f"row {y} is not highlighted left of the text")
    if ink:
        cut = [x for x in range(x0, ink[2]) if shot.pixel(x, top + 1) == LIGHT_GREY]
        if cut:
            bad.append(f"the row under the top edge ({top + 1}) holds text or list at {cut[:5]}")
    if shot.pixel(x0 + 2, top + DEVICE_ROW_H) == BLACK:
        bad.append(f"the highlight runs on into row {top + DEVICE_ROW_H}")
    return bad

def device_in_use(shot, which):
    """The device in use as the heading of a list names it."""
    r = DEVICE_HEADINGS[which]
    text = read_line(shot, r.x, r.y, r.right)
    at = text.rfind("(in use: ")
    return text[at + 9:text.rfind("):")] if at >= 0 else None


# ------------------------------------------------------------------ the scope

def scope_columns(shot):
    """The scope's columns, left to right: (top, bottom) of each column's red
    bar, or None for a column that is not one red run through the middle row
    on white."""
    x0, y0, x1, y1 = SCOPE.box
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


def clip_marks(shot, view):
    """The columns of a view (0 to 699) marked as holding a clipped sample."""
    r = CLIP_MARKS[view]
    return [x - r.x for x in range(r.x, r.right)
            if all(shot.pixel(x, y) == RED for y in range(r.y, r.bottom))]


def meter_level(shot, bar):
    """The level in dBFS that a meter bar ("peak" or "rms") shows, from its
    top row (one row is 0.5 dB); None when the bar is empty."""
    x = METER_BARS[bar]
    y = METER_FOOT
    if shot.pixel(x, y) == BLACK:
        return None
    while y > METER_TOP and shot.pixel(x, y - 1) != BLACK:
        y -= 1
    return -(y - METER_TOP) * METER_ROW_DB


def meter_number(shot):
    """The highest peak as the meter writes it ("-3.2 dB")."""
    r = METER_NUMBER_LINE
    return read_line(shot, r.x, r.y, r.right)


def meter_labels(shot):
    """The names under the meter's two bars, as (peak's, RMS's): "Peak" ends
    at the peak bar's right edge, "RMS" begins at the RMS bar's left one."""
    r = METER_LABEL_LINE
    return (read_line(shot, r.x, r.y, METER_BARS["rms"] - 5).strip(),
            read_line(shot, METER_BARS["rms"] - 4, r.y, r.right).strip())


def too_quiet_shown(shot):
    r = METER_QUIET_LINE
    return read_line(shot, r.x, r.y, r.right, RED) == "Too quiet"


def clip_lamp_lit(shot):
    """The clip lamp is lit: red inside its frame."""
    return shot.pixel(CLIP_LAMP.x + 2, CLIP_LAMP.y + 2) == RED


def capture_values(shot):
    """The part of the capture window that shows the two values."""
    return shot.crop(*CAPTURE_TEXTS.box)


def without_scope(shot):
    """The capture window as a Shot, with the scope and the level meter
    painted white: what stays the same whatever the microphone hears."""
    win = shot.crop(*CAPTURE_WINDOW.box)
    data = bytearray(win.data)
    for x0, y0, x1, y1 in (SCOPE.box, METER.box):
        for y in range(y0 - CAPTURE_WINDOW.y, y1 - CAPTURE_WINDOW.y):
            i = (y * win.width + x0 - CAPTURE_WINDOW.x) * 3
            data[i:i + (x1 - x0) * 3] = bytes([255]) * ((x1 - x0) * 3)
    return Shot(win.width, win.height, bytes(data))


# ------------------------------------------------------------------ the views

# The light tints in which a view draws its envelope under its bars: each
# channel of the view's colour two thirds of the way to white.
PINK = (255, 170, 170)
# The marked area's band, under the waveform, where the view's background
# would be (none while the area is the whole buffer).
BAND = (255, 250, 205)
LIGHT_BLUE = (170, 170, 255)
TINTS = {RED: PINK, BLUE: LIGHT_BLUE}


class Picture(list):
    """expected_bars' answer: the bars, column by column, as a list; and in
    .envelope, for each column, the rows (top, bottom) of its envelope
    (None for a column without samples)."""
    envelope = None


def expected_bars(usamples, n=None, w=700, h=200):
    """What a view of w by h shows for the first n (all by default) of the
    unsigned samples: for each column, the rows (top, bottom) of its bar. A
    column holds the samples i*n//w up to (i+1)*n//w; its level is the RMS r
    of (sample - 0x8000) over them, rounded, taken from the centre towards
    the side its lowest and highest samples lean to (0x8000 + r when lowest
    + highest >= 0x10000, else 0x8000 - r); its row v is (level*h)>>16, and
    the bar runs between rows v and h-v (the picture's last row is h-1). A
    constant column's level is its sample. A column without samples shows
    the silence line. Under the bar the column's envelope runs in the
    view's tint from the row of its lowest sample, (lowest*h)>>16, to that
    of its highest (in .envelope)."""
    n = len(usamples) if n is None else n
    out = Picture(bars_from_prefix(level_prefix(usamples[:n], h), n, w, h))
    out.envelope = expected_envelope(usamples, n, w, h)
    return out


def expected_envelope(usamples, n=None, w=700, h=200):
    """The rows (top, bottom) of each column's envelope, None for a column
    without samples."""
    n = len(usamples) if n is None else n
    out = []
    for i in range(w):
        s1, s2 = i * n // w, (i + 1) * n // w
        if s2 > s1:
            part = usamples[s1:s2]
            out.append(((min(part) * h) >> 16, (max(part) * h) >> 16))
        else:
            out.append(None)
    return out


class Prefix(list):
    """level_prefix's answer: element i the sum of (sample - 0x8000)**2 over
    the first i samples; .samples the samples themselves."""
    samples = ()


def level_prefix(usamples, h=200):
    """The running sums of the samples' squares about the centre, for
    bars_from_prefix (h is the view's height, which they do not depend on)."""
    prefix = Prefix([0])
    total = 0
    for s in usamples:
        total += (s - 0x8000) * (s - 0x8000)
        prefix.append(total)
    prefix.samples = usamples
    return prefix


def bars_from_prefix(prefix, n, w=700, h=200):
    """expected_bars from level_prefix of a buffer, for many lengths n of
    it."""
    out = []
    samples = prefix.samples
    for i in range(w):
        s1, s2 = i * n // w, (i + 1) * n // w
        if s2 > s1:
            part = samples[s1:s2]
            r = int(math.floor(math.sqrt((prefix[s2] - prefix[s1]) / (s2 - s1)) + 0.5))
            level = min(0x8000 + r, 0xFFFF) if min(part) + max(part) >= 0x10000 else max(0x8000 - r, 0)
            v = (level * h) >> 16
        else:
            v = (0x8000 * h) >> 16
        out.append((min(v, h - v), min(max(v, h - v), h - 1)))
    return out


def bars(shot, view, colour):
    """What a view shows, column by column: (top, bottom) of the one bar of
    colour on light grey (or on the envelope's tint of colour), relative to
    the view; None for a column that is anything else (a cursor, a broken
    bar, a stray colour)."""
    x0, y0, w, h = view_rect(view)
    background = (LIGHT_GREY, BAND, TINTS.get(colour))
    out = []
    for i in range(w):
        rows = []
        ok = True
        for y in range(h):
            c = shot.pixel(x0 + i, y0 + y)
            if c == colour:
                rows.append(y)
            elif c not in background:
                ok = False
        if ok and rows and rows[-1] - rows[0] + 1 == len(rows):
            out.append((rows[0], rows[-1]))
        else:
            out.append(None)
    return out


def inner(columns):
    """The columns of a view without the two cursor columns (first and last)."""
    return columns[1:-1]


def mirror_problems(columns, h=200):
    """The columns whose bar is not mirrored about the middle row (the bar
    between rows v and h-v, clipped at the last row)."""
    return [(i, c) for i, c in enumerate(columns)
            if c is None or not (c[0] + c[1] == h or (c[0] == 0 and c[1] == h - 1))]


def view_problems(shot, view, usamples, fg, skip=(), columns=None):
    """The columns of a view that do not show the samples' picture exactly:
    [(column, first row drawn wrongly)]. Columns in skip (cursor lines) are
    not looked at; skip "cursors" leaves out every column that shows a
    cursor line now. An empty buffer (None) shows plain background (or the
    marked area's band).
    columns: expected_bars(usamples), when already worked out."""
    x, y, w, h = view_rect(view)
    if columns is None:
        columns = expected_bars(usamples, None, w, h) if usamples is not None else [None] * w
    envelope = getattr(columns, "envelope", None)
    if envelope is None:
        envelope = expected_envelope(usamples, None, w, h) if usamples is not None else [None] * w
    tint = TINTS.get(fg)
    if skip == "cursors":
        skip = set(line_columns(shot, view, (WHITE, BLACK, GREEN)))
    bad = []
    for i, c in enumerate(columns):
        if i in skip:
            continue
        e = envelope[i]
        for j in range(h):
            if c is not None and c[0] <= j <= c[1]:
                want = fg
            elif e is not None and e[0] <= j <= e[1]:
                want = tint
            else:
                want = LIGHT_GREY
            seen = shot.pixel(x + i, y + j)
            # The marked area's band is the background there
            # (test_daily_play checks where it stands).
            if seen != want and not (want == LIGHT_GREY and seen == BAND):
                bad.append((i, j))
                break
    return bad


def view_diff(a, b, view):
    """Where a view differs between two shots, the Sel cursor columns at
    their start aside: None when alike, else the box of the differences."""
    x0, y0, x1, y1 = view_rect(view).box
    return a.diff(b, x0, y0, x1, y1, skip_columns=CURSOR_COLUMNS)


def views_diff(a, b):
    """Where the two views differ between two shots, the cursor columns
    aside: None when alike, else the box of the first view that differs.
    (The rest of the editor may differ in which button has the focus.)"""
    for view in VIEWS.values():
        box = view_diff(a, b, view)
        if box:
            return box
    return None


def view_empty(shot, view):
    """Plain light grey, the cursor columns aside."""
    x0, y0, x1, y1 = view_rect(view).box
    return not shot.others(LIGHT_GREY, x0, y0, x1, y1, skip_columns=CURSOR_COLUMNS)


def view_has(shot, view, colour):
    """Some pixel of the view is colour."""
    x0, y0, x1, y1 = view_rect(view).box
    return colour in shot.colours(x0, y0, x1, y1)


# ------------------------------------------------------------------ cursor lines

def line_columns(shot, view, colours=(WHITE, BLACK)):
    """The columns of a view (0 to 699) drawn top to bottom in one of the
    colours: its cursor lines (Sel a and Sel b blink white and black, the
    Playback cursor is green; no waveform column is any of them)."""
    x, y, w, h = view_rect(view)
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
    cols = [c for c in line_columns(shot, view) if c not in others]
    if not cols:
        return None
    return min(cols, key=lambda c: abs(c - 350))


def cursor_phase(shot, view, x):
    """"lit" or "dark" for a screen column x that is all white or all black
    over the view's height; None otherwise."""
    _, y0, _, h = view_rect(view)
    c = set(shot.colours(x, y0, x + 1, y0 + h))
    if c == {WHITE}:
        return "lit"
    if c == {BLACK}:
        return "dark"
    return None


class BlinkClock:
    """When a program's cursor lines turn lit and dark. The 250 ms tick
    flips them on a steady beat (within a few milliseconds); the clock
    learns that beat by watching, through an xvfb.ScreenReader, the upper
    view's Sel b line at its start position (the view's last column, on
    its bottom row, where no box or menu of the program reaches), and then
    tells the phase at any instant. steady(t0, t1) holds when no flip comes
    within margin seconds of the instants t0 to t1."""

    PERIOD = 0.25
    PROBE = (UPPER_VIEW.x + SLIDER_END, UPPER_VIEW.bottom - 1)

    def __init__(self, reader, seconds=1.3, margin=0.03):
        self.margin = margin
        flips, last, lit_after = [], None, None
        start = time.monotonic()
        while time.monotonic() < start + seconds or len(flips) < 4:
            if time.monotonic() > start + seconds + 3 * slow():
                raise AssertionError(f"the cursors flipped {len(flips)} times in {seconds + 3 * slow():.1f} s")
            t = time.monotonic()
            c = reader.pixel(*self.PROBE)
            if last is not None and c != last:
                flips.append(t)
                if lit_after is None:
                    lit_after = c == WHITE
            last = c
            time.sleep(0.001)
        p = self.PERIOD
        off = [((t - flips[0] + p / 2) % p) - p / 2 for t in flips]
        self.t0 = flips[0] + sorted(off)[len(off) // 2]
        self.lit0 = lit_after
        self.jitter = max(off) - min(off)

    def lit(self, t):
        return self.lit0 ^ (int((t - self.t0) // self.PERIOD) % 2 == 1)

    def steady(self, t0, t1):
        return (t0 - self.margin - self.t0) // self.PERIOD == (t1 + self.margin - self.t0) // self.PERIOD


def xtosample(x, limit, width):
    return (x * limit // width) & 0xFFFFFFFF


def area(sela, selb, n, w=700):
    """(begin, end) of the samples between two slider positions."""
    lo, hi = min(sela, selb), max(sela, selb)
    return xtosample(lo, n, w), xtosample(hi + 1, n, w)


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
    "_": "00000000000000ff", "&": "386c3876dccc7600",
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
    next_line = None  # where a line right under the last one would begin
    while y < y1 - 10:
        row_ink = shot.ink(x0 + 4, y, x1 - 5, y + 1, colour)
        above = shot.ink(x0 + 4, y - 1, x1 - 5, y, colour)
        # A line begins where ink begins, or right under the line before,
        # whose descenders may touch it.
        if row_ink and (not above or y == next_line):
            out.append((y, read_line(shot, x0 + 4, y, x1 - 5, colour)))
            y += 8
            next_line = y
        else:
            y += 1
    return out


def capture_texts(shot):
    """(length, size): the capture window's two texts."""
    return tuple(read_line(shot, r.x, r.y, r.right) for r in (CAPTURE_LENGTH_LINE, CAPTURE_SIZE_LINE))


def capture_journal_line(shot):
    """The capture window's red line about the crash journal ("" while the
    journal works)."""
    r = CAPTURE_JOURNAL_LINE
    return read_line(shot, r.x, r.y, r.right, RED)


def capture_time(nbytes):
    """nbytes of 16-bit samples as the capture window (and the views) write
    a time: m:ss.mmm, h:mm:ss.mmm from an hour on, to the nearest ms."""
    s = nbytes // 2
    ms = (s * 1000 + 5512) // 11025 if s > 0 else 0
    h, m, sec, f = ms // 3600000, ms // 60000 % 60, ms // 1000 % 60, ms % 1000
    return f"{h}:{m:02d}:{sec:02d}.{f:03d}" if h else f"{m}:{sec:02d}.{f:03d}"


def expected_capture_texts(nbytes, added=None):
    """(seconds, size) as the capture window writes them for a first buffer
    of nbytes, added of them (all, by default) since the window opened."""
    added = nbytes if added is None else added
    return f"{capture_time(added)} new, {capture_time(nbytes)} in all", f"{nbytes // 1024}k"


def alert_lines(shot, box):
    """The ink boxes (x0, y0, x1, y1) of the text lines of an alert, top to
    bottom, above its buttons: runs of rows that hold black inside the frame."""
    x0, y0, x1, y1 = box
    buttons = alert_buttons(shot, box)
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


# ------------------------------------------------------------------ readouts and rulers

def time_ms(text):
    """Milliseconds of a time as the program writes it: m:ss.mmm,
    h:mm:ss.mmm, or either without its milliseconds (a ruler's label)."""
    whole, _, frac = text.partition(".")
    ms = 0
    for field in whole.split(":"):
        ms = ms * 60 + int(field)
    return ms * 1000 + (int(frac.ljust(3, "0")[:3]) if frac else 0)


def time_text(samples, rate=11025):
    """The time of a sample as the program writes it: m:ss.mmm, or
    h:mm:ss.mmm from an hour on (milliseconds rounded to the nearest)."""
    ms = (samples * 1000 + rate // 2) // rate
    h, rest = divmod(ms, 3600000)
    m, rest = divmod(rest, 60000)
    s, ms = divmod(rest, 1000)
    return f"{h}:{m:02}:{s:02}.{ms:03}" if h else f"{m}:{s:02}.{ms:03}"


def playing_area(begin, end):
    """The lines of the "Playing area" box for the area [begin, end)."""
    return ["Playing area", f"{time_text(begin)} to {time_text(end)}", f"{begin} {end}"]


def readout(shot, view):
    """A view's readout line as a dict of its times in milliseconds, by
    "Sel a", "Sel b", "Area", "Play", "Length"; also "text", the line read.
    None when the line does not read as one."""
    r = READOUTS[view]
    text = read_line(shot, r.x, r.y, r.right)
    words = text.split()
    out = {"text": text}
    try:
        for name, at in (("Sel a", 2), ("Sel b", 5), ("Area", 7), ("Play", 9), ("Length", 11)):
            label = " ".join(words[at - len(name.split()):at])
            if label != name:
                return None
            out[name] = time_ms(words[at])
    except (IndexError, ValueError):
        return None
    return out


def _text_at(shot, x, y, colour=BLACK):
    """The glyphs in the 8x8 cells from x on, up to the first blank cell."""
    out = []
    while x + 8 <= shot.width:
        cell = _cell(shot, x, y, colour)
        if not any(cell):
            break
        out.append(GLYPHS.get(cell, "?"))
        x += 8
    return "".join(out)


def ruler_ticks(shot, view):
    """A view's ruler: [(column of the view, label or None)] of its ticks,
    left to right; a tick's label stands two pixels right of it."""
    r = RULERS[view]
    out = []
    for i in range(r.w):
        if shot.pixel(r.x + i, r.bottom - 1) == BLACK:
            label = _text_at(shot, r.x + i + 2, r.y + RULER_LABEL_TOP)
            out.append((i, label or None))
    return out


def column_of_time(ticks, ms):
    """The view's column where the time ms stands, from the labelled ticks
    of a ruler (at least two): the tick's own column when one is there."""
    known = [(c, time_ms(t)) for c, t in ticks if t]
    (c1, t1), (c2, t2) = known[0], known[-1]
    c = c1 + (ms - t1) * (c2 - c1) / (t2 - t1)
    near = [tc for tc, _ in ticks if abs(tc - c) < 1.5]
    return near[0] if near else int(round(c))


# ------------------------------------------------------------------ waits

def wait_editor(d, timeout=20):
    """Waits until the editor shows with nothing over it; returns the shot."""
    return d.wait_screen(editor_back, timeout * slow(), "the editor did not come back")[0]


def _steady(find):
    """find(shot) -> box or None, made to answer only once the box is drawn
    whole: the same box with the same pixels in two shots in a row."""
    last = {}

    def found(shot):
        box = find(shot)
        if box is None:
            last.clear()
            return None
        crop = shot.crop(*box)
        if last.get("box") == box and last["crop"].data == crop.data:
            return box
        last.update(box=box, crop=crop)
        return None
    return found


def wait_box(d, timeout=10, steady=False, other_than=None):
    """Waits for a box centred on the window (an alert, the about box, the
    file selector); returns (shot, box). With steady, until it is drawn
    whole (the same in two shots in a row); with other_than, a box of
    another size than that one."""
    def found(shot):
        box = alert_box(shot)
        if box and other_than and (box[2] - box[0], box[3] - box[1]) == (other_than[2] - other_than[0],
                                                                          other_than[3] - other_than[1]):
            box = None
        return box
    return d.wait_screen(_steady(found) if steady else found, timeout * slow(), "no box opened")


def wait_alert(d, timeout=10):
    """Waits for an alert drawn whole with the pointer gone from it (parked
    after a click, it may still show for a moment: an alert has no white of
    its own but the pointer has; and a box caught while the library draws
    it may lack its buttons); returns (shot, box)."""
    def clear(s):
        box = alert_box(s)
        if not box:
            return None
        # The shadow's column starts a row under the box's top: its top
        # pixel is whatever lies under the box there.
        x0, y0, x1, y1 = box
        inside = s.colours(x0, y0, x1 - 1, y1)
        shadow = s.colours(x1 - 1, y0 + 1, x1, y1)
        return box if WHITE not in inside and WHITE not in shadow else None
    return d.wait_screen(_steady(clear), timeout * slow(), "no alert opened (or the pointer stayed over it)")


def wait_selector(d, timeout=10):
    return d.wait_screen(selector_shown, timeout * slow(), "the file selector did not open")[0]


def wait_progress(d, more_than=-1, timeout=10):
    """Waits for the progress box with more than more_than columns of its
    bar filled; returns (shot, filled columns)."""
    def found(s):
        filled = progress_bar(s)
        return filled is not None and filled > more_than and (filled,)
    shot, (filled,) = d.wait_screen(found, timeout * slow(), "no progress box (with its bar that far)")
    return shot, filled


def wait_views(d, predicate, timeout=10, message=None):
    """Waits until the editor shows and predicate(shot) holds; returns the shot."""
    return d.wait_screen(lambda s: editor_back(s) and predicate(s), timeout * slow(), message)[0]


def wait_views_as(d, before, views=tuple(VIEWS.values()), timeout=5):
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
        return d.wait_screen(same, timeout * slow())[0]
    except WaitTimeout:
        raise AssertionError(f"the views are not as they were: {last.get('diff')}") from None


def settle(d, predicate, timeout=5):
    """The editor's shot once predicate(shot) holds, or the last one taken
    when it did not within timeout, for the test to find out what is wrong
    with it. (Right after a click the parked pointer may still show.)"""
    try:
        return wait_views(d, predicate, timeout)
    except WaitTimeout:
        return d.shot()


def wait_meter_steady(d, seconds=1.0, timeout=10):
    """Waits until the meter shows both bars and reads the same (the
    highest peak's number, the peak bar, the RMS bar) in every shot for
    seconds, whatever it reads; returns (shot, (number, peak, rms))."""
    since = {}

    def steady(s):
        reading, t = (meter_number(s), meter_level(s, "peak"), meter_level(s, "rms")), time.monotonic()
        if None in reading or since.get("reading") != reading:
            since.update(reading=reading, at=t)
            return None
        return reading if t - since["at"] >= seconds else None
    return d.wait_screen(steady, timeout * slow(), f"the meter did not hold still for {seconds} s")


def wait_cursors(d, view, want, timeout=10):
    """Waits for a shot in which the lit selection cursors of a view stand at
    exactly the columns want (a set); returns the shot."""
    want = set(want)
    return d.wait_screen(lambda s: set(line_columns(s, view, (WHITE,))) == want, timeout * slow(),
                         f"the {view} selection cursors are not at {sorted(want)}")[0]


def wait_view_shows(d, view, usamples, timeout=10):
    """Waits until the editor shows and the view shows exactly the picture
    of these unsigned samples (None or empty: the empty view), its cursor
    columns aside; returns the shot."""
    colour = RED if view == "upper" else BLUE
    want = usamples if usamples else None
    return wait_views(d, lambda s: not view_problems(s, view, want, colour, skip="cursors"), timeout,
                      f"the {view} view does not show what it should")


def wait_view_drawn(d, view, colour, timeout=10):
    """Waits until a view shows a waveform of colour on its middle row."""
    x, y, w, h = view_rect(view)
    return d.wait_screen(lambda s: any(s.pixel(x + i, y + h // 2) == colour for i in range(5, w, 50)),
                         timeout * slow(), f"the {view} view shows no waveform")[0]


def wait_view_empty(d, view, colour, timeout=10):
    """Waits until a view shows no waveform (no colour on its middle row)."""
    x, y, w, h = view_rect(view)
    return d.wait_screen(lambda s: all(s.pixel(x + i, y + h // 2) != colour for i in range(5, w, 10)),
                         timeout * slow(), f"the {view} view still shows a waveform")[0]
