"""What a user does with Quorblet, for the end-to-end tests: each step as
a function of a desktop.Desktop, built on the places and checks of screen.

- The program: launch and start (plain, or under valgrind when
  $QUORBLET_VALGRIND=1), wait_pointer, finish (status 0 and nothing from
  the checkers: checker_report), skip_unless_runnable.
- The pointer: point (moved and drawn there), press (point, then a held
  click), park, press_until (press again while nothing came of it),
  click_button (an editor button by name).
- Menus: open_menu, choose, choose_by_keys, choose_new.
- The capture window: open_capture (CAPTURE_OPENERS), press_capture,
  wait_recording, speak, record (Start, speak, Stop), close_capture;
  capture_by_keys (the whole capture by keys) and capture_with_mouse (the
  whole capture with the mouse, counting every block).
- The "Sound devices" box: open_devices (from the capture window or the
  File menu), choose_device, close_devices.
- Boxes and the file selector: answer_alert, press_box_button, answer_box, type_path,
  choose_file, cancel_selector, file_selector, save_as, open_file;
  copy_to_lower (the upper view copied whole and pasted into the lower),
  fill_views (a file opened, copied and pasted: both views hold it).
- The views: set_selection (a click and the arrow keys), set_slider (a
  drag), selection, lit_selection, blink_pair, watch_cursor.
- Playback: press_view_button, press_until_heard, play, play_box.

Every wait is stretched by screen.slow().
"""

import os
import time

import procs
import screen
import sound
from png import BLUE, GREEN, RED, WHITE
from procs import HarnessError, WaitTimeout, wait_until
from screen import (BUTTONS, CAPTURE_BUTTONS, CAPTURE_KEYS, MENU_ITEM_H, MENUS, PARK, POINTER_PROBE,
                    SELECTOR, SELECTOR_CANCEL, SELECTOR_OK, SLIDER_END, SLIDER_ORIGIN, SLIDERS, TITLE,
                    VIEW_BUTTONS, VIEWS, slow)

SUPP_DIR = os.path.join(procs.REPO, "tests", "sanitizers")

# Fair scheduling: valgrind runs one thread at a time, and without it the
# capture window's busy loop leaves the library's input thread, which takes
# in the mouse, hardly a turn.
VALGRIND_ARGS = ["--leak-check=full", "--errors-for-leak-kinds=definite", "--error-exitcode=99",
                 "--num-callers=40", "--fair-sched=yes",
                 "--suppressions=" + os.path.join(SUPP_DIR, "valgrind.supp")]


# ------------------------------------------------------------------ the program

def launch(d, args=(), env=None):
    """Starts the program (under valgrind when screen.mode() says so) and
    returns its App at once."""
    argv = [procs.program_path(), *args]
    if screen.mode() == "valgrind":
        argv = ["valgrind", *VALGRIND_ARGS, *argv]
    return d.launch(argv, env)


def start(d, args=(), env=None, timeout=30, until=screen.editor_shown):
    """Starts the program, waits for its window, gives it the keyboard (a
    window that is not yet mapped refuses the focus: retried), waits for the
    editor to be drawn (or for until(shot), say screen.alert_box for a
    question at start-up) and for the pointer to be followed, and parks the
    pointer. Returns the App. The sliders stand where a new program has
    them (selection_at says otherwise, for a recovered session)."""
    timeout *= slow()
    for view in VIEWS:
        _selections.pop((id(d), view), None)
    app = launch(d, args, env)
    app.wait_window(TITLE, timeout)

    def focused():
        if not app.alive():
            raise HarnessError(f"the program ended with {app.proc.returncode}:\n" + app.stderr()[-3000:])
        return d.x.focus(app.window)
    # With no window manager, keys go where the input focus is.
    wait_until(focused, timeout, 0.2, "the window did not take the keyboard")
    d.wait_screen(until, timeout, "the editor was not drawn" if until is screen.editor_shown
                  else "the program did not show what was awaited at its start")
    wait_pointer(d, timeout)
    return app


