#!/usr/bin/env python3
"""A scripted tour of the program on a private virtual desktop, for machines
without a display (`make run` on a server or in CI):

    tour.py <output directory>

Each step does one thing in the program and leaves a screenshot
<output directory>/NN-<step>.png; the paths are printed at the end. The
program is $QUORBLET (else build/quorblet).

The tour: start-up and About; a few seconds of speech (espeak-ng, made at
run time) recorded through the capture window; the speech selected with Sel
a and Sel b, copied and pasted twice; the second buffer saved through the
file selector as <output directory>/tour.spx; New; the file opened back;
its first copy played (the "Playing area" box, then the Playback cursor);
Help > Test tone; the capture window again, its meter at a level with the
clip lamp lit; the upper view zoomed in (ruler and readouts); the Select
box; the Edit menu; Delete from it, then Undo (before and after); something
unsaved, the program killed (SIGKILL) and started again: the recovery
question, answered Recover; Quit; the program started once more with
--scale 2, its window twice as large. Keys drive the program wherever they
can: the capture window polls without yielding and may miss a click, never
a key.
The 10-pasted-twice picture is the README's docs/screenshot.png.

To extend the tour, write a step function taking the Tour and add it to
STEPS before the steps that quit. A step may use t.d (the Desktop: keys,
clicks, screenshots, t.d.mic to speak into the microphone, t.d.speakers to
hear the output) and t.app (the running program); it raises (or fails an
assert) when the program does not do what it should.
"""

import glob
import os
import signal
import sys
import traceback

import actions
import screen
import sound
from desktop import Desktop
from png import BLACK, GREEN, RED
from procs import WaitTimeout, wait_until
from screen import PARK
from test_desktop import shrunk


class Tour:
    def __init__(self, d, out):
        self.d, self.out = d, out
        self.app = None
        self.shots = []
        self.spx = os.path.join(out, "tour.spx")   # the file the tour saves and opens

    def snap(self, name):
        """Saves the screen as the next numbered picture of the tour."""
        path = os.path.join(self.out, f"{len(self.shots) + 1:02d}-{name}.png")
        self.d.shot().save_png(path)
        self.shots.append(path)
        return path


# ------------------------------------------------------------------ steps

def start_up(t):
    t.app = actions.start(t.d)


def about(t):
    t.d.key("F1")
    screen.wait_box(t.d)


def close_about(t):
    t.d.key("Return")
    screen.wait_editor(t.d)


def open_capture(t):
    actions.open_capture(t.d)


