"""A private X server for the end-to-end tests, knowing nothing of the
program under test: Xserver starts an Xvfb (the display chosen by the
server itself with -displayfd) and drives it with the X tools: xdotool
(keys, pointer, windows, their names and geometry), ImageMagick's import
(screenshots as png.Shot) and xwininfo (the widgets of a window).
"""

import os
import re
import select
import subprocess
import time

from png import Shot
from procs import HarnessError, reap, spawn

class Xserver:
    """A private Xvfb. display is ":N"."""

    def __init__(self, workdir, width=1024, height=768, depth=24):
        self.workdir = workdir
        r, w = os.pipe()
        try:
            self.proc = spawn(["Xvfb", "-displayfd", str(w), "-screen", "0", f"{width}x{height}x{depth}",
                               "-nolisten", "tcp", "-noreset"],
                              log=os.path.join(workdir, "xvfb.log"), pass_fds=(w,))
        finally:
            os.close(w)
        try:
            number = b""
            deadline = time.monotonic() + 30
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([r], [], [], left)[0]:
                    raise HarnessError("Xvfb did not report its display: " + self._log())
                got = os.read(r, 64)
                if not got:
                    raise HarnessError("Xvfb ended: " + self._log())
                number += got
        finally:
            os.close(r)
        self.display = ":" + number.decode().strip()

    def _log(self):
        try:
            with open(os.path.join(self.workdir, "xvfb.log"), errors="replace") as f:
                return f.read()[-2000:]
        except OSError:
            return ""

    def close(self):
        reap(self.proc)

    def env(self):
        """The machine's environment with DISPLAY set to this server."""
        e = dict(os.environ)
        e["DISPLAY"] = self.display
        return e

    def xdotool(self, *args, check=True):
        """Runs xdotool on this display; returns its output."""
        r = subprocess.run(["xdotool", *args], env=self.env(), capture_output=True, timeout=30)
        if check and r.returncode != 0:
            raise HarnessError(f"xdotool {' '.join(args)}: {r.stderr.decode(errors='replace')}")
        return r.stdout.decode()

    def windows(self, name_regex):
        """X ids of the windows whose name matches."""
        r = subprocess.run(["xdotool", "search", "--name", name_regex], env=self.env(),
                           capture_output=True, timeout=30)
        return [int(w) for w in r.stdout.split()]

    def focus(self, window):
        """Gives a window the keyboard; False when it refuses (not yet mapped)."""
        return subprocess.run(["xdotool", "windowfocus", str(window)], env=self.env(),
                              capture_output=True, timeout=30).returncode == 0

    def geometry(self, window):
        """(x, y, width, height) of a window."""
        out = self.xdotool("getwindowgeometry", "--shell", str(window))
        v = dict(line.split("=", 1) for line in out.split())
        return int(v["X"]), int(v["Y"]), int(v["WIDTH"]), int(v["HEIGHT"])

    def window_name(self, window):
        return self.xdotool("getwindowname", str(window)).rstrip("\n")

    def widgets(self, window):
        """The widgets of a window (xwininfo -tree): [(x, y, width, height)]
        on the screen."""
        r = subprocess.run(["xwininfo", "-tree", "-id", str(window)], env=self.env(),
                           capture_output=True, text=True, timeout=30)
        out = []
        for m in re.finditer(r"(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+)", r.stdout):
            w, h, ax, ay = map(int, m.groups())
            out.append((ax, ay, w, h))
        if not out:
            raise HarnessError("the window has no widgets: " + r.stdout + r.stderr)
        return out

    def shot(self, width, height):
        """The screen's top left width by height pixels as a Shot."""
        r = subprocess.run(["import", "-display", self.display, "-window", "root",
                            "-crop", f"{width}x{height}+0+0", "-depth", "8", "rgb:-"],
                           capture_output=True, timeout=30)
        if r.returncode != 0:
            raise HarnessError("import: " + r.stderr.decode(errors="replace"))
        return Shot(width, height, r.stdout)