def wait_pointer(d, timeout=10):
    """Waits until the program follows the pointer, then parks it.

    For a moment after the editor is first drawn the library ignores
    the pointer (a click then goes nowhere); the program draws the
    pointer itself, so once it shows where it was moved, clicks work."""
    px, py = POINTER_PROBE

    def pointer_at(s):
        return any(c != WHITE for _, _, c in s.pixels(px, py, px + 10, py + 14))

    def follows():
        d.move(px, py)
        try:
            d.wait_screen(pointer_at, 0.3)
            return True
        except WaitTimeout:
            d.move(*PARK)
            return False
    wait_until(follows, timeout, 0.05, "the program does not follow the pointer")
    d.move(*PARK)
    d.wait_screen(lambda s: not pointer_at(s), timeout, "the pointer did not leave the probe spot")


def skip_unless_runnable(test):
    if screen.mode() == "valgrind-on-asan":
        test.skipTest("valgrind cannot run an AddressSanitizer build; point QUORBLET at a plain build")
    if screen.mode() == "valgrind":
        from shutil import which
        if not which("valgrind"):
            test.skipTest("valgrind is not installed")


def checker_report(app):
    """What AddressSanitizer, UndefinedBehaviorSanitizer or valgrind said
    about the run (an empty string when nothing): the lines of their
    reports."""
    import re
    err = app.stderr()
    m = screen.mode()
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


def discard_journals(d):
    """Deletes the journals that a run left behind with something unsaved
    (Esc keeps them), as Discard at the next start would: for a test whose
    next start is not about them."""
    folder = os.path.join(d.env()["XDG_STATE_HOME"], "quorblet")
    if os.path.isdir(folder):
        for name in os.listdir(folder):
            if name.endswith(".journal"):
                os.remove(os.path.join(folder, name))


def finish(test, app, timeout=30):
    """Waits for the program's end: status 0 and nothing from the checkers."""
    status = app.wait(timeout * slow())
    report = checker_report(app)
    if report:
        test.fail("the checker reported problems: " + report)
    test.assertEqual(status, 0, "exit status; stderr:\n" + app.stderr()[-3000:])


# ------------------------------------------------------------------ the pointer

def _pointer_box(x, y):
    # The library's arrow has its hot spot at the top left.
    return (max(0, x - 1), max(0, y - 1), min(screen.WINDOW.w, x + 9), min(screen.WINDOW.h, y + 13))


def point(d, x, y, timeout=5):
    """Moves the pointer to (x, y) and waits until the program has drawn it
    there. The capture window polls without yielding, and a button pressed
    before the library has taken in the pointer's move goes to where the
    pointer was: the press would be lost."""
    if d.pointer == (x, y):
        return
    box = _pointer_box(x, y)
    before = d.shot().crop(*box).data
    d.move(x, y)
    try:
        d.wait_screen(lambda s: s.crop(*box).data != before, timeout * slow())
    except WaitTimeout:
        pass  # what was under the pointer may look like the pointer; go on


# How long a press waits at most for the program to show the button held
# down, before it lets go all the same (what was pressed may have no
# pressed look).
PRESS_SEEN_SECONDS = 1.5


def press(d, x, y, hold=None):
    """Points at (x, y), then presses and releases the left button, held
    at least hold seconds and until the program shows it saw the button
    down (a button drawn pressed, a menu opened), or PRESS_SEEN_SECONDS
    have passed: a dialog loop that polls the mouse and is slow to come
    round (valgrind, a busy machine) must see it down, or the press is
    lost."""
    point(d, x, y)
    hold = 0.15 * slow() if hold is None else hold
    box = (max(0, x - 20), max(0, y - 6), min(screen.WINDOW.w, x + 20), min(screen.WINDOW.h, y + 6))
    before = d.shot().crop(*box).data
    d.xdotool("mousedown", "1")
    t0 = time.monotonic()
    try:
        wait_until(lambda: d.shot().crop(*box).data != before, PRESS_SEEN_SECONDS * slow(), 0.02)
    except WaitTimeout:
        pass
    time.sleep(max(0.0, t0 + hold - time.monotonic()))
    d.xdotool("mouseup", "1", "sleep", "0.05")


def park(d):
    """Moves the pointer out of the way, to the window's bottom right pixel,
    and waits until the program has taken it away from where it was (a
    pointer left over a view would spoil the view's picture)."""
    prev = d.pointer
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


