"""The waveform views redraw only when what they show has changed; their
screen must be the very one of views redrawn at every pass of the dialog
loop. Two programs run side by side, each on a desktop of its own, and the
user does the same with both: the reference with QUORBLET_REDRAW_EVERY_PASS=1
(its views ask for a redraw at every idle pass, as they did before they
learnt to tell) and QUORBLET_OLD_WAITS=1 (the library's own background
thread, whose round trip every 10 ms keeps a loop that never sleeps from
running ahead of the X server, so that its screen is seldom caught between
a picture and its cursor lines), the other as it ships. Both views hold the same sound, read
from one file. At instants where neither program's cursors are about to
blink (their beats are learnt by watching, screen.BlinkClock), both views of
both programs are read within a few milliseconds and held against each
other pixel for pixel: the cursors lit and dark, after the File menu and the
about box have closed over the upper view, and during playback, where the
Playback cursor must move with the refills rather than the blink."""

import os
import threading
import time
import unittest

import actions
import screen
import sound
from desktop import Desktop
from png import BLACK, GREEN, WHITE
from xvfb import ScreenReader

# Both views and what lies between them.
REGION = (screen.UPPER_VIEW.x, screen.UPPER_VIEW.y, screen.LOWER_VIEW.right, screen.LOWER_VIEW.bottom)
LOWER_OFFSET = screen.LOWER_VIEW.y - screen.UPPER_VIEW.y


def readout_rows(shot):
    """The grabbed region's rows of the views' readout lines (the times
    they tell follow the Playback cursor a pass behind it)."""
    rows = []
    for r in screen.READOUTS.values():
        x0, x1 = max(r.x, REGION[0]) - REGION[0], min(r.right, REGION[2]) - REGION[0]
        rows += [shot.data[((y - REGION[1]) * shot.width + x0) * 3:((y - REGION[1]) * shot.width + x1) * 3]
                 for y in range(r.y, r.bottom)]
    return rows


def cursor_lines(shot):
    """{(column, view top)} of the grabbed region: the columns of a view
    drawn top to bottom in one of the cursors' colours."""
    out = set()
    for top in (0, LOWER_OFFSET):
        for x in range(shot.width):
            c = shot.pixel(x, top)
            if c in (WHITE, BLACK, GREEN) and all(shot.pixel(x, top + j) == c
                                                  for j in range(0, screen.UPPER_VIEW.h, 3)):
                out.add((x, top))
    return out


def difference(ref, own, ref_lit, own_lit):
    """None when own shows what ref shows, the two cursors' phases given;
    else what differs. With the phases unlike, the cursor columns are held
    to their own phase and everything else to the reference."""
    lines = cursor_lines(ref)
    if cursor_lines(own) != lines:
        return f"cursor lines at {sorted(cursor_lines(own))}, the reference's at {sorted(lines)}"
    if ref_lit == own_lit:
        box = ref.diff(own)
        return f"pixels differ in {box}" if box else None
    box = ref.diff(own, skip_columns={x for x, _ in lines})
    if box:
        return f"pixels differ in {box} (cursor columns left out)"
    for x, top in lines:
        if (own.pixel(x, top) == BLACK) == own_lit:
            return f"the cursor at column {x} is {own.pixel(x, top)}, lit {own_lit}"
    return None