def meter_clipping(t):
    """Before Start the meter already reads the microphone: a moment at full
    scale lights the clip lamp, and the sine after it (peaks at -6 dBFS)
    holds the bars up for the shot."""
    square = ([32767] * 20 + [-32768] * 20) * (sound.RATE // 160)
    sine = sound.tone(997, 6 * sound.RATE, amp=32768 * 10 ** (-6 / 20))
    t.d.mic.feed_samples(square + sine)

    def loud_and_lit(s):
        # The number holds the highest peak (the square's); the peak bar
        # follows the sine.
        level = screen.meter_level(s, "peak")
        return screen.clip_lamp_lit(s) and level is not None and -7.0 <= level <= -5.0
    t.d.wait_screen(loud_and_lit, 10 * screen.slow(), "the meter did not show the sine with the clip lamp lit")


def meter_closed(t):
    """The rest of the sine into the microphone, then Done: nothing was
    recorded, so the window closes without a question."""
    t.d.mic.wait_drained()
    actions.press_capture(t.d, "Done")
    t.d.move(*PARK)
    editor(t)   # (the Playback cursor stands where editor_back looks)


def recording(t):
    """Start, and the speech into the microphone: the shot shows the scope
    while it sounds. On a loaded machine the screenshots may all fall in the
    speech's pauses; the tour then goes on with whatever the scope shows
    (the recording itself is looked at once it is in the upper view)."""
    actions.press_capture(t.d, "Start")
    actions.wait_recording(t.d, True)
    speech = sound.speech()
    t.d.mic.feed_samples(speech)
    try:
        t.d.wait_screen(screen.scope_signal, len(speech) / sound.RATE + 1)
    except WaitTimeout:
        print("tour: (no screenshot caught the scope showing the speech)", flush=True)


def recorded(t):
    actions.speak(t.d, [])   # the rest of the speech, then silence on the scope
    actions.press_capture(t.d, "Stop")
    actions.wait_recording(t.d, False)


def editor(t, predicate=lambda s: True, message="the editor did not come back"):
    """Waits until the editor shows with no box over it and predicate(shot)
    holds; returns the shot. After the recording the editor is told by
    screen.editor_shown, which looks at no view (editor_back looks at column
    440 of the views, where a Sel b or the Playback cursor may stand)."""
    return t.d.wait_screen(lambda s: screen.editor_shown(s) and predicate(s), 10, message)[0]


def done(t):
    actions.close_capture(t.d, "Done")
    screen.wait_views(t.d, lambda s: screen.view_has(s, screen.UPPER_VIEW, RED), message="the upper view is empty")


def loud_columns(shot, view, colour, least=1):
    """The columns of a view whose bar reaches at least `least` rows from the
    silence line. (A column is the mean of its samples: the longer the
    recording, the flatter the speech looks.)"""
    return [i for i, c in enumerate(screen.bars(shot, view, colour))
            if c and 100 - c[0] >= least]


def cursors_dark(d, view, columns):
    """Waits (a moment at most) for a shot in which the view's Sel a and Sel
    b lines are black: they blink, and black shows plainly on the grey."""
    try:
        d.wait_screen(lambda s: set(columns) <= set(screen.line_columns(s, view, (BLACK,))), 3)
    except WaitTimeout:
        pass


def select(t):
    """Sel a and Sel b around the speech in the recording (the silence
    before and after it left out)."""
    cols = loud_columns(screen.wait_editor(t.d), screen.UPPER_VIEW, RED)
    assert cols, "the upper view shows no speech in the recording"
    a, b = max(1, cols[0] - 3), min(698, cols[-1] + 3)
    t.selection = (a, b)
    actions.set_selection(t.d, "upper", a, b)
    cursors_dark(t.d, "upper", (a, b))


def copy_paste(t):
    before = editor(t)
    t.d.key("c")
    t.d.key("p")
    t.pasted = editor(t, lambda s: screen.view_diff(s, before, screen.LOWER_VIEW),
                      message="Paste did not draw the lower view")
    cursors_dark(t.d, "upper", t.selection)


def paste_again(t):
    t.d.key("p")
    editor(t, lambda s: screen.view_diff(s, t.pasted, screen.LOWER_VIEW),
           message="the second Paste did not change the lower view")
    cursors_dark(t.d, "upper", t.selection)   # the picture of the README


def steady(d, box, timeout=5):
    """Waits until a part of the screen is the same in two shots in a row
    (the keys typed into a field have all been drawn)."""
    last = {}

    def same(s):
        crop = s.crop(*box).data
        ok = last.get("crop") == crop
        last["crop"] = crop
        return ok
    d.wait_screen(same, timeout, "the screen did not settle")


def save_selector(t):
    if os.path.exists(t.spx):
        os.remove(t.spx)
    t.d.key("ctrl+s")
    actions.type_path(t.d, t.spx)
    steady(t.d, screen.SELECTOR)


def selected_file(t):
    t.d.key("Return")
    screen.wait_alert(t.d)


def saved(t):
    t.d.key("Return")
    editor(t)
    wait_until(lambda: os.path.exists(t.spx) and os.path.getsize(t.spx) > 0, 5,
                       message=f"nothing was saved in {t.spx}")


def new(t):
    t.d.key("ctrl+n")
    # The recording in the upper view was never saved: Yes to the question.
    actions.answer_unsaved(t.d)
    editor(t, lambda s: not screen.view_has(s, screen.UPPER_VIEW, RED), message="New left the upper view")


def open_selector(t):
    t.d.key("ctrl+o")
    actions.type_path(t.d, t.spx)
    steady(t.d, screen.SELECTOR)


def opened(t):
    t.d.key("Return")
    editor(t, lambda s: screen.view_has(s, screen.UPPER_VIEW, RED), message="Open left the upper view empty")


def select_first_copy(t):
    """The file holds the two pasted copies: Sel a and Sel b on the first."""
    actions.set_selection(t.d, "upper", 0, 349)
    cursors_dark(t.d, "upper", (0, 349))


def play_area(t):
    t.listener = sound.Listener(t.d)
    actions.play_box(t.d, "upper")


def playing(t):
    """Ok: the area plays; the shot shows the green Playback cursor on its way."""
    t.d.key("Return")
    editor(t)
    try:
        t.d.wait_screen(lambda s: [c for c in screen.line_columns(s, "upper", (GREEN,)) if c > 0], 4)
    except WaitTimeout:
        pass


def played(t):
    heard = t.listener.wait_end(3.0)
    assert sound.sounding(heard, t.listener.rate) is not None, "the speakers carried nothing of the area"
    editor(t)


def zoomed_in(t):
    """Zoom in twice on the upper view (Sel a and Sel b still on the first
    copy): the ruler's labels and the readout line show the stretch it
    holds."""
    t.whole_ticks = screen.ruler_ticks(editor(t), "upper")
    t.d.key("plus", "plus")

    def zoomed(s):
        ticks = screen.ruler_ticks(s, "upper")
        return (screen.editor_back(s) and ticks != t.whole_ticks and len([1 for _, label in ticks if label]) >= 2
                and screen.readout(s, "upper") is not None)
    t.d.wait_screen(zoomed, 10 * screen.slow(), "zooming in did not redraw the ruler and the readout")


def select_box(t):
    """Ctrl+E: the Select box, which takes the times of Sel a and Sel b."""
    t.d.key("ctrl+e")
    screen.wait_box(t.d, steady=True)


def select_box_closed(t):
    t.d.key("Escape")
    editor(t)
    t.d.key("0")   # the whole buffer again
    t.whole = editor(t, lambda s: screen.ruler_ticks(s, "upper") == t.whole_ticks,
                     message="the whole buffer did not come back")


def edit_menu(t):
    t.d.move(*PARK)
    t.d.key("alt+e")
    t.d.wait_screen(lambda s: screen.open_menu_box(s, screen.MENUS["Edit"][0]), 10 * screen.slow(),
                    "the Edit menu did not open")


def deleted(t):
    """Delete from the Edit menu: the first copy, between Sel a and Sel b,
    goes out of the upper view (the picture before the Undo)."""
    t.d.key("d")
    t.deleted = editor(t, lambda s: screen.view_diff(s, t.whole, screen.UPPER_VIEW),
                       message="Delete did not change the upper view")


def undone(t):
    """Ctrl+Z brings the deleted copy back: the upper view as before."""
    t.d.key("ctrl+z")
    editor(t, lambda s: not screen.view_diff(s, t.whole, screen.UPPER_VIEW),
           message="Undo did not bring the upper view back")


def journals(d):
    folder = os.path.join(d.env()["XDG_STATE_HOME"], "quorblet")
    return [os.path.join(folder, n) for n in os.listdir(folder) if n.endswith(".journal")] \
        if os.path.isdir(folder) else []


def unsaved_then_killed(t):
    """Something unsaved (the first copy pasted into the lower view), kept
    in the program's journal, then the program killed outright (SIGKILL)."""
    before = editor(t)
    t.d.key("c")
    t.d.key("p")
    editor(t, lambda s: screen.view_diff(s, before, screen.LOWER_VIEW), message="Paste did not draw the lower view")

    def kept():
        for path in journals(t.d):
            try:
                _, second, saved = sound.journal_buffers(path)
            except Exception:
                continue
            if second and not saved:
                return True
        return False
    wait_until(kept, 10 * screen.slow(), message="the journal did not keep the paste")
    os.kill(t.app.pid, signal.SIGKILL)
    t.app.wait(10)


def recovery_question(t):
    """Started again, the program offers what the killed one left unsaved."""
    t.app = actions.start(t.d, until=screen.alert_box)
    t.question = screen.wait_box(t.d, steady=True)
    lines = [text for _, text in screen.text_lines(*t.question)]
    assert lines and lines[0] == "Recover the unsaved recording?", f"the question reads {lines}"


def recovered(t):
    """Recover: both views come back as they were at the kill."""
    actions.press_box_button(t.d, *t.question, 0)
    actions.park(t.d)
    editor(t, lambda s: screen.view_has(s, screen.UPPER_VIEW, RED) and not screen.view_empty(s, "lower"),
           message="the recovered session did not fill both views")


def effects_menu(t):
    t.d.move(*PARK)
    t.d.key("alt+c")
    t.d.wait_screen(lambda s: screen.open_menu_box(s, screen.MENUS["Effects"][0]), 10 * screen.slow(),
                    "the Effects menu did not open")


def effects_menu_closed(t):
    t.d.key("Escape")
    editor(t)


# The markers' flags stand on the ruler's last row in this colour.
MARKER_ORANGE = (255, 128, 0)


def marker_flags(shot):
    ruler = screen.RULERS["upper"]
    return [x for x in range(ruler.w) if shot.pixel(ruler.x + x, ruler.y + ruler.h - 1) == MARKER_ORANGE]


def markers(t):
    """M at Sel a, twice: a numbered flag on the ruler and a dotted line
    through the view for each."""
    for start, end in (("1", "1.5"), ("3", "3.5")):
        actions.select_times(t.d, start, end)
        editor(t)
        t.d.key("m")
    editor(t, lambda s: len(marker_flags(s)) >= 2, message="the markers' flags did not show")


def faster(t):
    """] twice: the views play at 1.5x, as each readout says."""
    t.d.key("bracketright", "bracketright")
    editor(t, lambda s: (lambda r: r is not None and r["text"].endswith("1.5x"))(screen.readout(s, "upper")),
           message="the readout does not show 1.5x")


def speed_back(t):
    t.d.key("bracketleft", "bracketleft")
    editor(t, lambda s: (lambda r: r is not None and not r["text"].endswith("x"))(screen.readout(s, "upper")),
           message="the speed did not come back to 1x")


def help_menu(t):
    t.d.move(*PARK)
    t.d.key("alt+h")
    t.d.wait_screen(lambda s: screen.open_menu_box(s, screen.MENUS["Help"][0]), 10, "the Help menu did not open")


def test_tone(t):
    listener = sound.Listener(t.d)
    t.d.key("t")
    heard = listener.wait_end(36000 / 44100, quiet=1.0)
    assert sound.sounding(heard, listener.rate) is not None, "the test tone was not heard"
    editor(t)


def ask_quit(t):
    t.d.key("q")
    screen.wait_box(t.d)


def quit_yes(t):
    t.d.key("y")
    status = t.app.wait()
    assert status == 0, f"the program ended with status {status}"


def scaled(t):
    """The program started with --scale 2: its window twice as large, the
    editor in it drawn as at scale 1, pixel for pixel doubled. (What the
    recovered session left unsaved is let go first: the question would
    stand over the editor.)"""
    actions.discard_journals(t.d)
    t.d.window_size = (2 * screen.WINDOW.w, 2 * screen.WINDOW.h)
    t.app = actions.launch(t.d, ["--scale", "2"])
    t.app.wait_window(screen.TITLE, 30 * screen.slow())
    wait_until(lambda: t.d.x.focus(t.app.window), 30 * screen.slow(), 0.2, "the window did not take the keyboard")
    wait_until(lambda: t.d.geometry(t.app.window)[2:] == t.d.window_size, 10 * screen.slow(),
               message="the window was not enlarged twice")
    t.d.move(2 * PARK[0], 2 * PARK[1])
    t.d.wait_screen(lambda s: screen.editor_shown(shrunk(s, 2)), 20 * screen.slow(),
                    "the enlarged window does not show the editor")


def scaled_quit(t):
    t.d.key("Escape")
    status = t.app.wait()
    assert status == 0, f"the program at scale 2 ended with status {status}"


# (name, step, take a screenshot afterwards). New steps on the first run go
# before "really-quit", so that the pictures before them keep their numbers;
# after "quit" the program is started again at scale 2.
STEPS = [
    ("start-up", start_up, True),
    ("about", about, True),
    ("about-closed", close_about, True),
    ("capture", open_capture, True),
    ("recording", recording, True),
    ("recorded", recorded, True),
    ("done", done, True),
    ("selected", select, True),
    ("pasted", copy_paste, True),
    ("pasted-twice", paste_again, True),
    ("save-selector", save_selector, True),
    ("save-selected-file", selected_file, True),
    ("saved", saved, True),
    ("new", new, True),
    ("open-selector", open_selector, True),
    ("open-selected-file", selected_file, True),
    ("opened", opened, True),
    ("first-copy-selected", select_first_copy, True),
    ("playing-area", play_area, True),
    ("playing", playing, True),
    ("played", played, False),
    ("help-menu", help_menu, True),
    ("test-tone", test_tone, True),
    ("meter-capture", open_capture, False),
    ("meter-clip-lamp", meter_clipping, True),
    ("meter-closed", meter_closed, False),
    ("zoomed-in", zoomed_in, True),
    ("select-box", select_box, True),
    ("select-box-closed", select_box_closed, False),
    ("edit-menu", edit_menu, True),
    ("undo-before", deleted, True),
    ("undo-after", undone, True),
    ("killed", unsaved_then_killed, False),
    ("recovery-question", recovery_question, True),
    ("recovered", recovered, True),
    ("effects-menu", effects_menu, True),
    ("effects-menu-closed", effects_menu_closed, False),
    ("markers", markers, True),
    ("speed-1.5x", faster, True),
    ("speed-1x", speed_back, False),
    ("really-quit", ask_quit, True),
    ("quit", quit_yes, False),
    ("scale-2", scaled, True),
    ("scale-2-quit", scaled_quit, False),
]


def main(argv):
    if len(argv) != 2:
        print("usage: tour.py <output directory>", file=sys.stderr)
        return 2
    out = os.path.abspath(argv[1])
    os.makedirs(out, exist_ok=True)
    for old in glob.glob(os.path.join(out, "[0-9][0-9]-*.png")):
        os.remove(old)

    # Room on the screen for the window at scale 2; the program alone still
    # takes scale 1 on it (80% of its height holds 600 rows once).
    with Desktop(listen=True, name="tour", screen_size=(1600, 1200)) as d:
        t = Tour(d, out)
        for name, step, snap in STEPS:
            print(f"tour: {name}", flush=True)
            try:
                step(t)
            except Exception:
                traceback.print_exc()
                try:
                    print(f"tour: step {name} failed; the screen then: {t.snap(name + '-failed')}")
                except Exception:
                    print(f"tour: step {name} failed")
                return 1
            if snap:
                t.snap(name)

    print(f"tour: {len(t.shots)} screenshots in {out}:")
    for p in t.shots:
        print(f"  {p}")
    print(f"tour: the file it saved and opened: {t.spx}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