def press_until(d, xy, done, timeout=10, what="the press had no effect", settle=1.0):
    """Presses at xy until done(shot) holds; returns that shot. Only for
    presses that a second press cannot undo: it retries when nothing
    happened within settle seconds (the library may miss a press while a
    dialog starts)."""
    deadline = time.monotonic() + timeout * slow()
    while True:
        press(d, *xy)
        try:
            return d.wait_screen(done, settle * slow())[0]
        except WaitTimeout:
            if time.monotonic() > deadline:
                raise WaitTimeout(what) from None
            d.pointer = None


def click_button(d, name):
    """Clicks a button of the editor by its name, then parks the pointer."""
    d.click(*BUTTONS[name].centre)
    d.move(*PARK)


# ------------------------------------------------------------------ menus

def open_menu(d, name, timeout=10, retry=2.0):
    """Presses a menu's title on the bar (held until the program shows it)
    until the menu opens below it; returns (shot, box of the open menu).
    The pointer is parked after each press (over the menu it would hide
    part of it, and highlight an item)."""
    title_x = MENUS[name][0]
    deadline = time.monotonic() + timeout * slow()
    while True:
        press(d, title_x, 6)
        d.move(*PARK)
        try:
            return d.wait_screen(lambda s: screen.open_menu_box(s, title_x),
                                 min(retry, max(0.1, deadline - time.monotonic())),
                                 f"the {name} menu did not open")
        except WaitTimeout:
            if time.monotonic() >= deadline:
                raise


def choose(d, name, item, timeout=10):
    """Opens a menu of the bar and clicks one of its items (until the menu
    has closed), then parks the pointer."""
    _, box = open_menu(d, name, timeout)
    i = MENUS[name][1].index(item)
    title_x = MENUS[name][0]
    d.click_until(box[0] + 30, box[1] + 1 + MENU_ITEM_H * i + MENU_ITEM_H // 2,
                  lambda s: screen.open_menu_box(s, title_x) is None, timeout * slow(),
                  message=f"{name} > {item} did not close the menu")
    d.move(*PARK)


def choose_by_keys(d, menu, letter, timeout=10):
    """Opens a menu of the bar with Alt and its underlined letter, waits for
    it to open, and chooses an item by its underlined letter; the pointer
    stays parked, away from the menu."""
    d.move(*PARK)
    d.key("alt+" + menu[0].lower())
    title_x = MENUS[menu][0]
    d.wait_screen(lambda s: screen.open_menu_box(s, title_x), timeout * slow(), f"the {menu} menu did not open")
    d.key(letter)