class Pair:
    """The reference program and the one under test, on desktops of their
    own, with a reader and a blink clock for each."""

    def __init__(self, desktops, apps):
        self.desktops, self.apps = desktops, apps
        self.readers = [ScreenReader(d.display) for d in desktops]
        self.clocks = None

    def learn_beats(self):
        self.clocks = [screen.BlinkClock(r) for r in self.readers]

    def each(self, step):
        for d in self.desktops:
            step(d)

    def at_once(self, step):
        """The step on both desktops at the same moment, so that two
        playbacks start within a few milliseconds of each other rather than
        a key press apart (on a loaded machine that is a refill or more, and
        their cursors then seldom stand in the same place)."""
        threads = [threading.Thread(target=step, args=(d,)) for d in self.desktops]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

    def compare(self, lit_and_dark=1, timeout=6, same_place=False, what=""):
        """Compares the two at steady instants until the program under test
        was seen lit_and_dark times lit and as often dark; returns the
        number of instants compared. With same_place, instants where the
        two stand their cursor lines in other places (playback, one refill
        apart) are passed over."""
        seen = {True: 0, False: 0}
        deadline = time.monotonic() + timeout * screen.slow()
        while min(seen.values()) < lit_and_dark:
            if time.monotonic() > deadline:
                raise AssertionError(f"{what}: too few instants compared (lit, dark): "
                                     f"{seen[True]}, {seen[False]}")
            t0 = time.monotonic()
            if not all(c.steady(t0, t0 + 0.03) for c in self.clocks):
                time.sleep(0.002)
                continue
            ref, own = (r.grab(*REGION) for r in self.readers)
            t1 = time.monotonic()
            if not all(c.steady(t0, t1) for c in self.clocks):
                continue
            ref_lit, own_lit = (c.lit(t0) for c in self.clocks)
            probe = (screen.BlinkClock.PROBE[0] - REGION[0], screen.BlinkClock.PROBE[1] - REGION[1])
            if (ref.pixel(*probe) == WHITE) != ref_lit:
                raise AssertionError(f"{what}: the reference's beat was mislearnt")
            if same_place and (cursor_lines(ref) != cursor_lines(own) or readout_rows(ref) != readout_rows(own)):
                continue
            problem = difference(ref, own, ref_lit, own_lit)
            if problem:
                for d, shot, name in zip(self.desktops, (ref, own), ("reference", "views")):
                    d.save_png(f"{what}-{name}", shot)
                raise AssertionError(f"{what}: {problem} (reference lit {ref_lit}, program lit {own_lit})")
            seen[own_lit] += 1
        return seen[True] + seen[False]

    def cursor_moves(self, seconds):
        """The instants at which the program under test moved its upper
        view's Playback cursor, watched on the view's middle row for the
        given seconds."""
        x, y, w, _ = screen.UPPER_VIEW
        moves, last = [], None
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            t = time.monotonic()
            row = self.readers[1].grab(x, y + 100, x + w, y + 101)
            at = next((i for i in range(1, w - 1) if row.pixel(i, 0) in (GREEN, BLACK)), None)
            if at is not None and last is not None and at != last:
                moves.append(t)
            if at is not None:
                last = at
            time.sleep(0.002)
        return moves

    def close(self):
        for r in self.readers:
            r.close()


class RedrawTest(unittest.TestCase):

    def test_same_pixels_as_views_redrawn_every_pass(self):
        # Long enough to play on through the playback's checks, however long
        # a loaded machine makes them take.
        samples = sound.to_unsigned(sound.speech()) * 16
        with Desktop(name="redraw_reference") as dr, Desktop(name="redraw_program") as dp:
            path = os.path.join(dp.dir, "speech.qsp")
            with open(path, "wb") as f:
                f.write(sound.encode(samples))
            apps = [actions.start(dr, env=dr.env(QUORBLET_REDRAW_EVERY_PASS="1", QUORBLET_OLD_WAITS="1")), actions.start(dp)]
            pair = Pair((dr, dp), apps)
            try:
                pair.each(lambda d: actions.fill_views(d, path))
                pair.learn_beats()
                pair.compare(3, what="idle")

                # The File menu over the upper view: open across a blink or
                # two, then closed; the first instant after it counts most.
                for i, hold in enumerate((0.3, 0.42, 0.55)):
                    pair.each(lambda d: actions.open_menu(d, "File"))
                    time.sleep(hold)
                    pair.each(lambda d: d.key("Escape"))
                    pair.each(screen.wait_editor)
                    pair.compare(1, what=f"menu-{i}")

                # The about box over both views, closed again.
                for i, hold in enumerate((0.3, 0.42)):
                    pair.each(lambda d: d.key("F1"))
                    pair.each(lambda d: screen.wait_box(d))
                    time.sleep(hold)
                    pair.each(lambda d: d.key("Escape"))
                    pair.each(screen.wait_editor)
                    pair.compare(1, what=f"about-{i}")

                # Playback of the upper view, started in both at once: its
                # cursor moves a refill at a time, the same in both but for
                # the moments between their refills.
                # The box is read for a second, as a user would: the program
                # under test installs its sound output at Play, and its sound
                # server needs a moment to have the new stream running.
                pair.each(lambda d: actions.play_box(d, "upper"))
                time.sleep(1.0)
                pair.at_once(lambda d: d.key("Return"))
                pair.each(screen.wait_editor)
                self.assertGreaterEqual(pair.compare(2, timeout=20, same_place=True, what="playback"), 4)
                # The cursor follows the refills (every 371.5 ms), not the
                # blink: a view that missed a move would catch up only when
                # the cursors next blink.
                clock = pair.clocks[1]
                moves = pair.cursor_moves(3.0)
                self.assertGreaterEqual(len(moves), 4, "the Playback cursor did not move with the refills")
                off_beat = [t for t in moves if min((t - clock.t0) % clock.PERIOD,
                                                    -(t - clock.t0) % clock.PERIOD) > 0.03]
                self.assertTrue(off_beat, "the Playback cursor moved only when the cursors blinked")
            finally:
                pair.close()
            for d, app in zip((dr, dp), apps):
                d.key("Escape")
                actions.finish(self, app)


if __name__ == "__main__":
    unittest.main()
