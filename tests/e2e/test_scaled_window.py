"""The window enlarged twice, given back what another window hid: the part
that X asks for again is put back enlarged, as it was, while the areas the
program draws are put once."""

import os
import time
import unittest

import actions
import procs
import screen
from desktop import Desktop
from test_desktop import launch_scaled, shrunk, unlike


class ExposeTest(unittest.TestCase):

    def test_part_hidden_by_another_window_comes_back(self):
        with Desktop(screen_size=(3840, 2160), window_size=(800, 600)) as d:
            app = actions.start(d, ["--scale", "1"])
            d.move(*screen.PARK)
            plain = d.wait_screen(screen.editor_shown)[0]
            d.key("Escape")
            self.assertEqual(app.wait(), 0)

            d.window_size = (1600, 1200)
            app = launch_scaled(d)
            procs.wait_until(lambda: d.geometry(app.window) == (0, 0, 1600, 1200), 10, 0.1,
                             "the window was not enlarged twice")
            d.move(2 * screen.PARK[0], 2 * screen.PARK[1])
            d.wait_screen(lambda s: unlike(shrunk(s, 2), plain) is None, 20, "the enlarged window was not drawn")
            # A window over a part of it, away from its top left corner, so
            # that the area X asks for, read as an area of the screen, would
            # be another one.
            cover = procs.spawn(["xmessage", "-geometry", "700x500+300+200", "a window over it"], env=d.env(),
                                log=os.path.join(d.dir, "xmessage.log"))
            try:
                procs.wait_until(lambda: d.windows("^xmessage$"), 10, 0.05, "the covering window did not come")
                time.sleep(0.5)
            finally:
                procs.reap(cover)
            procs.wait_until(lambda: not d.windows("^xmessage$"), 10, 0.05, "the covering window did not go")
            seen = {}

            def same(s):
                seen["shot"], seen["diff"] = s, unlike(shrunk(s, 2), plain)
                return seen["diff"] is None
            try:
                d.wait_screen(same, 10)
            except procs.WaitTimeout:
                d.save_png("after_cover", seen["shot"])
                self.fail(f"the part hidden by the other window differs from the window of scale 1 in "
                          f"{seen['diff']}")
            d.key("Escape")
            self.assertEqual(app.wait(), 0)


if __name__ == "__main__":
    unittest.main()