def choose_new(d):
    """File, New, with press (the first item of the File menu)."""
    press(d, MENUS["File"][0], 6)
    park(d)
    _, box = d.wait_screen(lambda s: screen.open_menu_box(s, MENUS["File"][0]), 10 * slow(),
                           "the File menu did not open")
    press(d, box[0] + 30, box[1] + 1 + MENU_ITEM_H // 2)
    park(d)


# ------------------------------------------------------------------ the capture window

CAPTURE_OPENERS = {
    "Ctrl+A": lambda d: d.key("ctrl+a"),
    "Capture button": lambda d: click_button(d, "Capture"),
    "File > Capture": lambda d: choose(d, "File", "Capture"),
    "a": lambda d: d.key("a"),
}


def open_capture(d, how="Ctrl+A", timeout=10):
    """Opens the capture window one of the CAPTURE_OPENERS ways and waits
    until it shows, idle (Start enabled, Stop disabled); returns the shot."""
    CAPTURE_OPENERS[how](d)
    d.move(*PARK)
    return d.wait_screen(lambda s: screen.button_enabled(s, "Start") and not screen.button_enabled(s, "Stop"),
                         timeout * slow(), f"the capture window did not open ({how})")[0]


def press_capture(d, name, by="key"):
    """Presses a button of the capture window by its key or by a click."""
    if by == "key":
        d.key(CAPTURE_KEYS[name])
    else:
        d.click(*CAPTURE_BUTTONS[name].centre)
        d.move(*PARK)


def wait_recording(d, on=True, timeout=10):
    """Waits until the buttons show recording on (Start disabled, Stop
    enabled) or off; returns the shot."""
    return d.wait_screen(lambda s: screen.capture_window_open(s) and screen.button_enabled(s, "Stop") == on
                         and screen.button_enabled(s, "Start") != on, timeout * slow(),
                         "recording did not " + ("start" if on else "stop"))[0]


def open_devices(d, how="capture"):
    """Opens the "Sound devices" box from the capture window (its button's
    key) or from the editor ("menu": File > Sound devices); returns the
    shot once it shows."""
    if how == "capture":
        d.key(CAPTURE_KEYS["Sound devices"])
    else:
        choose(d, "File", "Sound devices")
    return d.wait_screen(screen.devices_box_shown, 10 * slow(), "the Sound devices box did not open")[0]


def choose_device(d, which, name):
    """Clicks the row of the device name in the box's "input" or "output"
    list until that row is the selected one."""
    rows = screen.device_rows(d.shot(), which)
    if name not in rows:
        raise HarnessError(f"no {name} in the {which} list: {rows}")
    i = rows.index(name)
    lst = screen.DEVICE_LISTS[which]
    y = lst.y + 2 + i * screen.DEVICE_ROW_H + screen.DEVICE_ROW_H // 2
    d.click_until(lst.x + 300, y, lambda s: screen.device_rows(s, which)[i] is None, 10 * slow(),
                  message=f"{name} was not selected")
    d.move(*PARK)


def close_devices(d, button="OK"):
    """Clicks OK or Cancel of the box until it has gone."""
    r = screen.DEVICES_OK if button == "OK" else screen.DEVICES_CANCEL
    d.click_until(*r.centre, lambda s: not screen.devices_box_shown(s), 10 * slow(),
                  message=f"{button} did not close the Sound devices box")
    d.move(*PARK)


def speak(d, samples, timeout=60):
    """Feeds signed samples into the microphone and waits until the program
    has had them all: the microphone has written the last of them into the
    sound server's pipe, and then, a little later (the server and the input
    driver hold a fraction of a second), the scope shows silence again in
    two shots in a row."""
    d.mic.feed_samples(samples)
    d.mic.wait_drained(timeout * slow())
    time.sleep(0.5)
    quiet = []

    def settled(s):
        quiet.append(screen.scope_silent(s))
        return quiet[-2:] == [True, True]
    d.wait_screen(settled, 10 * slow(), "the scope did not come back to silence")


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
    d.move(*PARK)
    return screen.wait_editor(d)


def capture_by_keys(d, samples, rate=sound.RATE, timeout=60):
    """The whole capture by keys: Ctrl+A, Start (s), samples spoken into the
    microphone, a wait until the size shown has stopped growing, Stop (t)
    and Done (d); returns the editor's shot afterwards. Keys only: the
    program never loses one. On a desktop whose microphone is not padded
    with silence (Desktop(pad=False)) the first buffer grows by the samples
    fed and nothing else, in whole input blocks of 1024 samples (feed a
    multiple of 1024 to have them all)."""
    d.key("ctrl+a")
    d.wait_screen(screen.capture_window_open, 10 * slow(), "the capture window did not open")
    d.key("s")
    started, _ = d.wait_screen(lambda s: screen.button_enabled(s, "Stop"), 10 * slow(),
                               "Start did not start recording")
    d.mic.feed_samples(samples)
    d.mic.wait_drained(timeout=(timeout + len(samples) / rate * 2) * slow())
    # Into an empty buffer from an unpadded microphone: every whole block
    # fed, counted, before the size can be taken as settled (a program kept
    # from the processor may pause longer than the settling takes).
    if not d.mic.padded and screen.capture_texts(started) == screen.expected_capture_texts(0):
        want = screen.expected_capture_texts(len(samples) // 1024 * 2048)
        d.wait_screen(lambda s: screen.capture_texts(s) == want, timeout * slow(),
                      f"the capture window did not count {want}")
    # Every block shown: the size (2k a block) the same for half a second.
    last, since, end = None, time.monotonic(), time.monotonic() + timeout * slow()
    while time.monotonic() - since < 0.5:
        if time.monotonic() > end:
            raise WaitTimeout("the capture window's size did not settle")
        now = d.shot().crop(*screen.CAPTURE_SIZE_ROOM.box).data
        if now != last:
            last, since = now, time.monotonic()
        time.sleep(0.05)
    d.key("t")
    d.wait_screen(lambda s: screen.button_enabled(s, "Start"), 10 * slow(), "Stop did not stop recording")
    d.key("d")
    return screen.wait_editor(d)


def capture_with_mouse(d, app, data, speed=1.0, before=0, what="recording", stop=True):
    """The whole capture with the mouse: Capture, Start, data (signed
    16-bit bytes, whole input blocks) spoken at speed times real time, a
    wait until the size text has counted every block (before: the bytes the
    first buffer held already), then (with stop) Stop and Done. Returns
    (wall seconds, processor seconds) from Start to the last block counted.
    Fails when the count stops short: blocks were lost."""
    press_until(d, BUTTONS["Capture"].centre, screen.capture_window_open,
                what="the capture window did not open")
    press_until(d, CAPTURE_BUTTONS["Start"].centre, lambda s: screen.button_enabled(s, "Stop"),
                what="Start did not start recording")
    t0, c0 = time.monotonic(), procs.cpu_seconds(app.pid)
    d.mic.speed = speed
    d.mic.feed(data)
    want = screen.expected_capture_texts(before + len(data), len(data))
    last = [None]

    def counted(s):
        last[0] = screen.capture_texts(s)
        return last[0] == want
    try:
        d.wait_screen(counted, (len(data) / 2 / sound.RATE / speed * 1.5 + 60) * slow())
    except WaitTimeout:
        raise AssertionError(f"the {what} stopped at {last[0]} instead of {want} ({d.mic.pending()} "
                             "bytes not yet spoken): blocks were lost") from None
    t1, c1 = time.monotonic(), procs.cpu_seconds(app.pid)
    if stop:
        press_until(d, CAPTURE_BUTTONS["Stop"].centre, lambda s: screen.button_enabled(s, "Start"),
                    what="Stop did not stop recording")
        time.sleep(0.3)
        texts = screen.capture_texts(d.shot())
        if texts != want:
            raise AssertionError(f"after Stop the capture texts read {texts}, not {want}")
        press_until(d, CAPTURE_BUTTONS["Done"].centre, screen.editor_back,
                    what="Done did not close the capture window")
        park(d)
        screen.wait_editor(d)
    return t1 - t0, c1 - c0


# ------------------------------------------------------------------ boxes and the file selector

def press_box_button(d, shot, box, index=0):
    """Presses the index-th button of a box, left to right."""
    buttons = screen.alert_buttons(shot, box)
    if len(buttons) <= index:
        raise HarnessError(f"the box {box} has {len(buttons)} buttons")
    press(d, *buttons[index])


def answer_alert(d):
    """Waits for an alert with the pointer gone from it, clicks its one
    button and parks the pointer; returns (shot, box) as the alert was.
    Fails when the alert has more buttons or none."""
    shot, box = screen.wait_alert(d)
    buttons = screen.alert_buttons(shot, box)
    if len(buttons) != 1:
        raise AssertionError(f"the alert {box} has {len(buttons)} buttons, not one")
    d.click(*buttons[0])
    d.move(*PARK)
    return shot, box


def question_lines(shot, box):
    """The lines of text of an alert above its buttons (whose captions
    text_lines would read as lines too)."""
    top = min(y for _, y in screen.alert_buttons(shot, box)) - 8
    return [t for y, t in screen.text_lines(shot, box) if y < top]


def _box_saying(d, first, last, what, timeout):
    """Waits for a box drawn whole whose first line of text begins with
    first and ends with last; returns (shot, box, its lines)."""
    def found(s):
        box = screen.alert_box(s)
        if box is None or not screen.alert_buttons(s, box):
            return None
        lines = question_lines(s, box)
        return box if lines and lines[0].startswith(first) and lines[0].endswith(last) else None
    shot, box = d.wait_screen(screen._steady(found), timeout * slow(), what)
    return shot, box, question_lines(shot, box)


def answer_unsaved(d, key="y", timeout=10):
    """Waits for the question asked before unsaved sound is replaced
    ("Throw away ... of unsaved sound?") and answers it by key (y or n);
    returns its lines."""
    _, box, lines = _box_saying(d, "Throw away ", " of unsaved sound?", "no question about unsaved sound", timeout)
    d.key(key)
    d.wait_screen(lambda s: screen.alert_box(s) != box, timeout * slow(), "the question did not close")
    return lines


def discard(d, shot, box, timeout=10):
    """Discard in the question about a journal left behind (shot, box), and
    Yes to the question that Discard asks then."""
    press_box_button(d, shot, box, 1)
    park(d)
    _, sure, _ = _box_saying(d, "Discard ", " of unsaved sound for good?", "Discard did not ask again", timeout)
    d.key("y")
    d.wait_screen(lambda s: screen.alert_box(s) != sure, timeout * slow(), "the question did not close")


def answer_box(d, index=0, timeout=10):
    """Waits for a box and presses one of its buttons; returns (shot, box,
    lines of text) as the box was. The box is taken once drawn whole: a
    box caught half drawn shows no buttons yet, or only some, and its
    outline can change as it is finished."""
    shot, box = screen.wait_box(d, timeout, steady=True)
    lines = [t for _, t in screen.text_lines(shot, box)]
    press_box_button(d, shot, box, index)
    # The next box may stand in the same place: then its text tells it.
    d.wait_screen(lambda s: screen.alert_box(s) != box or [t for _, t in screen.text_lines(s, box)] != lines,
                  timeout * slow(), "the box did not close")
    return shot, box, lines


def type_path(d, path):
    """In the open file selector: empties its path field (which starts with
    the program's working folder and a slash, the cursor at its end) and
    types path."""
    screen.wait_selector(d)
    n = len(os.getcwd()) + 4
    for i in range(0, n, 20):
        d.xdotool("key", "--delay", "15", *["BackSpace"] * min(20, n - i))
    d.type(path, 25)
    wait_typed(d, path)


def wait_typed(d, path, timeout=5):
    """Waits until the selector's path field shows path (its end, when it
    is longer than the field), so that a click on OK comes after the last
    key has been taken in: a program kept from the processor takes the
    keys in late, and a click that came first would take the path half
    typed. A path that the screen font cannot read is waited for a while
    and then taken as typed."""
    field = screen.SELECTOR_FIELD

    def shows(s):
        text = screen.read_line(s, field.x, field.y, field.right).rstrip("?").rstrip()
        if len(path) < screen.SELECTOR_FIELD_CHARS - 2:
            return text == path
        return len(text) >= screen.SELECTOR_FIELD_CHARS - 10 and path.endswith(text)
    try:
        wait_until(lambda: shows(d.shot()), timeout * slow(), 0.05)
    except WaitTimeout:
        pass


def choose_file(d, path, confirm="Return"):
    """In the open file selector: types path and confirms it with Return or
    a click on OK."""
    type_path(d, path)
    if confirm == "Return":
        d.key("Return")
    else:
        d.click(*SELECTOR_OK)
        d.move(*PARK)


def cancel_selector(d, how="Escape"):
    screen.wait_selector(d)
    if how == "Escape":
        d.key("Escape")
    else:
        d.click(*SELECTOR_CANCEL)
        d.move(*PARK)


def file_selector(d, path, timeout=10):
    """Waits for the file selector, types path and presses OK (found on the
    screen: the selector's bottom rows hold OK and Cancel, OK first) until
    the selector has closed. Returns the selector's shot."""
    shot = screen.wait_selector(d, timeout)
    type_path(d, path)
    x0, y0, x1, y1 = SELECTOR.box
    buttons = screen.alert_buttons(shot, (x0, y1 - 60, x1, y1))
    press(d, *buttons[0])
    d.wait_screen(lambda s: not screen.selector_shown(s), timeout * slow(), "the file selector did not close")
    return shot


def file_state(path):
    """What tells one file under path from the next (its inode, time and
    size), or None when there is none."""
    try:
        st = os.stat(path)
    except FileNotFoundError:
        return None
    return st.st_ino, st.st_mtime_ns, st.st_size


def save_as(d, path, written=False):
    """Save, the file selector, and the "Selected file:" box's Ok. With
    written, waits until a file other than the one that stood there before
    (if any) is under path: the program writes after the box, and puts a
    new file in place whole."""
    before = file_state(path)
    press(d, *BUTTONS["Save"].centre)
    file_selector(d, path)
    answer_box(d)
    park(d)
    if written:
        wait_until(lambda: file_state(path) not in (None, before), 30 * slow(), 0.05,
                   f"no new file was saved as {path}")


def open_file(d, path, unsaved=False):
    """Open, the file selector, and the "Selected file:" box's Ok. With
    unsaved, the first buffer holds unsaved sound: Yes to the question
    before the selector."""
    press(d, *BUTTONS["Open"].centre)
    if unsaved:
        park(d)
        answer_unsaved(d)
    file_selector(d, path)
    answer_box(d)
    park(d)


def open_sound(d, path, samples, unsaved=False):
    """Opens the sound file path, whose signed samples are samples (exactly
    as they land in the first buffer: 11025 Hz mono), and waits until the
    upper view shows them. unsaved as for open_file."""
    open_file(d, path, unsaved)
    screen.wait_view_shows(d, "upper", sound.to_unsigned(samples))


def saved_samples(d, path):
    """Saves the second buffer as path (a WAV file for a name in .wav) and
    gives the signed samples that sox reads from the file."""
    save_as(d, path, written=True)
    screen.wait_editor(d)
    return list(sound.sox_samples(path)[0])


def copy_to_lower(d):
    """Copies the whole of the upper view (the selection cursors where they
    start) and pastes it into the empty lower view; waits until that shows
    a waveform."""
    press(d, *BUTTONS["Copy"].centre)
    press(d, *BUTTONS["Paste"].centre)
    park(d)
    screen.wait_view_drawn(d, "lower", BLUE)


def fill_views(d, path):
    """Opens the compressed sound file path into the upper view, copies it
    whole and pastes it into the lower view: both views then hold its
    sound."""
    open_file(d, path)
    screen.wait_view_drawn(d, "upper", RED)
    copy_to_lower(d)


# ------------------------------------------------------------------ the views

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
        if any(screen.cursor_phase(a, v, x) != screen.cursor_phase(b, v, x)
               for v in VIEWS for x in screen.CURSOR_COLUMNS):
            return a, b
    raise WaitTimeout(f"the cursors did not change in {tries} pairs of screenshots {gap} s apart")


def watch_cursor(d, view, seconds, colour=GREEN, every=0.1):
    """A screenshot every so often for the given seconds; returns [(time,
    columns of the view lit in colour)] for the shots in which any were."""
    out = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        t = time.monotonic()
        cols = screen.line_columns(d.shot(), view, (colour,))
        if cols:
            out.append((t, cols))
        time.sleep(max(0.0, t + every - time.monotonic()))
    return out


_selections = {}   # (id of the desktop, view): where set_selection left Sel a and Sel b


def selection_at(d, view, sela, selb):
    """Notes that the view's Sel a and Sel b stand at these positions
    without set_selection (a recovered session put them there)."""
    _selections[(id(d), view)] = (sela, selb)


def selection(d, view):
    """The positions (Sel a, Sel b) that set_selection last gave the view's
    sliders; (0, 699) at start."""
    return _selections.get((id(d), view), (0, SLIDER_END))


def lit_selection(d, view, timeout=5):
    """The view's columns covered by a white cursor line (Sel a, Sel b):
    those of two lit shots in a row that agree (the lines blink)."""
    last, end = None, time.monotonic() + timeout * slow()
    while time.monotonic() < end:
        cols = set(screen.line_columns(d.shot(), view, (WHITE,)))
        if cols and cols == last:
            return cols
        if cols:
            last = cols
        time.sleep(0.03)
    return last or set()


def set_selection(d, view, sela, selb, timeout=15):
    """Moves the view's Sel a and Sel b sliders to the given positions: a
    click on the track (again if the program missed it), then the arrow
    keys, which go to the slider the click gave the focus, until the white
    cursor lines stand in those columns."""
    cur = dict(zip(("sela", "selb"), selection(d, view)))
    for which, pos in (("sela", sela), ("selb", selb)):
        other = cur["selb" if which == "sela" else "sela"]
        deadline = time.monotonic() + timeout * slow()
        focused = False
        while True:
            if not focused:
                d.click(SLIDER_ORIGIN + min(max(pos, 2), SLIDER_END - 2), SLIDERS[view][which].centre[1])
                d.move(*PARK)
            cols = lit_selection(d, view)
            if cols == {pos, other}:
                break
            mine = cols - {other}
            if len(mine) == 1 and (mine != {cur[which]} or focused):
                # The click was seen: the slider has the focus.
                focused = True
                at = mine.pop()
                d.key(*["Right" if at < pos else "Left"] * abs(pos - at))
            if time.monotonic() > deadline:
                raise WaitTimeout(f"{which} of the {view} view stands at {sorted(cols)}, "
                                  f"wanted {pos} (the other at {other})")
        cur[which] = pos
    _selections[(id(d), view)] = (sela, selb)


def _settled(d, view, others, timeout):
    """The moving cursor's position once three shots in a row agree."""
    seen = []
    deadline = time.monotonic() + timeout
    while True:
        time.sleep(0.1)
        seen.append(screen.cursor_position(d.shot(), view, others))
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
    y = SLIDERS[view][which].centre[1]
    others = set(others)
    if position in (0, SLIDER_END) and position in others:
        # To an end where another cursor stands: past the end, where the
        # slider stops, until no cursor line but the others shows.
        x = SLIDER_ORIGIN + current
        point(d, x, y)
        d.xdotool("mousedown", "1", "sleep", "0.1")
        end = SLIDER_ORIGIN - 40 if position == 0 else SLIDER_ORIGIN + SLIDER_END + 40
        for i in range(1, 7):
            d.xdotool("mousemove", str(x + (end - x) * i // 6), str(y), "sleep", "0.04")
        for _ in range(10):
            if _settled(d, view, others, 3 * slow()) is None:
                break
            end += -1 if position == 0 else 1
            d.xdotool("mousemove", str(end), str(y))
        d.xdotool("sleep", "0.1", "mouseup", "1", "sleep", "0.3")
        d.xdotool("mousemove", str(end), str(y + (12 if y < 500 else -12)), "sleep", "0.3")
        d.pointer = None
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
        d.pointer = None
        current = _settled(d, view, others, 3 * slow())
        if current == position:
            return
        if current is None:
            current = p if p is not None else position
    raise WaitTimeout(f"the {view} {which} slider did not go to {position}")


# ------------------------------------------------------------------ playback

def press_view_button(d, view, button):
    """Clicks a play, pause or stop button under a view once (a click the
    program misses under load is not repeated: see play and
    press_until_heard)."""
    d.click(*VIEW_BUTTONS[view][button].centre)
    d.move(*PARK)


def press_until_heard(d, view, button, listener, sounds, timeout=10, retry=1.5):
    """Clicks a pause or stop button until the speakers show that it took
    effect: sound within retry seconds after the click (sounds true), or
    silence (sounds false). Each of these buttons toggles or stops, so a
    click is repeated only when nothing came of the one before."""
    deadline = time.monotonic() + timeout * slow()
    while True:
        mark = len(listener.heard())
        press_view_button(d, view, button)
        end = time.monotonic() + retry
        while time.monotonic() < end:
            time.sleep(0.1)
            h = listener.heard()[mark:]
            tail = h[-listener.rate // 5:]   # the last 200 ms
            if len(tail) == listener.rate // 5 and (sound.sounding(tail, listener.rate) is not None) == sounds:
                return
        if time.monotonic() > deadline:
            raise WaitTimeout(f"the {view} {button} button did not take effect")


def play_box(d, view="upper", timeout=15):
    """Presses Play under a view (again if the click was missed) and waits
    for the "Playing area" box, drawn whole; returns (shot, box), the box
    still open."""
    d.click_until(*VIEW_BUTTONS[view]["play"].centre, screen.alert_box, timeout=timeout * slow(), retry=2.0,
                  message="Play opened no box")
    d.move(*PARK)
    return screen.wait_box(d, steady=True)


def play(d, view="upper"):
    """Presses Play under a view until the "Playing area" box shows, waits
    for it to be drawn whole and closes it with Return; returns (shot, box)
    of the box. The stream starts after that."""
    shot, box = play_box(d, view)
    d.key("Return")
    screen.wait_editor(d)
    return shot, box


def press_button(d, name, view=None):
    """Presses an editor button by its name, or with view the play, pause
    or stop button under that view."""
    press(d, *(VIEW_BUTTONS[view][name] if view else BUTTONS[name]).centre)


def select_times(d, start, end):
    """The Select box (Ctrl+E): both fields emptied and typed, Tab between
    them, Enter."""
    d.key("ctrl+e")
    screen.wait_box(d, steady=True)
    d.key(*["BackSpace"] * 16)
    d.type(start)
    d.key("Tab")
    d.key(*["BackSpace"] * 16)
    d.type(end)
    d.key("Return")
