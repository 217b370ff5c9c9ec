"""The window enlarged twice, given back what another window hid: the part
that X asks for again is put back enlarged, as it was, while the areas the
program draws are put once."""

import os
import unittest

import procs
from desktop import Desktop
from test_desktop import plain_then_scaled, shrunk, unlike, wait_like_plain


class ExposeTest(unittest.TestCase):

    def test_part_hidden_by_another_window_comes_back(self):
        with Desktop(screen_size=(3840, 2160), window_size=(800, 600)) as d:
            plain, app = plain_then_scaled(self, d)
            wait_like_plain(self, d, plain, 20, "scaled", "the enlarged window")
            # A window over a part of it, away from its top left corner, so
            # that the area X asks for, read as an area of the screen, would
            # be another one; at odd places and of odd sizes, so that the
            # area, halved, falls between the window's pixels, and one
            # halved downwards leaves the last column and row of it unput.
            cover = procs.spawn(["xmessage", "-geometry", "701x501+301+201", "a window over it"], env=d.env(),
                                log=os.path.join(d.dir, "xmessage.log"))
            try:
                procs.wait_until(lambda: d.windows("^xmessage$"), 10, 0.05, "the covering window did not come")
                d.wait_screen(lambda s: unlike(shrunk(s, 2), plain) is not None, 10,
                              "the covering window was not drawn over the program's")
            finally:
                procs.reap(cover)
            procs.wait_until(lambda: not d.windows("^xmessage$"), 10, 0.05, "the covering window did not go")
            wait_like_plain(self, d, plain, 10, "after_cover", "the part hidden by the other window")
            d.key("Escape")
            self.assertEqual(app.wait(), 0)


if __name__ == "__main__":
    unittest.main()
